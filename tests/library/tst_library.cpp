// The document file library: kinds by extension, folder scans (a 10,000-file tree, edge-case
// folders, cancelling), search, opening, deleting and clearing, against a real database.

#include "Database.h"
#include "ForeignText.h"
#include "Globals.h"
#include "LibraryScanner.h"
#include "LibraryWindows.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmDokuman.h"
#include "frmDokumanTara.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <memory>

namespace
{
// Timeout in milliseconds for QSignalSpy::wait and the QTRY waits on a scan, so 300000 is five
// minutes.
constexpr int kWait = 300000; // generous: a limit for a hung scan, not a speed requirement

// Creates the parent folders first, so nested paths such as "alt/derin/sunum.pptx" can be written,
// and writes one byte so each file is non-empty. A failed QVERIFY2 here records the failure and
// returns from touch only, so the calling test keeps running.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

// One register row as "ad | yol | tip".
QString row(const QString &ad, const QString &yol, const QString &tip)
{
    // Joins the three register columns into one string so whole rows can be compared as set
    // members, e.g. row("a.docx", "/tmp/k/", "Word") gives "a.docx | /tmp/k/ | Word".
    return ad + QStringLiteral(" | ") + yol + QStringLiteral(" | ") + tip;
}

// Reads the ad, yol and tip of every row whose kid matches. A set ignores order but also folds
// identical rows into one, so duplicates are checked separately with count(distinct ...) queries.
QSet<QString> libraryRows(int kid)
{
    QSet<QString> rows;
    QSqlQuery q = Db::exec(QStringLiteral("select ad,yol,tip from t_dokuman where kid=:k"),
                           {{QStringLiteral(":k"), kid}});
    while (q.next())
        rows.insert(row(q.value(0).toString(), q.value(1).toString(), q.value(2).toString()));
    return rows;
}

// fetchAll comes first so rows beyond the model's first fetched batch are counted too. Names are
// sorted by UTF-16 code unit, so ".eski.doc" (0x2E) comes before "Tablo.XLS" (0x54), which comes
// before "a.docx" (0x61).
QStringList shownNames(TfDokuman &w)
{
    w.model()->fetchAll();
    QStringList names;
    for (int r = 0; r < w.view()->model()->rowCount(); ++r)
        names << w.view()->model()->index(r, TfDokuman::Ad).data().toString();
    names.sort();
    return names;
}
} // namespace

// Scan, search, open, delete and clear tests for the document library window, run against one test
// server started once in initTestCase. Each test starts from an empty t_dokuman with the rows of
// m_user shown, and m_other owns rows that must stay hidden and untouched.
class TestLibrary : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    // Created in initTestCase and recreated in offeredByTheRibbon, so that test registers the
    // library windows on a fresh main window.
    std::unique_ptr<TfGovde> m_govde;
    // Built once in initTestCase and only read by the scans, so all scan tests share it.
    QTemporaryDir m_bigTree;
    // Owner of the rows the window lists and of everything a scan registers; it is set as
    // CurrentUser.kid in init.
    int m_user = 0;
    // A second user whose rows act as a control: scans, searches and clearing must leave them
    // alone.
    int m_other = 0;

    // Inserts a library row directly, without a scan, so search, open and delete tests control the
    // exact ad, yol and tip values.
    void addRow(int kid, const QString &ad, const QString &yol, const QString &tip)
    {
        Db::exec(QStringLiteral("insert into t_dokuman(ad,yol,kid,tip) values(:a,:y,:k,:t)"),
                 {{QStringLiteral(":a"), ad},
                  {QStringLiteral(":y"), yol},
                  {QStringLiteral(":k"), kid},
                  {QStringLiteral(":t"), tip}});
    }
    // An attachment row has evrak_id and dokuman but no kid. The tests check that it survives
    // clearing and deleting and never appears in the library grid.
    void addAttachment()
    {
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(-17,'rapor_ek.pdf')"));
    }
    int rowsOf(int kid) { return sqlCount(QStringLiteral("t_dokuman"), QStringLiteral("kid=%1").arg(kid)); }
    // In these tests only addAttachment leaves kid null, so this counts attachments.
    int attachments() { return sqlCount(QStringLiteral("t_dokuman"), QStringLiteral("kid is null")); }

private slots:
    // The big tree is built once here because walking and writing 10,000 files for every test
    // would dominate the run time.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_govde = std::make_unique<TfGovde>();
        QVERIFY(connectTo(m_server));
        m_user = addUser(QStringLiteral("ayse"), QStringLiteral("p1"), {QStringLiteral("yonetici")});
        m_other = addUser(QStringLiteral("mehmet"), QStringLiteral("p2"), {});
        writeConnectionFile(m_server);

        // 10,000 files in 40 folders two levels deep: 2,000 of each library kind (extensions
        // in mixed letter case) and 2,000 that are none, plus a dot-folder that is passed over.
        const QStringList extensions{QStringLiteral("docx"), QStringLiteral("XLS"), QStringLiteral("pptx"),
                                     QStringLiteral("pdf"), QStringLiteral("txt")};
        for (int i = 0; i < 10000; ++i) {
            // i % 8 picks bolum0..7, and i % 5 plus 5 for the second half picks klasör0..9. For
            // example, i=7 gives bolum7/klasör2/dosya7.pptx and i=5003 gives
            // bolum3/klasör8/dosya5003.pptx. Since the folder and the extension both use i % 5,
            // each klasör folder holds one extension only.
            const QString folder = QStringLiteral("bolum%1/klasör%2").arg(i % 8).arg(i % 5 + (i / 5000) * 5);
            touch(m_bigTree.filePath(
                QStringLiteral("%1/dosya%2.%3").arg(folder).arg(i).arg(extensions[i % 5])));
        }
        // These 50 PDFs sit under a dot-folder, so a correct scan yields 8000 rows, not 8050.
        for (int i = 0; i < 50; ++i)
            touch(m_bigTree.filePath(QStringLiteral("bolum0/.git/nesne%1.pdf").arg(i)));
    }

    // Every test starts with an empty register and a fresh CurrentUser.
    void init()
    {
        Db::exec(QStringLiteral("delete from t_dokuman"));
        CurrentUser = TKullanici();
        CurrentUser.kid = m_user;
        // setBatchSize and setFileOpener are static, so values left by an earlier test would carry
        // over. In particular, a file opener captures a list local to the test that installed it,
        // and would outlive that list if it were not reset here.
        TfDokuman::setBatchSize(500);
        TfDokuman::setFileOpener(nullptr);
    }

    // Only the last extension counts and its letter case does not matter. "rapor.doc.txt" and
    // "x.pdf.bak" get no kind, and neither does "kitap.docs", because matching is on the exact
    // extension.
    void kindByExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("doc") << "mektup.doc"
                             << "Word";
        QTest::newRow("docx") << "rapor.docx"
                              << "Word";
        QTest::newRow("capital XLS") << "TABLO.XLS"
                                     << "Excel";
        QTest::newRow("xlsx") << "butce.xlsx"
                              << "Excel";
        QTest::newRow("ppt") << "sunum.ppt"
                             << "PowerPoint";
        QTest::newRow("mixed-case pptx") << "Sunum.PptX"
                                         << "PowerPoint";
        QTest::newRow("pdf") << "fatura.pdf"
                             << "PDF";
        QTest::newRow("text") << "notlar.txt"
                              << "";
        QTest::newRow("office name, text file") << "rapor.doc.txt"
                                                << "";
        QTest::newRow("pdf inside name") << "x.pdf.bak"
                                         << "";
        QTest::newRow("docs is no extension of Word") << "kitap.docs"
                                                      << "";
        QTest::newRow("no extension") << "pdf"
                                      << "";
    }
    void kindByExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        // An empty kind means the file is not a library file and is never registered.
        QCOMPARE(libraryKind(name), kind);
    }

    void scanRegistersLibraryFilesOfAFolder()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // Expected outcome: "arsiv.doc" is a folder, so only the PDF inside it is registered.
        // ".gizli" is a dot-folder, so it is skipped, while ".eski.doc" is a hidden file in a
        // normal folder and is registered. Both .txt files get no kind.
        for (const char *file :
             {"a.docx", "Tablo.XLS", "notlar.txt", "arsiv.doc/belge.pdf", "arsiv.doc/oku.txt",
              ".gizli/gizli.pdf", "alt/derin/sunum.pptx", "alt/.eski.doc"})
            touch(root + QLatin1Char('/') + QLatin1String(file));
        // The other user's row must survive the scan and stay out of the grid, which lists only
        // five names.
        addRow(m_other, QStringLiteral("baska.pdf"), QStringLiteral("/x/"), QStringLiteral("PDF"));
        TfDokuman w;
        w.show();
        w.searchBox()->setText(QStringLiteral("zzz"));
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        // The recorded reply to the folder prompt supplies root, which is the folder scanned.
        PromptRecorder answers(true, root);
        QTest::mouseClick(w.scanButton(), Qt::LeftButton);
        QCOMPARE(answers.prompts.size(), 1);
        QCOMPARE(answers.prompts[0].kind, Prompts::Kind::Folder);
        QCOMPARE(answers.prompts[0].caption, QStringLiteral("Klasörleri Tara"));
        QVERIFY(w.progressWindow());
        QCOMPARE(w.progressWindow()->windowTitle(), QStringLiteral("Dosyalar Dizinleniyor..."));
        QVERIFY(w.searchBox()->text().isEmpty());
        QVERIFY(finished.wait(kWait));
        // The first argument of scanFinished is false here; the cancel tests expect true.
        QCOMPARE(finished.first().first().toBool(), false);

        // libraryFolder ends with a slash, so yol + ad is the full file path.
        const QString top = libraryFolder(root);
        const QSet<QString> expected{
            row(QStringLiteral("a.docx"), top, QStringLiteral("Word")),
            row(QStringLiteral("Tablo.XLS"), top, QStringLiteral("Excel")),
            row(QStringLiteral("belge.pdf"), libraryFolder(root + "/arsiv.doc"), QStringLiteral("PDF")),
            row(QStringLiteral("sunum.pptx"), libraryFolder(root + "/alt/derin"),
                QStringLiteral("PowerPoint")),
            row(QStringLiteral(".eski.doc"), libraryFolder(root + "/alt"), QStringLiteral("Word"))};
        QCOMPARE(libraryRows(m_user), expected);
        QVERIFY(top.endsWith(QLatin1Char('/')));
        QCOMPARE(shownNames(w), (QStringList{".eski.doc", "Tablo.XLS", "a.docx", "belge.pdf", "sunum.pptx"}));
        QCOMPARE(w.countLabel()->text(), QStringLiteral("5"));
        // The progress window goes away after scanFinished is emitted, so the test waits for it
        // instead of checking at once.
        QTRY_VERIFY(!w.progressWindow());
        QVERIFY(w.scanButton()->isEnabled());
        QCOMPARE(rowsOf(m_other), 1);
    }

    // A declined folder prompt starts no scan, opens no progress window and writes no rows.
    void scanWithoutFolderDoesNothing()
    {
        TfDokuman w;
        PromptRecorder answers(false);
        QTest::mouseClick(w.scanButton(), Qt::LeftButton);
        QVERIFY(!w.scanning());
        QVERIFY(!w.progressWindow());
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
    }

    void scanRegistersALargeTree()
    {
        TfDokuman w;
        w.show();
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        QSignalSpy batches(&w, &TfDokuman::batchRegistered);
        w.startScan(m_bigTree.path());
        QVERIFY(finished.wait(kWait));
        QCOMPARE(finished.first().first().toBool(), false);
        // With the batch size of 500 set in init, 8000 rows need 8000 / 500 = 16 batches.
        QVERIFY(batches.size() >= 16); // the grid grew batch by batch

        // For each kind, count(*) equal to count(distinct concat(yol,ad)) shows that no file was
        // registered twice. The .txt files form no group because they are never registered.
        QSqlQuery q =
            Db::exec(QStringLiteral("select tip, count(*), count(distinct concat(yol,ad)) from t_dokuman "
                                    "where kid=:k group by tip order by tip"),
                     {{QStringLiteral(":k"), m_user}});
        QStringList perKind;
        while (q.next())
            perKind << QStringLiteral("%1 %2 %3")
                           .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        QCOMPARE(perKind,
                 (QStringList{"Excel 2000 2000", "PDF 2000 2000", "PowerPoint 2000 2000", "Word 2000 2000"}));
        // 4 kinds × 2000 = 8000; the 2000 text files and the 50 files under .git are left out.
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 8000);
        // Every row leads back to its file.
        QSqlQuery all = Db::exec(QStringLiteral("select yol, ad from t_dokuman"));
        int found = 0;
        while (all.next())
            found += QFileInfo(all.value(0).toString() + all.value(1).toString()).isFile() ? 1 : 0;
        QCOMPARE(found, 8000);
        // The count label may update after scanFinished, hence the retrying compare.
        QTRY_COMPARE(w.countLabel()->text(), QStringLiteral("8000"));
        QCOMPARE(w.registeredInScan(), 8000);
    }

    // With batches of 100, cancelling before the event loop runs keeps 0 rows, and cancelling when
    // the first batch is reported keeps exactly that batch of 100.
    void cancelledScanKeepsWholeBatches_data()
    {
        QTest::addColumn<bool>("afterFirstBatch");
        QTest::addColumn<int>("rows");
        QTest::newRow("before the first batch") << false << 0;
        QTest::newRow("after the first batch") << true << 100;
    }
    void cancelledScanKeepsWholeBatches()
    {
        QFETCH(bool, afterFirstBatch);
        QFETCH(int, rows);
        TfDokuman::setBatchSize(100);
        TfDokuman w;
        w.show();
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        // soFar is the running total, so this clicks cancel only after the first batch. Exactly
        // 100 rows afterwards means the cancel is checked before the next batch is written.
        connect(&w, &TfDokuman::batchRegistered, &w, [&w](int soFar) {
            if (soFar == 100 && w.progressWindow())
                QTest::mouseClick(w.progressWindow()->cancelButton(), Qt::LeftButton);
        });
        w.startScan(m_bigTree.path());
        QVERIFY(w.progressWindow());
        QCOMPARE(w.progressWindow()->cancelButton()->text(), QStringLiteral("Dizinlemeyi İptal Et"));
        // startScan has returned but the event loop has not run yet, so nothing has been
        // registered when this click lands.
        if (!afterFirstBatch)
            QTest::mouseClick(w.progressWindow()->cancelButton(), Qt::LeftButton);
        QVERIFY(finished.wait(kWait));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), rows);
        QCOMPARE(w.registeredInScan(), rows);
        // The distinct count equal to rows shows that the kept batch holds no duplicate paths.
        QCOMPARE(sqlCount(QStringLiteral("(select distinct yol, ad from t_dokuman) as d")), rows);
        QTRY_VERIFY(!w.progressWindow());
        QVERIFY(w.scanButton()->isEnabled());
        QCOMPARE(w.countLabel()->text(), QString::number(rows));
    }

    // Files found before the cancel are not registered: the walk writes nothing.
    void cancelDuringTheWalkLeavesTheRegisterUnchanged()
    {
        TfDokuman::setBatchSize(100);
        addRow(m_user, QStringLiteral("eski.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        TfDokuman w;
        w.show();
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        int found = 0;
        connect(&w, &TfDokuman::filesFound, &w, [&w, &found](int soFar) {
            // found == 0 limits the click to the first filesFound signal. found then keeps the
            // last count, which must be above zero to prove files had been found before the
            // cancel.
            if (found == 0 && w.progressWindow())
                QTest::mouseClick(w.progressWindow()->cancelButton(), Qt::LeftButton);
            found = soFar;
        });
        w.startScan(m_bigTree.path());
        QVERIFY(finished.wait(kWait));
        QVERIFY(found > 0);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(libraryRows(m_user), (QSet<QString>{row(QStringLiteral("eski.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"))}));
        QCOMPARE(w.registeredInScan(), 0);
        QTRY_VERIFY(!w.progressWindow());
        QVERIFY(w.scanButton()->isEnabled());
    }

    // Registration gives the event loop a turn after every batch: a click on the cancel button
    // that arrives through the event loop stops it before the next batch.
    void cancelArrivingThroughTheEventLoopStopsRegistration()
    {
        TfDokuman::setBatchSize(100);
        TfDokuman w;
        w.show();
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        connect(&w, &TfDokuman::batchRegistered, &w, [&w](int soFar) {
            // The queued call runs only when the event loop next turns. The inner lambda checks
            // progressWindow again because the window may already be gone by then. Exactly 100
            // rows afterwards shows the next batch waits for that turn.
            if (soFar == 100 && w.progressWindow())
                QMetaObject::invokeMethod(
                    w.progressWindow()->cancelButton(), [&w] {
                        if (w.progressWindow())
                            QTest::mouseClick(w.progressWindow()->cancelButton(), Qt::LeftButton);
                    },
                    Qt::QueuedConnection);
        });
        w.startScan(m_bigTree.path());
        QVERIFY(finished.wait(kWait));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 100);
        QCOMPARE(w.registeredInScan(), 100);
    }

    void closingTheWindowStopsTheScan()
    {
        TfDokuman::setBatchSize(100);
        auto w = std::make_unique<TfDokuman>();
        QSignalSpy batches(w.get(), &TfDokuman::batchRegistered);
        w->startScan(m_bigTree.path());
        // The QPointer becomes null when the progress window is deleted, which lets the QTRY below
        // wait for it to close.
        QPointer<TfDokumanTara> progress = w->progressWindow();
        QVERIFY(progress);
        QVERIFY(batches.wait(kWait));
        // Several batches may have arrived in that wait on a busy machine: whatever was
        // registered when the window closed stays, nothing after it is written.
        const int registered = w->registeredInScan();
        // Only whole batches are written, so the count is a positive multiple of 100.
        QVERIFY(registered >= 100 && registered % 100 == 0);
        w.reset(); // joins the worker; what it still had on the way is dropped
        QTRY_VERIFY(!progress);
        // Pending queued events are run before counting, so a write arriving late would show up in
        // the count.
        QCoreApplication::processEvents();
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), registered);
        QVERIFY(registered < 10000);
    }

    void searchFindsOwnRows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // Search matches the name, the folder or the kind, ignoring letter case even for Turkish
        // letters. "%" and "_" act as wildcards: "r%r" spans "apo" in "rapor.pdf", and "kira_s"
        // matches the space in "kira sözleşmesi.pdf". Quotes and backslashes match literally, a
        // typed curly apostrophe matches the plain one, and the other user's rows and attachments
        // never appear.
        const QStringList all{"O'Brien teklif.docx", "butce_2024.xlsx", "kira sözleşmesi.pdf", "rapor.pdf",
                              "sunum.pptx"};
        QTest::newRow("name") << "rapor" << QStringList{"rapor.pdf"};
        QTest::newRow("folder") << "Muhasebe" << QStringList{"butce_2024.xlsx"};
        QTest::newRow("kind") << "PowerPoint" << QStringList{"sunum.pptx"};
        QTest::newRow("Turkish letters, other case") << "SÖZLEŞME" << QStringList{"kira sözleşmesi.pdf"};
        QTest::newRow("percent is a wildcard") << "r%r" << QStringList{"rapor.pdf"};
        QTest::newRow("underscore is a wildcard") << "kira_s" << QStringList{"kira sözleşmesi.pdf"};
        QTest::newRow("quote matches itself") << "O'Brien" << QStringList{"O'Brien teklif.docx"};
        QTest::newRow("quote cannot end the text") << "x' or '1'='1" << QStringList{};
        QTest::newRow("backslash matches itself") << "\\arsiv\\" << QStringList{"rapor.pdf"};
        QTest::newRow("other user's match stays hidden") << "baska" << QStringList{};
        QTest::newRow("everything") << "" << all;
        QTest::newRow("euro sign") << "€" << QStringList{};
        QTest::newRow("typed apostrophe") << "O’Brien" << QStringList{"O'Brien teklif.docx"};
    }
    void searchFindsOwnRows()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        addRow(m_user, QStringLiteral("rapor.pdf"), QStringLiteral("C:\\arsiv\\"), QStringLiteral("PDF"));
        addRow(m_user, QStringLiteral("butce_2024.xlsx"), QStringLiteral("/srv/Muhasebe/"),
               QStringLiteral("Excel"));
        addRow(m_user, QStringLiteral("sunum.pptx"), QStringLiteral("/home/ayse/"),
               QStringLiteral("PowerPoint"));
        addRow(m_user, QStringLiteral("kira sözleşmesi.pdf"), QStringLiteral("/home/ayse/"),
               QStringLiteral("PDF"));
        addRow(m_user, QStringLiteral("O'Brien teklif.docx"), QStringLiteral("/home/ayse/"),
               QStringLiteral("Word"));
        addRow(m_other, QStringLiteral("baska rapor.pdf"), QStringLiteral("/home/mehmet/"),
               QStringLiteral("PDF"));
        addAttachment();
        TfDokuman w;
        // Error records counted before the search so the end can check that none were added.
        const int errors = sqlCount(QStringLiteral("t_hata"));
        // Setting other text first makes the next setText a real change even when the test text is
        // empty, because QLineEdit emits textChanged only when the text differs.
        w.searchBox()->setText(QStringLiteral("ilk"));
        w.searchBox()->setText(text); // searches as typed, no Enter needed
        QCOMPARE(shownNames(w), names);
        // Text the columns cannot hold matches nothing and writes no error record.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), errors);
    }

    void searchFindsTheRowId()
    {
        addRow(m_user, QStringLiteral("bir.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        addRow(m_user, QStringLiteral("iki.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        const QString id =
            Db::scalar(QStringLiteral("select dokuman_id from t_dokuman where ad='iki.pdf'")).toString();
        QVERIFY(!id.isEmpty());
        TfDokuman w;
        // The row id is searched as text and matches only its own row.
        w.searchBox()->setText(id);
        QCOMPARE(shownNames(w), QStringList{QStringLiteral("iki.pdf")});
        // An attachment row is never the library's, whatever it matches.
        addAttachment();
        w.searchBox()->setText(
            Db::scalar(QStringLiteral("select max(dokuman_id) from t_dokuman")).toString());
        QCOMPARE(shownNames(w), QStringList{});
    }

    void clearingAsksAndKeepsOthersRows_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("ownLeft");
        QTest::newRow("yes") << true << 0;
        QTest::newRow("no changes nothing") << false << 2;
    }
    // The same question is asked for both answers. "Yes" deletes only the current user's rows,
    // while the other user's row and the attachment stay, and the grid follows the register.
    void clearingAsksAndKeepsOthersRows()
    {
        QFETCH(bool, answer);
        QFETCH(int, ownLeft);
        addRow(m_user, QStringLiteral("a.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        addRow(m_user, QStringLiteral("b.doc"), QStringLiteral("/a/"), QStringLiteral("Word"));
        addRow(m_other, QStringLiteral("c.pdf"), QStringLiteral("/b/"), QStringLiteral("PDF"));
        addAttachment();
        TfDokuman w;
        PromptRecorder answers(answer);
        QTest::mouseClick(w.clearButton(), Qt::LeftButton);
        QCOMPARE(answers.prompts.size(), 1);
        QCOMPARE(answers.prompts[0].kind, Prompts::Kind::Question);
        QCOMPARE(answers.prompts[0].text, QStringLiteral("Bu işlemi yapmak istiyor musunuz?"));
        QCOMPARE(answers.prompts[0].icon, Prompts::Icon::Information);
        QCOMPARE(answers.prompts[0].caption, Program.AppCaption);
        QCOMPARE(rowsOf(m_user), ownLeft);
        QCOMPARE(rowsOf(m_other), 1);
        QCOMPARE(attachments(), 1);
        QCOMPARE(w.view()->model()->rowCount(), ownLeft);
    }

    void openingARow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("file present") << "teklif.docx" << true;
        QTest::newRow("file moved") << "tasindi.pdf" << false;
        // "../teklif.docx" resolves to a file that exists, created at the top of dir, yet it must
        // not open. So the refusal comes from the name leaving the row's folder, not from a
        // missing file.
        QTest::newRow("name climbing out") << "../teklif.docx" << false;
    }
    void openingARow()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("sub/teklif.docx")));
        touch(dir.filePath(QStringLiteral("teklif.docx")));
        const QString folder = libraryFolder(dir.filePath(QStringLiteral("sub")));
        addRow(m_user, name, folder, QStringLiteral("Word"));
        QStringList opened;
        // The opener records paths instead of launching a program; init resets it for the next
        // test.
        TfDokuman::setFileOpener([&opened](const QString &path) { opened << path; });
        TfDokuman w;
        w.show();
        PromptRecorder answers(true);
        const QModelIndex first = w.view()->model()->index(0, TfDokuman::Ad);
        w.view()->setCurrentIndex(first);
        // The signal is emitted directly so the test does not depend on where the row appears on
        // screen.
        emit w.view()->doubleClicked(first);
        if (exists) {
            QCOMPARE(opened, QStringList{folder + name});
            QVERIFY(answers.prompts.isEmpty());
        } else {
            QVERIFY(opened.isEmpty());
            QCOMPARE(answers.prompts.size(), 1);
            QCOMPARE(answers.prompts[0].text, QStringLiteral("Dosya yolu bulunamadı: ") + folder + name);
        }
        QCOMPARE(rowsOf(m_user), 1);
    }

    // A file whose name has curly quotes or dashes is registered under its plain name and
    // opens; one the register cannot hold is named in a message at the end of the scan.
    void foreignFileNames_data() { addForeignTextRows(255, false); }
    // Columns come from addForeignTextRows: typed is the name on disk, stored is the register's
    // name, and message is non-empty when the name cannot be registered.
    void foreignFileNames()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString name = typed + QStringLiteral(" teklif.docx");
        touch(dir.filePath(name));
        // A plain file next to the foreign one must be registered in every case and never named in
        // the warning.
        touch(dir.filePath(QStringLiteral("düz.pdf")));
        TfDokuman w;
        w.show();
        QSignalSpy finished(&w, &TfDokuman::scanFinished);
        PromptRecorder prompts;
        w.startScan(dir.path());
        QVERIFY(finished.wait(kWait));
        QTRY_VERIFY(!w.progressWindow());
        const QString folder = libraryFolder(dir.path());
        QSet<QString> expected{row(QStringLiteral("düz.pdf"), folder, QStringLiteral("PDF"))};
        // An empty message means the foreign name was registered under its stored form.
        if (message.isEmpty())
            expected.insert(row(stored + QStringLiteral(" teklif.docx"), folder, QStringLiteral("Word")));
        QCOMPARE(libraryRows(m_user), expected);
        if (!message.isEmpty()) {
            QCOMPARE(prompts.prompts.size(), 1);
            QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Warning);
            QVERIFY2(prompts.lastText().contains(folder + name), qPrintable(prompts.lastText()));
            QVERIFY(!prompts.lastText().contains(QStringLiteral("düz.pdf")));
            // Nothing was registered under the foreign name, so there is nothing to open.
            return;
        }
        QVERIFY(prompts.prompts.isEmpty());
        QStringList opened;
        TfDokuman::setFileOpener([&opened](const QString &path) { opened << path; });
        w.model()->fetchAll();
        // The row is found by its stored name, but the opener must receive the name on disk
        // (folder + name), so opening maps back to the real file.
        for (int r = 0; r < w.view()->model()->rowCount(); ++r) {
            const QModelIndex cell = w.view()->model()->index(r, TfDokuman::Ad);
            if (cell.data().toString() != stored + QStringLiteral(" teklif.docx"))
                continue;
            w.view()->setCurrentIndex(cell);
            emit w.view()->doubleClicked(cell);
        }
        QCOMPARE(opened, QStringList{folder + name});
        QVERIFY(prompts.prompts.isEmpty());
    }

    void deleteKeyRemovesOnlyTheCurrentRow()
    {
        addRow(m_user, QStringLiteral("a.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        addRow(m_user, QStringLiteral("b.pdf"), QStringLiteral("/a/"), QStringLiteral("PDF"));
        addAttachment();
        TfDokuman w;
        w.show();
        // The recorder would decline any question, so the row being deleted anyway proves that no
        // question was asked.
        PromptRecorder answers(false);
        w.view()->setCurrentIndex(w.view()->model()->index(1, TfDokuman::Ad));
        const QString current = w.view()->currentIndex().data().toString();
        QTest::keyClick(w.view(), Qt::Key_Delete);
        QVERIFY(answers.prompts.isEmpty());
        QCOMPARE(rowsOf(m_user), 1);
        QVERIFY(!shownNames(w).contains(current));
        QCOMPARE(attachments(), 1);
    }

    // The main window is recreated so the library windows are registered on a fresh instance
    // before sign-in.
    void offeredByTheRibbon()
    {
        m_govde.reset();
        m_govde = std::make_unique<TfGovde>();
        registerLibraryWindows(*m_govde);
        auto *giris = new TfGiris(m_govde.get());
        m_govde->show();
        {
            // The answers recorder is scoped to the sign-in, so prompts raised by the command
            // trigger are not answered by it.
            PromptRecorder answers(true);
            QVERIFY(signInAs(*m_govde, *giris, QStringLiteral("ayse"), QStringLiteral("p1")));
        }
        m_govde->trigger(Command::DokumanKutuphanesi);
        // The library window is found by its object name among the main window's children.
        auto *w = m_govde->findChild<TfDokuman *>(QStringLiteral("fDokuman"));
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Dosya Dizinleyici"));
    }
};

KARDELA_TEST_MAIN(TestLibrary)
#include "tst_library.moc"
