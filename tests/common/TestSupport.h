#pragma once
// Shared pieces of the test programs: connecting baglan1 to a test server and checking SQL.

#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include "Database.h"
#include "TestServer.h"

// Fails the test with the server's message when a statement fails.
#define QVERIFY_SQL(q, stmt) QVERIFY2((q).stmt, qPrintable((q).lastError().text()))

// Opens baglan1 on the test server; QFAIL-style usage: QVERIFY(connectTo(server)).
bool connectTo(const TestServer &server);
ConnectionSettings settingsOf(const TestServer &server);

// Runs a statement through baglan1 and returns the first column of the first row.
QVariant sqlValue(const QString &sql, const Binds &binds = {});
int sqlCount(const QString &table, const QString &where = QString());
