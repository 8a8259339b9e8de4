/*
 * Tests the page output layer: saving the displayed page to an image file in each format, the
 * viewer's JPEG copy, drawing pages into a PDF or printer, and the non-modal print preview.
 * initTestCase starts a test server, connects and creates the current user. init gives each test a
 * fresh temporary folder and empties t_kayit, so activityCount sees only rows the current test
 * added. Each test sets an OutputPrompts object's path and cancel or yes answers before the call,
 * then reads back the prompts it recorded. The helpers at the top judge results from bytes and
 * pixels: a dark bounding box, the JPEG DQT payloads, and a PDF page's centre colour read through
 * pdftoppm.
 */
#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "OutputFixture.h"
#include "PageImageIO.h"
#include "PageOutput.h"
#include "PagePrintPreview.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPdfWriter>
#include <QPrinter>
#include <QSignalSpy>
#include <QTemporaryDir>

using PageImageIO::OutputFormat;

// Registers OutputFormat as a metatype so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(PageImageIO::OutputFormat)

namespace
{

// Counts the t_kayit rows for this document key and the current user with islemid 4. Because init
// empties the table, a successful save must leave exactly one such row, and a refused or failed
// save must leave none.
int activityCount(int key)
{
    return sqlCount(
        QStringLiteral("t_kayit"),
        QStringLiteral("evrakid=%1 and islemid=4 and kullaniciid=%2").arg(key).arg(CurrentUser.kid));
}

// Bounding box of the dark pixels of a greyscale rendering.
QRect darkBox(const QImage &image)
{
    // Converting to 8-bit grey makes each pixel one byte, so the dark test below is a single
    // comparison.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    // The box starts inverted, with left and top at the far edges and right and bottom at -1, so
    // the first dark pixel sets all four sides.
    int left = grey.width(), top = grey.height(), right = -1, bottom = -1;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            // A value below 128 counts as dark, so a black image on white paper is found and the
            // paper is not.
            if (line[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // right stays -1 only when no pixel was dark, which gives a null rect. A QRect built from two
    // points includes both corners, so its width is right - left + 1.
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so a byte comparison then fails instead
    // of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The quantisation tables of a JPEG file (the payloads of its DQT segments), read from the bytes.
QByteArray quantisationTables(const QByteArray &jpeg)
{
    QByteArray tables;
    // Skips the two-byte start-of-image marker that begins every JPEG.
    qsizetype at = 2;
    // Walks the marker segments while a whole four-byte header fits and begins with 0xFF; any
    // other byte ends the walk.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const uchar marker = uchar(jpeg[at + 1]);
        // The segment length is big-endian and counts its own two bytes but not the marker. For
        // example, bytes 0x00 0x43 give 67, which is a 65-byte payload.
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        // For a DQT segment, the payload after the length field is appended, so two files compare
        // equal only if their tables match in content and order.
        if (marker == 0xDB)
            tables += jpeg.mid(at + 4, length - 2);
        if (marker == 0xDA) // the image data follows
            break;
        // Moves past the two marker bytes plus the segment's length to reach the next marker.
        at += 2 + length;
    }
    return tables;
}

// The colour of page `index` (from 0) of a PDF, at the page's centre, rendered small.
QColor pdfPageColour(const QString &pdf, int index, const QString &scratch)
{
    // pdftoppm numbers pages from 1, hence index + 1 for both -f and -l. Rendering happens at 10
    // dpi, and -singlefile writes scratch.png with no page-number suffix.
    QProcess raster;
    raster.start(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("10"), QStringLiteral("-png"),
                  QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(index + 1),
                  QStringLiteral("-l"), QString::number(index + 1), pdf, scratch});
    // Returns an invalid colour if pdftoppm has not finished within 60 seconds.
    if (!raster.waitForFinished(60000))
        return {};
    const QImage page(scratch + QStringLiteral(".png"));
    // The centre pixel is sampled because renderPages centres each image inside the margins, so
    // the centre falls on the image rather than on the paper.
    return page.isNull() ? QColor() : page.pixelColor(page.width() / 2, page.height() / 2);
}

bool near(const QColor &a, const QColor &b)
{
    // Each channel may differ by less than 24, which leaves room for JPEG loss and rasterising.
    // For example, (220,28,30) against (230,40,30) passes.
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

} // namespace

class TestPageOutput : public QObject
{
    Q_OBJECT

    TestServer m_server;
    // Held by pointer so that init can replace it with a new QTemporaryDir before each test; the
    // replaced one removes its folder when destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The page the save tests write: 320x450 in colour (200,120,40). writesEachFormat checks this
    // colour back to within 16 per channel.
    const QImage m_page = pageImage(QSize(320, 450), QColor(200, 120, 40));

    QString path(const QString &name) const { return m_dir->filePath(name); }
    // Writes one portrait stored JPEG and one landscape single-page TIFF, so previews and PDFs
    // cover both stored formats and both orientations. The warning tests look for the second name,
    // _2.tif.
    QStringList twoPageFiles()
    {
        const QString a = path(QStringLiteral("_1.jpg")), b = path(QStringLiteral("_2.tif"));
        PageImageIO::writeStoredPage(pageImage(QSize(300, 420), Qt::white), a, PageImageIO::StoredJpeg);
        PageImageIO::writeStoredPage(pageImage(QSize(420, 300), Qt::lightGray), b,
                                     PageImageIO::SinglePageTiff);
        return {a, b};
    }
    int previewPages(PagePrintPreview *preview) { return preview->pageCount(); }
    // Page files of one colour each, written like stored JPEG pages.
    QStringList colouredPageFiles(const QList<QColor> &colours)
    {
        QStringList files;
        for (int i = 0; i < colours.size(); ++i) {
            files << path(QStringLiteral("_%1.jpg").arg(i + 1));
            PageImageIO::writeStoredPage(pageImage(QSize(200, 280), colours.at(i)), files.last(),
                                         PageImageIO::StoredJpeg);
        }
        return files;
    }

private slots:
    void initTestCase()
    {
        initProgramValues();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        // The new user's kid becomes CurrentUser.kid, which activityCount filters on.
        failOnDbError([] { CurrentUser.kid = addUser(QStringLiteral("cemil"), QStringLiteral("p"), {}); });
    }

    void init()
    {
        // A fresh folder for each test means files from earlier tests, such as eski.png or the _N
        // page files, are never already present.
        m_dir = std::make_unique<QTemporaryDir>();
        // Empties t_kayit so every activityCount starts from zero.
        failOnDbError([] { Db::exec(QStringLiteral("delete from t_kayit")); });
    }

    void writesEachFormat_data()
    {
        QTest::addColumn<OutputFormat>("format");
        QTest::addColumn<QString>("chosen");  // what the user typed in the dialog
        QTest::addColumn<QString>("written"); // the file that must appear
        QTest::addColumn<QString>("filter");
        // The jpg, bmp and gif rows give a bare name and expect the format's suffix to be added.
        // The png row already ends in .png and must not get a second one. The tif row checks a
        // name with spaces and non-ASCII letters.
        QTest::newRow("jpg") << OutputFormat::Jpg << "sayfa"
                             << "sayfa.jpg"
                             << "JPG Dosyası (*.jpg)";
        QTest::newRow("png") << OutputFormat::Png << "sayfa.png"
                             << "sayfa.png"
                             << "PNG Dosyası (*.png)";
        QTest::newRow("bmp") << OutputFormat::Bmp << "sayfa"
                             << "sayfa.bmp"
                             << "BMP Dosyası (*.bmp)";
        QTest::newRow("gif") << OutputFormat::Gif << "sayfa"
                             << "sayfa.gif"
                             << "GIF Dosyası (*.gif)";
        QTest::newRow("tif") << OutputFormat::Tif << "Şubat çıktısı"
                             << "Şubat çıktısı.tif"
                             << "TIF Dosyası (*.tif)";
    }

    void writesEachFormat()
    {
        QFETCH(OutputFormat, format);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(QString, filter);
        const int key = -4321; // a new document's temporary key
        OutputPrompts prompts;
        // The save dialog answers with this path.
        prompts.path = path(chosen);

        std::optional<QImage> shown;
        failOnDbError([&] { shown = PageOutput::saveDisplayedPage(nullptr, m_page, format, key); });
        QVERIFY(shown.has_value());

        // Exactly one prompt, the save dialog. No overwrite question appears, because the fresh
        // folder holds no such file.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::SaveFile);
        QCOMPARE(prompts.prompts.first().caption, QStringLiteral("Dosyaya Kaydet"));
        QCOMPARE(prompts.prompts.first().text, filter);
        const QString file = path(written);
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QCOMPARE(activityCount(key), 1);

        if (format == OutputFormat::Tif) {
            const TiffTags tags = tiffTagsOf(file);
            // The TIFF is checked as bilevel: one page, 1 bit per sample, one sample per pixel,
            // CCITT Group 4 compression, and the page's own size.
            QCOMPARE(tags.pages, 1);
            QCOMPARE(tags.bits.first(), uint16_t(1));
            QCOMPARE(tags.samples.first(), uint16_t(1));
            QCOMPARE(tags.compression.first(), uint16_t(COMPRESSION_CCITTFAX4));
            QCOMPARE(tags.sizes.first(), m_page.size());
            // The viewer is handed the black-and-white image that was written.
            QCOMPARE(shown->format(), QImage::Format_Mono);
        } else {
            // Told apart by content, not by the name.
            const QString suffix = QFileInfo(written).suffix();
            // imageFormat sniffs the file's content. Qt names JPEG content "jpeg", so the jpg
            // suffix is mapped to that; the other suffixes equal their format names.
            QCOMPARE(QString::fromLatin1(QImageReader::imageFormat(file)),
                     suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : suffix);
            QImageReader reader(file);
            const QImage back = reader.read();
            QVERIFY2(!back.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(back.size(), m_page.size());
            // The page's colour survives (GIF through its palette, JPEG within its loss).
            const QColor c = back.pixelColor(10, 10);
            // Each channel must stay within 16 of (200,120,40).
            QVERIFY2(qAbs(c.red() - 200) < 16 && qAbs(c.green() - 120) < 16 && qAbs(c.blue() - 40) < 16,
                     qPrintable(c.name()));
            QCOMPARE(shown->size(), m_page.size());
        }
    }

    void cancelledOrDeclinedWritesNothing_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("writes");
        // Cancelling the dialog writes nothing. Refusing the overwrite question leaves the old
        // non-image bytes in place. Accepting the question replaces them with the PNG.
        QTest::newRow("dialog cancelled") << false << true << true << false;
        QTest::newRow("existing file, replace refused") << true << false << false << false;
        QTest::newRow("existing file, replace accepted") << true << false << true << true;
    }

    void cancelledOrDeclinedWritesNothing()
    {
        QFETCH(bool, exists);
        QFETCH(bool, cancel);
        QFETCH(bool, replace);
        QFETCH(bool, writes);
        const QString file = path(QStringLiteral("eski.png"));
        if (exists) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("eski içerik");
        }
        OutputPrompts prompts;
        prompts.path = file;
        prompts.cancelFiles = cancel;
        prompts.yes = replace;

        std::optional<QImage> shown;
        failOnDbError([&] { shown = PageOutput::saveDisplayedPage(nullptr, m_page, OutputFormat::Png, 12); });

        QCOMPARE(shown.has_value(), writes);
        QCOMPARE(activityCount(12), writes ? 1 : 0);
        const auto questions = prompts.ofKind(Prompts::Kind::Question);
        // The overwrite question is asked only when the chosen file already exists, and its text
        // quotes the file name.
        QCOMPARE(questions.size(), exists ? 1 : 0);
        if (exists)
            QCOMPARE(questions.first().text,
                     QStringLiteral("\"eski.png\" dosyası zaten var. Üzerine yazılsın mı?"));
        QImage back(file);
        // The old content is not an image, so an image that loads proves a write happened.
        QCOMPARE(!back.isNull(), writes);
        // The file exists afterwards if it was there before or was written now.
        QCOMPARE(QFileInfo::exists(file), exists || writes);
    }

    void failedWriteRecordsNoActivity()
    {
        OutputPrompts prompts;
        // None of these parent folders exist, so the write fails. The PageImageError must leave
        // saveDisplayedPage, and no activity row is added.
        prompts.path = path(QStringLiteral("yok/olmayan/klasor/sayfa.jpg"));
        QVERIFY_THROWS_EXCEPTION(PageImageError,
                                 PageOutput::saveDisplayedPage(nullptr, m_page, OutputFormat::Jpg, 55));
        QCOMPARE(activityCount(55), 0);
    }

    void nothingDisplayedAsksNothing()
    {
        OutputPrompts prompts;
        prompts.path = path(QStringLiteral("bos.jpg"));
        // A null image returns no value before any dialog is shown or any row is added.
        QVERIFY(!PageOutput::saveDisplayedPage(nullptr, QImage(), OutputFormat::Jpg, 56).has_value());
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(activityCount(56), 0);
    }

    void viewerCopyReplacesTheOldOne()
    {
        const QString copy = PageOutput::viewerCopyPath();
        // The viewer copy always has the same name in AppDataDir, so each write takes the place of
        // the last one.
        QCOMPARE(copy, Program.AppDataDir + QStringLiteral("ackydt.jpg"));
        {
            QFile stale(copy);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("önceki sayfa");
        }
        // The stale non-image content is replaced by a JPEG of the page's size, and the copy's
        // path is returned.
        QCOMPARE(PageOutput::writeViewerCopy(m_page), copy);
        QCOMPARE(QImageReader::imageFormat(copy), QByteArray("jpeg"));
        QCOMPARE(QImage(copy).size(), m_page.size());
    }

    // A copy that cannot be written leaves the previous one in place: files are replaced in
    // one step, never deleted first.
    void failedViewerCopyKeepsTheOldOne()
    {
        const QString copy = PageOutput::viewerCopyPath();
        {
            QFile stale(copy);
            QVERIFY(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
            stale.write("önceki sayfa");
        }
        // JPEG cannot hold a page wider than 65,535 pixels: the write fails after the old copy
        // would have been removed.
        QImage tooWide(70000, 1, QImage::Format_RGB32);
        tooWide.fill(Qt::white);
        QVERIFY_THROWS_EXCEPTION(PageImageError, PageOutput::writeViewerCopy(tooWide));
        QFile kept(copy);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        // The old bytes must still be there, byte for byte, after the failed write.
        QCOMPARE(kept.readAll(), QByteArray("önceki sayfa"));
    }

    // One page per image, inside 10 mm margins, scaled to fit with the aspect ratio kept.
    void renderedPageKeepsMarginsAndAspect_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<bool>("fillsWidth");
        QTest::newRow("wide") << QSize(400, 200) << true;
        QTest::newRow("tall") << QSize(100, 1000) << false;
    }

    void renderedPageKeepsMarginsAndAspect()
    {
        QFETCH(QSize, imageSize);
        QFETCH(bool, fillsWidth);
        QImage black(imageSize, QImage::Format_RGB32);
        black.fill(Qt::black);
        const QString pdf = path(QStringLiteral("kenar.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A4));
            PageOutput::renderPages(writer, {black});
        }
        QCOMPARE(pdfInfoOf(pdf).value(QStringLiteral("Pages")), QStringLiteral("1"));
        QProcess raster;
        raster.start(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                      QStringLiteral("-singlefile"), pdf, path(QStringLiteral("kenar"))});
        QVERIFY(raster.waitForFinished(60000));
        const QImage page(path(QStringLiteral("kenar.png")));
        QVERIFY(!page.isNull());
        QCOMPARE(page.size(), QSize(595, 842)); // A4 at 72 dpi
        const QRect box = darkBox(page);
        const double margin = 10.0 / 25.4 * 72.0; // 28.3 points
        const double innerW = 595 - 2 * margin, innerH = 842 - 2 * margin;
        // For the wide 400x200 image, innerW is 538.3 and innerH is 785.3, so scale = min(1.346,
        // 3.93) = 1.346 and the image is 538.3x269.2, filling the width. For the tall 100x1000
        // image, scale = min(5.38, 0.785) = 0.785, giving 78.5x785.3, which fills the height.
        const double scale = std::min(innerW / imageSize.width(), innerH / imageSize.height());
        const double w = imageSize.width() * scale, h = imageSize.height() * scale;
        // Two pixels of tolerance absorb rounding when the page is drawn and rasterised.
        auto near = [](double a, double b) { return qAbs(a - b) <= 2.0; };
        QVERIFY2(near(box.width(), w) && near(box.height(), h),
                 qPrintable(
                     QStringLiteral("%1x%2 against %3x%4").arg(box.width()).arg(box.height()).arg(w).arg(h)));
        if (fillsWidth)
            QVERIFY2(near(box.left(), margin) && near(595 - box.right() - 1, margin),
                     qPrintable(QString::number(box.left())));
        else
            QVERIFY2(near(box.top(), margin) && near(842 - box.bottom() - 1, margin),
                     qPrintable(QString::number(box.top())));
        // Centred inside the margins.
        QVERIFY(near(box.center().x(), 595 / 2.0) && near(box.center().y(), 842 / 2.0));
    }

    void printingTwoPagesTwiceGivesTwoPagesEachTime()
    {
        const QStringList pages = twoPageFiles();
        // Two runs show that a second preview does not keep pages from the first one.
        for (int run = 0; run < 2; ++run) {
            PagePrintPreview *preview = PageOutput::openPrintPreview(nullptr, pages);
            QVERIFY(preview);
            QVERIFY(!preview->isModal());
            // The count is polled through the event loop until it reaches 2 or the wait times out.
            QTRY_COMPARE(previewPages(preview), 2);
            QPointer<PagePrintPreview> guard(preview);
            preview->close();
            // The guard turns null once the widget is deleted, so closing the preview must free
            // it.
            QTRY_VERIFY(guard.isNull()); // freed with its pages
        }
    }

    void pdfFromPreviewCarriesAuthorAndOnePagePerImage()
    {
        const QStringList pages = twoPageFiles();
        PagePrintPreview *preview = PageOutput::openPrintPreview(nullptr, pages);
        QVERIFY(preview);
        auto *action = preview->findChild<QAction *>(QStringLiteral("actPdf"));
        QVERIFY(action);
        OutputPrompts prompts;
        // Two exports from one preview must each yield exactly two pages, with the same metadata.
        for (int run = 0; run < 2; ++run) {
            // The name is given without .pdf; the export adds the suffix, so the file is read at
            // pdf + ".pdf".
            const QString pdf = path(QStringLiteral("belge%1").arg(run));
            prompts.path = pdf;
            action->trigger();
            const auto info = pdfInfoOf(pdf + QStringLiteral(".pdf"));
            QVERIFY2(!info.contains(QStringLiteral("stderr")),
                     qPrintable(info.value(QStringLiteral("stderr"))));
            QCOMPARE(info.value(QStringLiteral("Pages")), QStringLiteral("2"));
            QCOMPARE(info.value(QStringLiteral("Author")),
                     QStringLiteral("Kardela 2.0 - Zoriv Ovavo Otomasyonu"));
            // Creator must be present but empty, and Title and Subject empty too; only Author
            // carries text.
            QVERIFY(info.contains(QStringLiteral("Creator")));
            QCOMPARE(info.value(QStringLiteral("Creator")), QString());
            QCOMPARE(info.value(QStringLiteral("Title")), QString());
            QCOMPARE(info.value(QStringLiteral("Subject")), QString());
        }
        QCOMPARE(prompts.ofKind(Prompts::Kind::SaveFile).first().text, QStringLiteral("PDF Dosyası (*.pdf)"));
        preview->close();
    }

    void pageSpoiledWhilePreviewOpen_warnsInsteadOfThrowing()
    {
        const QStringList pages = twoPageFiles();
        PagePrintPreview *preview = PageOutput::openPrintPreview(nullptr, pages);
        QVERIFY(preview);
        // Both pages are loaded before the second file is spoiled.
        QTRY_COMPARE(previewPages(preview), 2);
        // The second page's file turns unreadable after the preview was opened.
        QFile spoiled(pages.at(1));
        QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
        spoiled.write("not an image at all");
        spoiled.close();
        OutputPrompts prompts;
        // Pages are read when they come into view.
        preview->showPage(1);
        preview->refresh();
        QTRY_COMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 1);
        QVERIFY2(prompts.ofKind(Prompts::Kind::Warning).first().text.contains(QStringLiteral("_2.tif")),
                 qPrintable(prompts.ofKind(Prompts::Kind::Warning).first().text));

        const QString pdf = path(QStringLiteral("bozuk.pdf"));
        prompts.path = pdf;
        auto *action = preview->findChild<QAction *>(QStringLiteral("actPdf"));
        QVERIFY(action);
        action->trigger();
        // The PDF export reads the files again, which gives a second warning for the same file; no
        // PDF is left behind.
        QCOMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 2);
        QVERIFY(prompts.ofKind(Prompts::Kind::Warning).last().text.contains(QStringLiteral("_2.tif")));
        QVERIFY(!QFileInfo::exists(pdf));
        preview->close();
    }

    // The displayed page saved as JPG: unchanged, it is the stored file's bytes (a scan at 90, a
    // converted PDF page at 100 keep their quality); edited, it is encoded with the stored file's
    // quantisation tables, at the quality the page was stored at.
    void jpgKeepsTheStoredQuality_data()
    {
        QTest::addColumn<int>("quality");
        QTest::addColumn<bool>("edited");
        // Each quality is tried with the page unchanged and with it edited.
        for (const int q : {35, 60, 90, 97, 100}) {
            QTest::addRow("unchanged, stored at %d", q) << q << false;
            QTest::addRow("edited, stored at %d", q) << q << true;
        }
    }

    void jpgKeepsTheStoredQuality()
    {
        QFETCH(int, quality);
        QFETCH(bool, edited);
        const QString stored = path(QStringLiteral("_77.jpg"));
        PageImageIO::writeJpeg(m_page, stored, quality);
        const QByteArray storedBytes = bytesOf(stored);
        QImage shown = PageImageIO::readImage(stored);
        // Rotating counts as an edit and swaps the size from 320x450 to 450x320, which is checked
        // after the save.
        if (edited)
            shown = shown.transformed(QTransform().rotate(90));
        OutputPrompts prompts;
        prompts.path = path(QStringLiteral("çıktı.jpg"));

        std::optional<QImage> written;
        failOnDbError([&] {
            // The stored file's path and the edited flag choose between copying the stored bytes
            // and re-encoding the page.
            written = PageOutput::saveDisplayedPage(nullptr, shown, OutputFormat::Jpg, 31, stored, edited);
        });
        QVERIFY(written.has_value());
        QCOMPARE(activityCount(31), 1);
        const QByteArray out = bytesOf(prompts.path);
        if (!edited) {
            // Unchanged, the output must be byte-identical to the stored file.
            QCOMPARE(out, storedBytes);
        } else {
            QCOMPARE(QImage(prompts.path).size(), shown.size());
            // Edited, the output must carry the stored file's own DQT tables, and its estimated
            // quality must be within 2 of the stored quality.
            QCOMPARE(quantisationTables(out), quantisationTables(storedBytes));
            QVERIFY2(qAbs(PageImageIO::estimateJpegQuality(prompts.path) - quality) <= 2,
                     qPrintable(QString::number(PageImageIO::estimateJpegQuality(prompts.path))));
        }
        // The stored file is never touched by saving from it.
        QCOMPARE(bytesOf(stored), storedBytes);
    }

    // A file of the storage folder is the archive's: the save is refused and the file stays.
    void storedFileIsNeverReplaced()
    {
        const QString dizin = CurrentUser.dizin;
        // Pointing dizin at the temporary folder puts the file written below inside the storage
        // folder.
        CurrentUser.dizin = m_dir->path();
        const QString stored = path(QStringLiteral("_5.jpg"));
        PageImageIO::writeStoredPage(m_page, stored, PageImageIO::StoredJpeg);
        const QByteArray storedBytes = bytesOf(stored);
        OutputPrompts prompts;
        prompts.path = stored;
        std::optional<QImage> written;
        failOnDbError(
            [&] { written = PageOutput::saveDisplayedPage(nullptr, m_page, OutputFormat::Png, 32); });
        // Restored before the checks, because a failing QVERIFY returns at once and would
        // otherwise leave dizin changed for later tests.
        CurrentUser.dizin = dizin;
        QVERIFY(!written.has_value());
        // One warning is shown, the file keeps its bytes, and no activity row is added.
        QCOMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 1);
        QCOMPARE(bytesOf(stored), storedBytes);
        QCOMPARE(activityCount(32), 0);
    }

    // The preview reads a page only when it comes into view: pages far down may even be
    // unreadable without a word until they are shown.
    void previewReadsOnlyThePagesInView()
    {
        QList<QColor> colours;
        // Sixty distinct colours, with the green channel running from 40 to 217.
        for (int i = 0; i < 60; ++i)
            colours << QColor(200, 40 + 3 * i, 40);
        const QStringList pages = colouredPageFiles(colours);
        // Every file from index 5 on, that is _6.jpg onward, is spoiled, so only the first five
        // pages can be read.
        for (int i = 5; i < pages.size(); ++i) {
            QFile spoiled(pages.at(i));
            QVERIFY(spoiled.open(QIODevice::WriteOnly | QIODevice::Truncate));
            spoiled.write("not an image at all");
        }
        OutputPrompts prompts;
        PagePrintPreview *preview = PageOutput::openPrintPreview(nullptr, pages);
        QVERIFY(preview);
        QSignalSpy rendered(preview, &PagePrintPreview::pageRendered);
        QTRY_VERIFY(!rendered.isEmpty());
        // After the first render, a further 200 ms gives any stray reads time to happen; having no
        // warnings shows the spoiled pages were not read.
        QTest::qWait(200);
        QCOMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 0);
        QCOMPARE(rendered.first().first().toInt(), 0);

        // Page 40 is the file _41.jpg, which was spoiled, so showing it must produce exactly one
        // warning naming that file.
        preview->showPage(40);
        QTRY_COMPARE(prompts.ofKind(Prompts::Kind::Warning).size(), 1);
        QVERIFY2(prompts.ofKind(Prompts::Kind::Warning).first().text.contains(QStringLiteral("_41.jpg")),
                 qPrintable(prompts.ofKind(Prompts::Kind::Warning).first().text));

        // Every readable page is drawn once it is shown.
        for (int i = 0; i < 5; ++i) {
            preview->showPage(i);
            // The spy's first argument is the page index, and each of pages 0 to 4 must appear
            // among the renders.
            QTRY_VERIFY(std::any_of(rendered.cbegin(), rendered.cend(),
                                    [i](const QList<QVariant> &args) { return args.first().toInt() == i; }));
        }
        preview->close();
    }

    // Printing and PDF export draw page after page, each read from its file only when its turn
    // comes: a file changed after the page before it was printed is printed as it now is. Every
    // page comes out, each with its own image.
    void printReadsEachPageInItsTurn_data()
    {
        QTest::addColumn<bool>("printer");
        QTest::newRow("printer") << true;
        QTest::newRow("pdf export") << false;
    }

    void printReadsEachPageInItsTurn()
    {
        QFETCH(bool, printer);
        // Twenty-four pages. The before colours are reddish and the after colours bluish, with
        // green at 20 + 8i so that every page differs.
        constexpr int Count = 24;
        QList<QColor> before, after;
        for (int i = 0; i < Count; ++i) {
            before << QColor(220, 20 + 8 * i, 30);
            after << QColor(30, 20 + 8 * i, 220);
        }
        const QStringList pages = colouredPageFiles(before);
        // Once page done has been drawn, the next page's file is overwritten with its after
        // colour; the last page has no next page to change.
        const auto changeNext = [&](int done) {
            if (done + 1 < Count)
                PageImageIO::writeStoredPage(pageImage(QSize(200, 280), after.at(done + 1)),
                                             pages.at(done + 1), PageImageIO::StoredJpeg);
        };
        const QString pdf = path(QStringLiteral("sırayla.pdf"));
        OutputPrompts prompts;
        if (printer) {
            PagePrintPreview *preview = PageOutput::openPrintPreview(nullptr, pages);
            QVERIFY(preview);
            // Each pagePrinted signal passes the finished page's index on to changeNext.
            connect(preview, &PagePrintPreview::pagePrinted, this, changeNext);
            QPrinter out(QPrinter::HighResolution);
            out.setOutputFormat(QPrinter::PdfFormat);
            out.setOutputFileName(pdf);
            preview->print(&out);
            preview->close();
        } else {
            PageOutput::exportPdf(pages, pdf, changeNext);
        }
        // Neither the printer path nor exportPdf may show any prompt.
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(pdfInfoOf(pdf).value(QStringLiteral("Pages")), QString::number(Count));
        for (int i = 0; i < Count; ++i) {
            // Page 0 is drawn before any file has changed, so it keeps its before colour. Every
            // later page was rewritten after the page before it came out, so it must show its
            // after colour, which proves each file is read in its turn.
            const QColor expected = i == 0 ? before.at(0) : after.at(i);
            const QColor got = pdfPageColour(pdf, i, path(QStringLiteral("sayfa")));
            QVERIFY2(near(got, expected),
                     qPrintable(
                         QStringLiteral("page %1: %2, not %3").arg(i + 1).arg(got.name(), expected.name())));
        }
    }

    void missingPageFileStopsPrintWithMessage()
    {
        QStringList pages = twoPageFiles();
        // Removing the second file before the preview opens must stop the preview altogether.
        QVERIFY(QFile::remove(pages.at(1)));
        OutputPrompts prompts;
        // No preview is returned, and the single prompt is a warning naming the missing _2.tif.
        QCOMPARE(PageOutput::openPrintPreview(nullptr, pages), nullptr);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QVERIFY2(prompts.prompts.first().text.contains(QStringLiteral("_2.tif")),
                 qPrintable(prompts.prompts.first().text));
    }
};

KARDELA_TEST_MAIN(TestPageOutput)
#include "tst_pageoutput.moc"
