#pragma once
// A throwaway MariaDB server for one test program: its own data folder, socket and
// free loopback port, the schema loaded; removed again when the object goes away.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QProcess;

class TestServer
{
public:
    TestServer();
    ~TestServer();

    // Starts the server and loads db/schema.sql. Returns false with a reason in error().
    bool start();
    void stop();
    // Stops and starts the same server again (same data, same port).
    bool restart();
    // Starts a stopped server again (same data, same port).
    bool startAgain();
    // Extra server options, given before start() (for example "--sql-mode=").
    void setServerOptions(const QStringList &options) { m_options = options; }

    // The server process, to stop it (SIGSTOP) and let it go on (SIGCONT): a host that hangs
    // with its sockets open. 0 while it does not run.
    qint64 pid() const;
    // Stops the running server's process without closing anything, and lets it run again; a
    // server still paused is let go before it is stopped for good.
    bool pause();
    bool resume();

    int port() const { return m_port; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("root"); }
    QString password() const { return QStringLiteral("qabelur"); }
    QString database() const { return QStringLiteral("kardela2"); }
    QString error() const { return m_error; }
    // The initial account's storage folder, set after the schema is loaded.
    QString storageFolder() const;

    // Runs SQL through the command-line client (for fixtures); returns its output.
    QString sql(const QString &statements, bool *ok = nullptr) const;

private:
    bool launch();
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_proc;
    int m_port = 0;
    QString m_error;
    QStringList m_options;
    bool m_paused = false;
};
