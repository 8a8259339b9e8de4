/*
 * Declares the four connection options, with their defaults, on a parser the caller owns, and
 * after parsing reads them back into a ConnectionSettings; the password is taken only from the
 * MYSQL_PWD environment variable.
 */
#include "ToolConnection.h"

ToolConnection::ToolConnection(QCommandLineParser &parser)
    : m_parser(parser), m_host(QStringLiteral("host"), QStringLiteral("Database server."),
                               QStringLiteral("host"), QStringLiteral("127.0.0.1")),
      m_port(QStringLiteral("port"), QStringLiteral("Port."), QStringLiteral("port"), QStringLiteral("3306")),
      m_user(QStringLiteral("user"), QStringLiteral("User."), QStringLiteral("user"), QStringLiteral("root")),
      m_database(QStringLiteral("database"), QStringLiteral("Database."), QStringLiteral("name"),
                 QStringLiteral("kardela2"))
{
    parser.addOptions({m_host, m_port, m_user, m_database});
}

ConnectionSettings ToolConnection::settings() const
{
    ConnectionSettings s;
    s.host = m_parser.value(m_host);
    // A port that is not a number becomes 0, since QString::toInt returns 0 when it fails.
    s.port = m_parser.value(m_port).toInt();
    s.user = m_parser.value(m_user);
    s.password = qEnvironmentVariable("MYSQL_PWD");
    s.database = m_parser.value(m_database);
    return s;
}
