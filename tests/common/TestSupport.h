#pragma once
// Shared pieces of the test programs: connecting baglan1 to a test server and checking SQL.

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QVariantMap>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QProcess;

#include "Database.h"
#include "TestServer.h"

// Fails the test with the server's message when a statement fails.
#define QVERIFY_SQL(q, stmt) QVERIFY2((q).stmt, qPrintable((q).lastError().text()))

// Runs a test body so that a failed statement fails only the running test, with the server's
// message; an exception leaving a test function would end the whole program.
template <typename Body> void failOnDbError(Body &&body)
{
    try {
        body();
    } catch (const DbError &e) {
        QFAIL(qPrintable(e.message() + QStringLiteral(" in: ") + e.statement));
    }
}

// Opens baglan1 on the test server; QFAIL-style usage: QVERIFY(connectTo(server)).
bool connectTo(const TestServer &server);
ConnectionSettings settingsOf(const TestServer &server);

// Runs a statement through baglan1 and returns the first column of the first row.
QVariant sqlValue(const QString &sql, const Binds &binds = {});
int sqlCount(const QString &table, const QString &where = QString());
// Inserts a row with the given column values (bound) through baglan1; returns its key.
int insertValues(const QString &table, const QVariantMap &values);

// Another client of the same database, on its own connection: what a second workstation
// changes while a window of this one is open.
class OtherClient
{
public:
    explicit OtherClient(const TestServer &server);
    ~OtherClient();
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;
    bool exec(const QString &sql, const Binds &binds = {});

private:
    static constexpr const char *Name = "ikinci_istemci";
};

// Another client that holds a write lock on a table for `seconds`: statements on the table wait
// on a server that answers everything else. Going away waits for the lock's end.
class TableLock
{
public:
    TableLock(const TestServer &server, const QString &table, int seconds);
    ~TableLock();
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
    // Whether the lock is held, once the client is sleeping in it (asked through baglan1).
    bool held();

private:
    std::unique_ptr<QProcess> m_client;
};

// Lets a paused server (TestServer::pause) go on after `ms`, unless dismissed first: a client
// that waits for ever then fails its test instead of hanging it.
class Watchdog
{
public:
    Watchdog(qint64 pid, int ms);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_dismissed = false;
    std::thread m_thread;
};
