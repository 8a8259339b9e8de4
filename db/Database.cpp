#include "Database.h"

#include <atomic>
#include <optional>

#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QThread>
#include <QUuid>

Q_LOGGING_CATEGORY(lcDb, "kardela.db")

namespace
{

int g_transactionDepth = 0;
// Set by a successful open(), cleared by close(): a connection that is wanted but closed was
// lost, and the next statement opens it again.
bool g_wanted = false;
quint64 g_generation = 0;
// The commit marker of the last transaction committed here. Its row is taken over by the next
// transaction under that one's key: one statement, where an insert before and a delete after
// each commit took two (and on a cluster, a replicated write of their own for the delete).
QString g_lastMarker;
// The servers of the settings and the one in use.
std::vector<Db::ServerAddress> g_servers;
std::size_t g_current = 0;
Db::Budget g_budget = Db::Budget::Normal;
// Read snapshots open on baglan1: the client stays on its server until they end, and their reads
// stay on baglan1.
int g_openSnapshots = 0;

// Error codes of this client, for failures the server did not report.
const QString ReopenedCode = QStringLiteral("kardela-reopened");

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

// A statement that changes nothing when it runs twice: a read, or the start of a transaction
// (on a new connection the old one's is gone anyway).
bool isRepeatable(const QString &sql)
{
    return isRead(sql) || sql.compare(QLatin1String("START TRANSACTION"), Qt::CaseInsensitive) == 0;
}

bool otherServers()
{
    return g_servers.size() > 1;
}

// Whether the statement may be run again on a new connection: always when the server was
// gone before it got the statement (2006); after a loss during the query (2013, 2055) only when
// the statement reads, since a write may already have been done.
bool mayRetry(const QSqlError &error, const QString &sql)
{
    const QString code = error.nativeErrorCode();
    // 1047: a cluster node that is not ready (cut off from the others) refused the statement
    // without running it; another node can take it.
    if (code == QLatin1String("2006") || code == QLatin1String("1047"))
        return true;
    // A silent server is asked again only when there is another to ask.
    if (code == QLatin1String(Db::TimeoutCode))
        return otherServers() && isRepeatable(sql);
    if (code != QLatin1String("2013") && code != QLatin1String("2055"))
        return false;
    return isRepeatable(sql);
}

bool connectionLost(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("2006") || code == QLatin1String("2013") || code == QLatin1String("2055") ||
           code == QLatin1String(Db::TimeoutCode);
}

// A node that cannot take writes now: not ready (1047), or cut off from the cluster's majority
// at COMMIT (1180). Nothing of the transaction replicated; another node can take it.
bool nodeRefused(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("1047") || code == QLatin1String("1180");
}

// The read timeout the connection was opened with, in seconds (0: none).
int readTimeoutOf(const QSqlDatabase &db)
{
    static const QLatin1String key("MYSQL_OPT_READ_TIMEOUT=");
    const QString options = db.connectOptions();
    const qsizetype at = options.indexOf(key);
    if (at < 0)
        return 0;
    return QStringView(options).mid(at + key.size()).split(QLatin1Char(';')).first().trimmed().toInt();
}

// The driver says only "lost connection" when its read or write timeout ran out: a loss that
// came after waiting (nearly) the whole timeout was a silent server, not a cut connection.
QSqlError classified(const QSqlError &error, const QElapsedTimer &clock, const QSqlDatabase &db)
{
    const QString code = error.nativeErrorCode();
    if (code != QLatin1String("2013") && code != QLatin1String("2006"))
        return error;
    const int timeout = readTimeoutOf(db);
    if (timeout <= 0 || clock.elapsed() < timeout * 900)
        return error;
    return QSqlError(QStringLiteral("Veritabanı sunucusu %1 saniye içinde yanıt vermedi.").arg(timeout),
                     error.databaseText(), QSqlError::ConnectionError, QLatin1String(Db::TimeoutCode));
}

// Lets go of a handle whose server stays silent or refuses work: its queries are told, and the
// next statement opens the connection again (on another server first). Closing only sends a
// goodbye, it never waits for the server.
void dropHandle(QSqlDatabase &db)
{
    if (db.isOpen()) {
        emit Db::ConnectionNotifier::instance().connectionDropped();
        db.close();
    }
    g_transactionDepth = 0;
    // The transactions of the handle are gone with it.
    ++g_generation;
}

// A plain server is always ready; a cluster node only while it is synced with the others
// (a node that is joining, donating its data or cut off from the majority is not).
bool ready(QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery q(db);
    // A server without the variable (MySQL) is no cluster node.
    if (!q.exec(QStringLiteral("select @@global.wsrep_on")) || !q.next() || q.value(0).toInt() != 1)
        return true;
    QString readyValue;
    QString state;
    if (q.exec(QStringLiteral("show global status where variable_name in "
                              "('wsrep_ready','wsrep_local_state_comment')"))) {
        while (q.next()) {
            if (q.value(0).toString().compare(QLatin1String("wsrep_ready"), Qt::CaseInsensitive) == 0)
                readyValue = q.value(1).toString();
            else
                state = q.value(1).toString();
        }
    }
    if (readyValue == QLatin1String("ON") && state == QLatin1String("Synced"))
        return true;
    *error = QSqlError(QStringLiteral("Sunucu kümenin öteki üyeleriyle eşitlenmiş değil (%1).")
                           .arg(state.isEmpty() ? QStringLiteral("?") : state),
                       QString(), QSqlError::ConnectionError, QStringLiteral("1047"));
    return false;
}

// Opens one server and sets up the session; false (the connection closed) when it does not
// answer or is not ready.
bool openServer(QSqlDatabase &db, const Db::ServerAddress &server, QSqlError *error)
{
    db.setHostName(server.host);
    db.setPort(server.port);
    if (!Db::openStrict(db, error))
        return false;
    const bool usable = ready(db, error);
    if (!usable)
        db.close();
    return usable;
}

// The node a cluster's writes go through. Galera loses updates when two nodes change the same
// rows at once (measured here, and by Jepsen), so every client writes through one node: the
// ready member that comes first in the cluster's own order (wsrep_local_index, the same on
// every member), whatever the order of the client's list. A plain server always comes first.
// -1 when the server does not answer or is not ready.
int writerRank(const Db::ServerAddress &server, QSqlError *error)
{
    const QString name = QLatin1String(Db::ConnectionName) + QStringLiteral("-yoklama");
    int rank = -1;
    {
        QSqlDatabase probe = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), name);
        probe.setHostName(server.host);
        probe.setPort(server.port);
        if (!probe.open()) {
            *error = probe.lastError();
        } else if (ready(probe, error)) {
            QSqlQuery q(probe);
            rank = 0;
            if (q.exec(QStringLiteral("show global status like 'wsrep_local_index'")) && q.next())
                rank = q.value(1).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rank;
}

// The list's entry of the writer, probing the servers in the list's order, `last` (the one that
// just failed) at the end; -1 when none answers and is ready.
qsizetype chooseWriter(std::optional<std::size_t> last, QSqlError *error)
{
    const std::size_t count = g_servers.size();
    qsizetype best = -1;
    int bestRank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t at = i;
        if (last)
            at = (*last + 1 + i) % count;
        const int rank = writerRank(g_servers[at], error);
        if (rank < 0 || (best >= 0 && rank >= bestRank))
            continue;
        best = qsizetype(at);
        bestRank = rank;
        if (rank == 0)
            break;
    }
    return best;
}

// Opens the connection on the writer of the servers of the settings; after a lost connection
// the one that was in use is tried last. Queries on the old handle are told to let go before
// it is closed.
bool reopen(QSqlDatabase &db, QSqlError *error, bool othersFirst = true)
{
    if (db.isOpen()) {
        emit Db::ConnectionNotifier::instance().connectionDropped();
        db.close();
    }
    g_transactionDepth = 0;
    const std::size_t count = g_servers.size();
    bool opened = false;
    if (count == 0) {
        opened = openServer(db, {db.hostName(), db.port()}, error);
    } else if (count == 1) {
        opened = openServer(db, g_servers[0], error);
        g_current = 0;
    } else {
        if (othersFirst)
            emit Db::ConnectionNotifier::instance().serverLost();
        const qsizetype at = chooseWriter(othersFirst ? std::optional(g_current) : std::nullopt, error);
        // Between the probe and now the writer may have gone: it is looked for once more.
        opened = at >= 0 && openServer(db, g_servers[std::size_t(at)], error);
        if (opened) {
            const bool moved = std::size_t(at) != g_current || othersFirst;
            g_current = std::size_t(at);
            if (moved) {
                qCInfo(lcDb) << "connected to server" << at + 1 << "of" << count;
                emit Db::ConnectionNotifier::instance().serverChanged(
                    QStringLiteral("%1:%2").arg(g_servers[g_current].host).arg(g_servers[g_current].port));
            }
        }
    }
    if (!opened)
        return false;
    ++g_generation;
    // Markers of transactions whose end was seen long ago; a failure here costs nothing.
    QSqlQuery purge(db);
    purge.exec(QStringLiteral("delete from t_islemonay where zaman < now() - interval 1 day"));
    emit Db::ConnectionNotifier::instance().connectionReopened();
    return true;
}

// Whether the connection is on the writer still: a node rejoined before it in the cluster's
// order, or the one in use fell out of step, sends the client to the writer of now. Asked at
// most every few seconds, between transactions.
void followWriter(QSqlDatabase &db)
{
    static QElapsedTimer lastAsked;
    if (g_servers.size() < 2 || !db.isOpen() || (lastAsked.isValid() && lastAsked.elapsed() < 2000))
        return;
    lastAsked.start();
    int rank = -1;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("show global status where variable_name in "
                                  "('wsrep_local_index','wsrep_local_state_comment')"))) {
            bool synced = false;
            int index = -1;
            while (q.next()) {
                if (q.value(0).toString().compare(QLatin1String("wsrep_local_index"), Qt::CaseInsensitive) ==
                    0)
                    index = q.value(1).toInt();
                else
                    synced = q.value(1).toString() == QLatin1String("Synced");
            }
            // A plain server has neither: it is the writer.
            rank = index < 0 && !synced ? 0 : synced ? index : -1;
        }
    }
    if (rank == 0)
        return;
    QSqlError ignored;
    const qsizetype at = chooseWriter(std::nullopt, &ignored);
    if (at < 0 || std::size_t(at) == g_current)
        return;
    qCInfo(lcDb) << "the writer is now server" << at + 1;
    // A failure leaves the connection closed: the next statement opens it again.
    QSqlError error;
    reopen(db, &error, false);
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

DbConflict::DbConflict(const DbError &last, int attempts)
    : DbError(
          last.statement, last.boundNames,
          QSqlError(QStringLiteral("Kayıt, aynı kayıtları aynı anda değiştiren başka kullanıcılar yüzünden "
                                   "%1 denemede yapılamadı; hiçbir değişiklik kaydedilmedi. Lütfen biraz "
                                   "sonra yeniden deneyin.")
                        .arg(attempts),
                    QString(), last.sqlError.type(), last.sqlError.nativeErrorCode()))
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

std::vector<ServerAddress> serverList(const QString &text, int defaultPort, QString *error)
{
    std::vector<ServerAddress> servers;
    auto refuse = [&](const QString &entry) {
        if (error)
            *error = QStringLiteral("Geçersiz sunucu adresi: \"%1\"").arg(entry);
        return std::vector<ServerAddress>{};
    };
    for (const QString &part : text.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        if (entry.isEmpty())
            continue;
        ServerAddress server{entry, defaultPort};
        QString portText;
        if (entry.startsWith(QLatin1Char('['))) {
            const qsizetype close = entry.indexOf(QLatin1Char(']'));
            if (close < 2)
                return refuse(entry);
            server.host = entry.mid(1, close - 1);
            const QString rest = entry.mid(close + 1);
            if (!rest.isEmpty()) {
                if (!rest.startsWith(QLatin1Char(':')))
                    return refuse(entry);
                portText = rest.mid(1);
            }
        } else if (entry.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = entry.indexOf(QLatin1Char(':'));
            server.host = entry.left(colon).trimmed();
            portText = entry.mid(colon + 1).trimmed();
        } // more than one colon: an IPv6 address without a port
        if (server.host.isEmpty())
            return refuse(entry);
        if (!portText.isNull()) {
            bool ok = false;
            server.port = portText.toInt(&ok);
            if (!ok || server.port <= 0 || server.port > 65535)
                return refuse(entry);
        }
        servers.push_back(server);
    }
    if (servers.empty() && error)
        *error = QStringLiteral("Sunucu adı boş.");
    return servers;
}

namespace
{
int secondsFromEnvironment(const char *name, int fallback)
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue(name, &ok);
    return ok && seconds > 0 ? seconds : fallback;
}

// With other servers to turn to, a dead one is given up sooner; no wait is longer than a
// statement's.
int connectTimeout()
{
    return std::min(g_servers.size() > 1 ? 4 : 10, Db::statementTimeout());
}
} // namespace

int statementTimeout(Budget budget)
{
    // 30 s is many times the slowest list or search of a large archive here (a full scan of the
    // recognised text takes about a second), and a frozen host is noticed within it. Folding and
    // the archive tool move far more at once.
    static const int normal = secondsFromEnvironment("KARDELA_DB_TIMEOUT", 30);
    static const int longer = secondsFromEnvironment("KARDELA_DB_LONG_TIMEOUT", 600);
    return budget == Budget::Long ? std::max(normal, longer) : normal;
}

QString connectOptions(Budget budget, bool compress)
{
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;"
                                     "MYSQL_OPT_WRITE_TIMEOUT=%2")
                          .arg(connectTimeout())
                          .arg(statementTimeout(budget));
    if (compress)
        options += QStringLiteral(";CLIENT_COMPRESS=1");
    return options;
}

void setBudget(Budget budget)
{
    g_budget = budget;
}

bool openStrict(QSqlDatabase &db, QSqlError *error)
{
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
    return true;
}

bool openOwnConnection(const QString &name, QSqlError *error, Budget budget, bool compress)
{
    QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(ConnectionName), name);
    db.setConnectOptions(connectOptions(budget, compress));
    return openStrict(db, error);
}

bool timedOut(const QSqlError &error)
{
    return error.nativeErrorCode() == QLatin1String(TimeoutCode);
}

ServerAddress currentServer()
{
    if (g_current < g_servers.size())
        return g_servers[g_current];
    return {};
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
    QString listError;
    std::vector<ServerAddress> servers = serverList(settings.host, settings.port, &listError);
    // A single name is passed on as it stands, as it always was (the driver judges it).
    if (servers.empty() && !settings.host.contains(QLatin1Char(','))) {
        servers = {{settings.host.trimmed(), settings.port}};
    } else if (servers.empty()) {
        if (error)
            *error = listError;
        return false;
    }
    g_servers = servers;
    g_current = 0;
    db.setUserName(settings.user);
    db.setPassword(settings.password);
    db.setDatabaseName(settings.database);
    // Compressed protocol; the driver talks utf8mb4 and the server converts to the
    // Turkish single-byte columns, so Turkish letters survive both ways.
    db.setConnectOptions(connectOptions(g_budget));
    WaitCursor wait;
    QSqlError failure;
    if (!reopen(db, &failure, false)) {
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

bool inReadSnapshot()
{
    return g_openSnapshots > 0;
}

namespace
{
// Runs one statement the way exec() describes; `plain`: a statement of the program's own with
// no values in it, sent as text in one round trip (a prepared statement takes two).
QSqlQuery execWith(const QString &sql, const Binds &binds, bool forwardOnly, bool plain)
{
    const auto run = [&](QSqlQuery &query) { return plain ? query.exec(sql) : runOnce(query, sql, binds); };
    QSqlDatabase db = connection();
    WaitCursor wait;
    QSqlError error;
    // An earlier reopen failed (the server was still down): try again now.
    if (g_wanted && !db.isOpen() && !inTransaction()) {
        qCInfo(lcDb) << "connection closed, reopening";
        emit ConnectionNotifier::instance().reconnecting();
        if (!reopen(db, &error))
            throw DbError(sql, namesOf(binds), error);
    }
    if (!inTransaction() && g_openSnapshots == 0)
        followWriter(db);
    // A write is not repeated after a lost connection, so make sure the connection lives
    // first: a cheap read reopens it when the server was restarted.
    if (!isRepeatable(sql) && !inTransaction() && db.isOpen())
        execWith(QStringLiteral("select 1"), {}, true, true);
    QSqlQuery query(db);
    query.setForwardOnly(forwardOnly);
    QElapsedTimer clock;
    clock.start();
    if (run(query))
        return query;
    error = classified(query.lastError(), clock, db);
    if (timedOut(error)) {
        qCInfo(lcDb) << "server silent for the whole timeout, leaving it";
        query = QSqlQuery();
        dropHandle(db);
    }
    if (mayRetry(error, sql) && !inTransaction()) {
        qCInfo(lcDb) << "connection lost, reconnecting";
        emit ConnectionNotifier::instance().reconnecting();
        query = QSqlQuery();
        if (reopen(db, &error)) {
            query = QSqlQuery(db);
            query.setForwardOnly(forwardOnly);
            if (run(query))
                return query;
            error = query.lastError();
        }
    }
    throw DbError(sql, namesOf(binds), error);
}

QSqlQuery execPlain(const QString &sql)
{
    return execWith(sql, {}, true, true);
}

// The key of a commit marker is a UUID of the program's own: hex digits and dashes only, so it
// can stand in the statement's text.
QString markerLiteral(const QString &marker)
{
    Q_ASSERT(QUuid::fromString(marker) != QUuid());
    return QLatin1Char('\'') + marker + QLatin1Char('\'');
}
} // namespace

QSqlQuery exec(const QString &sql, const Binds &binds, bool forwardOnly)
{
    return execWith(sql, binds, forwardOnly, false);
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
    int result = -1;
    readOnOwnConnection(
        sql, binds,
        [&](QSqlQuery &query) {
            if (query.next())
                result = query.value(0).toInt();
        },
        static_cast<QSqlError *>(nullptr));
    return result;
}

bool readOnOwnConnection(const QString &sql, const Binds &binds, const std::function<void(QSqlQuery &)> &read,
                         QString *error)
{
    QSqlError failure;
    const bool ok = readOnOwnConnection(sql, binds, read, &failure);
    if (!ok && error)
        *error = failure.text();
    return ok;
}

bool readOnOwnConnection(const QString &sql, const Binds &binds, const std::function<void(QSqlQuery &)> &read,
                         QSqlError *error)
{
    static std::atomic<quint64> serial{0};
    const QString name = QStringLiteral("okuma-%1").arg(++serial);
    bool ok = false;
    {
        QSqlError failure;
        if (!openOwnConnection(name, &failure)) {
            if (error)
                *error = failure;
        } else {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            QSqlQuery query(db);
            query.setForwardOnly(true);
            QElapsedTimer clock;
            clock.start();
            if (runOnce(query, sql, binds)) {
                read(query);
                ok = true;
            } else if (error) {
                *error = classified(query.lastError(), clock, db);
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QSqlQuery execOn(const QString &connectionName, const QString &sql, const Binds &binds)
{
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QElapsedTimer clock;
    clock.start();
    if (!runOnce(query, sql, binds))
        throw DbError(sql, namesOf(binds), classified(query.lastError(), clock, db));
    return query;
}

Transaction::Transaction()
{
    if (inTransaction()) {
        // BEGIN inside a transaction would commit the outer one: nest by a savepoint instead.
        m_savepoint = QStringLiteral("kardela_sp%1").arg(g_transactionDepth);
        execPlain(QStringLiteral("SAVEPOINT ") + m_savepoint);
        m_generation = g_generation;
        ++g_transactionDepth;
        return;
    }
    // The start itself finds a stale connection: it is reopened and the start repeated, so the
    // first statement of the work never meets it.
    execPlain(QStringLiteral("START TRANSACTION"));
    QSqlDatabase db = connection();
    m_generation = g_generation;
    ++g_transactionDepth;
    // The marker tells, after a connection lost during COMMIT, whether the commit happened.
    const QString marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        bool taken = false;
        if (!g_lastMarker.isEmpty())
            taken =
                execPlain(QStringLiteral("update t_islemonay set anahtar=%1, zaman=now() where anahtar=%2")
                              .arg(markerLiteral(marker), markerLiteral(g_lastMarker)))
                    .numRowsAffected() == 1;
        // None yet, or cleared away as a leftover meanwhile.
        if (taken)
            m_previousMarker = g_lastMarker;
        else
            execPlain(
                QStringLiteral("insert into t_islemonay(anahtar) values(%1)").arg(markerLiteral(marker)));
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
                                               "kaydedilmedi."),
                                QString(), QSqlError::ConnectionError, ReopenedCode));
    if (!m_savepoint.isEmpty()) {
        // Still inside the outer transaction while the savepoint is released.
        struct Leave {
            ~Leave() { --g_transactionDepth; }
        } leave;
        execPlain(QStringLiteral("RELEASE SAVEPOINT ") + m_savepoint);
        return;
    }
    commitOutermost();
}

void Transaction::commitOutermost()
{
    QSqlDatabase db = connection();
    QElapsedTimer clock;
    clock.start();
    const bool ok = db.commit();
    --g_transactionDepth;
    const QSqlError error = ok ? QSqlError() : classified(db.lastError(), clock, db);
    if (ok) {
        // The marker's row stays for the next transaction (a rolled-back one leaves it as it was).
        if (!m_marker.isEmpty())
            g_lastMarker = m_marker;
        return;
    }
    if (!connectionLost(error))
        throw DbError(QStringLiteral("COMMIT"), {}, error);
    if (m_marker.isEmpty())
        throw DbCommitUncertain(error);

    qCInfo(lcDb) << "connection lost during COMMIT, settling the transaction by its marker";
    // Until it is settled, nobody knows which key the row has.
    g_lastMarker.clear();
    QSqlError reopenError;
    emit ConnectionNotifier::instance().reconnecting();
    if (!reopen(db, &reopenError))
        throw DbCommitUncertain(error);
    // Writing the marker row ourselves settles the outcome for good, on this server or on
    // another node of a cluster: it waits for the old session's transaction to end (its row
    // lock, or a cluster's total order), then either finds the row (the commit landed) or
    // stores it, which keeps the old transaction from ever landing.
    const Binds marker{{QStringLiteral(":anahtar"), m_marker}};
    QSqlQuery fence(db);
    bool landed = false;
    if (runOnce(fence, QStringLiteral("insert into t_islemonay(anahtar) values(:anahtar)"), marker)) {
        landed = false;
    } else if (fence.lastError().nativeErrorCode() == QLatin1String("1062")) {
        landed = true;
    } else {
        throw DbCommitUncertain(error);
    }
    fence = QSqlQuery();
    try {
        exec(QStringLiteral("delete from t_islemonay where anahtar=:anahtar"), marker);
    } catch (const DbError &) {
    }
    // Landed, the row went with the delete; if not, it kept the key it had before.
    if (!landed) {
        g_lastMarker = m_previousMarker;
        throw DbError(QStringLiteral("COMMIT"), {}, error);
    }
}

ReadSnapshot::ReadSnapshot()
{
    if (inTransaction())
        return;
    exec(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    exec(QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"));
    m_started = true;
    m_generation = g_generation;
    ++g_openSnapshots;
}

ReadSnapshot::~ReadSnapshot()
{
    if (m_started)
        --g_openSnapshots;
    // A connection reopened since has no transaction left to end.
    if (!m_started || m_generation != g_generation)
        return;
    QSqlQuery end(connection());
    if (!end.exec(QStringLiteral("COMMIT")))
        qCInfo(lcDb) << "ending a read snapshot failed:" << end.lastError().nativeErrorCode();
}

bool isConflict(const DbError &error)
{
    const QString code = error.sqlError.nativeErrorCode();
    // 1213: deadlock, or a cluster node's certification failure; 1205: lock wait timeout.
    return code == QLatin1String("1213") || code == QLatin1String("1205");
}

namespace
{
// Whether the whole transaction may run again: it was rolled back by the server or never
// reached COMMIT, so none of it is stored.
bool repeatable(const DbError &error)
{
    // A silent server would only keep the transaction waiting again.
    if (timedOut(error.sqlError))
        return otherServers();
    return isConflict(error) || connectionLost(error.sqlError) || nodeRefused(error.sqlError) ||
           error.sqlError.nativeErrorCode() == ReopenedCode;
}

// Before a transaction runs again: a node that refused it is left, so that the next try opens
// the connection on another one.
void leaveRefusingNode(const DbError &error)
{
    if (!nodeRefused(error.sqlError) || !otherServers() || !connection().isOpen())
        return;
    qCInfo(lcDb) << "server refused the transaction (" << error.sqlError.nativeErrorCode()
                 << "), moving to another";
    QSqlDatabase db = connection();
    dropHandle(db);
}
} // namespace

namespace
{

void pauseBeforeRepeating(const DbError &e, int attempt)
{
    qCInfo(lcDb) << "transaction rolled back by the server (" << e.sqlError.nativeErrorCode()
                 << "), running it again";
    // Apart at random, so that two colliding clients do not collide again.
    QThread::msleep(10 + QRandomGenerator::global()->bounded(40u * unsigned(attempt)));
}

} // namespace

void runTransaction(const std::function<void()> &work)
{
    runTransactionIf([&] {
        work();
        return true;
    });
}

bool runTransactionIf(const std::function<bool()> &work)
{
    if (inTransaction()) {
        Transaction nested;
        const bool keep = work();
        if (keep)
            nested.commit();
        return keep;
    }
    for (int attempt = 1;; ++attempt) {
        try {
            Transaction transaction;
            const bool keep = work();
            if (keep)
                transaction.commit();
            return keep;
        } catch (const DbCommitUncertain &) {
            throw;
        } catch (const DbError &e) {
            if (!repeatable(e))
                throw;
            if (attempt >= TransactionAttempts) {
                if (isConflict(e))
                    throw DbConflict(e, attempt);
                throw;
            }
            leaveRefusingNode(e);
            pauseBeforeRepeating(e, attempt);
        }
    }
}

void runTransactionOn(const QString &connectionName, const std::function<void()> &work)
{
    for (int attempt = 1;; ++attempt) {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (!db.transaction())
            throw DbError(QStringLiteral("START TRANSACTION"), {}, db.lastError());
        try {
            work();
            if (!db.commit())
                throw DbError(QStringLiteral("COMMIT"), {}, db.lastError());
            return;
        } catch (const DbError &e) {
            db.rollback();
            if (!isConflict(e))
                throw;
            if (attempt >= TransactionAttempts)
                throw DbConflict(e, attempt);
            pauseBeforeRepeating(e, attempt);
        } catch (...) {
            db.rollback();
            throw;
        }
    }
}

} // namespace Db
