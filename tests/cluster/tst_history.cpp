// Three workstations, each on its own ordering of the cluster's nodes, increment one counter
// and append to a list for a bounded time while nodes are killed, frozen and started again.
// Afterwards the history must hold: every acknowledged write present exactly once, no
// increment lost, nothing told "failed" present, and every node holding the same tables.

#include "TestCluster.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

namespace
{
// Starts three history_client processes, each given the server list in its own node order, the
// password, its tag and Seconds as its run time, and keeps reading their output lines into
// Workstation::lines while nodes chosen through writer() are killed, paused and started again.
// Once the clients exit and the cluster is synced, the "ok", "failed" and "unknown" lines of each
// tag are checked against h_sayac, h_log and h_liste on every node through number(). Last, the
// tables' checksums are compared across nodes.
const int Seconds = 24;

// One client process with every output line read so far, trimmed; lines only grows, so matching()
// counts over the whole run.
struct Workstation {
    std::unique_ptr<QProcess> process;
    QStringList lines;
    QString tag;

    // Waits up to ms for output, then takes only complete lines; a partial line stays in the
    // process buffer for a later poll.
    void poll(int ms)
    {
        process->waitForReadyRead(ms);
        while (process->canReadLine())
            lines << QString::fromUtf8(process->readLine()).trimmed();
    }
    // A regular-expression filter, so anchored patterns such as "^ok inc " select lines by their
    // prefix.
    QStringList matching(const QString &pattern) const { return lines.filter(QRegularExpression(pattern)); }
};
} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private:
    TestCluster m_cluster;
    std::vector<Workstation> m_clients;

    // Each query runs in kardela2, and the first value is read as an int.
    int number(int node, const QString &sql)
    {
        bool ok = false;
        const QString out = m_cluster.sql(node, QStringLiteral("use kardela2; ") + sql, &ok);
        // A failed query gives -1, which no count or counter checked below can equal, so it fails
        // the comparison.
        return ok ? out.trimmed().toInt() : -1;
    }

    // The running node that comes first in the cluster's order: the one the clients write through.
    int writer()
    {
        int found = -1;
        // Starts above any index, so the first running node that answers is taken.
        int lowest = 1 << 30;
        for (int n = 0; n < m_cluster.nodeCount(); ++n) {
            if (!m_cluster.isRunning(n))
                continue;
            bool ok = false;
            const QString out = m_cluster.sql(n, QStringLiteral("show status like 'wsrep_local_index'"), &ok);
            // The status row is name, tab, value; section 1 is the value, and a failed query is
            // skipped by the ok test below.
            const int index = out.section(QLatin1Char('\t'), 1).trimmed().toInt();
            if (ok && index < lowest) {
                lowest = index;
                found = n;
            }
        }
        // -1 when no running node answered.
        return found;
    }

    // Lets the workstations run for `ms`, reading what they report.
    void runFor(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        // Each pass waits up to 50 ms on each workstation in turn, so the loop can run past ms by
        // about one pass.
        while (clock.elapsed() < ms)
            for (Workstation &w : m_clients)
                w.poll(50);
    }

private slots:
    void initTestCase()
    {
        // The tables are made once through node 0, and waitSynced has the other nodes hold them
        // before any client starts.
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.error()));
        bool ok = false;
        m_cluster.sql(0,
                      QStringLiteral("use kardela2;"
                                     "create table h_sayac(id int primary key, v int not null);"
                                     "insert into h_sayac values(1,0);"
                                     "create table h_log(id int auto_increment primary key, v int not null,"
                                     " istemci varchar(8) not null);"
                                     "create table h_liste(istemci varchar(8) not null, sira int not null,"
                                     " primary key(istemci,sira));"),
                      &ok);
        QVERIFY2(ok, qPrintable(m_cluster.error()));
        QVERIFY(m_cluster.waitSynced());
    }

    void cleanupTestCase() { m_cluster.stop(); }

    void historyHoldsUnderFaults()
    {
        // Each workstation lists the nodes in its own order, as users type them.
        const QList<QList<int>> orders{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
        // One workstation per order; the tags w1 to w3 are the istemci values the checks later
        // filter on.
        m_clients.resize(3);
        for (int i = 0; i < 3; ++i) {
            Workstation &w = m_clients[i];
            w.tag = QStringLiteral("w%1").arg(i + 1);
            w.process = std::make_unique<QProcess>();
            // Standard error is forwarded, so only standard output is parsed into lines.
            w.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            w.process->start(
                QCoreApplication::applicationDirPath() + QStringLiteral("/history_client"),
                {m_cluster.serverList(orders[i]), m_cluster.password(), w.tag, QString::number(Seconds)});
            QVERIFY(w.process->waitForStarted());
        }
        // The writer is killed and started again, the next writer frozen and thawed, and a
        // standby killed and started again.
        runFor(3000);
        // Asked after three seconds of load, so the first kill hits a node that is taking writes.
        const int first = writer();
        QVERIFY(first >= 0);
        m_cluster.kill(first);
        runFor(3000);
        QVERIFY2(m_cluster.startAgain(first), qPrintable(m_cluster.error()));
        runFor(1000);
        const int second = writer();
        QVERIFY(second >= 0);
        m_cluster.pause(second);
        runFor(5000);
        m_cluster.resume(second);
        QVERIFY2(m_cluster.waitSynced(), qPrintable(m_cluster.error()));
        // The node after the writer in node numbering, wrapping: with three nodes and writer 2
        // this is node 0.
        const int standby = (writer() + 1) % m_cluster.nodeCount();
        m_cluster.kill(standby);
        runFor(2000);
        QVERIFY2(m_cluster.startAgain(standby), qPrintable(m_cluster.error()));
        for (Workstation &w : m_clients) {
            QElapsedTimer clock;
            clock.start();
            // Each client gets up to two minutes to end its run of Seconds.
            while (w.process->state() == QProcess::Running && clock.elapsed() < 120000)
                w.poll(100);
            // A last read takes lines written just before the process ended.
            w.poll(0);
            QCOMPARE(w.process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(w.process->exitCode(), 0);
        }
        QVERIFY2(m_cluster.waitSynced(), qPrintable(m_cluster.error()));

        int acknowledged = 0;
        int unknown = 0;
        for (const Workstation &w : m_clients) {
            // Acknowledged increments set the lowest row count h_log may hold; unknown ones may or
            // may not have committed, so they only raise the highest.
            acknowledged += int(w.matching(QStringLiteral("^ok inc ")).size());
            unknown += int(w.matching(QStringLiteral("^unknown inc")).size());
            qInfo("%s: %lld acknowledged, %lld failed, %lld unknown", qPrintable(w.tag),
                  qlonglong(w.matching(QStringLiteral("^ok ")).size()),
                  qlonglong(w.matching(QStringLiteral("^failed ")).size()),
                  qlonglong(w.matching(QStringLiteral("^unknown ")).size()));
        }
        // A run in which the faults kept the clients from writing would make the checks below hold
        // with nothing to check.
        QVERIFY(acknowledged > 100);

        for (int node = 0; node < m_cluster.nodeCount(); ++node) {
            const int logged = number(node, QStringLiteral("select count(*) from h_log"));
            const int counter = number(node, QStringLiteral("select v from h_sayac"));
            // Two increments that read the same value: one of them is lost.
            const int lost = logged - number(node, QStringLiteral("select count(distinct v) from h_log"));
            qInfo("node %d: counter %d, %d increments logged, %d lost", node + 1, counter, logged, lost);
            QCOMPARE(lost, 0);
            // The counter starts at 0 and each committed increment adds one row, so the two must
            // agree.
            QCOMPARE(counter, logged);
            // With 120 acknowledged and 3 unknown, h_log may hold 120 to 123 rows.
            QVERIFY(logged >= acknowledged && logged <= acknowledged + unknown);
            for (const Workstation &w : m_clients) {
                // Every acknowledged increment is there once, under its own workstation.
                QStringList values;
                for (const QString &line : w.matching(QStringLiteral("^ok inc ")))
                    values << line.section(QLatin1Char(' '), 2);
                // An empty IN list is not valid SQL, so the query runs only when there are values.
                if (!values.isEmpty())
                    QCOMPARE(number(node, QStringLiteral("select count(*) from h_log where istemci='%1' "
                                                         "and v in (%2)")
                                              .arg(w.tag, values.join(QLatin1Char(',')))),
                             int(values.size()));
                // Every acknowledged append is there, nothing told failed is.
                QStringList added, failed;
                for (const QString &line : w.matching(QStringLiteral("^ok add ")))
                    added << line.section(QLatin1Char(' '), 2, 2);
                for (const QString &line : w.matching(QStringLiteral("^failed add ")))
                    failed << line.section(QLatin1Char(' '), 2, 2);
                if (!added.isEmpty())
                    QCOMPARE(number(node, QStringLiteral("select count(*) from h_liste where istemci='%1' "
                                                         "and sira in (%2)")
                                              .arg(w.tag, added.join(QLatin1Char(',')))),
                             int(added.size()));
                if (!failed.isEmpty())
                    QCOMPARE(number(node, QStringLiteral("select count(*) from h_liste where istemci='%1' "
                                                         "and sira in (%2)")
                                              .arg(w.tag, failed.join(QLatin1Char(',')))),
                             0);
            }
        }
        const QStringList tables{QStringLiteral("h_sayac"), QStringLiteral("h_log"),
                                 QStringLiteral("h_liste")};
        // Node 0's checksums are the reference; the contains check keeps an empty or failed answer
        // from being the reference.
        const QString reference = m_cluster.checksums(0, tables);
        QVERIFY(reference.contains(QLatin1String("h_log")));
        for (int n = 1; n < m_cluster.nodeCount(); ++n)
            QCOMPARE(m_cluster.checksums(n, tables), reference);
    }
};

KARDELA_TEST_MAIN(TestHistory)
#include "tst_history.moc"
