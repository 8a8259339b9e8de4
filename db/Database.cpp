#include "Database.h"

#include <atomic>

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSqlDriver>
#include <QUuid>

Q_LOGGING_CATEGORY(lcDb, "kardela.db")

namespace
{

int g_transactionDepth = 0;
// Set by a successful open(), cleared by close(): a connection that is wanted but closed was
// lost, and the next statement opens it again.
bool g_wanted = false;
quint64 g_generation = 0;

// The client's own rules for its session, whatever the server's default: text a column
// cannot hold (characters outside latin5, too long) is an error, not "?" or a cut.
const QString kSessionSetup =
    QStringLiteral("SET SESSION sql_mode='STRICT_TRANS_TABLES,STRICT_ALL_TABLES,ERROR_FOR_DIVISION_BY_ZERO,"
                   "NO_ENGINE_SUBSTITUTION'");

// Wait cursor while a statement runs, as long as there is a GUI.
class WaitCursor
{
public:
    WaitCursor()
    {
        if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_set = true;
        }
    }
    ~WaitCursor()
    {
        if (m_set)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool m_set = false;
};

bool isRead(const QString &sql)
{
    return sql.trimmed().left(6).compare(QLatin1String("select"), Qt::CaseInsensitive) == 0;
}

// Whether the statement may be run again on a new connection: always when the server was
// gone before it got the statement (2006); after a loss during the query (2013, 2055) only when
// the statement reads, since a write may already have been done.
bool mayRetry(const QSqlError &error, const QString &sql)
{
    const QString code = error.nativeErrorCode();
    if (code == QLatin1String("2006"))
        return true;
    if (code != QLatin1String("2013") && code != QLatin1String("2055"))
        return false;
    return isRead(sql);
}

bool connectionLost(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013") || code == QLatin1String("2055");
}

// Opens the connection with the settings it carries and sets up the session. Queries on the
// old handle are told to let go before it is closed.
bool reopen(QSqlDatabase &db, QSqlError *error)
{
    if (db.isOpen()) {
        emit Db::ConnectionNotifier::instance().connectionDropped();
        db.close();
    }
    g_transactionDepth = 0;
    if (!db.open()) {
        *error = db.lastError();
        return false;
    }
    QSqlQuery setup(db);
    if (!setup.exec(kSessionSetup)) {
        *error = setup.lastError();
        setup = QSqlQuery();
        db.close();
        return false;
    }
    ++g_generation;
    // Markers of transactions whose end was seen long ago; a failure here costs nothing.
    QSqlQuery purge(db);
    purge.exec(QStringLiteral("delete from t_islemonay where zaman < now() - interval 1 day"));
    emit Db::ConnectionNotifier::instance().connectionReopened();
    return true;
}

bool runOnce(QSqlQuery &query, const QString &sql, const Binds &binds)
{
    if (!query.prepare(sql))
        return false;
    for (const auto &[name, value] : binds)
        query.bindValue(name, value);
    return query.exec();
}

QStringList namesOf(const Binds &binds)
{
    QStringList names;
    for (const auto &bind : binds)
        names << bind.first;
    return names;
}

} // namespace

DbError::DbError(const QString &statement_, const QStringList &boundNames_, const QSqlError &error)
    : KardelaError(error.text().trimmed().isEmpty() ? QStringLiteral("statement failed")
                                                    : error.text().trimmed()),
      statement(statement_), boundNames(boundNames_), sqlError(error)
{
}

DbCommitUncertain::DbCommitUncertain(const QSqlError &error)
    : DbError(QStringLiteral("COMMIT"), {},
              QSqlError(QStringLiteral("Veritabanı bağlantısı kaydın onaylanması sırasında koptu ve yeniden "
                                       "kurulamadı; değişikliklerin kaydedilip kaydedilmediği bilinmiyor."),
                        error.databaseText(), error.type(), error.nativeErrorCode()))
{
}

namespace Db
{

ConnectionNotifier &ConnectionNotifier::instance()
{
    static ConnectionNotifier notifier;
    return notifier;
}

quint64 connectionGeneration()
{
    return g_generation;
}

QSqlDatabase connection()
{
    if (QSqlDatabase::contains(QLatin1String(ConnectionName)))
        return QSqlDatabase::database(QLatin1String(ConnectionName), false);
    return QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QLatin1String(ConnectionName));
}

bool open(const ConnectionSettings &settings, QString *error)
{
    QSqlDatabase db = connection();
    if (db.isOpen()) {
        emit ConnectionNotifier::instance().connectionDropped();
        db.close();
    }
    g_transactionDepth = 0;
    g_wanted = false;
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(settings.database);
    // Compressed protocol; the driver talks utf8mb4 and the server converts to the
    // Turkish single-byte columns, so Turkish letters survive both ways.
    db.setConnectOptions(QStringLiteral("CLIENT_COMPRESS=1;MYSQL_OPT_CONNECT_TIMEOUT=10"));
    WaitCursor wait;
    QSqlError failure;
    if (!reopen(db, &failure)) {
        if (error)
            *error = failure.text();
        qCInfo(lcDb) << "connect failed:" << failure.nativeErrorCode();
        return false;
    }
    g_wanted = true;
    return true;
}

void close()
{
    if (QSqlDatabase::contains(QLatin1String(ConnectionName))) {
        QSqlDatabase db = connection();
        if (db.isOpen())
            emit ConnectionNotifier::instance().connectionDropped();
        db.close();
    }
    g_transactionDepth = 0;
    g_wanted = false;
}

bool isOpen()
{
    return QSqlDatabase::contains(QLatin1String(ConnectionName)) && connection().isOpen();
}

bool inTransaction()
{
    return g_transactionDepth > 0;
}

QSqlQuery exec(const QString &sql, const Binds &binds, bool forwardOnly)
{
    QSqlDatabase db = connection();
    WaitCursor wait;
    QSqlError error;
    // An earlier reopen failed (the server was still down): try again now.
    if (g_wanted && !db.isOpen() && !inTransaction()) {
        qCInfo(lcDb) << "connection closed, reopening";
        if (!reopen(db, &error))
            throw DbError(sql, namesOf(binds), error);
    }
    // A write is not repeated after a lost connection, so make sure the connection lives
    // first: a cheap read reopens it when the server was restarted.
    if (!isRead(sql) && !inTransaction() && db.isOpen())
        exec(QStringLiteral("select 1"));
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (runOnce(query, sql, binds))
        return query;
    error = query.lastError();
    if (mayRetry(error, sql) && !inTransaction()) {
        qCInfo(lcDb) << "connection lost, reconnecting";
        query = QSqlQuery();
        if (reopen(db, &error)) {
            query = QSqlQuery(db);
            query.setForwardOnly(forwardOnly);
            if (runOnce(query, sql, binds))
                return query;
            error = query.lastError();
        }
    }
    throw DbError(sql, namesOf(binds), error);
}

QVariant scalar(const QString &sql, const Binds &binds)
{
    QSqlQuery query = exec(sql, binds);
    if (query.next())
        return query.value(0);
    return {};
}

int countOnOwnConnection(const QString &sql, const Binds &binds)
{
    static std::atomic<quint64> serial{0};
    const QString name = QStringLiteral("sayim-%1").arg(++serial);
    int result = -1;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(ConnectionName), name);
        if (db.open()) {
            QSqlQuery query(db);
            if (runOnce(query, sql, binds) && query.next())
                result = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

bool readOnOwnConnection(const QString &sql, const Binds &binds, const std::function<void(QSqlQuery &)> &read,
                         QString *error)
{
    static std::atomic<quint64> serial{0};
    const QString name = QStringLiteral("okuma-%1").arg(++serial);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(ConnectionName), name);
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (runOnce(query, sql, binds)) {
                read(query);
                ok = true;
            } else if (error) {
                *error = query.lastError().text();
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

Transaction::Transaction()
{
    if (inTransaction()) {
        // BEGIN inside a transaction would commit the outer one: nest by a savepoint instead.
        m_savepoint = QStringLiteral("kardela_sp%1").arg(g_transactionDepth);
        exec(QStringLiteral("SAVEPOINT ") + m_savepoint);
        m_generation = g_generation;
        ++g_transactionDepth;
        return;
    }
    // Start with a live connection so that a stale one does not fail the first statement.
    exec(QStringLiteral("SELECT 1"));
    QSqlDatabase db = connection();
    if (!db.transaction())
        throw DbError(QStringLiteral("START TRANSACTION"), {}, db.lastError());
    m_generation = g_generation;
    ++g_transactionDepth;
    // The marker tells, after a connection lost during COMMIT, whether the commit happened.
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        exec(QStringLiteral("insert into t_islemonay(anahtar) values(:anahtar)"),
             {{QStringLiteral(":anahtar"), marker}});
        m_marker = marker;
    } catch (const DbError &e) {
        // A database installed before the marker table: work on without one.
        if (e.sqlError.nativeErrorCode() != QLatin1String("1146")) {
            db.rollback();
            --g_transactionDepth;
            throw;
        }
    }
}

Transaction::~Transaction()
{
    if (m_done)
        return;
    // A connection reopened since has lost this transaction already.
    if (m_generation != g_generation)
        return;
    --g_transactionDepth;
    if (!m_savepoint.isEmpty()) {
        QSqlQuery undo(connection());
        undo.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_savepoint);
        return;
    }
    connection().rollback();
}

void Transaction::commit()
{
    if (m_done)
        return;
    m_done = true;
    if (m_generation != g_generation)
        throw DbError(QStringLiteral("COMMIT"), {},
                      QSqlError(QStringLiteral("Veritabanı bağlantısı işlem sırasında yeniden açıldı; işlem "
                                               "kaydedilmedi.")));
    if (!m_savepoint.isEmpty()) {
        // Still inside the outer transaction while the savepoint is released.
        struct Leave {
            ~Leave() { --g_transactionDepth; }
        } leave;
        exec(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
        return;
    }
    commitOutermost();
}

void Transaction::commitOutermost()
{
    QSqlDatabase db = connection();
    const bool ok = db.commit();
    --g_transactionDepth;
    const QSqlError error = db.lastError();
    if (ok) {
        if (!m_marker.isEmpty()) {
            try {
                exec(QStringLiteral("delete from t_islemonay where anahtar=:anahtar"),
                     {{QStringLiteral(":anahtar"), m_marker}});
            } catch (const DbError &) {
                // Left for the clean-up at the next connect.
            }
        }
        return;
    }
    if (!connectionLost(error) || m_marker.isEmpty())
        throw DbError(QStringLiteral("COMMIT"), {}, error);

    qCInfo(lcDb) << "connection lost during COMMIT, looking for the transaction's marker";
    QSqlError reopenError;
    if (!reopen(db, &reopenError))
        throw DbCommitUncertain(error);
    // A locking read waits while the old session's transaction is still being finished on
    // the server, so the answer is final.
    QSqlQuery check(db);
    if (!runOnce(check,
                 QStringLiteral("select count(*) from t_islemonay where anahtar=:anahtar lock in share mode"),
                 {{QStringLiteral(":anahtar"), m_marker}}) ||
        !check.next())
        throw DbCommitUncertain(error);
    const bool landed = check.value(0).toInt() > 0;
    check = QSqlQuery();
    if (!landed)
        throw DbError(QStringLiteral("COMMIT"), {}, error);
    try {
        exec(QStringLiteral("delete from t_islemonay where anahtar=:anahtar"),
             {{QStringLiteral(":anahtar"), m_marker}});
    } catch (const DbError &) {
    }
}

} // namespace Db
