// Kardela on a real three-node Galera cluster on loopback: two workstations saving documents
// through two nodes at once, a node killed under a working client, the outcome of a COMMIT cut
// off learned on another node, and transactions that lose to another node's write run again.

#include "Database.h"
#include "FaultProxy.h"
#include "Globals.h"
#include "Prompts.h"
#include "TemporaryKey.h"
#include "TestCluster.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "UserTableModel.h"
#include "frmEvrakEkle.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

namespace
{
const QStringList Tables{
    QStringLiteral("t_evrak"),   QStringLiteral("t_belge"),     QStringLiteral("t_ilgili"),
    QStringLiteral("t_dokuman"), QStringLiteral("t_kisi"),      QStringLiteral("t_kayit"),
    QStringLiteral("t_hata"),    QStringLiteral("t_islemonay"), QStringLiteral("t_gecici_anahtar")};

// One workstation in a process of its own (cluster_client beside this program).
struct Client {
    std::unique_ptr<QProcess> process;
    QStringList lines;
    QString tag;

    void start(const QString &servers, const QString &password, const QString &tag_, int count,
               const QString &storage)
    {
        tag = tag_;
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationDirPath() + QStringLiteral("/cluster_client"),
                       {servers, QStringLiteral("3306"), password, tag, QString::number(count), storage});
    }
    // Reads what is there; false once the client has ended.
    bool poll(int ms)
    {
        process->waitForReadyRead(ms);
        while (process->canReadLine())
            lines << QString::fromUtf8(process->readLine()).trimmed();
        return process->state() == QProcess::Running;
    }
    int savedCount() const { return int(lines.filter(QRegularExpression(QStringLiteral("^saved "))).size()); }
    bool finishedWell() const
    {
        return process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    }
};

int count(const QString &sql, const Binds &binds = {})
{
    return Db::scalar(sql, binds).toInt();
}
} // namespace

class TestClusterRun : public QObject
{
    Q_OBJECT

private:
    TestCluster m_cluster;

    bool connectToNodes(const QList<int> &nodes)
    {
        ConnectionSettings s;
        s.host = m_cluster.serverList(nodes);
        s.port = 3306;
        s.user = m_cluster.user();
        s.password = m_cluster.password();
        s.database = m_cluster.database();
        QString error;
        if (!Db::open(s, &error)) {
            qWarning("connect failed: %s", qPrintable(error));
            return false;
        }
        return true;
    }

    // The node every client writes through: of the given synced nodes, the first in the
    // cluster's own order.
    int writerOf(const QList<int> &nodes)
    {
        int writer = -1;
        int lowest = 1 << 30;
        for (int n : nodes) {
            bool ok = false;
            const int index = m_cluster.sql(n, QStringLiteral("show status like 'wsrep_local_index'"), &ok)
                                  .section(QLatin1Char('\t'), 1)
                                  .trimmed()
                                  .toInt();
            if (ok && index < lowest) {
                lowest = index;
                writer = n;
            }
        }
        return writer;
    }

    // Runs a read every 200 ms until the client is on `node`, for at most `ms`.
    bool waitForServer(int node, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            try {
                Db::scalar(QStringLiteral("select 1"));
            } catch (const DbError &) {
            }
            if (Db::currentServer().port == m_cluster.port(node))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    // A raw connection to one node: another workstation.
    QSqlDatabase other(int node)
    {
        QSqlDatabase db = QSqlDatabase::contains(QStringLiteral("oteki"))
                              ? QSqlDatabase::database(QStringLiteral("oteki"), false)
                              : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("oteki"));
        db.close();
        db.setHostName(m_cluster.host());
        db.setPort(m_cluster.port(node));
        db.setUserName(m_cluster.user());
        db.setPassword(m_cluster.password());
        db.setDatabaseName(m_cluster.database());
        db.open();
        return db;
    }

    void runClients(std::vector<Client> &clients)
    {
        QElapsedTimer clock;
        clock.start();
        for (bool running = true; running && clock.elapsed() < 600000;) {
            running = false;
            for (Client &c : clients)
                running = c.poll(100) || running;
        }
        for (Client &c : clients) {
            c.process->waitForFinished(1000);
            c.poll(0);
        }
    }

    // Every document of the tag is stored once, with exactly its own rows.
    void checkDocuments(const QString &tag, int documents)
    {
        const Binds like{{QStringLiteral(":t"), tag + QStringLiteral("-%")}};
        QCOMPARE(count(QStringLiteral("select count(*) from t_evrak where baslik like :t"), like), documents);
        QCOMPARE(
            count(QStringLiteral("select count(distinct baslik) from t_evrak where baslik like :t"), like),
            documents);
        // Two pages each, both its own.
        QCOMPARE(count(QStringLiteral("select count(*) from t_belge b join t_evrak e on e.eid=b.eid "
                                      "where e.baslik like :t"),
                       like),
                 2 * documents);
        QCOMPARE(
            count(QStringLiteral("select count(*) from t_belge b join t_evrak e on e.eid=b.eid "
                                 "where e.baslik like :t and b.ocr not like concat(e.baslik,' sayfa _')"),
                  like),
            0);
        QCOMPARE(
            count(QStringLiteral("select count(*) from (select e.eid from t_evrak e join t_belge b on "
                                 "b.eid=e.eid where e.baslik like :t group by e.eid having count(*)<>2) x"),
                  like),
            0);
        // Its own person, once.
        QCOMPARE(count(QStringLiteral(
                           "select count(*) from t_ilgili i join t_evrak e on e.eid=i.eid "
                           "join t_kisi k on k.kid=i.kid where e.baslik like :t and k.adsoyad=e.baslik"),
                       like),
                 documents);
        QCOMPARE(count(QStringLiteral("select count(*) from t_ilgili i join t_evrak e on e.eid=i.eid "
                                      "where e.baslik like :t"),
                       like),
                 documents);
        // Its own file, once.
        QCOMPARE(count(QStringLiteral("select count(*) from t_dokuman d join t_evrak e on e.eid=d.evrak_id "
                                      "where e.baslik like :t and d.dokuman=concat(e.baslik,'.txt')"),
                       like),
                 documents);
        QCOMPARE(count(QStringLiteral("select count(*) from t_dokuman d join t_evrak e on e.eid=d.evrak_id "
                                      "where e.baslik like :t"),
                       like),
                 documents);
        // Nothing of another document carries it: pages and persons named after another title.
        QCOMPARE(count(QStringLiteral("select count(*) from t_belge b join t_evrak e on e.eid=b.eid "
                                      "where b.ocr like :t and b.ocr not like concat(e.baslik,' sayfa _')"),
                       like),
                 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_cluster.start(), qPrintable(m_cluster.error()));
        bool ok = false;
        // Each document of the clients links its own person, named like its title.
        m_cluster.sql(
            0,
            QStringLiteral("use kardela2; insert into t_kisi(adsoyad) select concat(t.tag,'-',s.seq) from "
                           "(select 'A' tag union all select 'B' union all select 'K') t "
                           "join seq_1_to_100 s;"),
            &ok);
        QVERIFY2(ok, qPrintable(m_cluster.error()));
        QVERIFY(m_cluster.waitSynced());
    }

    void cleanupTestCase()
    {
        Db::close();
        m_cluster.stop();
    }

    // Galera hands out ids in steps of the node count: the program must not count on neighbours.
    void idsAreNotConsecutive()
    {
        QVERIFY(connectToNodes({0}));
        failOnDbError([] { QCOMPARE(count(QStringLiteral("select @@auto_increment_increment")), 3); });
    }

    // A node that is not synced with the others (here: taken out of step by hand, as a donor of a
    // state transfer is) is passed over; a list of only such nodes does not connect.
    void unsyncedNodeIsPassedOver()
    {
        bool ok = false;
        m_cluster.sql(0, QStringLiteral("SET GLOBAL wsrep_desync=ON"), &ok);
        QVERIFY2(ok, qPrintable(m_cluster.error()));
        const bool toNext = connectToNodes({0, 1});
        const int port = Db::currentServer().port;
        ConnectionSettings s;
        s.host = m_cluster.serverList({0});
        s.user = m_cluster.user();
        s.password = m_cluster.password();
        s.database = m_cluster.database();
        QString error;
        const bool toDesynced = Db::open(s, &error);
        m_cluster.sql(0, QStringLiteral("SET GLOBAL wsrep_desync=OFF"), &ok);
        QVERIFY(toNext);
        QCOMPARE(port, m_cluster.port(1));
        QVERIFY(!toDesynced);
        QVERIFY2(error.contains(QStringLiteral("eşitlenmiş değil")), qPrintable(error));
        QVERIFY(m_cluster.waitSynced());
        QVERIFY(connectToNodes({0, 1}));
        QCOMPARE(Db::currentServer().port, m_cluster.port(writerOf({0, 1})));
    }

    // However a user ordered the list, the client writes through the cluster's writer; it
    // leaves the writer when it falls out of step and goes back once it is synced again.
    void everyListReachesTheWriter_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("1,2,3") << QList<int>{0, 1, 2};
        QTest::newRow("2,3,1") << QList<int>{1, 2, 0};
        QTest::newRow("3,1,2") << QList<int>{2, 0, 1};
        QTest::newRow("3,2,1") << QList<int>{2, 1, 0};
    }
    void everyListReachesTheWriter()
    {
        QFETCH(QList<int>, order);
        const int writer = writerOf({0, 1, 2});
        QVERIFY(writer >= 0);
        QVERIFY(connectToNodes(order));
        QCOMPARE(Db::currentServer().port, m_cluster.port(writer));
        bool ok = false;
        m_cluster.sql(writer, QStringLiteral("SET GLOBAL wsrep_desync=ON"), &ok);
        QVERIFY2(ok, qPrintable(m_cluster.error()));
        QList<int> others{0, 1, 2};
        others.removeOne(writer);
        const int standby = writerOf(others);
        const bool moved = waitForServer(standby, 10000);
        m_cluster.sql(writer, QStringLiteral("SET GLOBAL wsrep_desync=OFF"), &ok);
        QVERIFY(moved);
        QVERIFY(m_cluster.waitSynced());
        QVERIFY(waitForServer(writer, 10000));
    }

    // The outcome of a COMMIT whose connection broke is learned on another node, and it is final.
    // The transaction took over the marker row of one committed before it: landed, the row goes;
    // if not, it keeps the earlier one's key.
    void commitOutcomeIsLearnedOnAnotherNode_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("landed");
        QTest::newRow("before the node got it") << int(FaultProxy::Cut::BeforeServer) << false;
        QTest::newRow("after the node ran it") << int(FaultProxy::Cut::AfterServer) << true;
    }
    void commitOutcomeIsLearnedOnAnotherNode()
    {
        QFETCH(int, cut);
        QFETCH(bool, landed);
        FaultProxy proxy(m_cluster.port(0));
        QVERIFY(proxy.start());
        ConnectionSettings s;
        s.host = QStringLiteral("127.0.0.1:%1,%2").arg(proxy.port()).arg(m_cluster.serverList({2}));
        s.user = m_cluster.user();
        s.password = m_cluster.password();
        s.database = m_cluster.database();
        QVERIFY(Db::open(s));
        QCOMPARE(Db::currentServer().port, proxy.port());
        failOnDbError([] {
            Db::exec(QStringLiteral("delete from t_islemonay"));
            Db::runTransaction(
                [] { Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values('Önceki')")); });
        });
        const QString name = QStringLiteral("Kesinti %1").arg(cut);
        bool failed = false;
        try {
            Db::Transaction transaction;
            for (int i = 0; i < 2; ++i)
                Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values(:a)"),
                         {{QStringLiteral(":a"), name}});
            // The node behind the relay is gone for this client: it must ask another one.
            proxy.setRefusing(true);
            proxy.cutNextCommit(FaultProxy::Cut(cut));
            transaction.commit();
        } catch (const DbCommitUncertain &) {
            QFAIL("the other node could have told");
        } catch (const DbError &) {
            failed = true;
        }
        QVERIFY(proxy.commitCut());
        QCOMPARE(failed, !landed);
        QCOMPARE(Db::currentServer().port, m_cluster.port(2));
        QVERIFY(m_cluster.waitSynced());
        failOnDbError([&] {
            QCOMPARE(count(QStringLiteral("select count(*) from t_kisi where adsoyad=:a"),
                           {{QStringLiteral(":a"), name}}),
                     landed ? 2 : 0);
            QCOMPARE(count(QStringLiteral("select count(*) from t_islemonay")), landed ? 0 : 1);
        });
    }

    // Another node's write to the same row wins: the whole transaction runs again, and after the
    // last try the caller gets a clear message with nothing stored.
    void conflictingTransactionRunsAgain_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::newRow("once") << 1;
        QTest::newRow("every time") << Db::TransactionAttempts;
    }
    void conflictingTransactionRunsAgain()
    {
        QFETCH(int, conflicts);
        QVERIFY(connectToNodes({0}));
        QSqlDatabase node2 = other(2);
        QVERIFY(node2.isOpen());
        int kid = 0;
        failOnDbError([&] {
            Db::exec(QStringLiteral("delete from t_hata"));
            kid = insertValues(QStringLiteral("t_kisi"),
                               {{QStringLiteral("adsoyad"), QStringLiteral("Yarış")}});
        });
        QVERIFY(m_cluster.waitSynced());
        int runs = 0;
        QString failure;
        try {
            Db::runTransaction([&] {
                ++runs;
                Db::exec(QStringLiteral("insert into t_hata(kid,hata,zaman) values(0,'yarış',now())"));
                Db::exec(QStringLiteral("update t_kisi set adsoyad='Bu istemci' where kid=:k"),
                         {{QStringLiteral(":k"), kid}});
                if (runs <= conflicts) {
                    QSqlQuery q(node2);
                    q.prepare(QStringLiteral("update t_kisi set adsoyad=:a where kid=:k"));
                    q.bindValue(QStringLiteral(":a"), QStringLiteral("Öteki %1").arg(runs));
                    q.bindValue(QStringLiteral(":k"), kid);
                    QVERIFY_SQL(q, exec());
                }
            });
        } catch (const DbConflict &e) {
            failure = e.message();
        }
        const bool givenUp = conflicts >= Db::TransactionAttempts;
        QCOMPARE(runs, givenUp ? Db::TransactionAttempts : conflicts + 1);
        QCOMPARE(failure.isEmpty(), !givenUp);
        if (givenUp)
            QVERIFY2(failure.contains(QStringLiteral("%1 denemede").arg(Db::TransactionAttempts)) &&
                         failure.contains(QStringLiteral("hiçbir değişiklik kaydedilmedi")),
                     qPrintable(failure));
        QVERIFY(m_cluster.waitSynced());
        failOnDbError([&] {
            QCOMPARE(count(QStringLiteral("select count(*) from t_hata where hata='yarış'")),
                     givenUp ? 0 : 1);
            QCOMPARE(Db::scalar(QStringLiteral("select adsoyad from t_kisi where kid=:k"),
                                {{QStringLiteral(":k"), kid}})
                         .toString(),
                     givenUp ? QStringLiteral("Öteki %1").arg(conflicts) : QStringLiteral("Bu istemci"));
        });
    }

    // The document window's save loses to another node's change of the same record: it is run
    // again; after the last try the user is told and nothing of the save is stored.
    void documentSaveRunsAgain_data() { conflictingTransactionRunsAgain_data(); }
    void documentSaveRunsAgain()
    {
        QFETCH(int, conflicts);
        QVERIFY(connectToNodes({0}));
        QSqlDatabase node2 = other(2);
        QVERIFY(node2.isOpen());
        CurrentUser.kid = 1;
        CurrentUser.hak_evrak_degistir = true;
        CurrentUser.dizin = m_cluster.storageFolder();
        int eid = 0;
        failOnDbError([&] {
            eid = insertValues(QStringLiteral("t_evrak"), {{QStringLiteral("baslik"), QStringLiteral("Eski")},
                                                           {QStringLiteral("kid"), 1}});
        });
        QVERIFY(m_cluster.waitSynced());
        EditDocumentId = eid;
        TfEvrakEkle w;
        w.titleEdit()->setText(QStringLiteral("Yeni başlık"));
        int runs = 0;
        connect(&w, &TfEvrakEkle::documentRowStored, this, [&] {
            if (++runs > conflicts)
                return;
            QSqlQuery q(node2);
            q.prepare(QStringLiteral("update t_evrak set raf=:r where eid=:e"));
            q.bindValue(QStringLiteral(":r"), QStringLiteral("Raf %1").arg(runs));
            q.bindValue(QStringLiteral(":e"), eid);
            QVERIFY_SQL(q, exec());
        });
        const bool givenUp = conflicts >= Db::TransactionAttempts;
        PromptRecorder prompts;
        // Given up, the save says so in the window and keeps the input; it throws nothing.
        const bool saved = w.save();
        QCOMPARE(saved, !givenUp);
        QCOMPARE(runs, givenUp ? Db::TransactionAttempts : conflicts + 1);
        if (givenUp) {
            QCOMPARE(prompts.prompts.size(), 1);
            QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
            QVERIFY2(
                prompts.lastText().startsWith(QStringLiteral("Evrak kaydedilemedi: aynı kaydı aynı anda "
                                                             "değiştiren başka bir kullanıcıyla çakıştı")),
                qPrintable(prompts.lastText()));
            QCOMPARE(w.titleEdit()->text(), QStringLiteral("Yeni başlık"));
            QVERIFY(w.saveButton()->isEnabled());
        } else {
            QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        }
        QVERIFY(m_cluster.waitSynced());
        failOnDbError([&] {
            const Binds e{{QStringLiteral(":e"), eid}};
            QCOMPARE(Db::scalar(QStringLiteral("select baslik from t_evrak where eid=:e"), e).toString(),
                     givenUp ? QStringLiteral("Eski") : QStringLiteral("Yeni başlık"));
            QCOMPARE(Db::scalar(QStringLiteral("select raf from t_evrak where eid=:e"), e).toString(),
                     QStringLiteral("Raf %1").arg(conflicts));
            QCOMPARE(count(QStringLiteral("select count(*) from t_kayit where evrakid=:e"), e),
                     givenUp ? 0 : 1);
        });
    }

    // A temporary key reserved through one node is taken for every node: when two nodes reserve
    // the same key at the same moment, one of them is refused and the key has one owner.
    void temporaryKeyHoldsAcrossNodes()
    {
        QVERIFY(connectToNodes({0}));
        failOnDbError([] {
            Db::exec(QStringLiteral("delete from t_gecici_anahtar"));
            Db::exec(QStringLiteral("delete from t_ilgili where eid<0"));
            // Every key but -1 and -2 is carried by an abandoned row.
            Db::exec(QStringLiteral("insert into t_ilgili(eid,kid) select -seq, 0 from seq_3_to_10000"));
        });
        QVERIFY(m_cluster.waitSynced());
        QSqlDatabase node1 = other(1);
        QVERIFY(node1.isOpen());
        QSqlQuery q(node1);
        // Another workstation, through node 2, is reserving both free keys.
        QVERIFY_SQL(q, exec(QStringLiteral("start transaction")));
        QVERIFY_SQL(q, exec(QStringLiteral("insert into t_gecici_anahtar(anahtar,sahip,bitis) values "
                                           "(-1,'oteki',utc_timestamp() + interval 10 minute),"
                                           "(-2,'oteki',utc_timestamp() + interval 10 minute)")));
        {
            std::unique_ptr<TemporaryKey> first;
            failOnDbError([&] { first = std::make_unique<TemporaryKey>(); });
            QVERIFY(first);
            QVERIFY(first->value() == -1 || first->value() == -2);
            // The other workstation's reservation came second: refused at its commit.
            QVERIFY(!q.exec(QStringLiteral("commit")));
            QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("1213"));
            QVERIFY(m_cluster.waitSynced());
            // Node 2 sees the reservation: the key is not free there.
            QVERIFY_SQL(q, exec(QStringLiteral("select sahip from t_gecici_anahtar where anahtar=%1 and "
                                               "bitis >= utc_timestamp()")
                                    .arg(first->value())));
            QVERIFY(q.next());
            QVERIFY(q.value(0).toString() != QLatin1String("oteki"));
            QVERIFY_SQL(q,
                        exec(QStringLiteral("insert ignore into t_gecici_anahtar(anahtar,sahip,bitis) values "
                                            "(%1,'oteki',utc_timestamp() + interval 10 minute)")
                                 .arg(first->value())));
            QCOMPARE(q.numRowsAffected(), 0);
            // Through node 2, the last free key goes to a second window; none is left for a third.
            QVERIFY(connectToNodes({1}));
            std::unique_ptr<TemporaryKey> second;
            failOnDbError([&] { second = std::make_unique<TemporaryKey>(); });
            QVERIFY(second);
            QCOMPARE(second->value(), first->value() == -1 ? -2 : -1);
            bool none = false;
            try {
                TemporaryKey third;
            } catch (const DbError &) {
            } catch (const KardelaError &e) {
                none = e.message().contains(QStringLiteral("geçici anahtar"));
            }
            QVERIFY(none);
        }
        failOnDbError([] {
            QCOMPARE(count(QStringLiteral("select count(*) from t_gecici_anahtar")), 0);
            Db::exec(QStringLiteral("delete from t_ilgili where eid<0"));
        });
    }

    // Two administrators on two nodes take each other's "Yönetici" flag (or remove each other)
    // at the same moment: the second to commit loses, so one administrator is always left.
    void lastAdministratorHoldsAcrossNodes_data()
    {
        QTest::addColumn<bool>("removeUser");
        QTest::newRow("flag taken") << false;
        QTest::newRow("user removed") << true;
    }
    void lastAdministratorHoldsAcrossNodes()
    {
        QFETCH(bool, removeUser);
        QVERIFY(connectToNodes({0}));
        const auto restore = qScopeGuard([] {
            Db::exec(QStringLiteral("delete from t_kullanici where kullanici in ('yon1','yon2')"));
            Db::exec(QStringLiteral("update t_kullanici set yonetici=1 where kullanici='kardela'"));
        });
        int first = 0;
        int second = 0;
        failOnDbError([&] {
            Db::exec(QStringLiteral("delete from t_kullanici where kullanici in ('yon1','yon2')"));
            Db::exec(QStringLiteral("update t_kullanici set yonetici=0"));
            first = insertValues(
                QStringLiteral("t_kullanici"),
                {{QStringLiteral("kullanici"), QStringLiteral("yon1")}, {QStringLiteral("yonetici"), 1}});
            second = insertValues(
                QStringLiteral("t_kullanici"),
                {{QStringLiteral("kullanici"), QStringLiteral("yon2")}, {QStringLiteral("yonetici"), 1}});
        });
        QVERIFY(m_cluster.waitSynced());
        UserTableModel model;
        failOnDbError([&] { model.load(); });
        int row = -1;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.kidAt(r) == second)
                row = r;
        QVERIFY(row >= 0);
        // The other administrator, through node 3, is taking the first one's flag in the same way.
        QSqlDatabase node3 = other(2);
        QVERIFY(node3.isOpen());
        QSqlQuery q(node3);
        QVERIFY_SQL(q, exec(QStringLiteral("start transaction")));
        QVERIFY_SQL(q, exec(QString::fromLatin1(removeUser ? "delete from t_kullanici where kid=%1"
                                                           : "update t_kullanici set yonetici=0 where kid=%1")
                                .arg(first)));
        QVERIFY_SQL(q, exec(QStringLiteral("update t_yonetici_nobet set degisim=degisim+1 where id=1")));
        QVERIFY_SQL(q, exec(QStringLiteral(
                           "select count(*) from t_kullanici where yonetici<>0 and sil=0 for update")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
        bool refused = false;
        try {
            if (removeUser) {
                model.deleteRow(row);
            } else {
                QVERIFY(model.setData(model.index(row, UserTableModel::Yonetici), Qt::Unchecked,
                                      Qt::CheckStateRole));
                model.submitRow(row);
            }
        } catch (const NoAdministratorLeft &) {
            refused = true;
        } catch (const DbError &e) {
            QFAIL(qPrintable(e.message()));
        }
        QVERIFY(!refused);
        // Certified second, the other one is rolled back.
        const bool otherStored = q.exec(QStringLiteral("commit"));
        if (!otherStored)
            QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("1213"));
        QVERIFY(m_cluster.waitSynced());
        failOnDbError([&] {
            QCOMPARE(count(QStringLiteral("select count(*) from t_kullanici where yonetici<>0 and sil=0")),
                     1);
        });
        QVERIFY(!otherStored);
    }

    // Two workstations on two nodes save 100 new documents each at the same time.
    void twoClientsOnTwoNodes()
    {
        std::vector<Client> clients(2);
        clients[0].start(m_cluster.serverList({0}), m_cluster.password(), QStringLiteral("A"), 100,
                         m_cluster.storageFolder());
        clients[1].start(m_cluster.serverList({1}), m_cluster.password(), QStringLiteral("B"), 100,
                         m_cluster.storageFolder());
        runClients(clients);
        for (const Client &c : clients) {
            QVERIFY2(c.finishedWell(), qPrintable(c.lines.join(QLatin1Char('\n'))));
            QCOMPARE(c.savedCount(), 100);
        }
        QVERIFY(m_cluster.waitSynced());
        QVERIFY(connectToNodes({2}));
        failOnDbError([&] {
            checkDocuments(QStringLiteral("A"), 100);
            checkDocuments(QStringLiteral("B"), 100);
            // The ids the windows reported are the stored ones.
            for (const Client &c : clients)
                for (const QString &line : c.lines.filter(QRegularExpression(QStringLiteral("^saved ")))) {
                    const QStringList f = line.split(QLatin1Char(' '));
                    QCOMPARE(Db::scalar(QStringLiteral("select baslik from t_evrak where eid=:e"),
                                        {{QStringLiteral(":e"), f[2].toInt()}})
                                 .toString(),
                             c.tag + QLatin1Char('-') + f[1]);
                }
            QCOMPARE(count(QStringLiteral("select count(*) from t_belge where eid<0")) +
                         count(QStringLiteral("select count(*) from t_ilgili where eid<0")) +
                         count(QStringLiteral("select count(*) from t_dokuman where evrak_id<0")),
                     0);
        });
    }

    // The node a workstation uses is killed while it works: it goes on through another node, no
    // document is lost or stored twice; the node comes back and holds the same data.
    void killedNodeIsLeftForAnother()
    {
        // The writer, whichever it is.
        const int victim = writerOf({0, 1, 2});
        QVERIFY(victim >= 0);
        std::vector<Client> clients(1);
        Client &client = clients[0];
        client.start(m_cluster.serverList({1, 2, 0}), m_cluster.password(), QStringLiteral("K"), 40,
                     m_cluster.storageFolder());
        while (client.poll(100) && client.savedCount() < 5) {
        }
        QVERIFY2(client.savedCount() >= 5, qPrintable(client.lines.join(QLatin1Char('\n'))));
        const qsizetype linesBefore = client.lines.size();
        m_cluster.kill(victim);
        runClients(clients);
        QVERIFY2(client.finishedWell(), qPrintable(client.lines.join(QLatin1Char('\n'))));
        QCOMPARE(client.savedCount(), 40);
        const QString victimPort = QString::number(m_cluster.port(victim));
        for (const QString &line : client.lines.mid(linesBefore))
            if (line.startsWith(QLatin1String("saved ")))
                QVERIFY2(line.section(QLatin1Char(' '), 3) != victimPort, qPrintable(line));
        for (const QString &line : client.lines.first(linesBefore))
            if (line.startsWith(QLatin1String("saved ")))
                QCOMPARE(line.section(QLatin1Char(' '), 3), victimPort);

        QVERIFY2(m_cluster.startAgain(victim), qPrintable(m_cluster.error()));
        QVERIFY(connectToNodes({victim}));
        failOnDbError([&] { checkDocuments(QStringLiteral("K"), 40); });
        const QString reference = m_cluster.checksums(0, Tables);
        QVERIFY(reference.contains(QLatin1String("t_evrak")));
        for (int n = 1; n < m_cluster.nodeCount(); ++n)
            QCOMPARE(m_cluster.checksums(n, Tables), reference);
    }
};

KARDELA_TEST_MAIN(TestClusterRun)
#include "tst_cluster.moc"
