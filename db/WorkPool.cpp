#include "WorkPool.h"

#include <QCoreApplication>
#include <QThread>

namespace WorkPool
{
QThreadPool *instance()
{
    // Owned by the application, so its threads are joined before the connections go. Threads
    // waiting on a server use no processor: more of them than cores.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setMaxThreadCount(qMax(4, 2 * QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}
} // namespace WorkPool
