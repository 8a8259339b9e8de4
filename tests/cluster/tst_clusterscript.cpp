// scripts/cluster on its own ports and data folder: a start after a stale node was left behind,
// and after a power loss of all three, founds the cluster from the node with the newest writes;
// a node killed and started again rejoins by an incremental transfer; after the loss of the
// majority, `recover` brings the cluster back from the survivor.

#include "ServerTools.h"
#include "TestGui.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>

namespace
{
const QString Password = QStringLiteral("qabelur");
const int Nodes = 3;

// The script under test; another copy of it through KARDELA_CLUSTER_SCRIPT.
QString script()
{
    const QByteArray other = qgetenv("KARDELA_CLUSTER_SCRIPT");
    return other.isEmpty() ? QStringLiteral(KARDELA_SOURCE_DIR "/scripts/cluster")
                           : QString::fromLocal8Bit(other);
}

// A run of free ports in a row from `from` on, for the SQL ports and the Galera ports.
int freeRun(int count, int from)
{
    for (int base = from; base < 60000; base += 97) {
        bool free = true;
        for (int p = base; p < base + count && free; ++p) {
            QTcpServer probe;
            free = probe.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (free)
            return base;
    }
    return 0;
}
} // namespace

class TestClusterScript : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home{QStringLiteral("/tmp/kcs-XXXXXX")};
    int m_sqlBase = 0;
    int m_galeraBase = 0;
    QString m_output;

    QString nodeDir(int n) const { return m_home.filePath(QStringLiteral("Kardela/cluster/node%1").arg(n)); }

    bool run(const QString &command, int timeoutMs = 240000)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path());
        env.insert(QStringLiteral("KARDELA_CLUSTER_PORT"), QString::number(m_sqlBase));
        env.insert(QStringLiteral("KARDELA_CLUSTER_GALERA_PORT"), QString::number(m_galeraBase));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {script(), command});
        const bool ended = p.waitForFinished(timeoutMs);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        m_output = QString::fromLocal8Bit(p.readAll());
        qInfo("scripts/cluster %s:\n%s", qPrintable(command), qPrintable(m_output));
        return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString sql(int n, const QString &statements, bool *ok = nullptr)
    {
        QString error;
        bool done = false;
        const QString out = ServerTools::runSql(m_sqlBase + n - 1, Password, statements, &done, &error);
        if (ok)
            *ok = done;
        return done ? out.trimmed() : error;
    }

    // SIGKILL, as a power cut does to the server.
    void kill(int n)
    {
        QFile pid(nodeDir(n) + QStringLiteral("/mariadb.pid"));
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const pid_t id = pid_t(pid.readAll().trimmed().toInt());
        QVERIFY(id > 0);
        ::kill(id, SIGKILL);
        for (int i = 0; i < 100 && ::kill(id, 0) == 0; ++i)
            QThread::msleep(100);
        QFile::remove(pid.fileName());
    }

    // Writes the rows through one node one at a time, waiting while it takes none (a killed
    // node not yet noticed by the others).
    void writeRows(int node, int rows)
    {
        bool ok = false;
        for (int i = 0; i < 100; ++i) {
            sql(node,
                QStringLiteral("create table if not exists kardela2.s_kayit(id int primary key, n int);"
                               "insert into kardela2.s_kayit(id,n) select coalesce(max(id),0)+1, %1 from "
                               "kardela2.s_kayit;")
                    .arg(rows),
                &ok);
            if (ok && --rows == 0)
                return;
            if (!ok)
                QThread::msleep(300);
        }
        QFAIL("the node took no writes");
    }

    // Read after the node has applied everything the cluster committed before.
    int rowsOn(int node)
    {
        return sql(node,
                   QStringLiteral("set session wsrep_sync_wait=1; select count(*) from kardela2.s_kayit"))
            .toInt();
    }

    void verifyAllHold(int rows)
    {
        for (int n = 1; n <= Nodes; ++n)
            QCOMPARE(rowsOn(n), rows);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        m_sqlBase = freeRun(Nodes, 20000 + int(QCoreApplication::applicationPid() % 2000) * 10);
        m_galeraBase = freeRun(3 * Nodes, m_sqlBase + Nodes);
        QVERIFY(m_sqlBase > 0 && m_galeraBase > 0);
        QVERIFY2(run(QStringLiteral("start")), qPrintable(m_output));
        // Durable commits on every node.
        for (int n = 1; n <= Nodes; ++n)
            QCOMPARE(sql(n, QStringLiteral("select @@innodb_flush_log_at_trx_commit")), QStringLiteral("1"));
    }

    // Each test begins with all three running, whatever the one before left.
    void init() { QVERIFY2(run(QStringLiteral("start")), qPrintable(m_output)); }

    void cleanupTestCase()
    {
        run(QStringLiteral("stop"));
        // What a failed test left running goes as well, also a node hung before it wrote its pid.
        const QDir proc(QStringLiteral("/proc"));
        for (const QString &entry : proc.entryList(QDir::Dirs)) {
            QFile cmdline(proc.filePath(entry) + QStringLiteral("/cmdline"));
            const pid_t id = pid_t(entry.toInt());
            if (id > 0 && cmdline.open(QIODevice::ReadOnly) &&
                cmdline.readAll().contains(m_home.path().toLocal8Bit() + "/Kardela/cluster/node"))
                ::kill(id, SIGKILL);
        }
    }

    // Node 1 dies; ten rows are written through node 2; then the cluster is stopped in order, or
    // every node loses its power. The next start must keep the ten rows.
    void startKeepsNewestWrites_data()
    {
        QTest::addColumn<bool>("powerLoss");
        QTest::newRow("stopped after a node died") << false;
        QTest::newRow("power loss of all three") << true;
    }
    void startKeepsNewestWrites()
    {
        QFETCH(bool, powerLoss);
        bool ok = false;
        sql(1, QStringLiteral("drop table if exists kardela2.s_kayit"), &ok);
        QVERIFY(ok);
        kill(1);
        writeRows(2, 10);
        QCOMPARE(rowsOn(3), 10);
        if (powerLoss) {
            kill(2);
            kill(3);
        } else {
            QVERIFY2(run(QStringLiteral("stop")), qPrintable(m_output));
        }
        QVERIFY2(run(QStringLiteral("start")), qPrintable(m_output));
        verifyAllHold(10);
    }

    // A node killed and started again catches up by an incremental transfer, not a full copy.
    void killedNodeRejoinsIncrementally()
    {
        bool ok = false;
        sql(1, QStringLiteral("create table if not exists kardela2.s_kayit(id int primary key, n int)"), &ok);
        QVERIFY(ok);
        const int before = rowsOn(1);
        kill(3);
        writeRows(1, 5);
        const qint64 logStart = QFileInfo(nodeDir(3) + QStringLiteral("/server.log")).size();
        QVERIFY2(run(QStringLiteral("start")), qPrintable(m_output));
        verifyAllHold(before + 5);
        QFile log(nodeDir(3) + QStringLiteral("/server.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        log.seek(logStart);
        const QString rejoin = QString::fromLocal8Bit(log.readAll());
        for (const QString &line : rejoin.split(QLatin1Char('\n')))
            if (line.contains(QLatin1String("IST")) || line.contains(QLatin1String("SST")))
                qInfo("%s", qPrintable(line));
        // rsync's joiner says which of the two it took part in.
        QVERIFY2(rejoin.contains(QLatin1String("IST received")), qPrintable(rejoin.right(3000)));
        QVERIFY2(rejoin.contains(QLatin1String("rsync IST completed on joiner")),
                 qPrintable(rejoin.right(3000)));
        QVERIFY2(!rejoin.contains(QLatin1String("rsync SST completed")), qPrintable(rejoin.right(3000)));
    }

    // Two nodes die: the survivor has lost the majority and takes no writes. `start` says what to
    // do instead of waiting; `recover` carries on from the survivor and brings the others back.
    void recoverAfterMajorityLost()
    {
        bool ok = false;
        sql(1, QStringLiteral("create table if not exists kardela2.s_kayit(id int primary key, n int)"), &ok);
        QVERIFY(ok);
        const int before = rowsOn(1);
        kill(2);
        kill(3);
        for (int i = 0; i < 100 && sql(1, QStringLiteral("show status like 'wsrep_cluster_status'"))
                                       .contains(QLatin1String("Primary"));
             ++i)
            QThread::msleep(200);
        QVERIFY(sql(1, QStringLiteral("show status like 'wsrep_cluster_status'"))
                    .contains(QLatin1String("non-Primary")));
        QVERIFY(!run(QStringLiteral("start"), 60000));
        QVERIFY2(m_output.contains(QLatin1String("scripts/cluster recover")), qPrintable(m_output));
        QVERIFY2(run(QStringLiteral("recover")), qPrintable(m_output));
        writeRows(1, 1);
        verifyAllHold(before + 1);
    }
};

KARDELA_TEST_MAIN(TestClusterScript)
#include "tst_clusterscript.moc"
