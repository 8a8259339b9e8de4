// The price of a cluster: document saves per second with four workstations saving at once, on
// one server and on a three-node Galera cluster on this machine; and the time from killing or
// freezing the node a workstation writes through to that workstation's next successful save.
// Usage: bench_cluster [documents per workstation, default 50]

#include "BenchSupport.h"
#include "Database.h"
#include "TestCluster.h"
#include "TestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
const char *const Tags[] = {"A", "B", "C", "D"};

QString personsFor(int documents)
{
    return QStringLiteral("use kardela2; insert into t_kisi(adsoyad) select concat(t.tag,'-',s.seq) from "
                          "(select 'A' tag union all select 'B' union all select 'C' union all select 'D') t "
                          "join seq_1_to_%1 s;")
        .arg(documents);
}

// Four workstations (cluster_client processes), each on its own server list; saves per second.
double savesPerSecond(const QStringList &servers, const QString &password, int documents,
                      const QString &storage)
{
    std::vector<std::unique_ptr<QProcess>> clients;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationDirPath() + QStringLiteral("/cluster_client"),
                 {servers[i % servers.size()], QStringLiteral("3306"), password, QString::fromLatin1(Tags[i]),
                  QString::number(documents), storage});
        clients.push_back(std::move(p));
    }
    int failed = 0;
    for (auto &p : clients) {
        p->waitForFinished(-1);
        const QByteArray out = p->readAllStandardOutput();
        if (p->exitCode() != 0 || out.count("saved ") != documents)
            ++failed;
    }
    const double seconds = clock.elapsed() / 1000.0;
    if (failed)
        std::fprintf(stderr, "  %d workstation(s) did not save everything\n", failed);
    return 4.0 * documents / seconds;
}

bool openOn(const QString &servers, const QString &password)
{
    ConnectionSettings s;
    s.host = servers;
    s.port = 3306;
    s.user = QStringLiteral("root");
    s.password = password;
    s.database = QStringLiteral("kardela2");
    QString error;
    if (!Db::open(s, &error)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(error));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int documents = argc > 1 ? std::max(5, QByteArray(argv[1]).toInt()) : 50;
    QTemporaryDir storage;

    std::printf("Document saves, 4 workstations x %d documents (2 pages, 1 person, 1 file each)\n",
                documents);
    {
        TestServer server;
        if (!server.start()) {
            std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
            return 1;
        }
        bool ok = false;
        server.sql(personsFor(documents), &ok);
        const double rate = savesPerSecond({QStringLiteral("127.0.0.1:%1").arg(server.port())},
                                           server.password(), documents, storage.path());
        std::printf("  single server:        %6.1f saves/s\n", rate);
    }

    TestCluster cluster;
    if (!cluster.start()) {
        std::fprintf(stderr, "cluster: %s\n", qPrintable(cluster.error()));
        return 1;
    }
    bool ok = false;
    cluster.sql(0, personsFor(documents), &ok);
    cluster.waitSynced();
    const double rate = savesPerSecond({cluster.serverList({0, 1, 2}), cluster.serverList({1, 2, 0}),
                                        cluster.serverList({2, 0, 1}), cluster.serverList({0, 1, 2})},
                                       cluster.password(), documents, storage.path());
    std::printf("  3-node cluster:       %6.1f saves/s (lists in different orders, one writer)\n", rate);

    // Failover: the workstation writes one small transaction after another through the writer;
    // that node is killed (SIGKILL) or frozen (SIGSTOP, a hung host); how long until its next
    // save succeeds through another node. A frozen node is thawed after 15 s at the latest: without a
    // read timeout on the connection a statement it holds waits for it that long.
    std::printf("Node in use killed or frozen -> next successful save through another node\n");
    std::vector<double> kills;
    std::vector<double> freezes;
    for (int round = 0; round < 4; ++round) {
        const bool freeze = round % 2 == 1;
        if (!openOn(cluster.serverList({1, 2, 0}), cluster.password()))
            return 1;
        auto write = [] {
            Db::runTransaction([] {
                Db::exec(QStringLiteral("insert into t_hata(kid,hata,zaman) values(0,'bench',now())"));
            });
        };
        for (int i = 0; i < 20; ++i)
            write();
        int victim = 0;
        while (cluster.port(victim) != Db::currentServer().port)
            ++victim;
        QElapsedTimer clock;
        std::atomic_bool done = false;
        std::thread thaw;
        if (freeze) {
            cluster.pause(victim);
            thaw = std::thread([&] {
                for (int i = 0; i < 150 && !done; ++i)
                    QThread::msleep(100);
                cluster.resume(victim);
            });
        } else {
            cluster.kill(victim);
        }
        clock.start();
        int tries = 0;
        for (;;) {
            ++tries;
            try {
                write();
                break;
            } catch (const DbError &) {
                if (clock.elapsed() > 120000) {
                    std::fprintf(stderr, "no success for two minutes\n");
                    return 1;
                }
            }
        }
        const double ms = clock.nsecsElapsed() / 1e6;
        done = true;
        if (thaw.joinable())
            thaw.join();
        (freeze ? freezes : kills).push_back(ms);
        std::printf("  round %d: node %d %s, next save after %6.0f ms (%d attempt(s), now on port %d)\n",
                    round + 1, victim + 1, freeze ? "frozen" : "killed", ms, tries, Db::currentServer().port);
        Db::close();
        if (!freeze && !cluster.startAgain(victim)) {
            std::fprintf(stderr, "rejoin: %s\n", qPrintable(cluster.error()));
            return 1;
        }
        if (!cluster.waitSynced()) {
            std::fprintf(stderr, "not synced: %s\n", qPrintable(cluster.error()));
            return 1;
        }
    }
    std::printf("  median: kill %.0f ms, freeze %.0f ms (failure detection of the test cluster: "
                "evs.suspect_timeout 2 s; Galera's default is 5 s)\n",
                Bench::median(kills), Bench::median(freezes));
    return 0;
}
