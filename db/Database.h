#pragma once
// The single shared database connection ("baglan1") and the one way statements run on it:
// prepared, with bound values, throwing DbError on failure.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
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

using Binds = std::vector<std::pair<QString, QVariant>>;

namespace Db {

inline constexpr const char *ConnectionName = "baglan1";

// Opens baglan1 with the given settings (closing it first if open). On failure returns false
// and the driver's message in *error.
bool open(const ConnectionSettings &settings, QString *error = nullptr);
void close();
bool isOpen();
QSqlDatabase connection();

// Prepares and runs one statement with named values (":kid"). Throws DbError. A connection lost
// since the last statement (server restarted) is reopened and the statement run once more,
// except inside a transaction, where the work so far is gone and the error goes to the caller.
// forwardOnly = false for queries that back a model.
QSqlQuery exec(const QString &sql, const Binds &binds = {}, bool forwardOnly = true);
// First column of the first row, or an invalid QVariant when there is no row.
QVariant scalar(const QString &sql, const Binds &binds = {});

// All-or-nothing scope: rolls back unless commit() was called.
class Transaction
{
public:
    Transaction();
    ~Transaction();
    void commit();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    bool m_done = false;
};

bool inTransaction();

} // namespace Db
