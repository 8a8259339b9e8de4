#pragma once
// A throwaway three-node MariaDB Galera cluster on loopback for one test or benchmark program:
// each node with its own data folder, settings file, socket and free ports; the first founds the
// cluster, the schema is loaded once and reaches the others. Run by root, the nodes run as the
// mysql user (the state transfer refuses root). Every node goes down with the program.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

class QProcess;

class TestCluster
{
public:
    explicit TestCluster(int nodes = 3);
    ~TestCluster();
    TestCluster(const TestCluster &) = delete;
    TestCluster &operator=(const TestCluster &) = delete;

    // Starts every node and loads db/schema.sql. False with a reason in error().
    bool start();
    void stop();
    QString error() const { return m_error; }

    int nodeCount() const { return int(m_nodes.size()); }
    int port(int node) const;
    bool isRunning(int node) const;
    // "127.0.0.1:port,..." of the given nodes in that order, as a client's server setting.
    QString serverList(const QList<int> &nodes) const;

    // SIGKILL: the node dies without a word to anybody.
    void kill(int node);
    // SIGSTOP and SIGCONT: a frozen host, its sockets open and silent.
    void pause(int node);
    void resume(int node);
    // Starts a stopped or killed node again from the position its data holds, so that it catches
    // up by an incremental transfer, and waits until it has rejoined and is synced.
    bool startAgain(int node);
    // Waits until every running node is synced in a cluster of them all and has applied the same
    // transactions.
    bool waitSynced(int timeoutMs = 120000);

    // Runs SQL on one node through the command-line client; returns its output.
    QString sql(int node, const QString &statements, bool *ok = nullptr) const;
    // CHECKSUM TABLE of the given tables on one node, "table checksum" per line.
    QString checksums(int node, const QStringList &tables) const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString user() const { return QStringLiteral("root"); }
    QString password() const { return QStringLiteral("qabelur"); }
    QString database() const { return QStringLiteral("kardela2"); }
    QString storageFolder() const;

private:
    struct Node {
        QString dir;
        int port = 0;
        int galeraPort = 0;
        int istPort = 0;
        int sstPort = 0;
        std::unique_ptr<QProcess> process;
    };
    bool launch(int node, bool found, const QString &position = QString());
    QString recoveredPosition(int node);
    void writeConfig(int node);
    QString status(int node, const QString &variable) const;
    bool giveToServerUser(const QString &path) const;

    QTemporaryDir m_dir;
    std::vector<Node> m_nodes;
    QString m_error;
    unsigned m_uid = 0;
    unsigned m_gid = 0;
    bool m_switchUser = false;
};
