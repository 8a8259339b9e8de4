/*
 * Tests TfBelgeKaydet, the window that writes one document's stored pages into a chosen folder as
 * separate images, as one multi-page TIFF, or as a searchable PDF. Each test gets a clean t_belge
 * table and fresh storage and output folders. There are three pages for m_key, each with its own
 * size and colour, and one page of another document that must never show up in the output. The key
 * reaches the window through the global SavePagesDocumentId, which window() sets before
 * construction. OutputPrompts answers every dialog and records it, so tests can assert which
 * messages were shown and what they said.
 */
#include "Database.h"
#include "Globals.h"
#include "OutputFixture.h"
#include "PageImageIO.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmBelgeKaydet.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

// Registers the enum with the meta-type system so it can be a QTest data column and a QFETCH type.
Q_DECLARE_METATYPE(TfBelgeKaydet::Format)

namespace
{

// What a test needs to find a page again: its row id, its order within the document and the unique
// size its image was drawn with.
struct StoredPage {
    qint64 bid = 0;
    int sira = 0;
    QSize size;
};

} // namespace

class TestBelgeKaydet : public QObject
{
    Q_OBJECT

    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_store; // the user's storage folder
    std::unique_ptr<QTemporaryDir> m_out;   // the folder pages are saved into
    // A negative document key. The single-file outputs are named after it, for example "-812.tif".
    // Keys -5 and -813 have no pages at all.
    const int m_key = -812;
    // The three pages of m_key in the order they were inserted, rebuilt by init() before every
    // test.
    QList<StoredPage> m_pages;

    // A page row and its stored file; each page has its own size so it can be recognised.
    StoredPage addPage(int eid, int sira, QSize size, QColor colour)
    {
        StoredPage page;
        // The insert and last_insert_id() run inside one failOnDbError block, so the id read back
        // belongs to the row just inserted. The ocr column starts empty.
        failOnDbError([&] {
            Db::exec(QStringLiteral("insert into t_belge(eid,sira,ocr) values(:eid,:sira,'')"),
                     {{QStringLiteral(":eid"), eid}, {QStringLiteral(":sira"), sira}});
            page.bid = Db::scalar(QStringLiteral("select last_insert_id()")).toLongLong();
        });
        page.sira = sira;
        page.size = size;
        // The image goes to the path the program itself derives from the user's folder, row id and
        // order, so the window finds it just as it would find a real page.
        PageImageIO::writeStoredPage(pageImage(size, colour),
                                     PageImageIO::storedPagePath(CurrentUser.dizin, page.bid, sira), sira);
        return page;
    }

    // Files only, sorted by name, so it can be compared with a sorted list of expected names.
    QStringList outFiles() const { return QDir(m_out->path()).entryList(QDir::Files, QDir::Name); }

    std::unique_ptr<TfBelgeKaydet> window(int key)
    {
        // The constructor reads this global, as opensWithHandedOverKey shows by finding it reset
        // to 0 afterwards. It must therefore be set before the window is made.
        SavePagesDocumentId = key;
        auto w = std::make_unique<TfBelgeKaydet>();
        // Points the target at the output folder, replacing the Documents folder the window starts
        // with.
        w->folderEdit()->setText(m_out->path());
        return w;
    }

private slots:
    void initTestCase()
    {
        // Program-wide values are set up before the server and the database connection are used.
        initProgramValues();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        // The pages are stored under this user; init() then points the user's folder at a fresh
        // temporary directory.
        failOnDbError([] { CurrentUser.kid = addUser(QStringLiteral("dilek"), QStringLiteral("p"), {}); });
    }

    void init()
    {
        // Rows from the previous test are removed first. Otherwise their pages would be counted
        // for m_key again with missing files.
        failOnDbError([] { Db::exec(QStringLiteral("delete from t_belge")); });
        m_store = std::make_unique<QTemporaryDir>();
        m_out = std::make_unique<QTemporaryDir>();
        CurrentUser.dizin = m_store->path(); // no trailing separator: the file still lands inside
        m_pages = {addPage(m_key, 0, QSize(200, 280), QColor(220, 60, 60)),
                   addPage(m_key, 1, QSize(240, 300), QColor(60, 200, 60)),
                   addPage(m_key, 2, QSize(280, 320), QColor(60, 60, 220))};
        // This page belongs to another document and must never show up in any output. It is the
        // fourth file that searchablePdf expects in the storage folder.
        addPage(999, 0, QSize(50, 50), Qt::gray); // another document's page
    }

    void opensWithHandedOverKey()
    {
        SavePagesDocumentId = m_key;
        TfBelgeKaydet w;
        QCOMPARE(w.documentKey(), m_key);
        // The window consumes the handed-over key: after construction the global is back at 0.
        QCOMPARE(SavePagesDocumentId, 0);
        QCOMPARE(w.windowTitle(), QStringLiteral("Belgeleri Kaydet"));
        QVERIFY(w.formatButton(TfBelgeKaydet::Format::Jpeg)->isChecked());
        QCOMPARE(w.format(), TfBelgeKaydet::Format::Jpeg);
        QVERIFY(w.folderEdit()->isReadOnly());
        // The target starts with the folder dialog's base folder, not empty.
        QVERIFY(!w.folderEdit()->text().isEmpty());
        QCOMPARE(w.folderEdit()->text(), QDir::toNativeSeparators(QStandardPaths::writableLocation(
                                             QStandardPaths::DocumentsLocation)));
        QVERIFY(w.startButton()->isDefault());
        QCOMPARE(w.startButton()->text(), QStringLiteral("&Kaydetme İşlemine Başla"));
        QCOMPARE(w.closeButton()->text(), QStringLiteral("Kapa&t"));
        const QStringList captions{QStringLiteral("Jpeg"), QStringLiteral("Gif"), QStringLiteral("Png"),
                                   QStringLiteral("Tif (Ayrı)"), QStringLiteral("Tif (Tek)")};
        // The five format buttons are indexed by the enum's values 0 to 4, in the order of the
        // captions.
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(w.formatButton(TfBelgeKaydet::Format(i))->text(), captions.at(i));
    }

    void folderChoiceFillsTheEdit()
    {
        auto w = window(m_key);
        w->folderEdit()->clear();
        OutputPrompts prompts;
        prompts.path = m_out->path();
        w->chooseFolder();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Folder);
        QCOMPARE(prompts.prompts.first().caption, QStringLiteral("Hedef Dizin Seç"));
        QCOMPARE(w->folderEdit()->text(), QDir::toNativeSeparators(m_out->path()));

        // A cancelled folder dialog leaves the previously chosen folder in the edit unchanged.
        prompts.cancelFiles = true;
        w->chooseFolder();
        QCOMPARE(w->folderEdit()->text(), QDir::toNativeSeparators(m_out->path()));
    }

    void savesOneFilePerPage_data()
    {
        QTest::addColumn<TfBelgeKaydet::Format>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("Jpeg") << TfBelgeKaydet::Format::Jpeg << "jpg";
        QTest::newRow("Gif") << TfBelgeKaydet::Format::Gif << "gif";
        QTest::newRow("Png") << TfBelgeKaydet::Format::Png << "png";
        QTest::newRow("Tif (Ayrı)") << TfBelgeKaydet::Format::TifSeparate << "tif";
    }

    // Each page becomes a file named after its row id with the format's extension. Other
    // documents' pages are excluded, and no dialog may appear.
    void savesOneFilePerPage()
    {
        QFETCH(TfBelgeKaydet::Format, format);
        QFETCH(QString, extension);
        auto w = window(m_key);
        w->setFormat(format);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });

        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.prompts.value(0).text));
        QStringList expected;
        for (const StoredPage &p : m_pages)
            expected << QStringLiteral("%1.%2").arg(p.bid).arg(extension);
        expected.sort();
        QCOMPARE(outFiles(), expected);
        for (const StoredPage &p : m_pages) {
            const QString file = m_out->filePath(QStringLiteral("%1.%2").arg(p.bid).arg(extension));
            // Separate TIFF files are written as one-bit images with CCITT Group 4 compression,
            // whatever the colour of the page.
            if (format == TfBelgeKaydet::Format::TifSeparate) {
                const TiffTags tags = tiffTagsOf(file);
                QCOMPARE(tags.pages, 1);
                QCOMPARE(tags.sizes.first(), p.size);
                QCOMPARE(tags.bits.first(), uint16_t(1));
                QCOMPARE(tags.compression.first(), uint16_t(COMPRESSION_CCITTFAX4));
            } else {
                // QImageReader reports the JPEG format as "jpeg", not as the "jpg" extension.
                QCOMPARE(QString::fromLatin1(QImageReader::imageFormat(file)),
                         extension == QLatin1String("jpg") ? QStringLiteral("jpeg") : extension);
                QCOMPARE(QImage(file).size(), p.size);
            }
        }
        // A finished run leaves the progress bar at 100 and the start button usable again.
        QCOMPARE(w->progressBar()->value(), 100);
        QVERIFY(w->startButton()->isEnabled());
    }

    // The single TIFF holds its pages in row order, which the distinct page sizes make visible.
    void singleTiffHoldsEveryPageInRowOrder()
    {
        auto w = window(m_key);
        w->setFormat(TfBelgeKaydet::Format::TifSingle);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });
        // Twice: a second run replaces the file instead of adding to it.
        failOnDbError([&] { w->saveAll(); });

        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(outFiles(), QStringList{QStringLiteral("-812.tif")});
        const TiffTags tags = tiffTagsOf(m_out->filePath(QStringLiteral("-812.tif")));
        // Three pages, not six, after two runs, which shows that the second run replaced the file.
        QCOMPARE(tags.pages, 3);
        QCOMPARE(tags.sizes, (QList<QSize>{m_pages[0].size, m_pages[1].size, m_pages[2].size}));
        QCOMPARE(tags.bits, (QList<uint16_t>{1, 1, 1}));
        QCOMPARE(tags.compression,
                 (QList<uint16_t>{COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4, COMPRESSION_CCITTFAX4}));
    }

    void missingStoredFileIsReportedNotReplaced_data()
    {
        QTest::addColumn<TfBelgeKaydet::Format>("format");
        QTest::newRow("Jpeg") << TfBelgeKaydet::Format::Jpeg;
        QTest::newRow("Tif (Tek)") << TfBelgeKaydet::Format::TifSingle;
    }

    void missingStoredFileIsReportedNotReplaced()
    {
        QFETCH(TfBelgeKaydet::Format, format);
        const StoredPage &gone = m_pages[1];
        const QString storedName = QStringLiteral("_%1.tif").arg(gone.bid);
        // The file of the middle page is deleted while its row stays.
        QVERIFY(QFile::remove(PageImageIO::storedPagePath(CurrentUser.dizin, gone.bid, gone.sira)));
        auto w = window(m_key);
        w->setFormat(format);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });

        // The save continues past the missing page. Exactly one warning is shown, and it counts
        // and names the stored file that could not be read.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QCOMPARE(
            prompts.prompts.first().text,
            QStringLiteral("Kayıtlı görüntü dosyası bulunamayan ya da okunamayan 1 sayfa kaydedilmedi:\n") +
                storedName);
        if (format == TfBelgeKaydet::Format::Jpeg) {
            QStringList expected{QStringLiteral("%1.jpg").arg(m_pages[0].bid),
                                 QStringLiteral("%1.jpg").arg(m_pages[2].bid)};
            expected.sort();
            QCOMPARE(outFiles(), expected);
            QCOMPARE(QImage(m_out->filePath(expected.last())).size(), m_pages[2].size);
        } else {
            const TiffTags tags = tiffTagsOf(m_out->filePath(QStringLiteral("-812.tif")));
            // The single TIFF simply skips the missing page. The remaining pages keep their order,
            // with nothing put in its place.
            QCOMPARE(tags.sizes, (QList<QSize>{m_pages[0].size, m_pages[2].size}));
        }
    }

    void stopsWithMessage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("emptyFolder");
        QTest::addColumn<QString>("message");
        // The first two rows stop at the folder check, with an empty folder and one made only of
        // blanks. The third has a valid folder but a key without pages.
        QTest::newRow("no folder") << m_key << true << "Dosyaların kaydedileceği hedef dizini seçmelisiniz.";
        QTest::newRow("blank folder")
            << m_key << false << "Dosyaların kaydedileceği hedef dizini seçmelisiniz.";
        QTest::newRow("no pages") << -5 << false << "Evrağa ait kayıtlı orijinal belge bulunmuyor.";
    }

    void stopsWithMessage()
    {
        QFETCH(int, key);
        QFETCH(bool, emptyFolder);
        QFETCH(QString, message);
        auto w = window(key);
        // emptyFolder clears the edit. Otherwise only the folder-message rows get a blank-only
        // folder, so the no-pages row keeps the output folder.
        if (emptyFolder)
            w->folderEdit()->clear();
        else if (message.startsWith(QLatin1String("Dosya")))
            w->folderEdit()->setText(QStringLiteral("   "));
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Information);
        QCOMPARE(prompts.prompts.first().text, message);
        // Stopping with a message writes nothing and leaves the window ready for another try.
        QVERIFY(outFiles().isEmpty());
        QVERIFY(w->startButton()->isEnabled());
    }

    void startButtonRunsTheSave()
    {
        auto w = window(m_key);
        w->setFormat(TfBelgeKaydet::Format::Png);
        OutputPrompts prompts;
        // The click starts the save without waiting for it to end. The button stays disabled until
        // saveFinished arrives, which the test waits up to 20 s for.
        QSignalSpy finished(w.get(), &TfBelgeKaydet::saveFinished);
        w->startButton()->click();
        QVERIFY(!w->startButton()->isEnabled());
        QVERIFY(finished.wait(20000));
        QCOMPARE(outFiles().size(), 3);
        QVERIFY(w->startButton()->isEnabled());
    }

    // The target folder is checked before anything is read or written: a folder that is gone or
    // is a file gets a message naming it, and the window can be used again.
    void missingTargetFolderIsReported_data()
    {
        QTest::addColumn<bool>("fileInItsPlace");
        QTest::newRow("folder deleted") << false;
        QTest::newRow("a file, not a folder") << true;
    }

    void missingTargetFolderIsReported()
    {
        QFETCH(bool, fileInItsPlace);
        // A path inside the output folder that does not exist yet. In the second row an empty file
        // is created there instead.
        const QString gone = m_out->filePath(QStringLiteral("silinmiş"));
        if (fileInItsPlace) {
            QFile file(gone);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto w = window(m_key);
        w->folderEdit()->setText(gone);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Information);
        QCOMPARE(prompts.prompts.first().text,
                 QStringLiteral("Kaydedilecek dizin bulunamadı:\n%1\nVar olan bir dizin seçin.")
                     .arg(QDir::toNativeSeparators(gone)));
        // The blocking file stays as the only entry, untouched, and nothing else is written.
        QCOMPARE(outFiles(), fileInItsPlace ? QStringList{QStringLiteral("silinmiş")} : QStringList());
        QVERIFY(w->startButton()->isEnabled());
    }

    // A page stored as JPEG leaves as its stored bytes: no second loss of quality (a scan at
    // quality 90, a converted PDF page at 100).
    void jpegPagesLeaveAsStored_data()
    {
        QTest::addColumn<int>("quality");
        QTest::newRow("scan at 90") << 90;
        QTest::newRow("pdf page at 100") << 100;
        QTest::newRow("low quality 40") << 40;
    }

    void jpegPagesLeaveAsStored()
    {
        QFETCH(int, quality);
        const StoredPage &jpeg = m_pages[0];
        const QString stored = PageImageIO::storedPagePath(CurrentUser.dizin, jpeg.bid, jpeg.sira);
        // Page 0's stored file is replaced by a JPEG at the row's quality. The saved copy must
        // then match its bytes exactly, with no second encoding.
        PageImageIO::writeJpeg(pageImage(jpeg.size, QColor(180, 90, 30)), stored, quality);
        QFile storedFile(stored);
        QVERIFY(storedFile.open(QIODevice::ReadOnly));
        const QByteArray storedBytes = storedFile.readAll();

        auto w = window(m_key);
        w->setFormat(TfBelgeKaydet::Format::Jpeg);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });
        QVERIFY(prompts.prompts.isEmpty());
        QFile out(m_out->filePath(QStringLiteral("%1.jpg").arg(jpeg.bid)));
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), storedBytes);
    }

    // A TIFF keeps the page's own resolution: 300 dpi is written as 300, not 299.9994 from the
    // round trip through whole dots per metre.
    void tiffKeepsThePagesResolution_data()
    {
        QTest::addColumn<TfBelgeKaydet::Format>("format");
        QTest::addColumn<float>("dpi");
        for (const float dpi : {300.0f, 200.0f, 72.0f, 150.5f}) {
            QTest::addRow("Tif (Ayrı) %g", double(dpi)) << TfBelgeKaydet::Format::TifSeparate << dpi;
            QTest::addRow("Tif (Tek) %g", double(dpi)) << TfBelgeKaydet::Format::TifSingle << dpi;
        }
    }

    void tiffKeepsThePagesResolution()
    {
        QFETCH(TfBelgeKaydet::Format, format);
        QFETCH(float, dpi);
        // Stored by libtiff itself with the resolution exactly as a scanner writes it.
        for (const StoredPage &p : m_pages) {
            // Each page is stored under order 1, and the update below moves its row to order 1
            // too, so the window reads this hand-written TIFF.
            const QString stored = PageImageIO::storedPagePath(CurrentUser.dizin, p.bid, 1);
            TIFF *tif = TIFFOpen(QFile::encodeName(stored).constData(), "w");
            QVERIFY(tif);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            // The resolution is stored as a float in inches. The saved files are checked for
            // exactly this value.
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, dpi);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, dpi);
            QByteArray row(64, char(90));
            for (uint32_t y = 0; y < 16; ++y)
                TIFFWriteScanline(tif, row.data(), y, 0);
            TIFFClose(tif);
            failOnDbError([&] {
                Db::exec(QStringLiteral("update t_belge set sira=1 where bid=:bid"),
                         {{QStringLiteral(":bid"), p.bid}});
            });
        }
        auto w = window(m_key);
        w->setFormat(format);
        OutputPrompts prompts;
        failOnDbError([&] { w->saveAll(); });
        QVERIFY(prompts.prompts.isEmpty());
        const QStringList files = outFiles();
        // Separate TIFFs give one file per page and the single TIFF gives one file. Either way,
        // three page directories are read in total.
        QCOMPARE(files.size(), format == TfBelgeKaydet::Format::TifSingle ? 1 : 3);
        int pages = 0;
        for (const QString &name : files) {
            TIFF *tif = TIFFOpen(QFile::encodeName(m_out->filePath(name)).constData(), "r");
            QVERIFY(tif);
            do {
                float x = 0, y = 0;
                uint16_t unit = 0;
                TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
                TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
                // A missing unit tag would read as libtiff's default, and it must still be inches.
                TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
                QCOMPARE(unit, uint16_t(RESUNIT_INCH));
                // Exactly: QCOMPARE's fuzzy float compare takes 299.9994 for 300.
                QVERIFY2(x == dpi && y == dpi, qPrintable(QStringLiteral("%1 x %2").arg(x).arg(y)));
                ++pages;
            } while (TIFFReadDirectory(tif));
            TIFFClose(tif);
        }
        QCOMPARE(pages, 3);
    }

    // "Aranabilir PDF olarak kaydet": the document's pages in page id order into one PDF, the
    // stored text untouched; a target among the archive's files or a document without pages
    // writes nothing and says why.
    void searchablePdf_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("intoStorage");
        QTest::addColumn<int>("pages");       // in the written PDF, 0 for none
        QTest::addColumn<QString>("message"); // a part of the last message shown
        QTest::newRow("whole document") << m_key << false << 3 << "3 sayfa ile yazıldı";
        QTest::newRow("target in the storage folder") << m_key << true << 0 << "kayıt dizinine yazılamaz";
        QTest::newRow("document without pages") << -813 << false << 0 << "kayıtlı orijinal belge bulunmuyor";
    }

    void searchablePdf()
    {
        QFETCH(int, key);
        QFETCH(bool, intoStorage);
        QFETCH(int, pages);
        QFETCH(QString, message);
        // The middle page gets stored text before the run. The check at the end shows that the PDF
        // export leaves it unchanged.
        failOnDbError([&] {
            Db::exec(QStringLiteral("update t_belge set ocr=:ocr where bid=:bid"),
                     {{QStringLiteral(":ocr"), QStringLiteral("Eski metin")},
                      {QStringLiteral(":bid"), m_pages[1].bid}});
        });
        auto w = window(key);
        QCOMPARE(w->searchablePdfButton()->text(), QStringLiteral("Aranabilir PDF olarak kaydet"));
        OutputPrompts prompts;
        // The save dialog is answered with evrak.pdf in either the output folder or the storage
        // folder, depending on the row.
        prompts.path =
            QDir(intoStorage ? m_store->path() : m_out->path()).filePath(QStringLiteral("evrak.pdf"));
        w->searchablePdfButton()->click();

        QVERIFY(!prompts.prompts.isEmpty());
        QVERIFY2(prompts.prompts.last().text.contains(message), qPrintable(prompts.prompts.last().text));
        // The file must exist only in the row that writes pages. The refused and empty rows leave
        // no file behind at the chosen path.
        QCOMPARE(QFile::exists(prompts.path), pages > 0);
        QCOMPARE(QDir(m_out->path()).entryList(QDir::Files).size(), pages > 0 ? 1 : 0);
        // The storage folder still holds just the four page files, whatever the row.
        QCOMPARE(QDir(m_store->path()).entryList(QDir::Files).size(), 4); // the stored pages only
        if (pages > 0) {
            const QMap<QString, QString> info = pdfInfoOf(prompts.path);
            QCOMPARE(info.value(QStringLiteral("Pages")).toInt(), pages);
            // Read without poppler repairing anything, the document's title in its properties.
            QCOMPARE(info.value(QStringLiteral("stderr")), QString());
            // The PDF title is "Evrak" followed by the document key.
            QCOMPARE(info.value(QStringLiteral("Title")), QStringLiteral("Evrak %1").arg(key));
            // Page id order: each page's image has its own size.
            QProcess list;
            list.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), prompts.path});
            QVERIFY(list.waitForFinished(60000));
            QList<QSize> sizes;
            // The first two lines of pdfimages -list are column headings. In each following row,
            // the fourth and fifth fields are the image's width and height.
            for (const QByteArray &line : list.readAllStandardOutput().split('\n').mid(2)) {
                const QList<QByteArray> f = line.simplified().split(' ');
                // Blank or short lines, such as the empty one after the last newline, have too few
                // fields and are skipped.
                if (f.size() > 4)
                    sizes << QSize(f[3].toInt(), f[4].toInt());
            }
            QCOMPARE(sizes, (QList<QSize>{m_pages[0].size, m_pages[1].size, m_pages[2].size}));
        }
        failOnDbError([&] {
            QCOMPARE(Db::scalar(QStringLiteral("select ocr from t_belge where bid=:bid"),
                                {{QStringLiteral(":bid"), m_pages[1].bid}})
                         .toString(),
                     QStringLiteral("Eski metin"));
        });
    }
};

KARDELA_TEST_MAIN(TestBelgeKaydet)
#include "tst_belgekaydet.moc"
