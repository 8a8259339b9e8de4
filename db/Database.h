#pragma once
// The single shared database connection ("baglan1") and the one way statements run on it:
// prepared, with bound values, throwing DbError on failure.

#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "KardelaError.h"

struct ConnectionSettings {
    // One server, or several members of a cluster: "host1,host2:3308,host3"; an entry without
    // its own port uses `port`.
    QString host;
    int port = 3306;
    QString user;
    QString password;
    QString database;
};

// A failed statement: carries the statement, the names of its bound values (never the values,
// which may be secret) and the server's error.
class DbError : public KardelaError
{
public:
    DbError(const QString &statement, const QStringList &boundNames, const QSqlError &error);
    QString className() const override { return QStringLiteral("DbError"); }
    QString statement;
    QStringList boundNames;
    QSqlError sqlError;
};

// The connection dropped during COMMIT and could not be reopened to learn whether the
// transaction landed: it may or may not be stored.
class DbCommitUncertain : public DbError
{
public:
    explicit DbCommitUncertain(const QSqlError &error);
    QString className() const override { return QStringLiteral("DbCommitUncertain"); }
};

// The transaction kept colliding with other clients' writes to the same rows (on a cluster:
// another node changed them first) and was given up after a few tries; nothing of it is stored.
class DbConflict : public DbError
{
public:
    DbConflict(const DbError &last, int attempts);
    QString className() const override { return QStringLiteral("DbConflict"); }
};

using Binds = std::vector<std::pair<QString, QVariant>>;

namespace Db
{

inline constexpr const char *ConnectionName = "baglan1";

struct ServerAddress {
    QString host;
    int port = 0;
    bool operator==(const ServerAddress &) const = default;
};
// The servers of a "sunucu" text, in order: entries separated by commas, each a name or
// address with an optional ":port" ("[::1]:3308" for an IPv6 address with a port). Empty
// when the text names none or an entry is malformed (the reason in *error).
std::vector<ServerAddress> serverList(const QString &text, int defaultPort, QString *error = nullptr);
// The server baglan1 is connected to (or was last connected to).
ServerAddress currentServer();

// How long a connection waits for a silent server before the statement fails: Normal for the
// windows' work, Long for connections of their own that run the slowest statements (folding
// the text index, the archive tool's reads). Read once from KARDELA_DB_TIMEOUT and
// KARDELA_DB_LONG_TIMEOUT (seconds) when set, for tests.
enum class Budget { Normal, Long };
int statementTimeout(Budget budget = Budget::Normal);
// The driver's options of every connection the program opens: connect, read and write
// timeouts, and the compressed protocol where `compress`.
QString connectOptions(Budget budget = Budget::Normal, bool compress = true);
// The budget of baglan1, from the next open() on (the tools take Long).
void setBudget(Budget budget);

// Opens a connection `name` of the calling thread with baglan1's settings, the program's options
// and its strict session; the caller removes it (QSqlDatabase::removeDatabase) when done.
// False, with the driver's error in *error, when it could not be opened.
bool openOwnConnection(const QString &name, QSqlError *error, Budget budget = Budget::Normal,
                       bool compress = true);
// Opens an added connection (baglan1's clone or another) with the strict session.
bool openStrict(QSqlDatabase &db, QSqlError *error);

// Whether a statement failed because the server stayed silent for the whole timeout (a frozen
// host), not because the connection was cut.
bool timedOut(const QSqlError &error);
// The error code this client gives a statement that timed out.
inline constexpr const char *TimeoutCode = "kardela-timeout";

// Opens baglan1 with the given settings (closing it first if open) and makes its session
// strict, so that text a column cannot hold is refused rather than cut or turned into "?".
// With several servers it takes the cluster's writer: of the nodes that answer and are synced
// with the others, the one that comes first in the cluster's own order (wsrep_local_index), so
// that every client writes through the same node however its list is ordered. When the server
// in use is lost, the next statement reconnects to the writer among the others; between
// transactions the client moves to a node that has become the writer.
// On failure returns false and the driver's message in *error.
bool open(const ConnectionSettings &settings, QString *error = nullptr);
void close();
bool isOpen();
QSqlDatabase connection();

// Counts the openings of baglan1: it grows each time the connection is opened or reopened, so a
// holder of a query can tell that its query belongs to a handle that is gone.
quint64 connectionGeneration();

// Tells holders of queries about the handle: `dropped` comes just before the old handle is
// closed (every query on it must be let go now, or reading it later crashes), `reopened`
// after a new one is open.
class ConnectionNotifier : public QObject
{
    Q_OBJECT
public:
    static ConnectionNotifier &instance();

signals:
    void connectionDropped();
    void connectionReopened();
    // A statement found the server gone or silent and the connection is being opened again
    // (on another server when there is one); `reopened` or a failed statement follows.
    void reconnecting();
    // The server in use was lost and another one is being looked for (the program waits).
    void serverLost();
    // Statements go to this server ("host:port") from now on: after a loss, or because the
    // cluster's writer changed.
    void serverChanged(const QString &server);
};

// Prepares and runs one statement with named values (":kid"). Throws DbError. A connection lost
// since the last statement (server restarted) is reopened and the statement run once more,
// except inside a transaction, where the work so far is gone and the error goes to the caller.
// A write is never run twice: it is retried only when the server never got it. After a reopen
// that failed (server still down) the next statement tries again.
// forwardOnly = false for queries that back a model.
QSqlQuery exec(const QString &sql, const Binds &binds = {}, bool forwardOnly = true);
// First column of the first row, or an invalid QVariant when there is no row.
QVariant scalar(const QString &sql, const Binds &binds = {});
// Runs a one-number read (a count) on a connection of its own, opened with baglan1's settings
// and closed again; callable from any thread. -1 when it could not be run.
int countOnOwnConnection(const QString &sql, const Binds &binds = {});
// Runs a read on a connection of its own, the same way, and hands the query to `read`; callable
// from any thread. False, with the reason in *error, when it could not be run.
bool readOnOwnConnection(const QString &sql, const Binds &binds, const std::function<void(QSqlQuery &)> &read,
                         QString *error);
// The same with the driver's error, its code kept (a timeout is told as one).
bool readOnOwnConnection(const QString &sql, const Binds &binds, const std::function<void(QSqlQuery &)> &read,
                         QSqlError *error);
// Runs a statement on a connection the calling thread owns (no reconnecting); DbError when it
// fails.
QSqlQuery execOn(const QString &connectionName, const QString &sql, const Binds &binds = {});

// All-or-nothing scope: rolls back unless commit() was called. A transaction opened inside
// another is a savepoint of it: its commit keeps its work for the outer one to commit, its
// rollback undoes only its own work.
// When the connection drops during the outermost COMMIT, commit() finds out whether the
// transaction landed: it returns when it did, throws DbError when it did not, and throws
// DbCommitUncertain when the server cannot be reached to tell.
class Transaction
{
public:
    Transaction();
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    void commitOutermost();
    bool m_done = false;
    QString m_savepoint; // empty for the outermost transaction
    QString m_marker;
    QString m_previousMarker; // the key of the marker row this transaction took over, if any
    quint64 m_generation = 0;
};

bool inTransaction();
// Whether a ReadSnapshot is open on baglan1: reads that must see its moment run there.
bool inReadSnapshot();

// Statements on baglan1 in this scope read the database as it was at one moment, also when
// other clients write meanwhile: a read-only transaction with a consistent snapshot, ended
// with the scope. Inside a transaction it adds nothing; nothing may be written in its scope.
class ReadSnapshot
{
public:
    ReadSnapshot();
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot &) = delete;
    ReadSnapshot &operator=(const ReadSnapshot &) = delete;

private:
    bool m_started = false;
    quint64 m_generation = 0;
};

// How often runTransaction tries a transaction that collides with other writers.
inline constexpr int TransactionAttempts = 5;

// Runs `work` in a transaction and commits it. When the server rolls it back because of another
// client's writes (deadlock, lock wait timeout, a cluster's certification failure) or because
// the connection was lost before COMMIT, the whole transaction runs again, after a short random
// pause, up to TransactionAttempts times; then DbConflict (or the last error) is thrown. `work`
// must therefore be repeatable: it reads what it needs inside. A commit whose outcome is unknown
// (DbCommitUncertain) is never repeated. Inside another transaction `work` runs once as a
// nested transaction: only the outermost one can be repeated.
void runTransaction(const std::function<void()> &work);
// The same for work that may decide to keep nothing: commits when `work` returns true, rolls
// back when it returns false; returns what the last run of `work` returned.
bool runTransactionIf(const std::function<bool()> &work);

// runTransaction on a connection the calling thread owns instead of baglan1: `work` runs its
// statements there. A transaction that loses a conflict with other writers is rolled back and
// run again, up to TransactionAttempts times, then DbConflict is thrown; other errors are
// thrown at once, after the rollback.
void runTransactionOn(const QString &connectionName, const std::function<void()> &work);

// Whether the server rolled the transaction back because of a conflict with other writers.
bool isConflict(const DbError &error);

} // namespace Db
