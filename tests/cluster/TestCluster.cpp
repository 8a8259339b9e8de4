/*
 * Runs a group of MariaDB Galera servers as child processes on loopback ports, all inside one
 * temporary folder that is removed with the object. start() picks every port, writes each node's
 * settings file and sets up the first node's data. It founds the cluster with that node, sets the
 * root password and loads the schema, then launches the other nodes one at a time so each joins by
 * a state transfer, and waits until all are synced. Each Node holds its folder, four ports and the
 * owned QProcess, and m_error holds the reason for the last failure, which sql() also fills. kill,
 * pause, resume and startAgain act on single nodes once start() has succeeded; stop() and the
 * destructor end the nodes in reverse order.
 */
#include "TestCluster.h"
#include "ServerTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef KARDELA_SOURCE_DIR
#error KARDELA_SOURCE_DIR must be defined
#endif

namespace
{
using ServerTools::findProgram;
using ServerTools::finished;

// A node counts as answering when a TCP connection to its client port succeeds within 500 ms; the
// socket closes when probe goes out of scope.
bool answers(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(500);
}

// Keeps only the last 3000 bytes of the log, enough for the closing error lines. A missing or
// unreadable file gives an empty string, so a caller's message then ends right after its colon.
QString tail(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(log.readAll().right(3000));
}
} // namespace

// QTemporaryDir replaces the XXXXXX with random characters, and by default it deletes the folder
// and everything under it when the cluster object is destroyed.
TestCluster::TestCluster(int nodes) : m_dir(QDir::tempPath() + QStringLiteral("/kardela-cluster-XXXXXX"))
{
    m_nodes.resize(nodes);
    // Nodes switch user only when this program runs as root and a mysql account exists; otherwise
    // m_switchUser stays false and the servers run as the current user.
    if (geteuid() == 0) {
        if (const passwd *pw = getpwnam("mysql")) {
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
            m_switchUser = true;
        }
    }
}

TestCluster::~TestCluster()
{
    stop();
}

// std::vector::at throws std::out_of_range for a node number outside 0..nodeCount()-1.
int TestCluster::port(int node) const
{
    return m_nodes.at(node).port;
}

bool TestCluster::isRunning(int node) const
{
    const auto &p = m_nodes.at(node).process;
    // True only for a launched process in the Running state; a node frozen by pause() still
    // counts, because QProcess does not see SIGSTOP.
    return p && p->state() == QProcess::Running;
}

QString TestCluster::serverList(const QList<int> &nodes) const
{
    QStringList entries;
    for (int n : nodes)
        entries << QStringLiteral("%1:%2").arg(host()).arg(port(n));
    return entries.join(QLatin1Char(','));
}

QString TestCluster::storageFolder() const
{
    return m_dir.filePath(QStringLiteral("arsiv")) + QLatin1Char('/');
}

bool TestCluster::giveToServerUser(const QString &path) const
{
    // Without a user switch the files already belong to the user the servers run as, so there is
    // nothing to hand over.
    if (!m_switchUser)
        return true;
    QProcess chown;
    // "mysql:" with an empty group part makes chown also set the group to that user's login group.
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("mysql:"), path});
    return finished(chown, 60000);
}

void TestCluster::writeConfig(int n)
{
    Node &node = m_nodes[n];
    QStringList addresses;
    // Every node, this one included, goes into the gcomm address list through its Galera port.
    for (const Node &other : m_nodes)
        addresses << QStringLiteral("127.0.0.1:%1").arg(other.galeraPort);
    QFile cnf(node.dir + QStringLiteral("/my.cnf"));
    cnf.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Shorter failure detection than the default (about 5 s): a killed node is left sooner.
    const QString provider =
        QStringLiteral("gmcast.listen_addr=tcp://127.0.0.1:%1;ist.recv_addr=127.0.0.1:%2;gcache.size=16M;"
                       "evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S;evs.inactive_timeout=PT4S;"
                       "evs.install_timeout=PT3S")
            .arg(node.galeraPort)
            .arg(node.istPort);
    // %3 appears twice, and .arg replaces every occurrence of the lowest remaining marker, so both
    // the port line and the incoming address get the client port. %1 becomes an empty string when
    // the user is not switched.
    cnf.write(
        QStringLiteral("[mysqld]\n"
                       "%1"
                       "datadir=%2/data\n"
                       "socket=%2/sock\n"
                       "pid-file=%2/server.pid\n"
                       "tmpdir=%2/tmp\n"
                       "bind-address=127.0.0.1\n"
                       "port=%3\n"
                       "character-set-server=latin5\n"
                       "collation-server=latin5_turkish_ci\n"
                       "skip-log-bin\n"
                       "binlog_format=ROW\n"
                       "default_storage_engine=InnoDB\n"
                       "innodb_autoinc_lock_mode=2\n"
                       "innodb_buffer_pool_size=32M\n"
                       "innodb_log_file_size=16M\n"
                       "innodb_flush_log_at_trx_commit=2\n"
                       "wsrep_on=ON\n"
                       "wsrep_provider=/usr/lib/galera/libgalera_smm.so\n"
                       "wsrep_cluster_name=kardela_test\n"
                       "wsrep_cluster_address=gcomm://%4\n"
                       "wsrep_node_name=node%5\n"
                       "wsrep_node_address=127.0.0.1:%6\n"
                       "wsrep_node_incoming_address=127.0.0.1:%3\n"
                       "wsrep_provider_options=\"%7\"\n"
                       "wsrep_sst_method=rsync\n"
                       "wsrep_sst_receive_address=127.0.0.1:%8\n")
            .arg(m_switchUser ? QStringLiteral("user=mysql\n") : QString(), node.dir)
            .arg(node.port)
            .arg(addresses.join(QLatin1Char(',')))
            .arg(n + 1)
            .arg(node.galeraPort)
            .arg(provider)
            .arg(node.sstPort)
            .toUtf8());
}

bool TestCluster::start()
{
    // isValid() is false when QTemporaryDir could not create its folder.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!QFile::exists(QStringLiteral("/usr/lib/galera/libgalera_smm.so"))) {
        m_error = QStringLiteral("galera-4 is not installed");
        return false;
    }
    {
        // All ports at once, so that no two of them are the same.
        std::vector<std::unique_ptr<QTcpServer>> probes;
        // Listening on port 0 lets the system choose a free port. Each QTcpServer stays in probes,
        // and stays listening, until the closing brace, so later picks cannot receive the same
        // port.
        auto freePort = [&] {
            probes.push_back(std::make_unique<QTcpServer>());
            probes.back()->listen(QHostAddress::LocalHost, 0);
            return int(probes.back()->serverPort());
        };
        for (std::size_t n = 0; n < m_nodes.size(); ++n) {
            Node &node = m_nodes[n];
            // Folders are numbered from 1, matching the node%5 name in writeConfig.
            node.dir = m_dir.filePath(QStringLiteral("node%1").arg(n + 1));
            QDir().mkpath(node.dir + QStringLiteral("/tmp"));
            QDir().mkpath(node.dir + QStringLiteral("/data"));
            node.port = freePort();
            node.galeraPort = freePort();
            node.istPort = freePort();
            node.sstPort = freePort();
        }
    }
    QDir().mkpath(storageFolder());
    for (int n = 0; n < nodeCount(); ++n)
        writeConfig(n);

    const QString first = m_nodes[0].dir;
    // Only the first node's data is initialised here; the other nodes' empty data folders are
    // filled by the state transfer when they join.
    QDir(first + QStringLiteral("/data")).removeRecursively();
    QProcess install;
    // --no-defaults keeps any settings file on the system out of the installation; every needed
    // path is passed directly.
    QStringList args{
        QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + first + QStringLiteral("/data"),
        QStringLiteral("--auth-root-authentication-method=normal"), QStringLiteral("--skip-test-db"),
        QStringLiteral("--tmpdir=") + first + QStringLiteral("/tmp")};
    if (m_switchUser)
        args << QStringLiteral("--user=mysql");
    // The server user must pass through the temporary folder to its nodes' data.
    if (!giveToServerUser(m_dir.path())) {
        m_error = QStringLiteral("cannot hand the cluster folder to the mysql user");
        return false;
    }
    install.start(findProgram({QStringLiteral("mariadb-install-db"), QStringLiteral("mysql_install_db")}),
                  args);
    if (!finished(install, 120000)) {
        m_error = QStringLiteral("mariadb-install-db failed: ") +
                  QString::fromLocal8Bit(install.readAllStandardError());
        return false;
    }
    // Run again so that the files mariadb-install-db just created also belong to the server user;
    // its result is not looked at.
    giveToServerUser(m_dir.path());
    // found = true adds --wsrep-new-cluster, so this node starts a new cluster instead of looking
    // for one to join.
    if (!launch(0, true))
        return false;

    const QString boot =
        QStringLiteral("ALTER USER 'root'@'localhost' IDENTIFIED BY '%1';"
                       "CREATE USER IF NOT EXISTS 'root'@'127.0.0.1' IDENTIFIED BY '%1';"
                       "GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;")
            .arg(password());
    QProcess client;
    // This client uses the first node's socket file rather than TCP, because it runs before the
    // root password is set.
    client.start(findProgram({QStringLiteral("mariadb"), QStringLiteral("mysql")}),
                 {QStringLiteral("--no-defaults"),
                  QStringLiteral("--socket=") + first + QStringLiteral("/sock"), QStringLiteral("-uroot"),
                  QStringLiteral("-e"), boot});
    if (!finished(client, 60000)) {
        m_error =
            QStringLiteral("bootstrap failed: ") + QString::fromLocal8Bit(client.readAllStandardError());
        return false;
    }
    QFile schema(QStringLiteral(KARDELA_SOURCE_DIR "/db/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("db/schema.sql not readable");
        return false;
    }
    bool ok = false;
    // On failure sql() has already written the client's reason into m_error; the prefix keeps that
    // reason.
    sql(0, QString::fromUtf8(schema.readAll()), &ok);
    if (!ok) {
        m_error = QStringLiteral("schema failed to load: ") + m_error;
        return false;
    }
    // Sets the kardela user's dizin to this cluster's storage folder, with the trailing slash that
    // storageFolder() adds.
    sql(0,
        QStringLiteral("UPDATE kardela2.t_kullanici SET dizin='%1' WHERE kullanici='kardela'")
            .arg(storageFolder()),
        &ok);
    // The others join and receive everything by a state transfer, one after the other.
    for (int n = 1; n < nodeCount(); ++n)
        if (!launch(n, false))
            return false;
    return waitSynced();
}

// found starts a new cluster, and a non-empty position is passed as the node's start position. On
// any failure the process stays in node.process, and m_error carries the end of the server log.
bool TestCluster::launch(int n, bool found, const QString &position)
{
    Node &node = m_nodes[n];
    node.process = std::make_unique<QProcess>();
    QProcess &p = *node.process;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of earlier runs when a node is started again; tail() reads this same
    // file.
    p.setStandardOutputFile(node.dir + QStringLiteral("/server.log"), QIODevice::Append);
    QStringList args{QStringLiteral("--defaults-file=") + node.dir + QStringLiteral("/my.cnf")};
    if (found)
        args << QStringLiteral("--wsrep-new-cluster");
    if (!position.isEmpty())
        args << QStringLiteral("--wsrep_start_position=") + position;
    // The modifier runs in the child after fork, so it gets copies of plain values and not
    // members. The parent's pid is taken here, before the child exists.
    const pid_t parent = getpid();
    const bool switchUser = m_switchUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // The node goes down with this program, also when it is killed: its death signal is set
    // after the change of user, which would clear it.
    p.setChildProcessModifier([=] {
        // Groups must be dropped and the group changed before setuid, because after setuid the
        // process may no longer change them; any failure ends the child before the server is run.
        if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(1);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If this program died before prctl took effect, no signal would ever come; the parent pid
        // then differs, and the child ends at once.
        if (getppid() != parent)
            _exit(1);
    });
    if (switchUser) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), node.dir);
        env.insert(QStringLiteral("USER"), QStringLiteral("mysql"));
        p.setProcessEnvironment(env);
    }
    p.start(findProgram({QStringLiteral("mariadbd"), QStringLiteral("mysqld")}), args);
    if (!p.waitForStarted(10000)) {
        m_error = QStringLiteral("mariadbd did not start");
        return false;
    }
    // A joining node answers only after its state transfer.
    QElapsedTimer clock;
    clock.start();
    // Polls every 100 ms for up to 180 s, ending early when the process exits, the port answers or
    // the log shows an abort.
    while (clock.elapsed() < 180000) {
        if (p.state() != QProcess::Running) {
            m_error = QStringLiteral("node %1 ended: %2")
                          .arg(n + 1)
                          .arg(tail(node.dir + QStringLiteral("/server.log")));
            return false;
        }
        if (answers(node.port))
            return true;
        // A node that gave up may hang on its way out instead of ending.
        if (clock.elapsed() % 1000 < 100 &&
            tail(node.dir + QStringLiteral("/server.log")).contains(QLatin1String("] Aborting"))) {
            m_error = QStringLiteral("node %1 gave up: %2")
                          .arg(n + 1)
                          .arg(tail(node.dir + QStringLiteral("/server.log")));
            // The hanging process is killed so that later launches and stop() do not find it still
            // running.
            p.kill();
            p.waitForFinished(5000);
            return false;
        }
        QThread::msleep(100);
    }
    m_error = QStringLiteral("node %1 did not come up: %2")
                  .arg(n + 1)
                  .arg(tail(node.dir + QStringLiteral("/server.log")));
    return false;
}

void TestCluster::stop()
{
    // The first node last: it founded the cluster.
    for (int n = nodeCount() - 1; n >= 0; --n) {
        auto &p = m_nodes[n].process;
        if (p && p->state() == QProcess::Running) {
            p->terminate();
            // Up to 60 s for a clean shutdown after SIGTERM, then SIGKILL and 5 s more.
            if (!p->waitForFinished(60000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // Resetting makes isRunning() false and lets launch() create a fresh QProcess.
        p.reset();
    }
}

void TestCluster::kill(int n)
{
    auto &p = m_nodes.at(n).process;
    // A node that was never launched or was already stopped has no process to kill.
    if (!p)
        return;
    // The QProcess object is kept; once it has finished, isRunning() is false and startAgain() can
    // launch it anew.
    p->kill();
    p->waitForFinished(10000);
}

void TestCluster::pause(int n)
{
    if (isRunning(n))
        ::kill(pid_t(m_nodes.at(n).process->processId()), SIGSTOP);
}

void TestCluster::resume(int n)
{
    if (isRunning(n))
        ::kill(pid_t(m_nodes.at(n).process->processId()), SIGCONT);
}

// Runs the server once with --wsrep-recover, which writes the position its data holds to the error
// log and exits. Returns an empty string when no line matches, and launch() then passes no start
// position.
QString TestCluster::recoveredPosition(int n)
{
    const Node &node = m_nodes[n];
    const QString log = node.dir + QStringLiteral("/recover.log");
    QFile::remove(log);
    QProcess recover;
    const bool switchUser = m_switchUser;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // Only the user switch is repeated here; this short run needs no death signal.
    recover.setChildProcessModifier([=] {
        if (switchUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(1);
    });
    recover.start(findProgram({QStringLiteral("mariadbd"), QStringLiteral("mysqld")}),
                  {QStringLiteral("--defaults-file=") + node.dir + QStringLiteral("/my.cnf"),
                   QStringLiteral("--wsrep-recover"), QStringLiteral("--log-error=") + log});
    finished(recover, 120000);
    // The pattern accepts a negative sequence number too, for example "<id>:-1".
    static const QRegularExpression recovered(QStringLiteral("Recovered position: *([0-9a-f-]+:-?[0-9]+)"));
    const auto match = recovered.match(tail(log));
    return match.hasMatch() ? match.captured(1) : QString();
}

bool TestCluster::startAgain(int n)
{
    // A node that is still running is left alone and counts as success, without a wait for sync.
    if (isRunning(n))
        return true;
    return launch(n, false, recoveredPosition(n)) && waitSynced();
}

QString TestCluster::status(int n, const QString &variable) const
{
    bool ok = false;
    const QString out = sql(n, QStringLiteral("SHOW GLOBAL STATUS LIKE '%1'").arg(variable), &ok);
    // Takes the text after the first tab and trims it: "wsrep_cluster_size\t3" gives "3". A failed
    // query gives an empty string.
    return ok ? out.section(QLatin1Char('\t'), 1).trimmed() : QString();
}

bool TestCluster::waitSynced(int timeoutMs)
{
    // The running nodes are fixed once, before the loop.
    QList<int> running;
    for (int n = 0; n < nodeCount(); ++n)
        if (isRunning(n))
            running << n;
    QElapsedTimer clock;
    clock.start();
    QString last;
    while (clock.elapsed() < timeoutMs) {
        bool all = true;
        QSet<QString> committed;
        last.clear();
        for (int n : running) {
            const QString state = status(n, QStringLiteral("wsrep_local_state_comment"));
            const QString size = status(n, QStringLiteral("wsrep_cluster_size"));
            // A set, so it has exactly one element only when every node reports the same last
            // committed transaction.
            committed << status(n, QStringLiteral("wsrep_last_committed"));
            last += QStringLiteral(" node%1:%2/%3").arg(n + 1).arg(state, size);
            // Each node must be Synced and see a cluster of exactly the running nodes. With three
            // running nodes, one that reports size 2 keeps the loop going.
            if (state != QLatin1String("Synced") || size.toInt() != running.size())
                all = false;
        }
        if (all && committed.size() == 1)
            return true;
        QThread::msleep(200);
    }
    // Reports the states seen in the last round, for example " node1:Synced/3 node2:Joiner/3".
    m_error = QStringLiteral("cluster not synced:") + last;
    return false;
}

QString TestCluster::sql(int n, const QString &statements, bool *ok) const
{
    // The const_cast lets a const method still record the failure reason in m_error.
    return ServerTools::runSql(m_nodes.at(n).port, password(), statements, ok,
                               &const_cast<TestCluster *>(this)->m_error);
}

QString TestCluster::checksums(int n, const QStringList &tables) const
{
    QStringList qualified;
    for (const QString &t : tables)
        qualified << database() + QLatin1Char('.') + t;
    return sql(n, QStringLiteral("CHECKSUM TABLE ") + qualified.join(QLatin1Char(',')) + QLatin1Char(';'));
}
