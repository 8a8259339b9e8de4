#include "TextIndexFolder.h"

#include "Database.h"
#include "TextIndex.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <atomic>

Q_LOGGING_CATEGORY(lcIndexFolder, "kardela.textindex.folder")

namespace
{
// Pages per transaction, and at most per round: a large backlog is kardela-index's work,
// and the server lock that lets one client fold at a time is never held for long.
constexpr int BatchPages = 500;
constexpr int RoundPages = 5000;
// What stopping waits beyond a statement's timeout: a transaction's rollback and the goodbye.
constexpr int StopMarginMs = 5000;
} // namespace

TextIndexFolder &TextIndexFolder::instance()
{
    // Owned by the application, so the worker stops before the program's connections go.
    static TextIndexFolder *folder = [] {
        auto *f = new TextIndexFolder;
        f->setParent(QCoreApplication::instance());
        return f;
    }();
    return *folder;
}

TextIndexFolder::TextIndexFolder() = default;

TextIndexFolder::~TextIndexFolder()
{
    stop();
}

void TextIndexFolder::start()
{
    QMutexLocker lock(&m_mutex);
    if (m_worker)
        return;
    m_stopping = false;
    m_worker = QThread::create([this] { run(); });
    m_worker->setObjectName(QStringLiteral("kardela-textindex"));
    m_worker->start(QThread::LowPriority);
}

void TextIndexFolder::stop()
{
    QThread *worker;
    {
        QMutexLocker lock(&m_mutex);
        worker = m_worker;
        m_stopping = true;
        m_tick.wakeAll();
    }
    if (!worker)
        return;
    // A batch on a silent server ends with its statement's timeout; the wait never outlasts it.
    if (worker->wait(Db::statementTimeout() * 1000 + StopMarginMs)) {
        delete worker;
    } else {
        qCWarning(lcIndexFolder) << "text index worker still waiting for the server; left to end on its own";
        QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    }
    QMutexLocker lock(&m_mutex);
    m_worker = nullptr;
}

bool TextIndexFolder::isRunning() const
{
    QMutexLocker lock(&m_mutex);
    return m_worker != nullptr;
}

void TextIndexFolder::setInterval(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_interval = std::max(1, ms);
    m_tick.wakeAll();
}

void TextIndexFolder::wake()
{
    QMutexLocker lock(&m_mutex);
    m_woken = true;
    m_tick.wakeAll();
}

void TextIndexFolder::run()
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("ara-dizin-%1").arg(++serial);
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), name);
        db.setConnectOptions(Db::connectOptions());
        for (;;) {
            {
                QMutexLocker lock(&m_mutex);
                if (!m_stopping && !m_woken)
                    m_tick.wait(&m_mutex, m_interval);
                m_woken = false;
                if (m_stopping)
                    break;
            }
            QSqlError failure;
            if (!db.isOpen() && !Db::openStrict(db, &failure)) {
                qCInfo(lcIndexFolder) << "no connection for folding:" << failure.nativeErrorCode();
                continue;
            }
            try {
                // A new folder each round: its word ids are only trusted for a short while.
                TextIndex::Folder folder(name);
                int done = 0;
                while (done < RoundPages) {
                    const int n = folder.fold(BatchPages);
                    if (n == 0)
                        break;
                    done += n;
                    emit batchFolded(n);
                    QMutexLocker lock(&m_mutex);
                    if (m_stopping)
                        break;
                }
            } catch (const DbConflict &e) {
                // Other clients kept writing the same lists; each try was rolled back whole, and
                // the pages wait for the next round.
                qCInfo(lcIndexFolder) << "text index folding put off:" << e.message();
            } catch (const KardelaError &e) {
                // The pages stay waiting; searches test them directly meanwhile.
                qCWarning(lcIndexFolder) << "text index folding failed:" << e.message();
                db.close();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}
