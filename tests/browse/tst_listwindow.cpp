// A list window against a server that stops answering: its reads wait beside the window, which
// goes on painting and running its timers, and the read fails within the timeout.

#include "ListWindow.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

namespace
{
// Read timeout in seconds, passed to the client through KARDELA_DB_TIMEOUT; a silent read must
// fail before Timeout * 1000 + MarginMs milliseconds, here 2 * 1000 + 8000 = 10000 ms.
constexpr int Timeout = 2;
constexpr int MarginMs = 8000;

class PersonList : public ListWindow
{
public:
    PersonList()
    {
        setUp(QStringLiteral("Kişiler"),
              {{QStringLiteral("kid"), QStringLiteral("No"), 60, ColumnKind::Number},
               {QStringLiteral("adsoyad"), QStringLiteral("Adı Soyadı"), 200}},
              Features(Search | FirstPageBanner));
        setKey(QStringLiteral("kid"));
    }

protected:
    // The first page is the full statement capped at 30 rows, so with 40 rows inserted the first
    // load fills exactly 30.
    Statement firstPageStatement() const override
    {
        Statement s = allStatement();
        s.limit = 30;
        return s;
    }
    Statement allStatement() const override
    {
        return {QStringLiteral("select kid, adsoyad, sil from t_kisi where sil=0"), {}};
    }
};
} // namespace

class TestListWindow : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;

private slots:
    void initTestCase()
    {
        // Set before the first connection to the server is made.
        qputenv("KARDELA_DB_TIMEOUT", QByteArray::number(Timeout));
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        failOnDbError([] {
            // Forty rows, more than the 30 of the first page.
            for (int i = 0; i < 40; ++i)
                insertValues(QStringLiteral("t_kisi"),
                             {{QStringLiteral("adsoyad"), QStringLiteral("Kişi %1").arg(i)}});
        });
    }

    void init()
    {
        // Each data row starts from a restarted server and a new connection.
        QVERIFY(m_server.startAgain());
        QVERIFY(connectTo(m_server));
    }

    void paintsWhileTheServerIsSilent_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("first page") << "first page";
        QTest::newRow("all rows") << "all rows";
        QTest::newRow("reload") << "reload";
    }
    void paintsWhileTheServerIsSilent()
    {
        QFETCH(QString, action);
        PersonList list;
        list.show();
        // Loaded while the server still answers, to give a 30-row baseline.
        failOnDbError([&] { list.loadFirstPage(); });
        QCOMPARE(list.model()->rowCount(), 30);
        int ticks = 0;
        QTimer timer;
        // Ticks only rise if the event loop keeps running during the blocked read.
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        timer.start(50);
        QVERIFY(m_server.pause());
        bool failed = false;
        QElapsedTimer clock;
        {
            // Gets the server pid and a 15000 ms limit, 5000 ms past the deadline checked below;
            // the block ends its lifetime before the checks run.
            const Watchdog watchdog(m_server.pid(), Timeout * 1000 + MarginMs + 5000);
            clock.start();
            try {
                if (action == QLatin1String("first page"))
                    list.loadFirstPage();
                else if (action == QLatin1String("all rows"))
                    list.showAll();
                else
                    list.reload();
            } catch (const KardelaError &) {
                // Only KardelaError counts as the expected failure; any other exception leaves the
                // test.
                failed = true;
            }
        }
        const qint64 took = clock.elapsed();
        timer.stop();
        // Resumed before the checks, so a failing QVERIFY returns with the server no longer
        // paused.
        QVERIFY(m_server.resume());
        QVERIFY2(ticks > 0, "the window's timers stopped while the list was read");
        QVERIFY(failed);
        QVERIFY2(took < Timeout * 1000 + MarginMs,
                 qPrintable(QStringLiteral("failed only after %1 ms").arg(took)));
    }
};

KARDELA_TEST_MAIN(TestListWindow)
#include "tst_listwindow.moc"
