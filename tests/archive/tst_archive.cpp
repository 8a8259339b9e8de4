// The archive browser against a real server: its layout, the three searches, the banner and
// modes, related persons, attachments, delete, rights, and what the list base gives it.

#include "ChangeNotifier.h"
#include "EmptyListHint.h"
#include "Globals.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "TextIndex.h"
#include "Windows.h"
#include "frmEvrakEkle.h"
#include "frmEvrakYonetim.h"
#include "frmGiris.h"
#include "frmGovde.h"
#include "frmKisiEkle.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSignalSpy>
#include <QThreadPool>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

namespace
{
// This is a thin wrapper over insertValues. The tests use the returned int as the new row's key,
// for example as eid or kid in linked rows.
int insert(const QString &table, const QVariantMap &values)
{
    return insertValues(table, values);
}

int addDocument(const QString &title, const QVariantMap &more = {})
{
    // Every document gets the same defaults: its title, a number made of the title plus "-no", the
    // signed-in user as owner, and a fixed document date and record time.
    QVariantMap values{{QStringLiteral("baslik"), title},
                       {QStringLiteral("evrakno"), title + QStringLiteral("-no")},
                       {QStringLiteral("kid"), CurrentUser.kid},
                       {QStringLiteral("ezaman"), QDate(2024, 3, 1)},
                       {QStringLiteral("kzaman"), QDateTime(QDate(2024, 3, 1), QTime(10, 0))}};
    // Entries in more replace defaults with the same key and add the rest. For example,
    // addDocument("Banka dekontu", {{"evrakno", "2024/17"}}) stores "2024/17" instead of "Banka
    // dekontu-no", while sil or notlar are simply added.
    for (auto it = more.begin(); it != more.end(); ++it)
        values.insert(it.key(), it.value());
    return insert(QStringLiteral("t_evrak"), values);
}

void addPage(int eid, const QString &ocr)
{
    // Every page gets sira 3, so tests that care about page order insert their t_belge rows
    // themselves.
    insert(QStringLiteral("t_belge"),
           {{QStringLiteral("eid"), eid}, {QStringLiteral("sira"), 3}, {QStringLiteral("ocr"), ocr}});
}

// Titles of the shown rows, top to bottom.
QStringList titles(const ListWindow *w)
{
    QStringList out;
    // This reads the view's model rather than the window's own model, so it returns the rows and
    // order the grid actually shows.
    const QAbstractItemModel *m = w->view()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, TfEvrakYonetim::Baslik).data().toString();
    return out;
}

// Titles of every row the server returned, whether shown or not.
QStringList fetchedTitles(const ListWindow *w)
{
    QStringList out;
    // Reading w->model() by field name lets searchModes tell a row the server never sent from one
    // the grid does not show.
    for (int r = 0; r < w->model()->rowCount(); ++r)
        out << w->model()->value(r, QStringLiteral("baslik")).toString();
    return out;
}

// Takes the list by value and returns a sorted copy, for comparisons where row order does not
// matter.
QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

void searchFor(TfEvrakYonetim *w, int mode, const QString &text)
{
    // The mode is set before the text, and Enter in the search box runs the search with both.
    w->searchModeBox()->setCurrentIndex(mode);
    w->searchBox()->setText(text);
    QTest::keyClick(w->searchBox(), Qt::Key_Return);
}
} // namespace

// All tests share these members: one database server and one main window for the whole run, a
// temporary directory used as the document storage folder, and the last path given to the file
// opener.
class TestArchive : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    std::unique_ptr<TfGovde> m_govde;
    QTemporaryDir m_storage;
    // The file opener set in initTestCase fills this instead of opening a file. init clears it,
    // and it stays empty when the browser refuses an attachment.
    QString m_opened;

    // Returns the last window named EvrakYonetim. That is the new one if the command opened a
    // browser; the result is null only when no browser exists at all.
    TfEvrakYonetim *openBrowser()
    {
        m_govde->trigger(Command::EvrakArsivi);
        const QList<QWidget *> all = m_govde->windowsNamed(QStringLiteral("EvrakYonetim"));
        return all.isEmpty() ? nullptr : qobject_cast<TfEvrakYonetim *>(all.last());
    }
    // Opens the grid's context menu on the current row as a right click would, and closes it.
    static void openContextMenu(TfEvrakYonetim *w)
    {
        // The event carries the centre of the current cell in viewport coordinates and the same
        // point on the screen, as a right click there would.
        const QRect cell = w->view()->visualRect(w->view()->currentIndex());
        QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                                w->view()->viewport()->mapToGlobal(cell.center()));
        // Closed once shown: preparing it may read the server, letting timers run before.
        QObject::connect(
            w->contextMenu(), &QMenu::aboutToShow, w->contextMenu(),
            [w] { QTimer::singleShot(0, w->contextMenu(), &QMenu::close); }, Qt::SingleShotConnection);
        // sendEvent delivers the event synchronously. If the menu runs its own loop, the
        // zero-timer close queued on aboutToShow ends that loop so this call returns.
        QApplication::sendEvent(w->view()->viewport(), &event);
    }
    void selectRow(TfEvrakYonetim *w, const QString &title)
    {
        // The row is looked up among the shown rows, so its index is valid in the view's model
        // whatever order it applies.
        const int row = titles(w).indexOf(title);
        QVERIFY2(row >= 0, qPrintable(title));
        w->view()->setCurrentIndex(w->view()->model()->index(row, 0));
    }

private slots:
    void initTestCase()
    {
        // Runs once for the whole test case. It starts the server and connects, creates a user
        // with all eight document and person rights, builds and registers the main window, and
        // signs in through a TfGiris child.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        addUser(QStringLiteral("ayse"), QStringLiteral("gizli-1"),
                {QStringLiteral("hak_evrak_ekle"), QStringLiteral("hak_evrak_degistir"),
                 QStringLiteral("hak_evrak_goruntule"), QStringLiteral("hak_evrak_sil"),
                 QStringLiteral("hak_kisi_ekle"), QStringLiteral("hak_kisi_degistir"),
                 QStringLiteral("hak_kisi_goruntule"), QStringLiteral("hak_kisi_sil")});
        m_govde = std::make_unique<TfGovde>();
        writeConnectionFile(m_server);
        registerAllWindows(*m_govde);
        auto *giris = new TfGiris(m_govde.get());
        m_govde->show();
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *giris, QStringLiteral("ayse"), QStringLiteral("gizli-1")));
        // Attachments are never handed to the desktop; the chosen path is only recorded for
        // attachmentsMenu to check.
        TfEvrakYonetim::setFileOpener([this](const QString &path) { m_opened = path; });
    }

    void init()
    {
        // Before each test every window is closed and deferred deletes are flushed, so a test's
        // windowsNamed counts see only the windows it opened itself.
        m_govde->mdiArea()->closeAllSubWindows();
        for (QWidget *w : m_govde->findChildren<QWidget *>())
            if (w->isWindow() && w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        failOnDbError([] {
            // Empties the tables the tests fill, including the activity rows in t_kayit and the
            // t_hata rows that searchModes counts. A failing statement fails the test through
            // failOnDbError.
            for (const char *table :
                 {"t_ilgili", "t_belge", "t_dokuman", "t_evrak", "t_kisi", "t_firma", "t_kayit", "t_hata"})
                Db::exec(QStringLiteral("delete from ") + QLatin1String(table));
            // Drops the failing trigger in case deleteIsAllOrNothingAndNeedsTheRight stopped
            // before removing it.
            Db::exec(QStringLiteral("drop trigger if exists evrak_bozuk"));
        });
        // This restores the flags on CurrentUser only. A test that changes what the main window
        // enables must call applyRights itself.
        CurrentUser.hak_evrak_ekle = CurrentUser.hak_evrak_degistir = CurrentUser.hak_evrak_goruntule =
            CurrentUser.hak_evrak_sil = true;
        // The storage folder ends in a slash. attachmentsMenu builds its inside and outside paths
        // from this temporary directory.
        CurrentUser.dizin = m_storage.path() + QLatin1Char('/');
        // The shared edit keys start at zero, so a test can see whether a window set them.
        EditDocumentId = EditPersonId = SavePagesDocumentId = 0;
        m_opened.clear();
    }

    void cleanupTestCase() { m_govde.reset(); }

    void layoutAsUsersKnowIt()
    {
        TfEvrakYonetim *w = openBrowser();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Evrak Yönetimi"));
        // The three lists run in parallel. Column 5, for example, is captioned "Evrak Tarihi",
        // reads the field ezaman and is 73 pixels wide.
        const QStringList captions{"Başlık",       "Evrak No", "Kimden",      "Kategori",    "Tip",
                                   "Evrak Tarihi", "Vade",     "Dolap",       "Dosya",       "Raf",
                                   "Sıra",         "Notlar",   "Kayıt Yapan", "Kayıt Zamanı"};
        const QStringList fields{"baslik", "evrakno", "firma", "kategori", "tip",    "ezaman",  "vade",
                                 "dolap",  "dosya",   "raf",   "sira",     "notlar", "adsoyad", "kzaman"};
        const QList<int> widths{194, 142, 171, 80, 80, 73, 75, 70, 70, 60, 60, 171, 100, 134};
        // The model must have exactly one column per caption, so an added or dropped column fails
        // here before the per-column checks run.
        QCOMPARE(w->model()->columnCount(), captions.size());
        for (int c = 0; c < captions.size(); ++c) {
            QCOMPARE(w->view()->model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
            QCOMPARE(w->model()->columns()[c].field, fields[c]);
            QCOMPARE(w->view()->columnWidth(c), widths[c]);
        }
        // The related-persons grid has twelve columns. The last one, "İlişki Detayları", is column
        // 11, which relatedPersonsFollowTheCurrentDocument reads for the link note.
        const QStringList detail{"Ad Soyad",  "Firma",    "E-Posta",      "E-Posta-2",
                                 "Telefon-1", "Dahili-1", "Telefon-2",    "Dahili-2",
                                 "GSM-1",     "GSM-2",    "Kişi Notları", "İlişki Detayları"};
        const QList<int> detailWidths{100, 150, 100, 100, 90, 60, 90, 60, 90, 90, 100, 200};
        for (int c = 0; c < detail.size(); ++c) {
            QCOMPARE(w->detailModel()->headerData(c, Qt::Horizontal).toString(), detail[c]);
            QCOMPARE(w->detailView()->columnWidth(c), detailWidths[c]);
        }
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("lblDetay"))->text(),
                 QStringLiteral("İlgili Kişiler"));
        QCOMPARE(w->searchModeBox()->count(), 3);
        QCOMPARE(w->searchModeBox()->itemText(0), QStringLiteral("Başlık, Evrak No, Kimden"));
        QCOMPARE(w->searchModeBox()->itemText(1), QStringLiteral("Notlar"));
        QCOMPARE(w->searchModeBox()->itemText(2), QStringLiteral("OCR Dökümü"));
        QCOMPARE(w->searchModeBox()->currentIndex(), 0);
        QVERIFY(!w->searchModeBox()->isEditable());
        QStringList bar;
        for (QPushButton *b : w->findChildren<QPushButton *>())
            bar << b->text();
        for (const char *b : {"Yeni Evrak", "Excel Aktar", "HTML Aktar", "TXT Aktar"})
            QVERIFY2(bar.contains(QString::fromUtf8(b)), b);
        QVERIFY(w->banner()->isVisibleTo(w));
        // An empty archive says so in the grid.
        QVERIFY(w->emptyHint()->label()->isVisibleTo(w));
        QCOMPARE(w->emptyHint()->label()->text(), QStringLiteral("Görüntülenecek kayıt bulunamadı."));

        QStringList menu;
        for (QAction *a : w->contextMenu()->actions())
            menu << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(menu, QStringList({"Kayıt Göster", "Belgeleri Kaydet", "Aranabilir PDF olarak kaydet",
                                    "İlişkili Dosyalar", "-", "Kayıt Sil"}));
        // The show action must be the menu's default and must be drawn in a bold font.
        QCOMPARE(w->contextMenu()->defaultAction(), w->showAction());
        QVERIFY(w->showAction()->font().bold());
    }

    void eachCommandOpensItsOwnWindow()
    {
        addDocument(QStringLiteral("Kira sözleşmesi"));
        // F6 and the command each open a new browser instead of raising the first one, so two
        // browsers exist.
        QVERIFY(m_govde->action(Command::EvrakArsivi)->isEnabled());
        QTest::keyClick(m_govde.get(), Qt::Key_F6);
        m_govde->trigger(Command::EvrakArsivi);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("EvrakYonetim")).size(), 2);
        auto *first =
            qobject_cast<TfEvrakYonetim *>(m_govde->windowsNamed(QStringLiteral("EvrakYonetim")).first());
        QCOMPARE(titles(first), QStringList{QStringLiteral("Kira sözleşmesi")});

        // Without the right to view, neither the key nor the command opens one.
        CurrentUser.hak_evrak_goruntule = false;
        // applyRights makes the main window reread the changed flag. init restores the flags but
        // does not call applyRights, so the right is given back and applied here.
        m_govde->applyRights();
        m_govde->trigger(Command::EvrakArsivi);
        QTest::keyClick(m_govde.get(), Qt::Key_F6);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("EvrakYonetim")).size(), 2);
        CurrentUser.hak_evrak_goruntule = true;
        m_govde->applyRights();
    }

    void firstPageBannerAndStates()
    {
        // arg pads to two digits, so the titles run from "Evrak 01" to "Evrak 35". The deleted
        // document must never appear.
        for (int i = 1; i <= 35; ++i)
            addDocument(QStringLiteral("Evrak %1").arg(i, 2, 10, QLatin1Char('0')));
        addDocument(QStringLiteral("Silinmiş"), {{QStringLiteral("sil"), 1}});
        TfEvrakYonetim *w = openBrowser();
        QStringList newest;
        // The first page holds the 30 newest documents, from Evrak 35 down to Evrak 06. While the
        // banner shows, the count label reads 30, not 35.
        for (int i = 35; i >= 6; --i)
            newest << QStringLiteral("Evrak %1").arg(i, 2, 10, QLatin1Char('0'));
        QCOMPARE(titles(w), newest);
        QVERIFY(w->banner()->isVisibleTo(w));
        QCOMPARE(w->countLabel()->text(), QStringLiteral("30"));

        // Following the banner's link reads every live document: 35 rows, none of them deleted,
        // and the banner disappears.
        emit w->showAllLink()->linkActivated(QStringLiteral("#"));
        QCOMPARE(titles(w).size(), 35);
        QVERIFY(!w->banner()->isVisibleTo(w));
        QCOMPARE(w->countLabel()->text(), QStringLiteral("35"));

        // A search leaves the banner off. "Evrak 1" matches Evrak 10 through Evrak 19, ten rows,
        // but not "Evrak 01".
        searchFor(w, 0, QStringLiteral("Evrak 1"));
        QVERIFY(!w->banner()->isVisibleTo(w));
        QCOMPARE(titles(w).size(), 10);

        // Emptying the text brings the first page and its banner back.
        w->searchBox()->setText(QString());
        QVERIFY(w->banner()->isVisibleTo(w));
        QCOMPARE(titles(w), newest);

        // The clear button empties the text and selects the first mode again.
        searchFor(w, 1, QStringLiteral("yok"));
        QVERIFY(!w->banner()->isVisibleTo(w));
        w->clearButton()->click();
        QCOMPARE(w->searchBox()->text(), QString());
        QCOMPARE(w->searchModeBox()->currentIndex(), 0);
        QVERIFY(w->banner()->isVisibleTo(w));
        QCOMPARE(titles(w), newest);
    }

    void searchModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Mode 0 looks at the title, the document number and the sender firm's name. Mode 1 looks
        // at the notes, and mode 2 at the recognised text of the pages.
        QTest::newRow("title") << 0 << "fatura" << QStringList{"Elektrik faturası"};
        QTest::newRow("number") << 0 << "2024/17" << QStringList{"Banka dekontu"};
        QTest::newRow("sender") << 0 << "Güney" << QStringList{"Sipariş"};
        QTest::newRow("turkish case") << 0 << "ELEKTRİK" << QStringList{"Elektrik faturası"};
        QTest::newRow("notes") << 1 << "acil" << QStringList{"Sipariş"};
        QTest::newRow("recognised text") << 2 << "tahsilat" << QStringList{"Banka dekontu"};
        // % and _ act as wildcards: "Elek%faturası" spans "trik ", and "2024_17" matches the slash
        // in "2024/17". A quote and a backslash match only themselves, so "C:\arsiv" finds the
        // notes "C:\arsiv\2024".
        QTest::newRow("percent is a wildcard") << 0 << "Elek%faturası" << QStringList{"Elektrik faturası"};
        QTest::newRow("underscore is a wildcard") << 0 << "2024_17" << QStringList{"Banka dekontu"};
        QTest::newRow("quote matches itself") << 0 << "O'Neil" << QStringList{"O'Neil mektubu"};
        QTest::newRow("backslash matches itself") << 1 << "C:\\arsiv" << QStringList{"Elektrik faturası"};
        // An empty pattern in notes or text mode matches every document that has notes, or a page
        // with text. Banka dekontu and O'Neil mektubu have no notes, and Elektrik faturası and
        // O'Neil mektubu have no pages.
        QTest::newRow("empty notes pattern") << 1 << "" << QStringList{"Elektrik faturası", "Sipariş"};
        QTest::newRow("every page with text") << 2 << "" << QStringList{"Banka dekontu", "Sipariş"};
        // Characters found in no stored text return nothing and must log no error. A typographic
        // apostrophe matches a plain one in title mode but not in text mode.
        QTest::newRow("euro sign") << 0 << "€" << QStringList{};
        QTest::newRow("typographic apostrophe in text mode") << 2 << "O’Neil" << QStringList{};
        QTest::newRow("typographic apostrophe is plain") << 0 << "O’Neil" << QStringList{"O'Neil mektubu"};
        QTest::newRow("greek") << 1 << "αβγ" << QStringList{};
    }

    void searchModes()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Each row runs against the same data: four live documents, two of them with pages, and a
        // deleted document that matches every mode on some term. Every row thus also checks that
        // deleted documents stay out.
        const int firma =
            insert(QStringLiteral("t_firma"), {{QStringLiteral("firma"), QStringLiteral("Güney A.Ş.")}});
        addDocument(QStringLiteral("Elektrik faturası"),
                    {{QStringLiteral("notlar"), QStringLiteral("C:\\arsiv\\2024")}});
        const int dekont = addDocument(QStringLiteral("Banka dekontu"),
                                       {{QStringLiteral("evrakno"), QStringLiteral("2024/17")}});
        addPage(dekont, QStringLiteral("Hesabınıza tahsilat yapılmıştır"));
        const int siparis =
            addDocument(QStringLiteral("Sipariş"), {{QStringLiteral("kimden"), firma},
                                                    {QStringLiteral("notlar"), QStringLiteral("acil")}});
        addPage(siparis, QStringLiteral("sipariş formu"));
        addDocument(QStringLiteral("O'Neil mektubu"));
        // Deleted documents that match every mode on some term.
        const int gone = addDocument(QStringLiteral("Eski"),
                                     {{QStringLiteral("sil"), 1},
                                      {QStringLiteral("evrakno"), QStringLiteral("fatura 2024/17 O'Neil")},
                                      {QStringLiteral("kimden"), firma},
                                      {QStringLiteral("notlar"), QStringLiteral("acil C:\\arsiv")}});
        addPage(gone, QStringLiteral("tahsilat"));
        // t_hata is counted before and after, so a search that fails on the server and logs there
        // is caught even when the shown rows look right.
        const int errorsBefore = sqlCount(QStringLiteral("t_hata"));

        TfEvrakYonetim *w = openBrowser();
        searchFor(w, mode, text);
        QCOMPARE(sorted(titles(w)), sorted(expected));
        // The server itself returns no deleted document.
        QVERIFY(!fetchedTitles(w).contains(QStringLiteral("Eski")));
        QVERIFY(!w->banner()->isVisibleTo(w));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), errorsBefore);
        // A refresh runs the same search again, with no error either.
        w->reload();
        QCOMPARE(sorted(titles(w)), sorted(expected));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), errorsBefore);
    }

    void modeChangeRunsTheSearchAgain()
    {
        // Both documents have "metni" only in their page text. The title mode finds nothing, text
        // mode finds both, and notes mode, whose "tapu notu" lacks the word, finds nothing; each
        // mode change reruns the search without Enter.
        const int a =
            addDocument(QStringLiteral("Tapu"), {{QStringLiteral("notlar"), QStringLiteral("tapu notu")}});
        addPage(a, QStringLiteral("tapu senedi metni"));
        const int b = addDocument(QStringLiteral("Senet"));
        addPage(b, QStringLiteral("senet metni"));
        TfEvrakYonetim *w = openBrowser();
        searchFor(w, 0, QStringLiteral("metni"));
        QCOMPARE(titles(w), QStringList{});
        w->searchModeBox()->setCurrentIndex(2);
        QCOMPARE(titles(w), QStringList({"Senet", "Tapu"}));
        w->searchModeBox()->setCurrentIndex(1);
        QCOMPARE(titles(w), QStringList{});

        // Blanks only: a mode change runs nothing; Enter then searches for the blanks.
        w->searchBox()->setText(QStringLiteral("  "));
        w->searchModeBox()->setCurrentIndex(2);
        QCOMPARE(titles(w), QStringList{});
        // No page text holds two blanks in a row, so Enter finds nothing. A single blank occurs in
        // both "senet metni" and "tapu senedi metni", so both documents come back.
        QTest::keyClick(w->searchBox(), Qt::Key_Return);
        QCOMPARE(titles(w), QStringList{});
        w->searchBox()->setText(QStringLiteral(" "));
        QTest::keyClick(w->searchBox(), Qt::Key_Return);
        QCOMPARE(titles(w), QStringList({"Senet", "Tapu"}));
    }

    void relatedPersonsFollowTheCurrentDocument()
    {
        // Ali is linked to Kira with the note "kiracı", and Ece to Tapu without a note.
        const int kira = addDocument(QStringLiteral("Kira"));
        const int tapu = addDocument(QStringLiteral("Tapu"));
        const int ali =
            insert(QStringLiteral("t_kisi"), {{QStringLiteral("adsoyad"), QStringLiteral("Ali Veli")}});
        const int ece =
            insert(QStringLiteral("t_kisi"), {{QStringLiteral("adsoyad"), QStringLiteral("Ece Şahin")}});
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), kira},
                                            {QStringLiteral("kid"), ali},
                                            {QStringLiteral("inot"), QStringLiteral("kiracı")}});
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), tapu}, {QStringLiteral("kid"), ece}});
        TfEvrakYonetim *w = openBrowser();
        selectRow(w, QStringLiteral("Kira"));
        // The detail grid lists only the current document's persons: Kira has a single row, Ali
        // Veli, with the note in column 11.
        QCOMPARE(w->detailModel()->rowCount(), 1);
        QCOMPARE(w->detailModel()->index(0, 0).data().toString(), QStringLiteral("Ali Veli"));
        QCOMPARE(w->detailModel()->index(0, 11).data().toString(), QStringLiteral("kiracı"));
        // A link added meanwhile shows at the next selection.
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), tapu}, {QStringLiteral("kid"), ali}});
        // Tapu's two persons come back in no fixed order, so they are compared sorted.
        selectRow(w, QStringLiteral("Tapu"));
        QCOMPARE(sorted({w->detailModel()->index(0, 0).data().toString(),
                         w->detailModel()->index(1, 0).data().toString()}),
                 QStringList({"Ali Veli", "Ece Şahin"}));

        // Double-click on a person opens the card.
        emit w->detailView()->doubleClicked(w->detailModel()->index(0, 0));
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("KisiEkle")).size(), 1);
    }

    void enterAndDoubleClickOpenTheDocument()
    {
        addDocument(QStringLiteral("Birinci"));
        const int second = addDocument(QStringLiteral("İkinci"));
        TfEvrakYonetim *w = openBrowser();
        selectRow(w, QStringLiteral("İkinci"));
        // Enter on the grid opens the current document. The new window holds its key, and the
        // global EditDocumentId stays at zero.
        QTest::keyClick(w->view(), Qt::Key_Return);
        const QList<QWidget *> docs = m_govde->windowsNamed(QStringLiteral("EvrakEkle"));
        QCOMPARE(docs.size(), 1);
        QCOMPARE(qobject_cast<TfEvrakEkle *>(docs.first())->documentKey(), second);
        QCOMPARE(EditDocumentId, 0);

        // Enter on an empty list opens nothing.
        searchFor(w, 0, QStringLiteral("bulunmaz"));
        QTest::keyClick(w->view(), Qt::Key_Return);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("EvrakEkle")).size(), 1);
    }

    void attachmentsMenu()
    {
        // Ekli gets four attachments and Eksiz none.
        const int eid = addDocument(QStringLiteral("Ekli"));
        addDocument(QStringLiteral("Eksiz"));
        QTemporaryDir outside;
        QFile secret(outside.filePath(QStringLiteral("gizli.txt")));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.close();
        QFile inside(m_storage.filePath(QStringLiteral("Fiyat & Teklif.pdf")));
        QVERIFY(inside.open(QIODevice::WriteOnly));
        inside.close();
        // A relative name that climbs out of the storage folder into the other temporary directory
        // and reaches an existing file.
        const QString climbing =
            QStringLiteral("../") + QDir(outside.path()).dirName() + QStringLiteral("/gizli.txt");
        for (const QString &name :
             {QStringLiteral("Fiyat & Teklif.pdf"), climbing, outside.filePath(QStringLiteral("gizli.txt")),
              QStringLiteral("kayıp.doc")})
            insert(QStringLiteral("t_dokuman"),
                   {{QStringLiteral("evrak_id"), eid}, {QStringLiteral("dokuman"), name}});
        // The climbing path really leads to an existing file, so a refusal below comes from the
        // browser, not from a missing file.
        QVERIFY(QFile::exists(m_storage.path() + QLatin1Char('/') + climbing));

        TfEvrakYonetim *w = openBrowser();
        selectRow(w, QStringLiteral("Eksiz"));
        // The files submenu is filled when the context menu is prepared, so the menu is opened for
        // each selected row before the submenu is read.
        openContextMenu(w);
        QVERIFY(!w->filesMenu()->menuAction()->isEnabled());

        selectRow(w, QStringLiteral("Ekli"));
        openContextMenu(w);
        QVERIFY(w->filesMenu()->menuAction()->isEnabled());
        const QList<QAction *> items = w->filesMenu()->actions();
        // There is one entry per t_dokuman row, in insertion order, including the entries that
        // will be refused.
        QCOMPARE(items.size(), 4);
        // "&" shows as itself (doubled so it marks no shortcut).
        QCOMPARE(items[0]->text(), QStringLiteral("Fiyat && Teklif.pdf"));
        // The climbing name, the absolute outside path and the missing file each open nothing.
        // Only the file inside storage opens, with its absolute path.
        items[1]->trigger();
        QCOMPARE(m_opened, QString());
        items[2]->trigger();
        QCOMPARE(m_opened, QString());
        items[3]->trigger(); // missing file: nothing, no message
        QCOMPARE(m_opened, QString());
        items[0]->trigger();
        QCOMPARE(m_opened, QFileInfo(inside).absoluteFilePath());
    }

    void deleteIsAllOrNothingAndNeedsTheRight()
    {
        const int keep = addDocument(QStringLiteral("Kalacak"));
        const int eid = addDocument(QStringLiteral("Silinecek"));
        addPage(eid, QStringLiteral("sayfa bir"));
        addPage(eid, QStringLiteral("sayfa iki"));
        addPage(keep, QStringLiteral("sayfa"));
        TfEvrakYonetim *w = openBrowser();
        // "k" occurs in both "Kalacak" and "Silinecek", so the count reads 2 before the delete.
        searchFor(w, 0, QStringLiteral("k"));
        QCOMPARE(w->countLabel()->text(), QStringLiteral("2"));
        selectRow(w, QStringLiteral("Silinecek"));

        // Without the right the command is off and the action does nothing.
        CurrentUser.hak_evrak_sil = false;
        // w was opened while the right was on, so its refusal must come from a check at call time.
        // The second browser, opened with the right off, shows the action disabled.
        auto *other = openBrowser();
        QVERIFY(!other->deleteAction()->isEnabled());
        {
            PromptRecorder prompts(true);
            w->deleteCurrent();
            QCOMPARE(prompts.prompts.size(), 0);
        }
        QCOMPARE(sqlValue(QStringLiteral("select sil from t_evrak where eid=%1").arg(eid)).toInt(), 0);
        CurrentUser.hak_evrak_sil = true;

        // No: nothing changes.
        {
            // The recorder made with false is the No case: the question's text and icon are
            // checked, and both pages remain.
            PromptRecorder prompts(false);
            w->deleteCurrent();
            QCOMPARE(prompts.lastText(), QStringLiteral("Bu kaydı silmek istiyor musunuz?"));
            QCOMPARE(prompts.prompts.last().icon, Prompts::Icon::Information);
        }
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=%1").arg(eid)), 2);

        // The soft delete fails: the pages and the activity record stay as they were.
        failOnDbError([] {
            // A trigger that signals an error on any update of t_evrak makes the soft delete fail,
            // and the DbError must reach the caller.
            Db::exec(QStringLiteral("create trigger evrak_bozuk before update on t_evrak for each row "
                                    "signal sqlstate '45000' set message_text='bozuk'"));
        });
        {
            PromptRecorder prompts(true);
            QVERIFY_EXCEPTION_THROWN(w->deleteCurrent(), DbError);
        }
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=%1").arg(eid)), 2);
        QCOMPARE(sqlValue(QStringLiteral("select sil from t_evrak where eid=%1").arg(eid)).toInt(), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), 0);
        failOnDbError([] { Db::exec(QStringLiteral("drop trigger evrak_bozuk")); });

        // Yes: one step for all three; the search stays, the row leaves, the count follows.
        {
            PromptRecorder prompts(true);
            w->deleteCurrent();
        }
        // After Yes, the document is marked deleted and its pages are removed while Kalacak's page
        // stays. One t_kayit row with islemid 1 records the deletion of this document.
        QCOMPARE(sqlValue(QStringLiteral("select sil from t_evrak where eid=%1").arg(eid)).toInt(), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=%1").arg(eid)), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=%1").arg(keep)), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit"), QStringLiteral("evrakid=%1 and islemid=1").arg(eid)), 1);
        QCOMPARE(titles(w), QStringList{QStringLiteral("Kalacak")});
        QCOMPARE(w->searchBox()->text(), QStringLiteral("k"));
        QVERIFY(!w->banner()->isVisibleTo(w));
        QCOMPARE(w->countLabel()->text(), QStringLiteral("1"));
        // The other open browser followed.
        QCOMPARE(titles(other), QStringList{QStringLiteral("Kalacak")});
    }

    void newDocumentNeedsTheRight()
    {
        CurrentUser.hak_evrak_ekle = false;
        TfEvrakYonetim *w = openBrowser();
        // The new-document button follows the right as it stood when the browser opened.
        QVERIFY(!w->newButton()->isEnabled());
        CurrentUser.hak_evrak_ekle = true;
        TfEvrakYonetim *v = openBrowser();
        QVERIFY(v->newButton()->isEnabled());
        v->newButton()->click();
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("EvrakEkle")).size(), 1);
    }

    void savedDocumentsShowInOpenBrowsers()
    {
        TfEvrakYonetim *w = openBrowser();
        QCOMPARE(titles(w), QStringList{});
        addDocument(QStringLiteral("Yeni gelen"));
        // Each open browser reloads on the notifier's documentsChanged signal. Here the signal is
        // emitted directly after the row is inserted.
        emit ChangeNotifier::instance().documentsChanged();
        QCOMPARE(titles(w), QStringList{QStringLiteral("Yeni gelen")});
        QCOMPARE(w->countLabel()->text(), QStringLiteral("1"));
    }

    void exportWritesRelatedPersonsUnderTheirDocuments()
    {
        const int a = addDocument(QStringLiteral("Belge A"));
        const int b = addDocument(QStringLiteral("Belge B"));
        const int ali =
            insert(QStringLiteral("t_kisi"), {{QStringLiteral("adsoyad"), QStringLiteral("Ali Veli")}});
        const int ece =
            insert(QStringLiteral("t_kisi"), {{QStringLiteral("adsoyad"), QStringLiteral("Ece Şahin")}});
        // Belge A has Ali, and Belge B has both Ali and Ece, so the text written under A must not
        // contain Ece.
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), a}, {QStringLiteral("kid"), ali}});
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), b}, {QStringLiteral("kid"), ece}});
        insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), b}, {QStringLiteral("kid"), ali}});
        TfEvrakYonetim *w = openBrowser();
        QTemporaryDir out;
        // The recorder's path answers the save prompt, and the written file is read back as
        // liste.txt.
        PromptRecorder prompts(true, out.filePath(QStringLiteral("liste")));
        QVERIFY(w->exportList(ExportFormat::Text));
        QCOMPARE(prompts.prompts.last().caption, QStringLiteral("Dosyaya Kaydet"));
        QFile f(out.filePath(QStringLiteral("liste.txt")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        // The text between the two titles belongs to B, and everything after A's title belongs to
        // A.
        const qsizetype posB = text.indexOf(QStringLiteral("Belge B"));
        const qsizetype posA = text.indexOf(QStringLiteral("Belge A"));
        QVERIFY(posB >= 0 && posA > posB); // newest first
        const QString underB = text.mid(posB, posA - posB);
        const QString underA = text.mid(posA);
        QVERIFY(underB.contains(QStringLiteral("Ece Şahin")) && underB.contains(QStringLiteral("Ali Veli")));
        QVERIFY(underA.contains(QStringLiteral("Ali Veli")) && !underA.contains(QStringLiteral("Ece Şahin")));
    }

    void menuKeyOpensTheRowMenu()
    {
        addDocument(QStringLiteral("Kira"));
        addDocument(QStringLiteral("Fatura"));
        TfEvrakYonetim *w = openBrowser();
        // As Qt sends the menu key and Shift+F10: to the grid that has the focus.
        auto menuKey = [w] {
            // Counts aboutToShow while a queued zero-timer close ends the menu. The connection is
            // removed afterwards, so each call adds exactly one closer.
            QSignalSpy shown(w->contextMenu(), &QMenu::aboutToShow);
            const QMetaObject::Connection close = QObject::connect(
                w->contextMenu(), &QMenu::aboutToShow, w->contextMenu(),
                [w] { QTimer::singleShot(0, w->contextMenu(), &QMenu::close); });
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            QApplication::sendEvent(w->view(), &event);
            QObject::disconnect(close);
            return shown.count();
        };
        // With no current row the grid shows no menu. After a row is selected the menu shows once,
        // and the current record is that row.
        QCOMPARE(menuKey(), 0); // no current row: nothing to act on
        selectRow(w, QStringLiteral("Kira"));
        QCOMPARE(menuKey(), 1);
        QCOMPARE(w->currentRecord().value(QStringLiteral("baslik")).toString(), QStringLiteral("Kira"));
    }

    void headerMenuHidesColumnsAndGroups()
    {
        const int kat =
            insert(QStringLiteral("t_kategori"), {{QStringLiteral("kategori"), QStringLiteral("Fatura")}});
        addDocument(QStringLiteral("Su"), {{QStringLiteral("katid"), kat}});
        addDocument(QStringLiteral("Gaz"), {{QStringLiteral("katid"), kat}});
        addDocument(QStringLiteral("Dilekçe"));
        TfEvrakYonetim *w = openBrowser();

        // A column's header menu holds a "mnuSutunlar" submenu with one action per column, indexed
        // like the columns.
        QMenu *menu = w->headerMenu(TfEvrakYonetim::Notlar);
        QMenu *columns = menu->findChild<QMenu *>(QStringLiteral("mnuSutunlar"));
        QVERIFY(columns);
        QAction *notes = columns->actions().at(TfEvrakYonetim::Notlar);
        QCOMPARE(notes->text(), QStringLiteral("Notlar"));
        // Triggering the Notlar action hides the column and removes it from the export. Triggering
        // the same action from another column's header menu shows it again.
        notes->trigger();
        QVERIFY(w->view()->horizontalHeader()->isSectionHidden(TfEvrakYonetim::Notlar));
        // A hidden column is not exported.
        QVERIFY(
            !ListExporter::visibleColumns(w->view()->horizontalHeader()).contains(TfEvrakYonetim::Notlar));
        w->headerMenu(TfEvrakYonetim::Baslik)
            ->findChild<QMenu *>(QStringLiteral("mnuSutunlar"))
            ->actions()
            .at(TfEvrakYonetim::Notlar)
            ->trigger();
        QVERIFY(!w->view()->horizontalHeader()->isSectionHidden(TfEvrakYonetim::Notlar));

        // Grouping by Kategori replaces the flat grid with a tree. Each group reads "Kategori:
        // value (count)", with "(Boş)" for documents without a category.
        w->groupBy(TfEvrakYonetim::Kategori);
        QVERIFY(w->groupView()->isVisibleTo(w));
        QVERIFY(!w->view()->isVisibleTo(w));
        QStringList groups;
        for (int r = 0; r < w->groupModel()->rowCount(); ++r)
            groups << w->groupModel()->item(r)->text();
        QCOMPARE(sorted(groups), QStringList({"Kategori: (Boş) (1)", "Kategori: Fatura (2)"}));
        // Opening a row from a group opens that document.
        const QModelIndex faturaGroup =
            w->groupModel()->index(groups.indexOf(QStringLiteral("Kategori: Fatura (2)")), 0);
        const QModelIndex child = w->groupModel()->index(0, 0, faturaGroup);
        emit w->groupView()->doubleClicked(child);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("EvrakEkle")).size(), 1);
        // -1 ends grouping and brings back the flat grid.
        w->groupBy(-1);
        QVERIFY(w->view()->isVisibleTo(w));
        QVERIFY(!w->groupView()->isVisibleTo(w));
    }

    // Groups stand in the order of their values, the Turkish way, the empty one first; not in
    // the order their newest document happens to appear.
    void groupsInTheOrderOfTheirValues()
    {
        int ayna = 0;
        for (const QString &name : {QStringLiteral("Ayna"), QStringLiteral("Çek"), QStringLiteral("Zarf")}) {
            const int kat = insert(QStringLiteral("t_kategori"), {{QStringLiteral("kategori"), name}});
            // Keeps the id of the first category, Ayna, for the extra document added after the
            // loop.
            ayna = ayna ? ayna : kat;
            addDocument(name + QStringLiteral(" evrakı"), {{QStringLiteral("katid"), kat}});
        }
        addDocument(QStringLiteral("Kategorisiz"));
        // The newest document is in Ayna, yet the groups must still come out empty first, then
        // Ayna, Çek and Zarf. Under Turkish collation, Çek sorts after Ayna and before Zarf.
        addDocument(QStringLiteral("Yine ayna"), {{QStringLiteral("katid"), ayna}});
        TfEvrakYonetim *w = openBrowser();
        w->groupBy(TfEvrakYonetim::Kategori);
        QStringList groups;
        for (int r = 0; r < w->groupModel()->rowCount(); ++r)
            groups << w->groupModel()->item(r)->text();
        QCOMPARE(groups, QStringList({"Kategori: (Boş) (1)", "Kategori: Ayna (2)", "Kategori: Çek (1)",
                                      "Kategori: Zarf (1)"}));
    }

    // "Türkçe harf duyarsız": off at start; on, every mode folds the Turkish letters on both
    // sides; toggling it with a text re-runs the search.
    void foldedSearchInEveryMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("exact");
        QTest::addColumn<QStringList>("folded");
        // Without folding, "sahin" finds neither Şahin title; with folding, it finds both. "cagri"
        // finds the sender firm Çağrı Ltd., and "ISTANBUL" finds the notes "İstanbul şubesi".
        QTest::newRow("title") << 0 << "sahin" << QStringList{} << QStringList{"Şahin dilekçesi", "ŞAHİN TAPU"};
        QTest::newRow("sender") << 0 << "cagri" << QStringList{} << QStringList{"Sipariş"};
        QTest::newRow("notes") << 1 << "ISTANBUL" << QStringList{} << QStringList{"Şahin dilekçesi"};
        // In text mode, "ogrenci" finds "ogrenci yurdu" without folding, and with folding also
        // "ÖĞRENCİ belgesi". The _ wildcard gives the same results.
        QTest::newRow("text") << 2 << "ogrenci" << QStringList{"ŞAHİN TAPU"} << QStringList{"ŞAHİN TAPU", "Sipariş"};
        QTest::newRow("text with a wildcard") << 2 << "ogr_nci" << QStringList{"ŞAHİN TAPU"}
                                              << QStringList{"ŞAHİN TAPU", "Sipariş"};
    }

    void foldedSearchInEveryMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        QFETCH(QStringList, exact);
        QFETCH(QStringList, folded);
        const int firma = insert(QStringLiteral("t_firma"), {{QStringLiteral("firma"), QStringLiteral("Çağrı Ltd.")}});
        addDocument(QStringLiteral("Şahin dilekçesi"), {{QStringLiteral("notlar"), QStringLiteral("İstanbul şubesi")}});
        const int tapu = addDocument(QStringLiteral("ŞAHİN TAPU"));
        addPage(tapu, QStringLiteral("ogrenci yurdu"));
        const int siparis = addDocument(QStringLiteral("Sipariş"), {{QStringLiteral("kimden"), firma}});
        addPage(siparis, QStringLiteral("ÖĞRENCİ belgesi"));
        // Called after the pages are inserted and before the browser opens, so the folded text
        // search covers these pages.
        failOnDbError([] { TextIndex::foldPending(); });
        TfEvrakYonetim *w = openBrowser();
        QCheckBox *box = w->foldedSearchBox();
        QVERIFY(box && box->isVisibleTo(w));
        QCOMPARE(box->text(), QStringLiteral("Türkçe harf duyarsız"));
        QVERIFY(!box->isChecked());
        searchFor(w, mode, text);
        QCOMPARE(sorted(titles(w)), sorted(exact));
        box->setChecked(true);
        QCOMPARE(sorted(titles(w)), sorted(folded));
        box->setChecked(false);
        QCOMPARE(sorted(titles(w)), sorted(exact));
    }

    // After a search of the recognised text a row's hint names the first matching page (its
    // place among the document's pages) and the text around the first match.
    void textSearchShowsWhyADocumentMatched()
    {
        const int eid = addDocument(QStringLiteral("Dekont"));
        // Pages of mixed formats: the page order is the pages' ids, as the document window shows
        // them, whatever their format codes (a JPEG page has none).
        insert(QStringLiteral("t_belge"), {{QStringLiteral("eid"), eid}, {QStringLiteral("ocr"), QStringLiteral("Kapak sayfası")}});
        insert(QStringLiteral("t_belge"),
               {{QStringLiteral("eid"), eid}, {QStringLiteral("sira"), 2},
                {QStringLiteral("ocr"), QStringLiteral("Sayın müşterimiz,\nhesabınıza 1.250 TL TAHSİLAT "
                                                       "yapılmıştır. <bilgi> için teşekkür ederiz ve bu metin "
                                                       "uzundur.")}});
        insert(QStringLiteral("t_belge"), {{QStringLiteral("eid"), eid}, {QStringLiteral("sira"), 1},
                                           {QStringLiteral("ocr"), QStringLiteral("tahsilat ikinci kez")}});
        TfEvrakYonetim *w = openBrowser();
        // The term mixes cases. Page 2's TAHSİLAT is the first match, although page 3 also
        // contains "tahsilat".
        searchFor(w, 2, QStringLiteral("tahsİlat"));
        QCOMPARE(titles(w), QStringList{"Dekont"});
        const QString hint = w->matchHint(eid);
        // The hint starts with the page number in bold, underlines the match as written on the
        // page and escapes the angle brackets of "<bilgi>".
        QVERIFY2(hint.startsWith(QStringLiteral("<b>Sayfa 2:</b> ")), qPrintable(hint));
        QVERIFY2(hint.contains(QStringLiteral("1.250 TL <u>TAHSİLAT</u> yapılmıştır. &lt;bilgi&gt;")), qPrintable(hint));
        // The text around the match is cut, and a line break shows as a blank.
        QVERIFY2(hint.contains(QStringLiteral("…")), qPrintable(hint));
        QVERIFY2(hint.contains(QStringLiteral("müşterimiz, hesabınıza")), qPrintable(hint));
        QVERIFY2(!hint.contains(QStringLiteral("uzundur")), qPrintable(hint));
        // A wildcard match shows what it matched; the folded mode finds it without Turkish letters.
        w->foldedSearchBox()->setChecked(true);
        // In folded mode "ikinci%kez" spans the blank, so the hint underlines "ikinci kez".
        // "yapilmis" then finds "yapılmış", and the hint keeps the page's own letters.
        searchFor(w, 2, QStringLiteral("ikinci%kez"));
        QCOMPARE(w->matchHint(eid), QStringLiteral("<b>Sayfa 3:</b> tahsilat <u>ikinci kez</u>"));
        searchFor(w, 2, QStringLiteral("yapilmis"));
        QVERIFY(w->matchHint(eid).contains(QStringLiteral("<u>yapılmış</u>")));
        // Other modes explain nothing.
        searchFor(w, 0, QStringLiteral("Dekont"));
        QCOMPARE(w->matchHint(eid), QString());
    }

    void longListsReadInPagesAndSortOnClient()
    {
        // Inserts 3000 documents from the sequence table and deletes every hundredth one: 100, 200
        // and so on up to 3000, 30 in all, which leaves 2970 live rows.
        failOnDbError([] {
            Db::exec(QStringLiteral(
                         "insert into t_evrak (baslik, kid, sil) select concat('Evrak ', lpad(seq, 5, '0')), "
                         ":kid, if(seq % 100 = 0, 1, 0) from seq_1_to_3000"),
                     {{QStringLiteral(":kid"), CurrentUser.kid}});
        });
        TfEvrakYonetim *w = openBrowser();
        emit w->showAllLink()->linkActivated(QStringLiteral("#"));
        // The count covers the rows not read yet; deleted rows are not counted.
        QTRY_COMPARE(w->countLabel()->text(), QStringLiteral("2970"));
        // The model holds fewer rows than the count, so the list is being read in pages.
        QVERIFY(w->model()->rowCount() < 2970);
        // The top row is Evrak 02999 because Evrak 03000 is deleted.
        QCOMPARE(w->view()->model()->index(0, 0).data().toString(), QStringLiteral("Evrak 02999"));
        // The server restarts under the open list and another statement reconnects: the next
        // page is read on the new connection.
        const int before = w->model()->rowCount();
        QVERIFY(m_server.restart());
        // This statement on the shared connection reconnects after the restart.
        QCOMPARE(sqlValue(QStringLiteral("select 1")).toInt(), 1);
        w->view()->scrollToBottom();
        w->model()->fetchMore();
        // The page comes from a connection of its own: the window goes on meanwhile.
        QTRY_VERIFY(w->model()->rowCount() > before);
        QTRY_VERIFY(!w->model()->isFetching());
        // A refresh keeps the rows read so far and the current row.
        const int read = w->model()->rowCount();
        // A row near the end of what has been read is made current. reload must then read back the
        // same number of rows and keep that row current.
        w->view()->setCurrentIndex(w->view()->model()->index(read - 3, 0));
        const QString current = w->currentRecord().value(QStringLiteral("baslik")).toString();
        w->reload();
        QCOMPARE(w->model()->rowCount(), read);
        QCOMPARE(w->currentRecord().value(QStringLiteral("baslik")).toString(), current);
        // A page still on its way when every row is read at once is dropped: no row comes twice.
        w->model()->fetchMore();
        QVERIFY(w->model()->isFetching());
        w->model()->fetchAll();
        // Waiting for the thread pool and then processing events lets the late page finish and
        // deliver its result. The checks below would see it if it were kept.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(w->view()->model()->rowCount(), 2970);
        QStringList all = titles(w);
        QCOMPARE(all.last(), QStringLiteral("Evrak 00001"));
        QCOMPARE(all.removeDuplicates(), 0);
        QVERIFY(!all.contains(QStringLiteral("Evrak 00100")));
        // Every row is here: sorting by a column needs no statement and keeps the selection.
        selectRow(w, QStringLiteral("Evrak 01234"));
        w->view()->sortByColumn(TfEvrakYonetim::Baslik, Qt::AscendingOrder);
        // Sorting ascending by title puts Evrak 00001 first, the reverse of the newest-first order
        // read from the server.
        QCOMPARE(titles(w).first(), QStringLiteral("Evrak 00001"));
        QCOMPARE(w->currentRecord().value(QStringLiteral("baslik")).toString(),
                 QStringLiteral("Evrak 01234"));
    }
};

KARDELA_TEST_MAIN(TestArchive)
#include "tst_archive.moc"
