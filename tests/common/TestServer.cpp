/*
 * Runs a private MariaDB server as a child process for tests. start() initialises a data folder
 * inside a temporary directory and launches the server on a probed loopback port. It then sets
 * root's password over the Unix socket and loads the schema through the command-line client.
 * launch() is shared by start, restart and startAgain, and each call makes a new process object
 * over the same data, socket and port. pause and resume stop and continue the process with
 * signals, and m_paused makes stop() and startAgain() resume first. Reasons for failure collect in
 * m_error, which sql() also fills with the client's message.
 */
#include "TestServer.h"
#include "ServerTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef KARDELA_SOURCE_DIR
#error KARDELA_SOURCE_DIR must be defined
#endif

namespace {
using ServerTools::findProgram;
using ServerTools::finished;

int freePort()
{
    // Port 0 lets the system pick a free port, and the probe closes on return, so the port is free
    // but not reserved; a failed listen gives 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The server goes down with the test program, also when that one is killed or aborts:
// an orphaned server would keep its port and memory until the machine restarts.
void bindLifetimeToParent(QProcess &process)
{
    // getpid runs here in the parent, so the lambda carries the test program's id into the child.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        // The modifier runs in the child after fork and before exec; PR_SET_PDEATHSIG has the
        // kernel send SIGTERM when the parent dies, and the setting survives exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died between fork and prctl has already reparented the child, so no signal
        // would ever come and the child exits at once.
        if (getppid() != parent)
            _exit(1);
    });
}

} // namespace

TestServer::TestServer() = default;

TestServer::~TestServer() { stop(); }

bool TestServer::start()
{
    // QTemporaryDir can fail to create its folder, and every later step needs it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    QDir().mkpath(m_dir.filePath(QStringLiteral("tmp")));
    QProcess install;
    QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + data,
                     QStringLiteral("--auth-root-authentication-method=normal"),
                     QStringLiteral("--skip-test-db"),
                     // Its own temporary folder: parallel installs sharing /tmp collide.
                     QStringLiteral("--tmpdir=") + m_dir.filePath(QStringLiteral("tmp"))};
    // MariaDB refuses to run as root unless told --user=root, so install and launch both add it
    // under euid 0.
    if (geteuid() == 0)
        args << QStringLiteral("--user=root");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), m_dir.filePath(QStringLiteral("tmp")));
    install.setProcessEnvironment(env);
    install.start(findProgram({QStringLiteral("mariadb-install-db"), QStringLiteral("mysql_install_db")}), args);
    // Installing may take up to two minutes; its standard error becomes the reason in m_error.
    if (!finished(install, 120000)) {
        m_error = QStringLiteral("mariadb-install-db failed: ") + QString::fromLocal8Bit(install.readAllStandardError());
        return false;
    }
    // Another program may take the probed port before the server binds it: try a few.
    for (int attempt = 0;; ++attempt) {
        m_port = freePort();
        if (launch())
            break;
        if (attempt == 2)
            return false;
    }

    bool ok = false;
    const QString boot = QStringLiteral(
        "ALTER USER 'root'@'localhost' IDENTIFIED BY '%1';"
        "CREATE USER IF NOT EXISTS 'root'@'127.0.0.1' IDENTIFIED BY '%1';"
        "ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '%1';"
        "GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;"
        "FLUSH PRIVILEGES;").arg(password());
    QProcess client;
    // This client goes over the socket without a password, the way in before the statements above
    // have set one.
    client.start(findProgram({QStringLiteral("mariadb"), QStringLiteral("mysql")}),
                 {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + m_dir.filePath(QStringLiteral("sock")),
                  QStringLiteral("-uroot"), QStringLiteral("-e"), boot});
    if (!finished(client, 60000)) {
        m_error = QStringLiteral("bootstrap failed: ") + QString::fromLocal8Bit(client.readAllStandardError());
        return false;
    }
    QFile schema(QStringLiteral(KARDELA_SOURCE_DIR "/db/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("db/schema.sql not readable");
        return false;
    }
    // On failure sql() has already put the client's message in m_error, which the next line
    // prefixes.
    sql(QString::fromUtf8(schema.readAll()), &ok);
    if (!ok) {
        m_error = QStringLiteral("schema failed to load: ") + m_error;
        return false;
    }
    // As the run command does: the initial account gets a private storage folder.
    QDir().mkpath(storageFolder());
    // Only a kardela row whose dizin is NULL or empty changes, so a folder the schema already sets
    // is kept; storageFolder() ends with a slash.
    sql(QStringLiteral("UPDATE kardela2.t_kullanici SET dizin='%1' WHERE kullanici='kardela' AND "
                       "(dizin IS NULL OR dizin='')")
            .arg(storageFolder()),
        &ok);
    if (!ok)
        m_error = QStringLiteral("storage folder not set: ") + m_error;
    return ok;
}

bool TestServer::launch()
{
    m_proc = std::make_unique<QProcess>();
    // Output and errors are merged and appended, so each restart adds to the same server.log; its
    // tail is read when the server ends early.
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    m_proc->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    QStringList args{QStringLiteral("--no-defaults"),
                     QStringLiteral("--datadir=") + m_dir.filePath(QStringLiteral("data")),
                     QStringLiteral("--socket=") + m_dir.filePath(QStringLiteral("sock")),
                     QStringLiteral("--tmpdir=") + m_dir.filePath(QStringLiteral("tmp")),
                     QStringLiteral("--pid-file=") + m_dir.filePath(QStringLiteral("server.pid")),
                     QStringLiteral("--bind-address=127.0.0.1"),
                     QStringLiteral("--port=%1").arg(m_port),
                     QStringLiteral("--innodb-buffer-pool-size=64M"),
                     QStringLiteral("--innodb-log-file-size=16M"),
                     QStringLiteral("--innodb-flush-log-at-trx-commit=2"),
                     QStringLiteral("--skip-log-bin"),
                     QStringLiteral("--character-set-server=latin5"),
                     QStringLiteral("--collation-server=latin5_turkish_ci")};
    // Extra options come after the defaults, so for a repeated option the server takes the later
    // value.
    args << m_options;
    if (geteuid() == 0)
        args << QStringLiteral("--user=root");
    // This must happen before start(), because the modifier runs in the forked child.
    bindLifetimeToParent(*m_proc);
    m_proc->start(findProgram({QStringLiteral("mariadbd"), QStringLiteral("mysqld")}), args);
    if (!m_proc->waitForStarted(10000)) {
        m_error = QStringLiteral("mariadbd did not start");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    // Every 100 ms for up to 60 s: if the process has ended, the last 2000 bytes of server.log
    // become the reason. Once the socket file exists, a TCP connection accepted within 500 ms
    // counts as the server being up.
    while (clock.elapsed() < 60000) {
        if (m_proc->state() != QProcess::Running) {
            QFile log(m_dir.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("mariadbd ended: ") + QString::fromLocal8Bit(log.readAll().right(2000));
            return false;
        }
        if (QFile::exists(m_dir.filePath(QStringLiteral("sock")))) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            if (probe.waitForConnected(500))
                return true;
        }
        QThread::msleep(100);
    }
    m_error = QStringLiteral("mariadbd did not come up in time");
    return false;
}

qint64 TestServer::pid() const
{
    // Gives 0 after the process has ended or before any launch, so pause and resume never signal a
    // stale id.
    return m_proc && m_proc->state() == QProcess::Running ? m_proc->processId() : 0;
}

bool TestServer::pause()
{
    const qint64 id = pid();
    if (id <= 0 || ::kill(pid_t(id), SIGSTOP) != 0)
        return false;
    // m_paused is set only once SIGSTOP was sent, and stays set even if the wait below times out,
    // so stop() still sends SIGCONT.
    m_paused = true;
    // The signal is delivered on its own time: until every thread has stopped, a statement sent
    // now may still be answered. Wait for the process to show as stopped.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The state letter comes after the last ')' and a space in /proc/<pid>/stat, because the
        // command name in parentheses may itself contain ')'; T means stopped by a signal and t
        // means stopped under tracing.
        const qsizetype close = line.lastIndexOf(')');
        // close + 2 < size keeps the index inside a line that is cut short.
        if (close >= 0 && close + 2 < line.size() && (line[close + 2] == 'T' || line[close + 2] == 't'))
            return true;
        QThread::msleep(5);
    }
    return false;
}

bool TestServer::resume()
{
    const qint64 id = pid();
    // The flag is cleared even when there is no process to signal, so a later stop() does not try
    // to resume again.
    m_paused = false;
    return id > 0 && ::kill(pid_t(id), SIGCONT) == 0;
}

void TestServer::stop()
{
    if (!m_proc)
        return;
    // A paused server never sees the request to end.
    if (m_paused)
        resume();
    if (m_proc->state() == QProcess::Running) {
        // terminate sends SIGTERM so the server can shut down cleanly within 30 s; only after that
        // comes SIGKILL, with 5 s to be reaped.
        m_proc->terminate();
        if (!m_proc->waitForFinished(30000)) {
            m_proc->kill();
            m_proc->waitForFinished(5000);
        }
    }
    // A null m_proc marks the server as stopped for startAgain; the data folder remains until the
    // object goes away.
    m_proc.reset();
}

bool TestServer::restart()
{
    stop();
    return launch();
}

QString TestServer::storageFolder() const
{
    // The folder sits inside the temporary directory, so it is removed together with the server's
    // data.
    return m_dir.filePath(QStringLiteral("arsiv")) + QLatin1Char('/');
}

bool TestServer::startAgain()
{
    if (m_paused)
        resume();
    // Only m_proc is checked: after stop() it is null and the server launches again, otherwise
    // nothing new starts.
    if (m_proc)
        return true;
    return launch();
}

QString TestServer::sql(const QString &statements, bool *ok) const
{
    // The const_cast lets this const method record the client's message in m_error.
    return ServerTools::runSql(m_port, password(), statements, ok, &const_cast<TestServer *>(this)->m_error);
}
