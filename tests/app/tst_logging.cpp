// The shared routines of the error log on their own, with no main window: they report through
// ErrorNotifier and hand the dealer logo out without reaching into any window.

#include "Database.h"
#include "ErrorNotifier.h"
#include "Globals.h"
#include "Logging.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QLabel>
#include <QPixmap>
#include <QSignalSpy>

// Runs LogError and ApplyDealerLogo against a running test server. The main window is never
// created, so only the notifier signals, the t_hata rows and a bare label can show the results.
class TestLogging : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase. Each test then reconnects to it in init, because one test
    // closes the connection on purpose.
    TestServer m_server;

private slots:
    void initTestCase() { QVERIFY2(m_server.start(), qPrintable(m_server.error())); }

    // Reconnects before every test, since failedRecordIsAnnouncedNotRecordedAgain leaves Db
    // closed. Emptying t_hata lets sqlCount compare against an exact row count.
    void init()
    {
        QVERIFY(connectTo(m_server));
        Db::exec(QStringLiteral("delete from t_hata"));
    }

    // The rows differ only in context. A TRzGroupBox context must neither emit a signal nor write
    // a row, while an ordinary form context gives one signal and one row.
    void errorIsRecordedAndAnnounced_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<int>("rows");
        QTest::newRow("error") << "TfDeneme" << 1;
        QTest::newRow("quiet stop") << "TRzGroupBox" << 0;
    }
    void errorIsRecordedAndAnnounced()
    {
        QFETCH(QString, context);
        QFETCH(int, rows);
        QSignalSpy recorded(&ErrorNotifier::instance(), &ErrorNotifier::errorRecorded);
        QSignalSpy failed(&ErrorNotifier::instance(), &ErrorNotifier::recordFailed);
        LogError(context, QStringLiteral("EHata"), QStringLiteral("deneme"));
        QCOMPARE(recorded.size(), rows);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), rows);
    }

    // With the connection closed, errorRecorded still fires once and recordFailed carries the
    // composed "context - class: message" text. Reconnecting and finding zero t_hata rows shows
    // the failed record is not written later.
    void failedRecordIsAnnouncedNotRecordedAgain()
    {
        QSignalSpy recorded(&ErrorNotifier::instance(), &ErrorNotifier::errorRecorded);
        QSignalSpy failed(&ErrorNotifier::instance(), &ErrorNotifier::recordFailed);
        Db::close();
        LogError(QStringLiteral("TfDeneme"), QStringLiteral("EHata"), QStringLiteral("yazılamadı"));
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), QStringLiteral("TfDeneme - EHata: yazılamadı"));
        QVERIFY(connectTo(m_server));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    void dealerLogo_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("own product keeps its picture") << "Kardela" << false;
        QTest::newRow("dealer build shows the dealer's") << "Bayi Arşiv" << true;
    }
    // The global product name is swapped for the row and restored before the comparison, so a
    // failing QCOMPARE cannot leave it changed for later tests. The sizes tell the pixmaps apart:
    // 7x5 is the dealer logo and 3x3 is the label's own picture.
    void dealerLogo()
    {
        QFETCH(QString, product);
        QFETCH(bool, replaced);
        const QString saved = Program.ProductName;
        Program.ProductName = product;
        QPixmap dealer(7, 5);
        dealer.fill(Qt::red);
        setDealerLogo(dealer);
        QPixmap own(3, 3);
        own.fill(Qt::blue);
        QLabel image;
        image.setPixmap(own);
        ApplyDealerLogo(&image);
        Program.ProductName = saved;
        QCOMPARE(image.pixmap().size(), replaced ? QSize(7, 5) : QSize(3, 3));
    }
};

KARDELA_TEST_MAIN(TestLogging)
#include "tst_logging.moc"
