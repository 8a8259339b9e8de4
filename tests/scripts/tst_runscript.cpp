// The run command's database part (scripts/run --server) in a private data folder on a free
// port: a first run, a first run that was interrupted after the server was installed, and the
// password never left in the environment of what the command starts.

#include "Database.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <unistd.h>

namespace
{
// Drives scripts/run through bash as a separate process, giving each test its own temporary data
// home and a port found free just before, so the server the script sets up lives only under that
// folder. init prepares the folder and port. The tests call run with --server and then open the
// database as root with the fixed password. cleanup closes that connection before stopping the
// server and deleting the folder. The server's process id comes from the pid file the script
// leaves in its data folder, which both the stop fallback and the environment check read.
const QString kScript = QStringLiteral(KARDELA_SOURCE_DIR "/scripts/run");
const QString kPassword = QStringLiteral("qabelur");

// Listening on port 0 lets the system pick an unused port; the probe closes on return, so the port
// is free again for the script's server.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_home;
    int m_port = 0;

    QString serverDir() const { return m_home->filePath(QStringLiteral("Kardela/mariadb")); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_DATA_HOME points the script at the temporary folder, so serverDir and the archive
        // folder land under it.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->path());
        env.insert(QStringLiteral("KARDELA_PORT"), QString::number(m_port));
        // An inherited MYSQL_PWD is removed, so a connection only succeeds with the password the
        // script set up, and the server cannot pick the variable up from the test's own
        // environment.
        env.remove(QStringLiteral("MYSQL_PWD"));
        return env;
    }

    // Runs the script; returns its exit code (-1 when it did not end normally).
    int run(const QString &argument, QString *output = nullptr)
    {
        QProcess script;
        script.setProcessEnvironment(environment());
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {kScript, argument});
        // Five minutes covers a first run that installs and starts the server. On a timeout,
        // readAll still returns what was printed so far, and -1 is returned.
        const bool ended = script.waitForFinished(300000);
        if (output)
            *output = QString::fromLocal8Bit(script.readAll());
        return ended && script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
    }

    qint64 serverPid() const
    {
        QFile pid(serverDir() + QStringLiteral("/mariadb.pid"));
        // Returns 0 when the file is missing or unreadable, which stopServer treats as no server.
        return pid.open(QIODevice::ReadOnly) ? pid.readAll().trimmed().toLongLong() : 0;
    }

    void stopServer()
    {
        run(QStringLiteral("--stop"));
        // kill with signal 0 only tests that the process exists. When --stop left it running,
        // SIGTERM follows, and the loop waits up to 100 × 100 ms = 10 s for it to go.
        if (const qint64 pid = serverPid(); pid > 0 && ::kill(pid_t(pid), 0) == 0) {
            ::kill(pid_t(pid), SIGTERM);
            for (int i = 0; i < 100 && ::kill(pid_t(pid), 0) == 0; ++i)
                QThread::msleep(100);
        }
    }

    bool connectWithPassword()
    {
        ConnectionSettings s;
        s.host = QStringLiteral("127.0.0.1");
        s.port = m_port;
        s.user = QStringLiteral("root");
        s.password = kPassword;
        s.database = QStringLiteral("kardela2");
        QString error;
        const bool ok = Db::open(s, &error);
        if (!ok)
            qWarning("%s", qPrintable(error));
        return ok;
    }

private slots:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_port = freePort();
    }

    void cleanup()
    {
        // The connection is closed before the server stops and its folder is deleted.
        Db::close();
        stopServer();
        m_home.reset();
    }

    void serverComesUpReady_data()
    {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("first run") << false;
        QTest::newRow("first run interrupted after the install") << true;
    }
    void serverComesUpReady()
    {
        QFETCH(bool, interrupted);
        if (interrupted) {
            // What a first run stopped right after installing the server leaves behind.
            QDir().mkpath(serverDir() + QStringLiteral("/tmp"));
            QProcess install;
            QStringList args{QStringLiteral("--no-defaults"), QStringLiteral("--datadir=") + serverDir() + "/data",
                             QStringLiteral("--auth-root-authentication-method=normal"),
                             QStringLiteral("--skip-test-db"), QStringLiteral("--tmpdir=") + serverDir() + "/tmp"};
            if (geteuid() == 0)
                args << QStringLiteral("--user=root");
            install.start(QStringLiteral("mariadb-install-db"), args);
            QVERIFY(install.waitForFinished(120000));
            QCOMPARE(install.exitCode(), 0);
        }
        QString output;
        // In the interrupted row the script must finish the setup over the already installed data
        // folder instead of failing on it.
        QCOMPARE(run(QStringLiteral("--server"), &output), 0);
        QVERIFY2(connectWithPassword(), qPrintable(output));
        failOnDbError([&] {
            // The archive folder recorded for the user must be the one under the temporary data
            // home, including its trailing slash.
            QCOMPARE(Db::scalar(QStringLiteral("select dizin from t_kullanici where kullanici='kardela'")).toString(),
                     m_home->filePath(QStringLiteral("Kardela/arsiv/")));
            QCOMPARE(sqlCount(QStringLiteral("information_schema.tables"),
                              QStringLiteral("table_schema='kardela2' and table_name='t_islemonay'")),
                     1);
        });
        QVERIFY(QFileInfo(m_home->filePath(QStringLiteral("Kardela/arsiv"))).isDir());
        // A second run finds everything in place.
        Db::close();
        QCOMPARE(run(QStringLiteral("--server"), &output), 0);
        QVERIFY2(connectWithPassword(), qPrintable(output));
    }

    // The database password stays out of the environment of the server the command starts.
    void passwordNotInTheEnvironment()
    {
        QString output;
        QCOMPARE(run(QStringLiteral("--server"), &output), 0);
        const qint64 pid = serverPid();
        QVERIFY2(pid > 0, qPrintable(output));
        // /proc/<pid>/environ holds the server's starting environment as NUL-separated NAME=value
        // entries, so plain byte searches find both the variable name and the password value
        // anywhere in it.
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        QVERIFY(environ.open(QIODevice::ReadOnly));
        const QByteArray variables = environ.readAll();
        // An empty read would let both searches below pass without proving anything.
        QVERIFY(!variables.isEmpty());
        QVERIFY(!variables.contains("MYSQL_PWD"));
        QVERIFY(!variables.contains(kPassword.toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "tst_runscript.moc"
