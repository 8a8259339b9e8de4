#include "TestSupport.h"

ConnectionSettings settingsOf(const TestServer &server)
{
    ConnectionSettings s;
    s.host = server.host();
    s.port = server.port();
    s.user = server.user();
    s.password = server.password();
    s.database = server.database();
    return s;
}

bool connectTo(const TestServer &server)
{
    QString error;
    if (!Db::open(settingsOf(server), &error)) {
        qWarning("connect failed: %s", qPrintable(error));
        return false;
    }
    return true;
}

QVariant sqlValue(const QString &sql, const Binds &binds) { return Db::scalar(sql, binds); }

int sqlCount(const QString &table, const QString &where)
{
    QString sql = QStringLiteral("select count(*) from ") + table;
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    return Db::scalar(sql).toInt();
}
