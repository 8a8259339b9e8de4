// The shared connection's life against a real server that is started non-strict: a server that
// goes away and comes back, a connection cut during COMMIT, nested transactions and the
// client's own strict mode.

#include "Database.h"
#include "FaultProxy.h"
#include "Globals.h"
#include "Logging.h"
#include "SaveFailure.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>

namespace
{
int rowsNamed(const QString &name)
{
    return Db::scalar(QStringLiteral("select count(*) from t_kisi where adsoyad=:a"),
                      {{QStringLiteral(":a"), name}})
        .toInt();
}

void addPerson(const QString &name)
{
    Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values(:a)"), {{QStringLiteral(":a"), name}});
}

// Seconds a statement may wait in these tests, and how much longer a failing one may take.
constexpr int Timeout = 2;
constexpr int MarginMs = 6000;

} // namespace

class TestDatabase : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;

    bool connectThrough(int port)
    {
        ConnectionSettings settings = settingsOf(m_server);
        settings.port = port;
        return Db::open(settings);
    }

private slots:
    void initTestCase()
    {
        // Short waits for a silent server, read once by the first connection.
        qputenv("KARDELA_DB_TIMEOUT", QByteArray::number(Timeout));
        // The old default of shared servers: no strict mode at all.
        m_server.setServerOptions({QStringLiteral("--sql-mode=")});
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
    }

    void init()
    {
        QVERIFY(m_server.startAgain());
        QVERIFY(connectTo(m_server));
        failOnDbError([] {
            Db::exec(QStringLiteral("delete from t_kisi"));
            Db::exec(QStringLiteral("delete from t_hata"));
            Db::exec(QStringLiteral("delete from t_islemonay"));
        });
    }

    // The server is down for one statement; the next one after it is back works, whatever it is.
    void serverDownForOneStatement_data()
    {
        QTest::addColumn<QString>("next");
        QTest::newRow("read") << "read";
        QTest::newRow("write") << "write";
        QTest::newRow("error record") << "error record";
    }
    void serverDownForOneStatement()
    {
        QFETCH(QString, next);
        m_server.stop();
        bool failed = false;
        try {
            Db::exec(QStringLiteral("select count(*) from t_kisi"));
        } catch (const DbError &e) {
            failed = true;
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(failed);
        QVERIFY2(m_server.startAgain(), qPrintable(m_server.error()));
        failOnDbError([&] {
            if (next == QLatin1String("read")) {
                QCOMPARE(Db::scalar(QStringLiteral("select 41+1")).toInt(), 42);
            } else if (next == QLatin1String("write")) {
                addPerson(QStringLiteral("Ayşe Yılmaz"));
                QCOMPARE(rowsNamed(QStringLiteral("Ayşe Yılmaz")), 1);
            } else {
                LogError(QStringLiteral("Deneme"), QStringLiteral("DbError"),
                         QStringLiteral("sunucu geri geldi"));
                QCOMPARE(sqlCount(QStringLiteral("t_hata"), QStringLiteral("hata like '%sunucu geri geldi'")),
                         1);
            }
        });
    }

    // A second still-down statement fails as well, and the first one after that still works.
    void serverDownForSeveralStatements()
    {
        m_server.stop();
        for (int i = 0; i < 2; ++i) {
            bool failed = false;
            try {
                Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values('Kayıp')"));
            } catch (const DbError &) {
                failed = true;
            }
            QVERIFY(failed);
        }
        QVERIFY2(m_server.startAgain(), qPrintable(m_server.error()));
        failOnDbError([] {
            addPerson(QStringLiteral("Geri"));
            QCOMPARE(rowsNamed(QStringLiteral("Geri")), 1);
            QCOMPARE(rowsNamed(QStringLiteral("Kayıp")), 0);
        });
    }

    void nestedTransactions_data()
    {
        QTest::addColumn<bool>("innerCommits");
        QTest::addColumn<bool>("outerCommits");
        QTest::addColumn<int>("outerRows");
        QTest::addColumn<int>("innerRows");
        QTest::newRow("both commit") << true << true << 1 << 1;
        QTest::newRow("outer rolls back a committed inner") << true << false << 0 << 0;
        QTest::newRow("inner rolls back, outer commits") << false << true << 1 << 0;
        QTest::newRow("neither commits") << false << false << 0 << 0;
    }
    void nestedTransactions()
    {
        QFETCH(bool, innerCommits);
        QFETCH(bool, outerCommits);
        QFETCH(int, outerRows);
        QFETCH(int, innerRows);
        failOnDbError([&] {
            {
                Db::Transaction outer;
                addPerson(QStringLiteral("Dış"));
                {
                    Db::Transaction inner;
                    addPerson(QStringLiteral("İç"));
                    if (innerCommits)
                        inner.commit();
                }
                QVERIFY(Db::inTransaction());
                addPerson(QStringLiteral("Dış sonra"));
                if (outerCommits)
                    outer.commit();
            }
            QVERIFY(!Db::inTransaction());
            QCOMPARE(rowsNamed(QStringLiteral("Dış")), outerRows);
            QCOMPARE(rowsNamed(QStringLiteral("Dış sonra")), outerRows);
            QCOMPARE(rowsNamed(QStringLiteral("İç")), innerRows);
        });
    }

    // Text the Turkish single-byte columns cannot hold is refused by the server, never stored
    // as "?" or cut short, even though the server itself runs without strict mode.
    void strictOnANonStrictServer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("typographic apostrophe") << QStringLiteral("Zoë O’Neil");
        QTest::newRow("euro sign") << QStringLiteral("Fiyat 5 €");
        QTest::newRow("Greek") << QStringLiteral("Ελένη");
        QTest::newRow("Cyrillic") << QStringLiteral("Отчёт");
        QTest::newRow("longer than the column") << QString(151, QLatin1Char('a'));
    }
    void strictOnANonStrictServer()
    {
        QFETCH(QString, name);
        failOnDbError([] {
            QVERIFY(!Db::scalar(QStringLiteral("select @@global.sql_mode"))
                         .toString()
                         .contains(QLatin1String("STRICT")));
        });
        bool refused = false;
        try {
            addPerson(name);
        } catch (const DbError &) {
            refused = true;
        }
        QVERIFY(refused);
        failOnDbError([] { QCOMPARE(sqlCount(QStringLiteral("t_kisi")), 0); });
    }

    // The strict mode survives a reconnect.
    void strictAfterReconnect()
    {
        QVERIFY(m_server.restart());
        bool refused = false;
        try {
            addPerson(QStringLiteral("Zoë O’Neil"));
        } catch (const DbError &) {
            refused = true;
        }
        QVERIFY(refused);
        failOnDbError([] { QCOMPARE(sqlCount(QStringLiteral("t_kisi")), 0); });
    }

    // The connection drops while COMMIT is on its way: the caller learns what really happened,
    // also when the transaction took over the marker row of one committed before it.
    void connectionLostDuringCommit_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<bool>("landed");
        QTest::addColumn<bool>("earlier"); // a transaction committed before on the connection
        QTest::newRow("before the server got it") << int(FaultProxy::Cut::BeforeServer) << false << false;
        QTest::newRow("after the server ran it") << int(FaultProxy::Cut::AfterServer) << true << false;
        QTest::newRow("before the server got it, after another")
            << int(FaultProxy::Cut::BeforeServer) << false << true;
        QTest::newRow("after the server ran it, after another")
            << int(FaultProxy::Cut::AfterServer) << true << true;
    }
    void connectionLostDuringCommit()
    {
        QFETCH(int, cut);
        QFETCH(bool, landed);
        QFETCH(bool, earlier);
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        QVERIFY(connectThrough(proxy.port()));
        if (earlier)
            failOnDbError([] { Db::runTransaction([] { addPerson(QStringLiteral("Önceki")); }); });
        bool failed = false;
        try {
            Db::Transaction transaction;
            addPerson(QStringLiteral("Kesinti"));
            addPerson(QStringLiteral("Kesinti"));
            proxy.cutNextCommit(FaultProxy::Cut(cut));
            transaction.commit();
        } catch (const DbError &) {
            failed = true;
        }
        QVERIFY(proxy.commitCut());
        QCOMPARE(failed, !landed);
        QVERIFY(!Db::inTransaction());
        failOnDbError([&] { QCOMPARE(rowsNamed(QStringLiteral("Kesinti")), landed ? 2 : 0); });
        // The next transactions keep one marker row between them, whatever became of this one.
        failOnDbError([] {
            for (int i = 0; i < 2; ++i)
                Db::runTransaction([] { addPerson(QStringLiteral("Sonraki")); });
            QCOMPARE(rowsNamed(QStringLiteral("Sonraki")), 2);
            QCOMPARE(sqlCount(QStringLiteral("t_islemonay")), 1);
        });
    }

    // When the server cannot be reached after the drop, the caller is told that nobody knows.
    void commitOutcomeUnknownWhileServerUnreachable()
    {
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        QVERIFY(connectThrough(proxy.port()));
        QString className;
        QString message;
        try {
            Db::Transaction transaction;
            addPerson(QStringLiteral("Belirsiz"));
            proxy.setRefusing(true);
            proxy.cutNextCommit(FaultProxy::Cut::AfterServer);
            transaction.commit();
        } catch (const DbError &e) {
            className = e.className();
            message = e.message();
        }
        QCOMPARE(className, QStringLiteral("DbCommitUncertain"));
        QVERIFY2(message.contains(QLatin1String("bilinmiyor")), qPrintable(message));
        QVERIFY(!Db::inTransaction());
        proxy.setRefusing(false);
        failOnDbError([] { QCOMPARE(rowsNamed(QStringLiteral("Belirsiz")), 1); });
    }

    // Without the marker table (a database from before it) a COMMIT cut off cannot be settled:
    // the caller hears that nobody knows, never that it failed (it may have landed).
    void commitCutWithoutMarkerTableIsUncertain()
    {
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        QVERIFY(connectThrough(proxy.port()));
        failOnDbError([] { Db::exec(QStringLiteral("rename table t_islemonay to t_islemonay_eski")); });
        auto restore = qScopeGuard([] {
            try {
                Db::exec(QStringLiteral("rename table t_islemonay_eski to t_islemonay"));
            } catch (const DbError &e) {
                qWarning("marker table not restored: %s", qPrintable(e.message()));
            }
        });
        QString className;
        try {
            Db::Transaction transaction;
            addPerson(QStringLiteral("İşaretsiz"));
            proxy.cutNextCommit(FaultProxy::Cut::AfterServer);
            transaction.commit();
        } catch (const DbError &e) {
            className = e.className();
        }
        QVERIFY(proxy.commitCut());
        QCOMPARE(className, QStringLiteral("DbCommitUncertain"));
        failOnDbError([] { QCOMPARE(rowsNamed(QStringLiteral("İşaretsiz")), 1); });
    }

    // Clean commits, and a transaction rolled back between them, leave one marker row: each
    // transaction takes over the row of the last one committed. One cleared away meanwhile (a
    // leftover to another client) is written again.
    void commitsShareOneMarker()
    {
        failOnDbError([] {
            for (int i = 0; i < 3; ++i)
                Db::runTransaction([] { addPerson(QStringLiteral("Temiz")); });
            {
                Db::Transaction dropped;
                addPerson(QStringLiteral("Geri alınan"));
            }
            Db::runTransaction([] { addPerson(QStringLiteral("Temiz")); });
            QCOMPARE(rowsNamed(QStringLiteral("Temiz")), 4);
            QCOMPARE(rowsNamed(QStringLiteral("Geri alınan")), 0);
            QCOMPARE(sqlCount(QStringLiteral("t_islemonay")), 1);
            Db::exec(QStringLiteral("delete from t_islemonay"));
            Db::runTransaction([] { addPerson(QStringLiteral("Temiz")); });
            QCOMPARE(sqlCount(QStringLiteral("t_islemonay")), 1);
        });
    }

    // The server setting names one server or several, each with an optional port.
    void serverListIsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("servers"); // "host port" each; empty: refused
        QTest::newRow("one name") << "db.ofis" << QStringList{"db.ofis 3307"};
        QTest::newRow("one name with blanks") << "  db.ofis " << QStringList{"db.ofis 3307"};
        QTest::newRow("one address with port") << "10.0.0.5:3308" << QStringList{"10.0.0.5 3308"};
        QTest::newRow("three, one with port")
            << "host1,host2:3308,host3" << QStringList{"host1 3307", "host2 3308", "host3 3307"};
        QTest::newRow("blanks and an empty entry")
            << " host1 , ,host2 : 3309," << QStringList{"host1 3307", "host2 3309"};
        QTest::newRow("IPv6 without port") << "::1" << QStringList{"::1 3307"};
        QTest::newRow("IPv6 with port") << "[::1]:3310,[fe80::1]" << QStringList{"::1 3310", "fe80::1 3307"};
        QTest::newRow("port not a number") << "host1,host2:abc" << QStringList{};
        QTest::newRow("port out of range") << "host1:70000" << QStringList{};
        QTest::newRow("port without host") << ":3308" << QStringList{};
        QTest::newRow("unclosed bracket") << "[::1:3308" << QStringList{};
        QTest::newRow("nothing") << " , " << QStringList{};
    }
    void serverListIsRead()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, servers);
        QString error;
        QStringList read;
        for (const Db::ServerAddress &s : Db::serverList(text, 3307, &error))
            read << QStringLiteral("%1 %2").arg(s.host).arg(s.port);
        QCOMPARE(read, servers);
        QCOMPARE(error.isEmpty(), !servers.isEmpty());
    }

    // The first server that answers is used; one that does not is passed over, and the next
    // action after losing the server in use goes to another one.
    void firstAnsweringServerIsUsed()
    {
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        ConnectionSettings settings = settingsOf(m_server);
        // Nothing listens on a port just given up.
        int deadPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            deadPort = probe.serverPort();
        }
        settings.host =
            QStringLiteral("127.0.0.1:%1, 127.0.0.1:%2 ,127.0.0.1").arg(deadPort).arg(proxy.port());
        QVERIFY(Db::open(settings));
        QCOMPARE(Db::currentServer().port, proxy.port());
        failOnDbError([] { addPerson(QStringLiteral("Vekil")); });
        // The move is announced, for the status bar: while it runs and where it went.
        auto &notifier = Db::ConnectionNotifier::instance();
        QSignalSpy lost(&notifier, &Db::ConnectionNotifier::serverLost);
        QSignalSpy changed(&notifier, &Db::ConnectionNotifier::serverChanged);
        // The relay dies: the next write goes to the server itself, once.
        proxy.setRefusing(true);
        proxy.cutNextCommit(FaultProxy::Cut::BeforeServer);
        failOnDbError([this] {
            try {
                Db::Transaction t;
                addPerson(QStringLiteral("Kesik"));
                t.commit();
            } catch (const DbError &) {
            }
            addPerson(QStringLiteral("Sonra"));
            QCOMPARE(Db::currentServer().port, m_server.port());
            QCOMPARE(rowsNamed(QStringLiteral("Vekil")), 1);
            QCOMPARE(rowsNamed(QStringLiteral("Kesik")), 0);
            QCOMPARE(rowsNamed(QStringLiteral("Sonra")), 1);
        });
        QCOMPARE(lost.size(), 1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toString(), QStringLiteral("127.0.0.1:%1").arg(m_server.port()));

        settings.host = QStringLiteral("127.0.0.1:%1").arg(deadPort);
        QString error;
        QVERIFY(!Db::open(settings, &error));
        QVERIFY(!error.isEmpty());
        settings.host = QStringLiteral("127.0.0.1,127.0.0.1:x");
        QVERIFY(!Db::open(settings, &error));
        QVERIFY2(error.contains(QLatin1String("127.0.0.1:x")), qPrintable(error));
    }

    // A transaction whose connection is lost before its COMMIT runs again as a whole, once it
    // can; a nested one is not repeated on its own but with the outermost.
    void lostTransactionRunsAgain()
    {
        int outerRuns = 0;
        int innerRuns = 0;
        failOnDbError([&] {
            Db::runTransaction([&] {
                ++outerRuns;
                addPerson(QStringLiteral("Dış"));
                Db::runTransaction([&] {
                    ++innerRuns;
                    addPerson(QStringLiteral("İç"));
                    if (innerRuns == 1)
                        QVERIFY(m_server.restart());
                    addPerson(QStringLiteral("İç sonra"));
                });
            });
        });
        QCOMPARE(outerRuns, 2);
        QCOMPARE(innerRuns, 2);
        failOnDbError([] {
            QCOMPARE(rowsNamed(QStringLiteral("Dış")), 1);
            QCOMPARE(rowsNamed(QStringLiteral("İç")), 1);
            QCOMPARE(rowsNamed(QStringLiteral("İç sonra")), 1);
        });
    }

    // A failure that is not the server's rollback is not repeated.
    void otherFailuresAreNotRepeated()
    {
        int runs = 0;
        bool failed = false;
        try {
            Db::runTransaction([&] {
                ++runs;
                addPerson(QStringLiteral("Yarım"));
                Db::exec(QStringLiteral("insert into t_yok(x) values(1)"));
            });
        } catch (const DbError &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(runs, 1);
        failOnDbError([] { QCOMPARE(rowsNamed(QStringLiteral("Yarım")), 0); });
    }

    // Holders of queries learn that the handle was replaced, before the old one goes.
    void reopeningIsAnnounced()
    {
        auto &notifier = Db::ConnectionNotifier::instance();
        QSignalSpy dropped(&notifier, &Db::ConnectionNotifier::connectionDropped);
        QSignalSpy reopened(&notifier, &Db::ConnectionNotifier::connectionReopened);
        const quint64 before = Db::connectionGeneration();
        failOnDbError([] { Db::scalar(QStringLiteral("select 1")); });
        QCOMPARE(Db::connectionGeneration(), before);
        QVERIFY2(m_server.restart(), qPrintable(m_server.error()));
        failOnDbError([] { Db::scalar(QStringLiteral("select 1")); });
        QCOMPARE(Db::connectionGeneration(), before + 1);
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(reopened.size(), 1);
        QVERIFY(connectTo(m_server));
        QCOMPARE(Db::connectionGeneration(), before + 2);
        QCOMPARE(dropped.size(), 2);
    }

    // A server that stops answering (a frozen host, or a statement waiting on another client's
    // lock) ends the statement within the timeout, with a plain reason; the window's connection
    // and a list page's connection of its own alike. The connection comes back afterwards.
    void silentServerFailsInTime_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::addColumn<QString>("work");
        QTest::addColumn<bool>("frozen"); // else t_kisi is locked by another client
        QTest::newRow("read, frozen") << "baglan1"
                                      << "read" << true;
        QTest::newRow("write, frozen") << "baglan1"
                                       << "write" << true;
        QTest::newRow("transaction, frozen") << "baglan1"
                                             << "transaction" << true;
        QTest::newRow("read, locked") << "baglan1"
                                      << "read" << false;
        QTest::newRow("transaction, locked") << "baglan1"
                                             << "transaction" << false;
        QTest::newRow("list page, frozen") << "own"
                                           << "read" << true;
        QTest::newRow("list page, locked") << "own"
                                           << "read" << false;
    }
    void silentServerFailsInTime()
    {
        QFETCH(QString, connection);
        QFETCH(QString, work);
        QFETCH(bool, frozen);
        const int limit = Timeout * 1000 + MarginMs;
        std::unique_ptr<TableLock> lock;
        if (!frozen) {
            lock = std::make_unique<TableLock>(m_server, QStringLiteral("t_kisi"), limit / 1000 + 2);
            QVERIFY(lock->held());
        }
        QSignalSpy reconnecting(&Db::ConnectionNotifier::instance(), &Db::ConnectionNotifier::reconnecting);
        QElapsedTimer clock;
        bool failed = false;
        QString reason;
        {
            if (frozen)
                QVERIFY(m_server.pause());
            const Watchdog watchdog(m_server.pid(), limit + 8000);
            clock.start();
            if (connection == QLatin1String("own")) {
                QString error;
                failed = !Db::readOnOwnConnection(
                    QStringLiteral("select adsoyad from t_kisi"), {}, [](QSqlQuery &) {}, &error);
            } else {
                try {
                    if (work == QLatin1String("read"))
                        rowsNamed(QStringLiteral("Biri"));
                    else if (work == QLatin1String("write"))
                        addPerson(QStringLiteral("Biri"));
                    else
                        Db::runTransaction([] { addPerson(QStringLiteral("Biri")); });
                } catch (const DbError &e) {
                    failed = true;
                    reason = SaveFailure::message(SaveFailure::Write::Card, e);
                }
            }
        }
        const qint64 took = clock.elapsed();
        lock.reset();
        QVERIFY(m_server.resume() || !frozen);
        QVERIFY2(failed, "the statement waited for the server instead of failing");
        QVERIFY2(took < limit, qPrintable(QStringLiteral("failed only after %1 ms").arg(took)));
        if (connection == QLatin1String("baglan1")) {
            QVERIFY2(reason.contains(QStringLiteral("veritabanı sunucusu yanıt vermedi")),
                     qPrintable(reason));
            // Nothing was stored, and the next statement finds the server again.
            failOnDbError([] { QCOMPARE(rowsNamed(QStringLiteral("Biri")), 0); });
            QCOMPARE(reconnecting.size(), 1);
        }
    }

    // Every kind of connection the program opens runs strict on a server that does not: the
    // window's, a list page's and the ones of their own that workers write on.
    void strictOnEveryConnection_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("baglan1") << "baglan1";
        QTest::newRow("list page") << "list page";
        QTest::newRow("own") << "own";
    }
    void strictOnEveryConnection()
    {
        QFETCH(QString, connection);
        const QString tooLong(151, QLatin1Char('a'));
        bool refused = false;
        if (connection == QLatin1String("baglan1")) {
            try {
                addPerson(tooLong);
            } catch (const DbError &) {
                refused = true;
            }
        } else if (connection == QLatin1String("list page")) {
            QString mode;
            QVERIFY(Db::readOnOwnConnection(
                QStringLiteral("select @@session.sql_mode"), {},
                [&](QSqlQuery &q) { mode = q.next() ? q.value(0).toString() : QString(); },
                static_cast<QString *>(nullptr)));
            refused = mode.contains(QLatin1String("STRICT_ALL_TABLES"));
        } else {
            const QString name = QStringLiteral("kendi");
            {
                QSqlError error;
                QVERIFY2(Db::openOwnConnection(name, &error), qPrintable(error.text()));
                try {
                    Db::runTransactionOn(name, [&] {
                        Db::execOn(name, QStringLiteral("insert into t_kisi(adsoyad) values(:a)"),
                                   {{QStringLiteral(":a"), tooLong}});
                    });
                } catch (const DbError &) {
                    refused = true;
                }
            }
            QSqlDatabase::removeDatabase(name);
        }
        QVERIFY(refused);
        failOnDbError([] { QCOMPARE(sqlCount(QStringLiteral("t_kisi")), 0); });
    }
};

KARDELA_TEST_MAIN(TestDatabase)
#include "tst_database.moc"
