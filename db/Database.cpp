#include "Database.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSqlDriver>

Q_LOGGING_CATEGORY(lcDb, "kardela.db")

namespace {

int g_transactionDepth = 0;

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
    : KardelaError(error.text().trimmed().isEmpty() ? QStringLiteral("statement failed") : error.text().trimmed()),
      statement(statement_), boundNames(boundNames_), sqlError(error)
{
}

namespace Db {

QSqlDatabase connection()
{
    if (QSqlDatabase::contains(QLatin1String(ConnectionName)))
        return QSqlDatabase::database(QLatin1String(ConnectionName), false);
    return QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QLatin1String(ConnectionName));
}

bool open(const ConnectionSettings &settings, QString *error)
{
    QSqlDatabase db = connection();
    if (db.isOpen())
        db.close();
    g_transactionDepth = 0;
    db.setHostName(settings.host);
    db.setPort(settings.port);
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(settings.database);
    // Compressed protocol; the driver talks utf8mb4 and the server converts to the
    // Turkish single-byte columns, so Turkish letters survive both ways.
    db.setConnectOptions(QStringLiteral("CLIENT_COMPRESS=1;MYSQL_OPT_CONNECT_TIMEOUT=10"));
    WaitCursor wait;
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        qCInfo(lcDb) << "connect failed:" << db.lastError().nativeErrorCode();
        return false;
    }
    return true;
}

void close()
{
    if (QSqlDatabase::contains(QLatin1String(ConnectionName))) {
        QSqlDatabase db = connection();
        db.close();
    }
    g_transactionDepth = 0;
}

bool isOpen()
{
    return QSqlDatabase::contains(QLatin1String(ConnectionName)) && connection().isOpen();
}

bool inTransaction() { return g_transactionDepth > 0; }

QSqlQuery exec(const QString &sql, const Binds &binds, bool forwardOnly)
{
    QSqlDatabase db = connection();
    WaitCursor wait;
    // A write is not repeated after a lost connection, so make sure the connection lives
    // first: a cheap read reopens it when the server was restarted.
    if (!isRead(sql) && !inTransaction() && db.isOpen())
        exec(QStringLiteral("select 1"));
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    if (runOnce(query, sql, binds))
        return query;
    QSqlError error = query.lastError();
    if (mayRetry(error, sql) && !inTransaction()) {
        qCInfo(lcDb) << "connection lost, reconnecting";
        db.close();
        if (db.open()) {
            query = QSqlQuery(db);
            query.setForwardOnly(forwardOnly);
            if (runOnce(query, sql, binds))
                return query;
            error = query.lastError();
        } else {
            error = db.lastError();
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

Transaction::Transaction()
{
    // Start with a live connection so that a stale one does not fail the first statement.
    exec(QStringLiteral("SELECT 1"));
    QSqlDatabase db = connection();
    if (!db.transaction())
        throw DbError(QStringLiteral("START TRANSACTION"), {}, db.lastError());
    ++g_transactionDepth;
}

Transaction::~Transaction()
{
    if (!m_done) {
        connection().rollback();
        --g_transactionDepth;
    }
}

void Transaction::commit()
{
    QSqlDatabase db = connection();
    const bool ok = db.commit();
    m_done = true;
    --g_transactionDepth;
    if (!ok)
        throw DbError(QStringLiteral("COMMIT"), {}, db.lastError());
}

} // namespace Db
