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

using Binds = std::vector<std::pair<QString, QVariant>>;

namespace Db
{

inline constexpr const char *ConnectionName = "baglan1";

// Opens baglan1 with the given settings (closing it first if open) and makes its session
// strict, so that text a column cannot hold is refused rather than cut or turned into "?".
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
    quint64 m_generation = 0;
};

bool inTransaction();

} // namespace Db
