#pragma once
// The connection options every command-line tool takes: --host, --port, --user and --database,
// with the password from MYSQL_PWD (a command line is readable by every user of the machine).

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "Database.h"

class ToolConnection
{
public:
    // Adds the options to `parser`, which must outlive this object.
    explicit ToolConnection(QCommandLineParser &parser);
    // After the parser has processed the command line.
    ConnectionSettings settings() const;

private:
    QCommandLineParser &m_parser;
    QCommandLineOption m_host;
    QCommandLineOption m_port;
    QCommandLineOption m_user;
    QCommandLineOption m_database;
};
