/*
 * Sets up the application's style and routes every event through one try block, so an exception
 * thrown by any handler is logged instead of ending the run. recordEscapedError moves the logging
 * to the user-interface thread when needed and turns the exception into a class name, message and
 * user-facing reason for LogError.
 */
#include "KardelaApplication.h"

#include "KardelaError.h"
#include "Logging.h"
#include "SaveFailure.h"

#include <QKeyEvent>
#include <QProxyStyle>
#include <QThread>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {
// Balloon hints 50 ms after the pointer rests.
class KardelaStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return 50;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Turns a mangled type name into readable form; the buffer __cxa_demangle allocates is freed by
// std::free, and on failure the raw name is kept.
QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && out ? out.get() : name);
}
} // namespace

KardelaApplication::KardelaApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    setStyle(new KardelaStyle);
}

bool KardelaApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        // The gate sees the key before the widget does and cannot stop it, since its result is
        // ignored.
        if (m_keyGate && event->type() == QEvent::KeyPress && receiver && receiver->isWidgetType()) {
            auto *key = static_cast<QKeyEvent *>(event);
            m_keyGate(key->key(), key->modifiers());
        }
        return QApplication::notify(receiver, event);
    } catch (const SilentStop &) {
        return true;
    } catch (...) {
        recordEscapedError(receiver, std::current_exception());
        return true;
    }
}

void KardelaApplication::recordEscapedError(QObject *receiver, std::exception_ptr error)
{
    const QString context = receiver ? QString::fromLatin1(receiver->metaObject()->className())
                                     : QStringLiteral("KardelaApplication");
    // The error log and the indicator belong to the user-interface thread.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // The class name was read on the throwing thread; only that text and the exception travel
        // in the queued call, which passes no receiver.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [error, context] { recordEscapedError(nullptr, error, context); },
            Qt::QueuedConnection);
        return;
    }
    recordEscapedError(receiver, error, context);
}

void KardelaApplication::recordEscapedError(QObject *, std::exception_ptr error, const QString &context)
{
    try {
        std::rethrow_exception(error);
    } catch (const KardelaError &e) {
        LogError(context, e.className(), e.message(), SaveFailure::reason(e));
    } catch (const std::exception &e) {
        LogError(context, demangle(typeid(e).name()), QString::fromLocal8Bit(e.what()),
                 SaveFailure::reason(e));
    } catch (...) {
        LogError(context, QStringLiteral("unknown"), QStringLiteral("unknown error"),
                 QStringLiteral("beklenmeyen bir hata oluştu"));
    }
}
