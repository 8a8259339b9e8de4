// The activity and error log viewers against a seeded database: who sees which rows, what the
// clearing commands remove, what they ask, and an export read back.

#include "Database.h"
#include "EmptyListHint.h"
#include "Globals.h"
#include "LogWindows.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmGiris.h"
#include "frmGovde.h"
#include "frmHata.h"
#include "frmKullaniciHareket.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <memory>

namespace
{
using Grid = QList<QStringList>;

// CurrentUser is replaced as a whole, so every field except kid and the admin flag starts from its
// default, whoever was signed in before.
void setUser(int kid, bool admin)
{
    CurrentUser = TKullanici();
    CurrentUser.kid = kid;
    CurrentUser.yonetici = admin;
}

Grid shownRows(ListWindow &w)
{
    // All pages are fetched first, then the view's own model is read, so the grid has the rows and
    // columns in the order the window shows them.
    w.model()->fetchAll();
    Grid rows;
    const QAbstractItemModel *m = w.view()->model();
    for (int r = 0; r < m->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        rows << cells;
    }
    return rows;
}

// Cuts a text export at the captions' positions: trusts nothing but the header line.
Grid readTextExport(const QString &path, const QStringList &captions)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Empty lines are skipped, so a trailing newline adds no row.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty())
        return {};
    QList<int> starts;
    // Column starts come from the header line only. If "Kullanıcı" starts at 12 and "İşlem" at 24,
    // each line's first of these cells is characters 12 to 23, trimmed.
    for (const QString &caption : captions)
        starts << lines.first().indexOf(caption);
    // When a caption is missing, the grid comes back empty, and the compare fails instead of
    // reading shifted columns.
    if (starts.contains(-1))
        return {};
    Grid grid;
    for (const QString &raw : lines) {
        // '\r' is removed from each line so a CRLF export gives the same cells and the last column
        // ends at the text.
        const QString line = QString(raw).remove(QLatin1Char('\r'));
        QStringList cells;
        for (int i = 0; i < starts.size(); ++i) {
            const int end = i + 1 < starts.size() ? starts[i + 1] : line.size();
            cells << line.mid(starts[i], end - starts[i]).trimmed();
        }
        // The header becomes the first row; this is why callers put the captions at the head of
        // the expected grid.
        grid << cells;
    }
    return grid;
}
} // namespace

class TestLogWindows : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    std::unique_ptr<TfGovde> m_govde;
    // User keys returned by addUser: ayse is the administrator, mehmet and zeynep are plain users.
    int m_admin = 0;
    int m_plain = 0;
    int m_other = 0;
    int m_document = 0;

    void addActivity(int document, int user, int code, const QString &when)
    {
        Db::exec(QStringLiteral("insert into t_kayit(evrakid,kullaniciid,islemid,tarih) values(:e,:k,:i,:t)"),
                 {{QStringLiteral(":e"), document},
                  {QStringLiteral(":k"), user},
                  {QStringLiteral(":i"), code},
                  {QStringLiteral(":t"), QDateTime::fromString(when, Qt::ISODate)}});
    }
    void addError(int user, const QString &text, const QString &when)
    {
        Db::exec(QStringLiteral("insert into t_hata(kid,hata,zaman) values(:k,:h,:z)"),
                 {{QStringLiteral(":k"), user},
                  {QStringLiteral(":h"), text},
                  {QStringLiteral(":z"), QDateTime::fromString(when, Qt::ISODate)}});
    }
    // Three users' errors plus one from before anybody signed in, oldest first.
    void seedErrors()
    {
        // User 0 is the error logged before anyone signed in; it has no user row to join.
        addError(0, QStringLiteral("TfGiris - DbError: bağlantı yok"), QStringLiteral("2024-03-01T08:00:00"));
        addError(m_admin, QStringLiteral("TfGovde - KardelaError: yönetici hatası"),
                 QStringLiteral("2024-03-01T09:00:00"));
        addError(m_plain, QStringLiteral("TfEvrakEkle - DbError: şube kaydı"),
                 QStringLiteral("2024-03-01T10:00:00"));
        addError(m_other, QStringLiteral("TfKisi - DbError: başka kullanıcı"),
                 QStringLiteral("2024-03-01T11:00:00"));
    }
    void seedActivities()
    {
        // Rows are inserted out of date order: by date, mehmet's (3 Feb) comes first, then
        // zeynep's (2 Feb), then ayse's (1 Feb), which differs from insertion order.
        addActivity(m_document, m_admin, 6, QStringLiteral("2024-02-01T10:00:00"));
        // -4242 matches no t_evrak row; it gives the untitled first row that the activity test
        // checks.
        addActivity(-4242, m_plain, 4, QStringLiteral("2024-02-03T12:30:00"));
        addActivity(m_document, m_other, 3, QStringLiteral("2024-02-02T09:15:00"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_govde = std::make_unique<TfGovde>();
        QVERIFY(connectTo(m_server));
        m_admin = addUser(QStringLiteral("ayse"), QStringLiteral("p1"), {QStringLiteral("yonetici")});
        m_plain = addUser(QStringLiteral("mehmet"), QStringLiteral("p2"), {});
        m_other = addUser(QStringLiteral("zeynep"), QStringLiteral("p3"), {});
        // Only ayse gets a full name, so the AdSoyad checks pick her row.
        Db::exec(QStringLiteral("update t_kullanici set adsoyad=:a where kid=:k"),
                 {{QStringLiteral(":a"), QStringLiteral("Ayşe Işıkçı")}, {QStringLiteral(":k"), m_admin}});
        Db::exec(QStringLiteral("insert into t_evrak(baslik) values(:b)"),
                 {{QStringLiteral(":b"), QStringLiteral("Kira sözleşmesi")}});
        // Key of the single document, used by two of the seeded activities.
        m_document = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
        writeConnectionFile(m_server);
    }

    void init()
    {
        // Both logs are emptied and the user is reset to the administrator before each test, so
        // tests that switch user or seed rows do not affect the next one.
        Db::exec(QStringLiteral("delete from t_kayit"));
        Db::exec(QStringLiteral("delete from t_hata"));
        setUser(m_admin, true);
    }

    void activityListShowsEveryActionNewestFirst()
    {
        seedActivities();
        TfKullaniciHareket w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Kullanıcı Hareketleri"));
        const Grid rows = shownRows(w);
        QCOMPARE(rows.size(), 3);
        // A page written to a file before the document's first save carries a temporary key:
        // it is listed with the user and the action, without a title.
        QCOMPARE(rows[0].mid(0, 2), (QStringList{QStringLiteral("mehmet Deneme"), QStringLiteral("mehmet")}));
        QVERIFY(!rows[0][TfKullaniciHareket::Islem].isEmpty());
        QCOMPARE(rows[0][TfKullaniciHareket::Baslik], QString());
        // The ISO value 2024-02-03T12:30:00 is shown as day.month.year with seconds.
        QCOMPARE(rows[0][TfKullaniciHareket::Tarih], QStringLiteral("03.02.2024 12:30:00"));
        QCOMPARE(rows[1][TfKullaniciHareket::Kullanici], QStringLiteral("zeynep"));
        QCOMPARE(rows[1][TfKullaniciHareket::Baslik], QStringLiteral("Kira sözleşmesi"));
        QCOMPARE(rows[2][TfKullaniciHareket::AdSoyad], QStringLiteral("Ayşe Işıkçı"));
        // Action codes 6 and 3 must map to different texts.
        QVERIFY(rows[2][TfKullaniciHareket::Islem] != rows[1][TfKullaniciHareket::Islem]);
        QVERIFY(w.emptyHint()->label()->isHidden());
    }

    void emptyActivityLogSaysSo()
    {
        TfKullaniciHareket w;
        // show() is needed here because isVisible is true only inside a shown window; the earlier
        // test, which never shows its window, checks isHidden instead.
        w.show();
        QCOMPARE(w.view()->model()->rowCount(), 0);
        QCOMPARE(w.emptyHint()->label()->text(), QStringLiteral("Görüntülenecek kayıt bulunamadı."));
        QVERIFY(w.emptyHint()->label()->isVisible());
    }

    void clearingActivityLogAsksFirst_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("rowsLeft");
        // The administrator's clear removes every user's records, not only those of the
        // administrator.
        QTest::newRow("yes removes every user's records") << true << 0;
        QTest::newRow("no changes nothing") << false << 3;
    }
    void clearingActivityLogAsksFirst()
    {
        QFETCH(bool, answer);
        QFETCH(int, rowsLeft);
        seedActivities();
        TfKullaniciHareket w;
        w.show();
        PromptRecorder prompts(answer);
        QTest::mouseClick(w.clearButton(), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Question);
        QCOMPARE(prompts.prompts[0].text,
                 QStringLiteral("Tüm kullanıcı hareketlerini silmek istiyor musunuz?"));
        // sqlCount reads the table itself and rowCount reads what the window re-read; both must
        // agree with the answer given.
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), rowsLeft);
        QCOMPARE(w.view()->model()->rowCount(), rowsLeft);
        QCOMPARE(w.emptyHint()->label()->isVisible(), rowsLeft == 0);
    }

    void activityLogIsClearedOnlyByAnAdministrator()
    {
        seedActivities();
        TfKullaniciHareket w;
        // The user is switched after the window is built, so the rights are checked when the
        // button is clicked. A refused clear asks nothing and leaves all 3 rows.
        setUser(m_plain, false);
        PromptRecorder prompts(true);
        QTest::mouseClick(w.clearButton(), Qt::LeftButton);
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), 3);
    }

    void errorLogShowsRowsByRights_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("administrator sees all, newest first")
            << true
            << QStringList{QStringLiteral("TfKisi - DbError: başka kullanıcı"),
                           QStringLiteral("TfEvrakEkle - DbError: şube kaydı"),
                           QStringLiteral("TfGovde - KardelaError: yönetici hatası"),
                           QStringLiteral("TfGiris - DbError: bağlantı yok")};
        QTest::newRow("user sees own only")
            << false << QStringList{QStringLiteral("TfEvrakEkle - DbError: şube kaydı")};
    }
    void errorLogShowsRowsByRights()
    {
        QFETCH(bool, admin);
        QFETCH(QStringList, messages);
        seedErrors();
        // The user is set before the window is built, since the rows listed depend on who is
        // signed in at construction.
        setUser(admin ? m_admin : m_plain, admin);
        TfHata w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Sistem Hata Kayıtları"));
        const Grid rows = shownRows(w);
        QStringList shown;
        for (const QStringList &r : rows)
            shown << r[TfHata::Hata];
        QCOMPARE(shown, messages);
        if (admin) {
            // An error from before any sign-in has no user to show but is listed all the same.
            QCOMPARE(rows.last()[TfHata::Kullanici], QString());
            QCOMPARE(rows.last()[TfHata::Zaman], QStringLiteral("01.03.2024 08:00:00"));
            // Newest first, the administrator's 09:00 error is third of four.
            QCOMPARE(rows[2][TfHata::AdSoyad], QStringLiteral("Ayşe Işıkçı"));
        } else {
            QCOMPARE(rows[0][TfHata::Kullanici], QStringLiteral("mehmet"));
        }
    }

    void clearingErrorLogAsksNothing_data()
    {
        QTest::addColumn<bool>("admin");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("administrator removes everyone's") << true << 0;
        // Of the 4 errors only mehmet's is removed, leaving 3.
        QTest::newRow("user removes own only") << false << 3;
    }
    void clearingErrorLogAsksNothing()
    {
        QFETCH(bool, admin);
        QFETCH(int, rowsLeft);
        seedErrors();
        setUser(admin ? m_admin : m_plain, admin);
        TfHata w;
        // The recorder would answer no, so rows removed prove that no question was asked.
        PromptRecorder prompts(false);
        QTest::mouseClick(w.clearButton(), Qt::LeftButton);
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), rowsLeft);
        // mehmet's error is gone in both cases.
        QCOMPARE(sqlCount(QStringLiteral("t_hata"), QStringLiteral("kid=%1").arg(m_plain)), 0);
        // Empty for both: a plain user's remaining rows belong to others and are not listed.
        QCOMPARE(w.view()->model()->rowCount(), 0);
    }

    void exportedLogReadsBack_data()
    {
        QTest::addColumn<bool>("activity");
        QTest::newRow("activity log") << true;
        QTest::newRow("error log") << false;
    }
    void exportedLogReadsBack()
    {
        QFETCH(bool, activity);
        seedActivities();
        seedErrors();
        std::unique_ptr<ListWindow> w;
        if (activity)
            w = std::make_unique<TfKullaniciHareket>();
        else
            w = std::make_unique<TfHata>();
        w->show();
        QTemporaryDir dir;
        // The recorder answers the save dialog with a path that has no extension; the export adds
        // ".txt", which is read back below.
        PromptRecorder prompts(true, dir.filePath(QStringLiteral("kayitlar")));
        QTest::mouseClick(w->exportButton(ExportFormat::Text), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].caption, QStringLiteral("Dosya Kaydet"));
        const QStringList captions =
            activity ? QStringList{QStringLiteral("Ad Soyad"), QStringLiteral("Kullanıcı"),
                                   QStringLiteral("İşlem"), QStringLiteral("Evrak Başlığı"),
                                   QStringLiteral("Tarih")}
                     : QStringList{QStringLiteral("Hata Mesajı"), QStringLiteral("Zaman"),
                                   QStringLiteral("Kullanıcı"), QStringLiteral("Ad Soyad")};
        const Grid file = readTextExport(dir.filePath(QStringLiteral("kayitlar.txt")), captions);
        Grid expected{captions};
        expected += shownRows(*w);
        QCOMPARE(file, expected);
        // A header plus 3 activities gives 4 lines; a header plus the administrator's 4 errors
        // gives 5.
        QCOMPARE(file.size(), activity ? 4 : 5);
    }

    void ribbonOpensLogWindowsByRights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("admin");
        QTest::newRow("administrator") << QStringLiteral("ayse") << true;
        QTest::newRow("user") << QStringLiteral("mehmet") << false;
    }
    void ribbonOpensLogWindowsByRights()
    {
        QFETCH(QString, user);
        QFETCH(bool, admin);
        seedErrors();
        // A fresh main window, so that no sign-in or window from an earlier data row remains.
        m_govde.reset();
        m_govde = std::make_unique<TfGovde>();
        TfGovde &govde = *m_govde;
        registerLogWindows(govde);
        // Parented to the main window, which deletes it.
        auto *giris = new TfGiris(&govde);
        govde.show();
        {
            // Catches any prompt the sign-in shows; its scope ends before the commands run.
            PromptRecorder prompts;
            QVERIFY(signInAs(govde, *giris, user, admin ? QStringLiteral("p1") : QStringLiteral("p2")));
        }
        govde.trigger(Command::HataKayitlari);
        govde.trigger(Command::KullaniciHareketleri);
        // Found by object name; a plain user still gets the error window, limited to their own
        // records.
        auto *errors = govde.findChild<TfHata *>(QStringLiteral("fHata"));
        QVERIFY(errors);
        QCOMPARE(errors->ownRecordsOnly(), !admin);
        // 4 rows for the administrator; 1 for mehmet, his own error.
        QCOMPARE(errors->view()->model()->rowCount(), admin ? 4 : 1);
        // The activity window opens only for the administrator.
        QCOMPARE(govde.findChildren<TfKullaniciHareket *>().size(), admin ? 1 : 0);
    }
};

KARDELA_TEST_MAIN(TestLogWindows)
#include "tst_logwindows.moc"
