/*
 * Drives a page section and its viewer the way a user would, against a test database server and a
 * test scanner backend, then checks the rows of t_belge and t_hata, the files in the storage
 * folder, the prompts shown and the pixels drawn. The helpers in the anonymous namespace do two
 * jobs: they write input pages (numbered PNGs, TIFFs through libtiff or the program's writer,
 * PDFs, JPEGs, deliberately damaged files), and they read results back (rows, decoded sizes,
 * format by first bytes, raw strips and tags). initTestCase starts and connects the server once.
 * init empties both tables and gives each test a fresh storage folder and prompt recorder, so
 * every test starts with no rows, no files and no prompts. Input files live in one working folder
 * for the whole run.
 */
#include "BlockMeans.h"
#include "Database.h"
#include "ExternalTool.h"
#include "Globals.h"
#include "OrientedPages.h"
#include "PageAcquisition.h"
#include "PageImageIO.h"
#include "PageImporter.h"
#include "PageNavigator.h"
#include "PagePanels.h"
#include "PageSection.h"
#include "PageViewer.h"
#include "PageViewerTools.h"
#include "SaneTestBackend.h"
#include "ScanSettings.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmTaramaAyarlari.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolBar>
#include <QtEndian>

#include <atomic>
#include <tiffio.h>
#include <unistd.h>

namespace
{

// One row of t_belge as the tests read it. sira is kept as a QVariant so that a null value stays
// apart from a stored number, which storedFile and the code checks rely on.
struct StoredPage {
    qint64 bid = 0;
    QVariant sira;
    QString ocr;
};

// Returns the rows for document key in ascending bid, so when ids grow, index i is the i-th row
// inserted. An unknown key gives an empty list.
QList<StoredPage> storedPages(int key)
{
    QList<StoredPage> pages;
    QSqlQuery q = Db::exec(QStringLiteral("select bid, sira, ocr from t_belge where eid=:eid order by bid"),
                           {{QStringLiteral(":eid"), key}});
    while (q.next())
        pages << StoredPage{q.value(0).toLongLong(), q.value(1), q.value(2).toString()};
    return pages;
}

// A page whose width tells which page of its source it was.
QImage numberedPage(int n, int height = 80)
{
    // Width is 100 + 10n, so numberedPage(0) is 100 wide and numberedPage(3) is 130. A stored
    // page's decoded width therefore identifies its source page, which is what the width checks
    // throughout compare. The black square gives the page some content besides white.
    QImage image(100 + 10 * n, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(QRect(5, 5, 20, 20), Qt::black);
    return image;
}

void writeTiff(const QString &path, int pages)
{
    // Page i of the file is numberedPage(i, 200), so a 3-page file holds pages 100, 110 and 120
    // wide, each 200 high, uncompressed. finish() ends the file after the last page.
    PageImageIO::MultiPageTiffWriter writer(path, PageImageIO::TiffCompression::None);
    for (int i = 0; i < pages; ++i)
        writer.addPage(numberedPage(i, 200));
    writer.finish();
}

void writePdf(const QString &path, int pages)
{
    // Every page is one inch square at 72 units per inch. Page i gets a black bar 20 + i % 40
    // wide, so neighbouring pages differ. newPage is called before every page but the first,
    // giving exactly `pages` pages. The painter is destroyed before the writer, which ends
    // painting before the PDF is closed.
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QSizeF(1, 1), QPageSize::Inch));
    pdf.setPageMargins(QMarginsF());
    pdf.setResolution(72);
    QPainter p(&pdf);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            pdf.newPage();
        p.fillRect(QRect(0, 0, 20 + i % 40, 20), Qt::black);
    }
}

// Decodes the whole file with the program's reader and gives its size. When the reader throws
// PageImageError it gives an invalid QSize, so a stored file that cannot be read fails the size
// comparisons instead of ending the test with an exception.
QSize storedSize(const QString &path)
{
    try {
        return PageImageIO::readImage(path).size();
    } catch (const PageImageError &) {
        return {};
    }
}

// "jpeg" or "tiff" by the file's first bytes.
QByteArray formatOf(const QString &path)
{
    // Only the first four bytes are read. A file that cannot be opened gives "missing", so a
    // comparison with "jpeg" or "tiff" fails with a readable value. Both TIFF byte orders are
    // accepted: little-endian "II" with 42 after it, and big-endian "MM".
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "missing";
    const QByteArray head = f.read(4);
    if (head.startsWith("\xFF\xD8"))
        return "jpeg";
    if (head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4))
        return "tiff";
    return "other";
}

// A TIFF written by libtiff directly, as a scanner's software would: every page 1-bit Group 4
// (or 8-bit grey PackBits), several strips, with its own Software and DocumentName tags.
bool writeScannerTiff(const QString &path, int pages, uint16_t compression)
{
    // Pages grow 8 pixels wider each: 120, 128, 136. All are 90 high in strips of 16 rows, so a
    // page has six strips and the last holds 10 rows. On a failed write the function returns false
    // at once.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    for (int i = 0; i < pages; ++i) {
        const uint32_t width = 120 + 8 * uint32_t(i), height = 90;
        // Only Group 4 gives a 1-bit min-is-white page. Any other compression (the tests pass
        // PackBits) gives 8-bit min-is-black.
        const bool bilevel = compression == COMPRESSION_CCITTFAX4;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bilevel ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, bilevel ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // These two tags must survive storage. importKeepsBytes reads them back from each stored
        // Group 4 page and compares them with these exact strings.
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "Tarayici Yazilimi 7.1");
        TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, "fatura");
        // A 1-bit row packs eight pixels a byte, rounded up: 120 pixels give 15 bytes, 136 give
        // 17. A grey row has one byte a pixel.
        QByteArray row(bilevel ? int(width + 7) / 8 : int(width), '\0');
        for (uint32_t y = 0; y < height; ++y) {
            // The byte depends on column, row and page, so strips and pages differ. At x = 0, y =
            // 0, page 0 the sum is 0, and 0 % 11 < 3 gives 0x5A. At x = 1 the sum is 7, which
            // gives 0 on a 1-bit page and 0xF0 on a grey one.
            for (int x = 0; x < row.size(); ++x)
                row[x] = char(((x * 7 + int(y) * 3 + i) % 11) < 3 ? 0x5A : (bilevel ? 0 : 0xF0));
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0)
                return false;
        }
        // Each TIFFWriteDirectory closes one page and starts the next directory, which is how the
        // file gets several pages.
        if (!TIFFWriteDirectory(tif))
            return false;
    }
    TIFFClose(tif);
    return true;
}

// The compressed strips and the tags a stored page must keep from its source page.
struct RawTiffPage {
    // The compressed bytes of each strip, read raw. Equal lists between source and stored page
    // show that the coded data was copied without being decoded and encoded again.
    QList<QByteArray> strips;
    uint16_t compression = 0;
    QByteArray software;
    QByteArray documentName;
    // Stays an invalid QSize when the file or the requested page cannot be opened.
    QSize size;
};

// Opens the file and moves to directory index, counted from 0. It reads the size, compression, two
// text tags and every raw strip. If the open or the directory change fails, it returns a default
// RawTiffPage with no strips, which then fails the comparisons.
RawTiffPage rawTiffPage(const QString &path, int index)
{
    RawTiffPage page;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return page;
    if (TIFFSetDirectory(tif, tdir_t(index))) {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        page.size = QSize(int(w), int(h));
        // libtiff hands this tag back as a 16-bit value, hence the uint16_t field.
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &page.compression);
        // libtiff returns a pointer into its own directory for text tags. The text is copied into
        // QByteArray before TIFFClose frees that memory.
        char *text = nullptr;
        if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &text))
            page.software = text;
        if (TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &text))
            page.documentName = text;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            // The buffer is sized by TIFFRawStripSize, the strip's stored byte count, so each
            // strip is read whole.
            QByteArray bytes(qsizetype(TIFFRawStripSize(tif, s)), '\0');
            TIFFReadRawStrip(tif, s, bytes.data(), bytes.size());
            page.strips << bytes;
        }
    }
    TIFFClose(tif);
    return page;
}

// Gives the whole file, or an empty array when it cannot be opened. Tests compare these arrays to
// show that a page was stored byte for byte.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A photo-like page: smooth colour changes, so that every JPEG quality gives other bytes.
QImage photoPage()
{
    // Red follows x, green follows y, and blue is (x ^ y) * 7 cut to a byte. At x = 160, y = 120
    // that gives (127, 127, 232): 160 ^ 120 = 216, and 216 * 7 = 1512, whose low byte is 232.
    QImage image(320, 240, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 255) / 320, (y * 255) / 240, ((x ^ y) * 7) & 255));
    return image;
}

// A photo-like JPEG page `width` pixels wide (3:4), at quality 90.
bool writeJpegPage(const QString &path, int width)
{
    // Height is width * 4 / 3 in integer division. 1600 gives 2133, which the JPEG viewer tests
    // take as the full size; 1320 gives 1760. The pixel pattern is photoPage's, scaled to this
    // size.
    const int height = width * 4 / 3;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, ((x ^ y) * 7) & 255));
    // Returns QImageWriter::write's result, so the callers' QVERIFY catches a write that failed.
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    return writer.write(image);
}

// A TIFF of pages `width` x 60 written by libtiff, each 8-bit RGB with LZW, photo-like; page
// `cmykPage` instead 16-bit CMYK with LZW, all cyan (no black).
bool writeLzwTiff(const QString &path, const QList<int> &widths, int cmykPage = -1)
{
    // Every page is a single strip, because ROWSPERSTRIP equals its 60-row height. A page number
    // outside the list, such as the default -1, means every page is RGB.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    for (int i = 0; i < widths.size(); ++i) {
        const auto width = uint32_t(widths[i]), height = 60u;
        const bool cmyk = i == cmykPage;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
        // A CMYK page has 4 samples of 16 bits, 8 bytes a pixel. The others have 3 samples of 8
        // bits, 3 bytes a pixel.
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, cmyk ? 16 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, cmyk ? 4 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
        if (cmyk)
            TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
        // The row size is asked of libtiff after the fields are set, so it fits this page's
        // layout: width * 8 bytes for CMYK, width * 3 for RGB.
        QByteArray row(qsizetype(TIFFScanlineSize(tif)), '\0');
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                if (cmyk) {
                    // 65535 on the first ink and 0 on the other three gives full cyan with no
                    // black. damagedPage expects it back as qRgb(0, 255, 255) once converted.
                    const quint16 cyan[4] = {65535, 0, 0, 0};
                    memcpy(row.data() + 8 * x, cyan, 8);
                } else {
                    // Red is x * 255 / width, so a page 100 wide reaches 252 at x = 99. Green is y
                    // * 255 / 60, and blue uses the same XOR pattern as photoPage.
                    row[3 * x] = char(x * 255 / width);
                    row[3 * x + 1] = char(y * 255 / height);
                    row[3 * x + 2] = char(((x ^ y) * 7) & 255);
                }
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0)
                return false;
        }
        if (!TIFFWriteDirectory(tif))
            return false;
    }
    TIFFClose(tif);
    return true;
}

// Overwrites the middle half of page `index`'s coded data with 0xFF bytes, as a faulty disk or
// copy would: the file's structure stays sound.
bool overwriteCodedData(const QString &path, int index)
{
    // Returns false when the file cannot be opened, when the page has no strip tags, or when a
    // write falls short. Only the pixel data is touched, never the directory.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    // Offsets and counts are copied out before TIFFClose, because the arrays libtiff hands back
    // belong to the open file.
    QList<QPair<quint64, quint64>> strips;
    if (TIFFSetDirectory(tif, tdir_t(index))) {
        // With these pointer types the two tags come back as arrays of 64-bit values, one entry
        // per strip.
        uint64_t *offsets = nullptr, *counts = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
            TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts))
            for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
                strips << qMakePair(quint64(offsets[s]), quint64(counts[s]));
    }
    TIFFClose(tif);
    QFile f(path);
    // No strips found (an index past the last page, or missing tags), or a file that cannot be
    // reopened for writing, gives false, and the caller's QVERIFY then fails.
    if (strips.isEmpty() || !f.open(QIODevice::ReadWrite))
        return false;
    // Each strip keeps its first and last quarter; the middle count / 2 bytes, starting at offset
    // + count / 4, become 0xFF. A strip of 100 bytes has bytes 25 to 74 overwritten. Offsets and
    // counts stay the same, so the page is still found and only decoding its data goes wrong.
    for (const auto &[offset, count] : strips)
        if (!f.seek(qint64(offset + count / 4)) ||
            f.write(QByteArray(qsizetype(count / 2), '\xFF')) != qint64(count / 2))
            return false;
    return true;
}

// A 12000 x 12000 Group 4 page whose coded data is 64 zero bytes.
bool writeZeroFilledGroup4(const QString &path)
{
    // All 12000 rows are in one strip, because ROWSPERSTRIP is the height. TIFFWriteRawStrip
    // stores the 64 bytes as already-coded data without encoding them.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 12000u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 12000u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 12000u);
    QByteArray zeros(64, '\0');
    // True only when all 64 bytes and the directory were written. The file is closed either way.
    const bool ok =
        TIFFWriteRawStrip(tif, 0, zeros.data(), zeros.size()) == zeros.size() && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// The picture a viewer draws the page from.
QGraphicsPixmapItem *pagePixmap(PageViewer &viewer)
{
    // Returns the first pixmap item the scene lists, or null when there is none. The drawing tests
    // treat it as the picture of the page.
    for (QGraphicsItem *item : viewer.scene()->items())
        if (auto *pixmap = dynamic_cast<QGraphicsPixmapItem *>(item))
            return pixmap;
    return nullptr;
}

// Puts `viewer` on screen in a small window, the way the tests of its drawing look at it.
bool showViewer(PageViewer &viewer)
{
    // At 420 x 340 the large test pages are far bigger than the window, so fitting them reduces
    // them. Returns whether the window was exposed in time; callers check this before they grab or
    // read pixels.
    viewer.resize(420, 340);
    static_cast<QWidget &>(viewer).show();
    return QTest::qWaitForWindowExposed(&viewer);
}

} // namespace

// Shared fixtures: the server and the work and scanner-configuration folders live for the whole
// run. The storage folder and the prompt recorder are made anew for each test by init.
class TestPageSection : public QObject
{
    Q_OBJECT

    TestServer m_server;
    // Input files of every test. A name used again by a later test is overwritten, so each test
    // writes its own inputs before using them.
    QTemporaryDir m_work;
    // Configuration folder handed to useSaneTestBackend in initTestCase.
    QTemporaryDir m_saneConfig;
    // Replaced in init, so each test's storage folder starts empty. The file counts taken in it
    // then equal the pages that test stored. The previous folder is removed once the pointer lets
    // go of it.
    std::unique_ptr<QTemporaryDir> m_storage;
    // Recreated in init and reset in cleanup, so its list holds only the current test's prompts.
    std::unique_ptr<PromptRecorder> m_prompts;
    // Document key used by most tests. missingFile_showsEmptyState and lockRules use 500, and
    // newKey_afterSave moves rows to 77.
    static constexpr int Key = -4711;

    // Path of an input file in the work folder. The file itself is not created here.
    QString input(const QString &name) const { return m_work.filePath(name); }

    // Builds the expected file path from a row: the storage folder, an underscore, the bid, then
    // .tif for sira 1 or 2 and .jpg for anything else, null included. bid 42 with null sira gives
    // dizin + "_42.jpg"; with sira 2, dizin + "_42.tif". CurrentUser.dizin is read at call time,
    // so a test that changes the folder gets paths under the new one.
    QString storedFile(const StoredPage &page) const
    {
        const int code = page.sira.isNull() ? 0 : page.sira.toInt();
        return CurrentUser.dizin + QStringLiteral("_") + QString::number(page.bid) +
               (code == 1 || code == 2 ? QStringLiteral(".tif") : QStringLiteral(".jpg"));
    }

    // Adds pages from files the way the user does: a new page row, the file button, the dialog.
    void addFiles(PageSection &section, const QStringList &files)
    {
        // The Files command is enabled only while a new page row is pending. These two checks stop
        // the helper early when the section is in another state.
        section.startNewPage();
        QCOMPARE(section.rowState(), PageSection::RowState::Inserting);
        QVERIFY(section.action(PageSection::Command::Files)->isEnabled());
        // The recorder hands this value to the file dialog. Several files are joined by newlines,
        // one path a line.
        m_prompts->inputValue = files.join(QLatin1Char('\n'));
        section.action(PageSection::Command::Files)->trigger();
        // An import may run for up to two minutes before the section is idle, then up to 30 s more
        // for the viewer to finish the page it shows. A failed check inside this helper returns
        // only from the helper; the calling test goes on, with the failure recorded.
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!section.viewer()->isLoading(), 30000);
    }

    void addPdf(PageSection &section, const QString &file)
    {
        // Unlike addFiles, it checks neither the row state nor whether the command is enabled
        // before triggering Pdf with one path as the dialog's answer.
        section.startNewPage();
        m_prompts->inputValue = file;
        section.action(PageSection::Command::Pdf)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(!section.viewer()->isLoading(), 30000);
    }

    // Opens the scanner bar and picks `device`.
    void pickScanner(PageSection &section, const QString &device)
    {
        // Showing the bar fills the scanner list, and the helper waits for the section to go idle
        // before searching it. A device not in the list fails the QVERIFY and leaves the current
        // choice as it was.
        section.acquisition()->showScannerBar();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 30000);
        const int at = section.acquisition()->scannerList()->findData(device);
        QVERIFY(at >= 0);
        section.acquisition()->scannerList()->setCurrentIndex(at);
    }

    // "Ayarlar" for the picked device: the dialog built from what the device reports.
    TfTaramaAyarlari *openScanSettings(PageSection &section)
    {
        // Clicking the button opens the dialog for the device currently chosen. Returns null when
        // the section stays busy for 30 s or no visible dialog of that type is a child of the
        // section; callers QVERIFY the result.
        section.acquisition()->scanSettingsButton()->click();
        if (!QTest::qWaitFor([&section] { return !section.isBusy(); }, 30000))
            return nullptr;
        const auto dialogs = section.findChildren<TfTaramaAyarlari *>();
        // Only a visible dialog is taken, so one left hidden from an earlier opening is passed
        // over.
        for (TfTaramaAyarlari *d : dialogs)
            if (d->isVisible())
                return d;
        return nullptr;
    }

    // Saves settings for the device with only source and skip-blank set; every other field keeps
    // its ScanSettings default.
    void remember(const QString &device, const QString &source, bool skipBlank = false)
    {
        ScanSettings settings;
        settings.source = source;
        settings.skipBlankPages = skipBlank;
        settings.save(device);
    }

    // Counts t_hata rows whose hata matches the SQL LIKE pattern, where % stands for any run of
    // characters. errorRecords("%") therefore counts every error row of the current test, since
    // init empties the table.
    int errorRecords(const QString &like)
    {
        return sqlValue(QStringLiteral("select count(*) from t_hata where hata like :h"),
                        {{QStringLiteral(":h"), like}})
            .toInt();
    }

private slots:
    void initTestCase()
    {
        // On failure, the server's own error text becomes the failure message.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        // Tests that fake the PDF converter or the recognizer swap ProgramDir for a folder holding
        // a script, and put this value back with a scope guard.
        Program.ProgramDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        // AppDataDir lies inside the work folder and ends with a separator. mkpath creates it once
        // for the whole run.
        Program.AppDataDir = m_work.filePath(QStringLiteral("data")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(Program.AppDataDir));
        Program.AppCaption = QStringLiteral("Kardela 2.0");
        CurrentUser.kid = 1;
        // The scanner tests rely on the devices test:0 and test:1 of the backend configured here.
        QVERIFY(useSaneTestBackend(m_saneConfig.path()));
    }

    void init()
    {
        // Rows of both tables from earlier tests are deleted, so the row and error counts each
        // test checks start at zero.
        failOnDbError([] {
            Db::exec(QStringLiteral("delete from t_belge"));
            Db::exec(QStringLiteral("delete from t_hata"));
        });
        m_storage = std::make_unique<QTemporaryDir>();
        // Here the folder ends with a separator; storageFolderWithoutSeparator replaces it with
        // one that does not.
        CurrentUser.dizin = m_storage->path() + QLatin1Char('/');
        // Automatic recognition starts off; the OCR tests switch it on themselves.
        CurrentUser.otoocr = false;
        // A new recorder, so prompts from one test are never counted in the next.
        m_prompts = std::make_unique<PromptRecorder>(true);
        // Deleted so that no file of that name in AppDataDir carries over from an earlier test.
        QFile::remove(Program.AppDataDir + QStringLiteral("tarayici.ini"));
        // ScannerChoice is a global. scanner_addsOnePage expects it at 0 before the scan and at 1
        // after picking the second device.
        ScannerChoice = 0;
    }

    // Drops the recorder after each test. pdfConverterFails resets it earlier itself, so here the
    // pointer may already be empty.
    void cleanup() { m_prompts.reset(); }

    // Widths follow numberedPage. A png or jpeg entry is numberedPage(3), 130 wide; a tif entry of
    // n pages holds pages 100, 110 and so on. In "several files" the rows come in file order: the
    // png (code 0, 130), two TIFF pages (code 2, 100 and 110), then the jpeg (code 0, 130).
    void importFiles_data()
    {
        QTest::addColumn<QStringList>("files"); // name:pages (tif) or name (other images)
        QTest::addColumn<QList<int>>("codes");  // 0 for an empty code
        QTest::addColumn<QList<int>>("widths"); // of each stored page, in page order
        // Each page of a multi-page TIFF gets code 2, a one-page TIFF code 1, and any other image
        // code 0.
        QTest::newRow("3-page tiff") << QStringList{"three.tif:3"} << QList<int>{2, 2, 2}
                                     << QList<int>{100, 110, 120};
        QTest::newRow("1-page tiff") << QStringList{"one.tif:1"} << QList<int>{1} << QList<int>{100};
        // The upper-case extension checks that the file is still taken as TIFF whatever the case
        // of its name.
        QTest::newRow("upper-case TIFF") << QStringList{"scan.TIFF:1"} << QList<int>{1} << QList<int>{100};
        QTest::newRow("png") << QStringList{"page.png"} << QList<int>{0} << QList<int>{130};
        QTest::newRow("several files") << QStringList{"page.png", "two.tif:2", "photo.jpeg"}
                                       << QList<int>{0, 2, 2, 0} << QList<int>{130, 100, 110, 130};
    }
    void importFiles()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<int>, codes);
        QFETCH(QList<int>, widths);
        QStringList paths;
        for (const QString &entry : files) {
            // An entry splits at its colon. "name:pages" writes a TIFF of that many pages; a bare
            // name saves numberedPage(3), whose format QImage::save takes from the extension.
            const QString name = entry.section(QLatin1Char(':'), 0, 0);
            const QString path = input(name);
            if (entry.contains(QLatin1Char(':')))
                writeTiff(path, entry.section(QLatin1Char(':'), 1).toInt());
            else
                QVERIFY(numberedPage(3).save(path));
            paths << path;
        }
        PageSection section(Key);
        addFiles(section, paths);
        // The single prompt allowed is the file dialog. A second one would be an error, and its
        // text becomes the failure message.
        QVERIFY2(m_prompts->prompts.size() == 1, qPrintable(m_prompts->lastText()));

        const QList<StoredPage> pages = storedPages(Key);
        // On a count mismatch the failure message shows every recorded error text, joined.
        QVERIFY2(pages.size() == codes.size(),
                 qPrintable(sqlValue(QStringLiteral("select group_concat(hata) from t_hata")).toString()));
        for (int i = 0; i < pages.size(); ++i) {
            // A null sira counts as 0 here. For code 0 the next check also insists that the value
            // is null, not a stored 0.
            QCOMPARE(pages[i].sira.isNull() ? 0 : pages[i].sira.toInt(), codes[i]);
            if (codes[i] == 0)
                QVERIFY(pages[i].sira.isNull());
            const QString file = storedFile(pages[i]);
            QVERIFY2(QFile::exists(file), qPrintable(file));
            // Checked by content, not by the extension storedFile chose: code 0 must be JPEG,
            // codes 1 and 2 TIFF.
            QCOMPARE(formatOf(file), codes[i] == 0 ? QByteArray("jpeg") : QByteArray("tiff"));
            QCOMPARE(storedSize(file).width(), widths[i]);
        }
        // Nothing but the pages' own files is left in the folder.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), pages.size());
        // The section shows the first page added.
        QCOMPARE(section.pages().count(), pages.size());
        // The current row is the first one inserted, and the viewer holds that page,
        // widths.first() pixels wide.
        QCOMPARE(section.currentBid(), pages.first().bid);
        QCOMPARE(section.viewer()->image().width(), widths.first());
        // The counter shows position 1 of as many records as were stored.
        QCOMPARE(section.navigator()->counterPane()->text(),
                 QStringLiteral("Kayıt: 1 / %1").arg(pages.size()));
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
    }

    // The progress pane is there while pages load and gone afterwards, never a stale "0%".
    void progressPane_shownOnlyWhileLoading()
    {
        // Three uncompressed pages, 100 to 120 wide and 200 high, enough work for the pane to be
        // seen while the import runs.
        writeTiff(input("progress.tif"), 3);
        PageSection section(Key);
        QVERIFY(!section.panels()->progressPane()->isVisibleTo(&section));
        section.startNewPage();
        m_prompts->inputValue = input("progress.tif");
        section.action(PageSection::Command::Files)->trigger();
        // These checks run right after trigger, before the event loop turns, so trigger itself
        // must set the section busy and show the pane.
        QVERIFY(section.isBusy());
        QVERIFY(section.panels()->progressPane()->isVisibleTo(&section));
        // Up to 60 s for the three pages. Once the section is idle the pane has to be hidden
        // again.
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QCOMPARE(storedPages(Key).size(), 3);
        QVERIFY(!section.panels()->progressPane()->isVisibleTo(&section));
    }

    // A black-and-white page shown smaller than its pixels is drawn from a grey reduction: what
    // is black stays black, what is white stays white, whatever the bit order and colour table.
    void blackAndWhitePageShownTrue_data()
    {
        // Format_Mono and Format_MonoLSB differ in the bit order within a byte. oneIsBlack chooses
        // which index of the two-entry colour table is black.
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("oneIsBlack");
        QTest::addColumn<int>("zoom"); // 0: fit to window
        QTest::newRow("mono, fit") << int(QImage::Format_Mono) << true << 0;
        QTest::newRow("mono, index 0 black") << int(QImage::Format_Mono) << false << 0;
        QTest::newRow("mono LSB, fit") << int(QImage::Format_MonoLSB) << true << 0;
        QTest::newRow("mono, 10 %") << int(QImage::Format_Mono) << true << 10;
        QTest::newRow("mono, 100 %") << int(QImage::Format_Mono) << true << 100;
    }
    void blackAndWhitePageShownTrue()
    {
        QFETCH(int, format);
        QFETCH(bool, oneIsBlack);
        QFETCH(int, zoom);
        // 2001 x 1601: odd sizes leave partial blocks at the edges. Left half black, right white.
        QImage page(2001, 1601, QImage::Format(format));
        page.setColorTable(oneIsBlack ? QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)}
                                      : QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)});
        page.fill(oneIsBlack ? 0 : 1);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < 1000; ++x)
                page.setPixel(x, y, oneIsBlack ? 1 : 0);
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        viewer.setImage(page);
        if (zoom > 0)
            viewer.setZoom(zoom);
        // Centring on (1000, 800) puts the black-white edge in the middle of the view. The sample
        // points at 900 and 1100 lie 100 page pixels into each half, so the mixed blocks along the
        // edge play no part.
        viewer.centerOn(1000, 800);
        // grab renders the viewport as drawn, after any reduction made for the screen, which is
        // what these checks are about.
        const QImage shown = viewer.viewport()->grab().toImage();
        const QPoint black = viewer.mapFromScene(QPointF(900, 800));
        const QPoint white = viewer.mapFromScene(QPointF(1100, 800));
        // Both points must lie inside the grabbed image, or the pixel reads below would be out of
        // range. At 100 % they are 100 screen pixels either side of the centre of a 420-wide
        // window.
        QVERIFY(shown.rect().contains(black) && shown.rect().contains(white));
        // qGray below 40 and above 215 leave room for smoothing at the edge, but not for a
        // reduction that mixes black and white, which would land near the middle of 0 to 255.
        QVERIFY2(qGray(shown.pixel(black)) < 40, qPrintable(QString::number(qGray(shown.pixel(black)))));
        QVERIFY2(qGray(shown.pixel(white)) > 215, qPrintable(QString::number(qGray(shown.pixel(white)))));
        // The viewer keeps the page in its own format; only the copy drawn on screen is grey.
        QCOMPARE(viewer.image().format(), QImage::Format(format)); // the page itself is untouched
    }

    void storageFolderWithoutSeparator()
    {
        // numberedPage(0) saved as PNG, so it is stored as a JPEG under the name _bid.jpg.
        QVERIFY(numberedPage(0).save(input("plain.png")));
        // Without a trailing separator, the stored file must still land inside the folder.
        // filePath adds the separator itself, so the check below finds the file only inside.
        CurrentUser.dizin = m_storage->path(); // no trailing separator
        PageSection section(Key);
        addFiles(section, {input("plain.png")});
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 1);
        QVERIFY(QFile::exists(m_storage->filePath(QStringLiteral("_%1.jpg").arg(pages[0].bid))));
    }

    void badInput_data()
    {
        // rows is how many pages are stored in spite of the fault. An empty message only requires
        // that some message was shown; a text requires that exact last prompt.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("message");
        QTest::newRow("corrupt jpeg") << "corrupt-jpeg" << 0 << "";
        // The file is cut to 80 % of its size; two of its three pages are expected to be stored.
        QTest::newRow("truncated tiff")
            << "truncated-tiff" << 2 << "\"cut.tif\" dosyası hasarlı: yalnızca ilk 2 sayfa okunabildi.";
        QTest::newRow("tiff with an unreadable middle page")
            << "unreadable-page-tiff" << 2 << "\"bad.tif\" dosyasının 2. sayfası okunamadı.";
        QTest::newRow("tiff without pages") << "empty-tiff" << 0 << "";
        QTest::newRow("not a pdf")
            << "corrupt-pdf" << 0
            << "PDF dosyasından sayfa alınamadı. Dosya bozuk ya da parola korumalı olabilir.";
    }
    // Every kind shares the same checks at the end: the stored count, a last prompt with text, an
    // idle section, and exactly as many files as rows.
    void badInput()
    {
        QFETCH(QString, kind);
        QFETCH(int, rows);
        QFETCH(QString, message);
        PageSection section(Key);
        if (kind == QLatin1String("corrupt-jpeg")) {
            QFile f(input("broken.jpg"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file opens with JPEG marker bytes, so it is taken for a JPEG, but plain text
            // follows and decoding fails.
            f.write("\xFF\xD8\xFF\xE0 this is not really a JPEG");
            f.close();
            addFiles(section, {f.fileName()});
        } else if (kind == QLatin1String("truncated-tiff")) {
            writeTiff(input("cut.tif"), 3);
            QFile f(input("cut.tif"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            // Truncating the file keeps its header and the start of the data, so the reader has to
            // stop partway through the pages.
            QVERIFY(f.resize(qint64(f.size() * 0.8)));
            f.close();
            addFiles(section, {input("cut.tif")});
        } else if (kind == QLatin1String("unreadable-page-tiff")) {
            // The second page loses its ImageLength tag (257): its directory is still in the chain.
            writeTiff(input("bad.tif"), 3);
            // offsets.value(1) is where the second page's directory begins. The reads below assume
            // the file is little-endian.
            const quint64 second = PageImageIO::inspectTiff(input("bad.tif")).offsets.value(1);
            QFile f(input("bad.tif"));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // A TIFF directory opens with a 16-bit entry count, followed by 12-byte entries whose
            // first two bytes are the tag number, so entry e starts at offset + 2 + 12 * e.
            const quint16 count = qFromLittleEndian<quint16>(bytes.constData() + second);
            bool changed = false;
            for (quint16 e = 0; e < count && !changed; ++e) {
                char *tag = bytes.data() + second + 2 + 12 * e;
                if (qFromLittleEndian<quint16>(tag) == 257) {
                    // Only the tag number changes. The entry's type, count and value stay, and
                    // every offset in the file remains valid.
                    qToLittleEndian<quint16>(65000, tag);
                    changed = true;
                }
            }
            // Fails when no entry carried tag 257, so the test never runs against a file that was
            // not changed.
            QVERIFY(changed);
            QVERIFY(f.seek(0));
            // The patched bytes are written back from offset 0; the file size does not change.
            QCOMPARE(f.write(bytes), bytes.size());
            f.close();
            addFiles(section, {input("bad.tif")});
        } else if (kind == QLatin1String("empty-tiff")) {
            QFile f(input("empty.tif"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Eight bytes: a little-endian header whose offset to the first directory is zero, so
            // the file holds no page at all.
            f.write(QByteArray("II*\0\0\0\0\0", 8));
            f.close();
            addFiles(section, {f.fileName()});
        } else {
            QFile f(input("broken.pdf"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A PDF header with nothing after it. No row is stored, and the message must say that
            // no page could be taken.
            f.write("%PDF-1.4 nothing follows");
            f.close();
            addPdf(section, f.fileName());
        }
        QCOMPARE(storedPages(Key).size(), rows);
        // The last prompt tells the user what went wrong.
        QVERIFY(m_prompts->prompts.size() >= 2);
        QVERIFY(!m_prompts->lastText().isEmpty());
        if (!message.isEmpty())
            QCOMPARE(m_prompts->lastText(), message);
        QCOMPARE(section.isBusy(), false);
        // No part file is left behind; the folder holds exactly the files of the stored rows.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), rows);
    }

    // Every page is decoded before it is taken: a damaged page is refused with a message naming
    // its file and page, the pages before and after it are stored; a page the viewer cannot show
    // is stored converted, with a note; a TIFF's content counts, not its name.
    void damagedPage_refusedPagesAroundKept_data()
    {
        // told lists the pieces the last prompt must contain. When it is empty, the file dialog
        // must be the only prompt.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QList<int>>("codes");  // of the rows stored
        QTest::addColumn<QList<int>>("widths"); // of the pages stored
        QTest::addColumn<QStringList>("told");  // in the warning; empty: none is shown
        // cut-jpeg: once.jpg (120), kesik.jpg (damaged), then sonra.jpg (160). Only the two sound
        // JPEGs are stored, as code 0, and the warning names page 1 of kesik.jpg.
        QTest::newRow("jpeg cut off halfway") << "cut-jpeg" << QList<int>{0, 0} << QList<int>{120, 160}
                                              << QStringList{"\"kesik.jpg\" dosyasının 1. sayfası bozuk"};
        // overwritten-lzw: pages 100 and 120 wide are stored as code 2, and page 2, 110 wide, is
        // refused.
        QTest::newRow("lzw data overwritten") << "overwritten-lzw" << QList<int>{2, 2} << QList<int>{100, 120}
                                              << QStringList{"\"lzw.tif\" dosyasının 2. sayfası bozuk"};
        QTest::newRow("group 4 data of zero bytes")
            << "zero-group4" << QList<int>{0, 0} << QList<int>{120, 160}
            << QStringList{"\"g4.tif\" dosyasının 1. sayfası bozuk"};
        // cmyk16: all three pages are stored, the middle one converted, and the warning names both
        // the source and the target format.
        QTest::newRow("16-bit cmyk converted")
            << "cmyk16" << QList<int>{2, 2, 2} << QList<int>{100, 110, 120}
            << QStringList{"\"cmyk.tif\" dosyasının 2. sayfası 16 bit CMYK", "8 bit RGB"};
        // tiff-as-jpg: a three-page TIFF named .jpg is stored as three TIFF pages, with no
        // warning.
        QTest::newRow("multi-page tiff named .jpg")
            << "tiff-as-jpg" << QList<int>{2, 2, 2} << QList<int>{100, 110, 120} << QStringList{};
    }
    void damagedPage_refusedPagesAroundKept()
    {
        QFETCH(QString, kind);
        QFETCH(QList<int>, codes);
        QFETCH(QList<int>, widths);
        QFETCH(QStringList, told);
        // Sound JPEG pages around a damaged file, and their bytes, which must be stored as they are.
        QVERIFY(writeJpegPage(input("once.jpg"), 120));
        QVERIFY(writeJpegPage(input("sonra.jpg"), 160));
        const QStringList around{input("once.jpg"), input("sonra.jpg")};
        QStringList files;
        if (kind == QLatin1String("cut-jpeg")) {
            QVERIFY(writeJpegPage(input("kesik.jpg"), 200));
            QFile f(input("kesik.jpg"));
            // Half of the bytes are dropped, so the JPEG's data ends partway through.
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(f.size() / 2));
            files = {around[0], input("kesik.jpg"), around[1]};
        } else if (kind == QLatin1String("overwritten-lzw")) {
            QVERIFY(writeLzwTiff(input("lzw.tif"), {100, 110, 120}));
            // Index 1 is the second page, the one 110 wide.
            QVERIFY(overwriteCodedData(input("lzw.tif"), 1));
            files = {input("lzw.tif")};
        } else if (kind == QLatin1String("zero-group4")) {
            // The 12000 x 12000 Group 4 page with 64 zero bytes of data sits between the two sound
            // JPEGs.
            QVERIFY(writeZeroFilledGroup4(input("g4.tif")));
            files = {around[0], input("g4.tif"), around[1]};
        } else if (kind == QLatin1String("cmyk16")) {
            QVERIFY(writeLzwTiff(input("cmyk.tif"), {100, 110, 120}, 1));
            files = {input("cmyk.tif")};
        } else {
            // A real TIFF of three pages, 100 to 120 wide, under a .jpg name.
            writeTiff(input("cok.jpg"), 3);
            files = {input("cok.jpg")};
        }
        PageSection section(Key);
        addFiles(section, files);

        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), codes.size());
        // For code 0 rows, i also indexes around: in cut-jpeg and zero-group4, row 0 comes from
        // once.jpg and row 1 from sonra.jpg. The other kinds store only code 2 rows, so around is
        // never read past its two entries.
        for (int i = 0; i < pages.size(); ++i) {
            QCOMPARE(pages[i].sira.isNull() ? 0 : pages[i].sira.toInt(), codes[i]);
            const QString file = storedFile(pages[i]);
            QCOMPARE(formatOf(file), codes[i] == 0 ? QByteArray("jpeg") : QByteArray("tiff"));
            // Whatever is stored can be shown.
            QCOMPARE(storedSize(file).width(), widths[i]);
            if (codes[i] == 0)
                QCOMPARE(fileBytes(file), fileBytes(around[i]));
        }
        if (kind == QLatin1String("cmyk16")) {
            // The converted middle page is 110 x 60; its pixel at (50, 30) must read back as pure
            // cyan.
            const QImage cyan = PageImageIO::readImage(storedFile(pages[1]));
            QCOMPARE(cyan.pixel(50, 30), qRgb(0, 255, 255));
        }
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), pages.size());
        // Either the file dialog is the only prompt, or there is exactly one more, a warning that
        // contains every listed piece.
        if (told.isEmpty()) {
            QVERIFY2(m_prompts->prompts.size() == 1, qPrintable(m_prompts->lastText()));
        } else {
            QCOMPARE(m_prompts->prompts.size(), 2);
            for (const QString &part : told)
                QVERIFY2(m_prompts->lastText().contains(part), qPrintable(m_prompts->lastText()));
        }
    }

    // A page stored turned, with its orientation tag, is stored as it came (its bytes) and shown
    // and recognised upright.
    void orientedPage_shownAndRecognisedUpright_data()
    {
        // Six rows: rgb, mono and jpeg, each with orientation values 6 and 8.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("orientation");
        for (const char *kind : {"rgb", "mono", "jpeg"})
            for (int orientation : {6, 8})
                QTest::addRow("%s, orientation %d", kind, orientation)
                    << QString::fromLatin1(kind) << orientation;
    }
    void orientedPage_shownAndRecognisedUpright()
    {
        QFETCH(QString, kind);
        QFETCH(int, orientation);
        // rows is the upright page laid out as it would be stored under that orientation, so the
        // page shows upright only if the orientation tag is applied.
        const QImage rows = OrientedPages::stored(OrientedPages::upright(), orientation);
        const bool jpeg = kind == QLatin1String("jpeg");
        const QString file = input(jpeg ? QStringLiteral("telefon.jpg") : QStringLiteral("donuk.tif"));
        QVERIFY(jpeg ? OrientedPages::writeJpeg(file, rows, orientation)
                     : OrientedPages::writeTiff(file, rows, kind, orientation));
        // Recognition on, so that an OCR input file is written for the page and can be checked
        // below.
        CurrentUser.otoocr = true;
        PageSection section(Key);
        addFiles(section, {file});
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 1);
        // The stored file has the source's exact bytes, orientation tag included.
        QCOMPARE(fileBytes(storedFile(pages[0])), fileBytes(file));

        // An empty string is a pass; any text returned becomes the failure message.
        const QString shown = OrientedPages::notUpright(section.viewer()->image());
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QCOMPARE(section.viewer()->pageSize(), QSize(240, 160));
        // What the recognition tool was given.
        const QString ocrInput = OcrJob::inputPath(QString::number(pages[0].bid));
        QVERIFY(QFile::exists(ocrInput));
        const QString recognised = OrientedPages::notUpright(PageImageIO::readImage(ocrInput));
        QVERIFY2(recognised.isEmpty(), qPrintable(recognised));
    }

    void readOnlyStorage_leavesNoRow()
    {
        QVERIFY(numberedPage(0).save(input("ro.png")));
        // As root, permissions would not stop the write, so dizin is set to a path under a regular
        // file, blocker/, where nothing can be created.
        if (::geteuid() == 0) {
            // Root writes into read-only folders: a "folder" that is a file cannot be written either.
            QFile blocker(m_storage->filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            CurrentUser.dizin = blocker.fileName() + QLatin1Char('/');
        } else {
            // The owner may read and enter the folder but not create files in it.
            QVERIFY(QFile::setPermissions(m_storage->path(), QFile::ReadOwner | QFile::ExeOwner));
        }
        PageSection section(Key);
        addFiles(section, {input("ro.png")});
        // Write permission is restored right after the import, before any check can end the test
        // early.
        QFile::setPermissions(m_storage->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(storedPages(Key).size(), 0);
        // Only the start of the message is fixed; what follows it is not checked.
        QVERIFY(m_prompts->lastText().startsWith(QStringLiteral("Sayfa dosyası belge klasörüne yazılamadı")));
        QCOMPARE(section.pages().count(), 0);
    }

    void fileNotPutInPlace_rowDeletedAgain()
    {
        QVERIFY(numberedPage(0).save(input("blocked.png")));
        // The next page id, and a folder squatting on that page's file name.
        qint64 next = 0;
        // Inserts a throwaway row to learn the highest bid, takes the next number as the id the
        // import's first row will get, and deletes the row again so the table is empty.
        failOnDbError([&next] {
            Db::exec(QStringLiteral("insert into t_belge (eid) values (0)"));
            next = Db::scalar(QStringLiteral("select max(bid) from t_belge")).toLongLong() + 1;
            Db::exec(QStringLiteral("delete from t_belge"));
        });
        // mkpath creates a folder named _next.jpg with another folder inside it, so the page's
        // file name is taken by a directory.
        QVERIFY(QDir().mkpath(m_storage->filePath(QStringLiteral("_%1.jpg/inside").arg(next))));
        PageSection section(Key);
        addFiles(section, {input("blocked.png")});
        QCOMPARE(storedPages(Key).size(), 0);
        // The message carries the full path: the storage folder followed by _bid.jpg.
        QCOMPARE(m_prompts->lastText(),
                 QStringLiteral("Sayfa dosyası yazılamadı, aynı adlı bir dosya zaten var: %1_%2.jpg")
                     .arg(CurrentUser.dizin)
                     .arg(next));
        // Exactly one error row begins with that text. entryList below counts files only, so the
        // folder squatting on the name does not count.
        QCOMPARE(errorRecords(QStringLiteral("Belge - TFileIO: Sayfa dosyası yazılamadı%")), 1);
        // No part file is left behind.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    // Pages are stored in chunks, their rows in one transaction: when a later page's file cannot
    // be put in place, its row and those after it go again, the pages before it stay whole.
    void laterPageNotPutInPlace_earlierPagesKept()
    {
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            files << input(QStringLiteral("chunk%1.png").arg(i));
            // chunk0 to chunk2 are numberedPage(0) to (2): 100, 110 and 120 wide.
            QVERIFY(numberedPage(i).save(files.last()));
        }
        qint64 next = 0;
        failOnDbError([&next] {
            Db::exec(QStringLiteral("insert into t_belge (eid) values (0)"));
            next = Db::scalar(QStringLiteral("select max(bid) from t_belge")).toLongLong() + 1;
            Db::exec(QStringLiteral("delete from t_belge"));
        });
        // The second page's file name is taken by a folder.
        QVERIFY(QDir().mkpath(m_storage->filePath(QStringLiteral("_%1.jpg/inside").arg(next + 1))));
        PageSection section(Key);
        addFiles(section, files);
        const QList<StoredPage> pages = storedPages(Key);
        // A single row remains, with the first id, and its file exists; the second id's failure is
        // what the message names.
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].bid, next);
        QVERIFY(QFile::exists(storedFile(pages[0])));
        QCOMPARE(m_prompts->lastText(),
                 QStringLiteral("Sayfa dosyası yazılamadı, aynı adlı bir dosya zaten var: %1_%2.jpg")
                     .arg(CurrentUser.dizin)
                     .arg(next + 1));
        // Only the first page's file: no part file of the pages after it is left behind.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("_%1.jpg").arg(next)});
        QCOMPARE(section.pages().count(), 1);
    }

    // Another database sharing the storage folder may own the name a new page would take: a
    // file, or a link even to nothing. It is kept and the page is not added.
    void existingFileUnderNewName_keptAndPageNotAdded_data()
    {
        // A dangling link takes the name just as a file does, though QFile::exists reports it as
        // absent.
        QTest::addColumn<bool>("link");
        QTest::newRow("a file") << false;
        QTest::newRow("a link to nothing") << true;
    }
    void existingFileUnderNewName_keptAndPageNotAdded()
    {
        QFETCH(bool, link);
        QVERIFY(numberedPage(0).save(input("taken.png")));
        qint64 next = 0;
        failOnDbError([&next] {
            Db::exec(QStringLiteral("insert into t_belge (eid) values (0)"));
            next = Db::scalar(QStringLiteral("select max(bid) from t_belge")).toLongLong() + 1;
            Db::exec(QStringLiteral("delete from t_belge"));
        });
        // The exact name the first imported page would take in the storage folder.
        const QString taken = CurrentUser.dizin + QStringLiteral("_%1.jpg").arg(next);
        const QByteArray foreign = "page of another database";
        const QString nowhere = input("nowhere.jpg");
        if (link) {
            // QFile::link makes a symbolic link to a file that does not exist. QFile::exists
            // follows it and returns false, yet the name is still taken.
            QVERIFY(QFile::link(nowhere, taken));
        } else {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(foreign);
        }
        PageSection section(Key);
        addFiles(section, {input("taken.png")});
        QCOMPARE(storedPages(Key).size(), 0);
        if (link) {
            // The link still points where it did, and nothing was created at its target through
            // it.
            QCOMPARE(QFileInfo(taken).symLinkTarget(), nowhere);
            QVERIFY(!QFile::exists(nowhere));
        } else {
            QFile f(taken);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), foreign);
        }
        QVERIFY2(m_prompts->lastText().contains(taken), qPrintable(m_prompts->lastText()));
        // Shown as a warning. QDir::System below is needed for entryList to list a link whose
        // target is missing.
        QCOMPARE(m_prompts->prompts.last().kind, Prompts::Kind::Warning);
        // Only the foreign name is there: no part file is left behind.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QFileInfo(taken).fileName()});
    }

    // Imported pages keep the bytes they came with when no conversion is needed; a conversion
    // writes JPEG at the stated quality.
    void importKeepsBytes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("jpeg at quality 90") << "jpeg";
        QTest::newRow("single-page tiff") << "tiff1";
        QTest::newRow("pages of a multi-page group 4 tiff") << "tiff3";
        QTest::newRow("png converted at the stated quality") << "png";
    }
    void importKeepsBytes()
    {
        QFETCH(QString, kind);
        QString file;
        if (kind == QLatin1String("jpeg")) {
            file = input(QStringLiteral("scan.jpg"));
            QImageWriter writer(file, "jpeg");
            writer.setQuality(90);
            // A quality 90 JPEG of photoPage, expected to be stored with exactly these bytes.
            QVERIFY(writer.write(photoPage()));
        } else if (kind == QLatin1String("tiff1")) {
            file = input(QStringLiteral("one.tif"));
            // One 8-bit PackBits page, expected to be stored as the identical file.
            QVERIFY(writeScannerTiff(file, 1, COMPRESSION_PACKBITS));
        } else if (kind == QLatin1String("tiff3")) {
            file = input(QStringLiteral("three.tif"));
            // Three Group 4 pages. Each is stored as its own one-page file, so the whole files
            // cannot match and the strips and tags are compared page by page instead.
            QVERIFY(writeScannerTiff(file, 3, COMPRESSION_CCITTFAX4));
        } else {
            file = input(QStringLiteral("photo.png"));
            QVERIFY(photoPage().save(file));
        }
        PageSection section(Key);
        addFiles(section, {file});
        const QList<StoredPage> pages = storedPages(Key);
        if (kind == QLatin1String("jpeg")) {
            QCOMPARE(pages.size(), 1);
            QVERIFY(fileBytes(storedFile(pages[0])) == fileBytes(file));
        } else if (kind == QLatin1String("tiff1")) {
            QCOMPARE(pages.size(), 1);
            QVERIFY(fileBytes(storedFile(pages[0])) == fileBytes(file));
        } else if (kind == QLatin1String("tiff3")) {
            QCOMPARE(pages.size(), 3);
            for (int i = 0; i < 3; ++i) {
                const RawTiffPage source = rawTiffPage(file, i);
                // Every stored file holds its page as directory 0.
                const RawTiffPage stored = rawTiffPage(storedFile(pages[i]), 0);
                QCOMPARE(stored.size, source.size);
                // Still Group 4, with the same strip count and bytes, so the coded data was not
                // encoded again.
                QCOMPARE(stored.compression, uint16_t(COMPRESSION_CCITTFAX4));
                QCOMPARE(stored.strips.size(), source.strips.size());
                QVERIFY(stored.strips == source.strips);
                QCOMPARE(stored.software, QByteArray("Tarayici Yazilimi 7.1"));
                QCOMPARE(stored.documentName, QByteArray("fatura"));
            }
        } else {
            QCOMPARE(pages.size(), 1);
            // The expected bytes come from encoding the decoded PNG in memory with QImageWriter at
            // quality 90. The stored file must be exactly that encoding.
            QBuffer expected;
            expected.open(QIODevice::WriteOnly);
            QImageWriter writer(&expected, "jpeg");
            writer.setQuality(90); // the quality stated for pages converted on import
            QVERIFY(writer.write(QImage(file)));
            QVERIFY(fileBytes(storedFile(pages[0])) == expected.data());
        }
    }

    // A converter that ends with an error after some pages: the user decides whether the pages
    // already converted are kept, is told which were not imported, and the error is recorded.
    void pdfConverterFails_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("keep the converted pages") << true;
        QTest::newRow("discard them") << false;
    }
    void pdfConverterFails()
    {
        QFETCH(bool, keep);
        QTemporaryDir tools;
        const QString page = tools.filePath(QStringLiteral("page.jpg"));
        QVERIFY(numberedPage(1).save(page));
        const QString script = tools.filePath(QStringLiteral("convert"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The script finds its last argument (the empty loop leaves `last` on it) and strips a
            // trailing .jpg. It copies the page image to base-0.jpg and base-1.jpg, writes a line
            // to stderr and exits with 1: two pages converted, then a failure.
            f.write(QStringLiteral("#!/bin/sh\nfor last; do :; done\nbase=\"${last%%.jpg}\"\n"
                                   "cp '%1' \"$base-0.jpg\"\ncp '%1' \"$base-1.jpg\"\n"
                                   "echo 'convert: page 3 could not be rendered' >&2\nexit 1\n")
                        .arg(page)
                        .toUtf8());
        }
        // Owner-only read, write and execute, so that it can be run as a program.
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString programDir = Program.ProgramDir;
        Program.ProgramDir = tools.path() + QLatin1Char('/');
        // ProgramDir is put back when the test leaves, even after a failed check.
        auto restore = qScopeGuard([&] { Program.ProgramDir = programDir; });

        const QString pdf = input(QStringLiteral("bozuk.pdf"));
        // Five PDF pages, of which the script delivers only two.
        writePdf(pdf, 5);
        // The file dialog gets the PDF, the question the row's answer.
        QList<Prompts::Prompt> seen;
        // The recorder is dropped before this test installs its own answerer, which records every
        // prompt into seen.
        m_prompts.reset();
        // The file dialog gets the PDF path, a question gets keep, and any other prompt gets true.
        Prompts::setAnswerer([&](const Prompts::Prompt &prompt, QString *value) {
            seen << prompt;
            if (prompt.kind == Prompts::Kind::OpenFile) {
                *value = pdf;
                return true;
            }
            return prompt.kind == Prompts::Kind::Question ? keep : true;
        });
        // The answerer is cleared when the test leaves.
        auto resetAnswers = qScopeGuard([] { Prompts::setAnswerer(nullptr); });
        PageSection section(Key);
        section.startNewPage();
        section.action(PageSection::Command::Pdf)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 120000);
        const QList<StoredPage> pages = storedPages(Key);
        // Keeping stores the two converted pages; declining stores none and leaves no file.
        QCOMPARE(pages.size(), keep ? 2 : 0);
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), pages.size());
        // The question named the pages converted and said that the rest is missing.
        bool asked = false;
        for (const Prompts::Prompt &prompt : std::as_const(seen)) {
            if (prompt.kind == Prompts::Kind::Question) {
                asked = true;
                // The question must name pages 1-2 as converted and mention page 3 as not
                // imported.
                QVERIFY2(prompt.text.contains(QStringLiteral("1-2")) &&
                             prompt.text.contains(QStringLiteral("3")),
                         qPrintable(prompt.text));
            }
        }
        QVERIFY(asked);
        // The converter's stderr line reaches t_hata at least once.
        QVERIFY(errorRecords(QStringLiteral("%page 3 could not be rendered%")) >= 1);
    }

    // A converter's page is checked like any other: one above the pixel limit (its header says
    // 20,000 x 20,000) is refused with a message, not stored.
    void pdfOversizedPageRefused()
    {
        QTemporaryDir tools;
        QBuffer small;
        small.open(QIODevice::WriteOnly);
        QVERIFY(numberedPage(1).save(&small, "JPEG"));
        QByteArray huge = small.data();
        // The frame header (SOF0, FF C0) holds the height and width after length and precision.
        const qsizetype sof = huge.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(sof > 0);
        // 20000 is written high byte first: 20000 >> 8 is 78 and 20000 & 0xFF is 32, and 78 * 256
        // + 32 = 20000.
        for (int at : {5, 7}) {
            huge[sof + at] = char(20000 >> 8);
            huge[sof + at + 1] = char(20000 & 0xFF);
        }
        const QString page = tools.filePath(QStringLiteral("huge.jpg"));
        {
            QFile f(page);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(huge);
        }
        // QImageReader reads the size from the header alone, which confirms the patch without
        // decoding any pixels.
        QCOMPARE(QImageReader(page).size(), QSize(20000, 20000));
        const QString script = tools.filePath(QStringLiteral("convert"));
        {
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // This script copies the huge JPEG to its last argument, so any PDF yields exactly one
            // page.
            f.write(
                QStringLiteral("#!/bin/sh\nfor last; do :; done\ncp '%1' \"$last\"\n").arg(page).toUtf8());
        }
        QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString programDir = Program.ProgramDir;
        Program.ProgramDir = tools.path() + QLatin1Char('/');
        auto restore = qScopeGuard([&] { Program.ProgramDir = programDir; });

        const QString pdf = input(QStringLiteral("buyuk.pdf"));
        writePdf(pdf, 1);
        PageSection section(Key);
        addPdf(section, pdf);
        QCOMPARE(storedPages(Key).size(), 0);
        QVERIFY(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // Only this phrase of the message is checked; no row and no file may be left.
        QVERIFY2(m_prompts->lastText().contains(QStringLiteral("çok büyük")),
                 qPrintable(m_prompts->lastText()));
    }

    void pdfImport_data()
    {
        QTest::addColumn<int>("pdfPages");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("told");
        // One row per PDF page up to the limit; 103 pages give 101 rows and the truncation
        // message.
        QTest::newRow("one page") << 1 << 1 << false;
        QTest::newRow("three pages") << 3 << 3 << false;
        QTest::newRow("beyond the limit") << 103 << 101 << true;
    }
    void pdfImport()
    {
        QFETCH(int, pdfPages);
        QFETCH(int, rows);
        QFETCH(bool, told);
        const QString pdf = input(QStringLiteral("doc%1.pdf").arg(pdfPages));
        writePdf(pdf, pdfPages);
        PageSection section(Key);
        addPdf(section, pdf);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), rows);
        for (const StoredPage &page : pages) {
            // PDF pages are stored with a null sira, and so under a .jpg name.
            QVERIFY(page.sira.isNull());
            QCOMPARE(storedSize(storedFile(page)), QSize(200, 200)); // one inch at 200 dpi
        }
        // Pages that are not imported are not rendered either.
        QVERIFY(!QFileInfo::exists(PdfImportJob::pagePath(Key, 101)));
        // Beyond the limit the last prompt is the job's own truncation text; otherwise the file
        // dialog is the only prompt.
        if (told)
            QCOMPARE(m_prompts->lastText(), PdfImportJob::truncatedMessage());
        else
            QCOMPARE(m_prompts->prompts.size(), 1); // only the file dialog
    }

    void deletePage_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("confirmed") << true;
        QTest::newRow("declined") << false;
    }
    void deletePage()
    {
        QFETCH(bool, confirm);
        QVERIFY(numberedPage(0).save(input("a.png")));
        QVERIFY(numberedPage(1).save(input("b.png")));
        PageSection section(Key);
        addFiles(section, {input("a.png"), input("b.png")});
        const QList<StoredPage> before = storedPages(Key);
        QCOMPARE(before.size(), 2);
        // next moves to the second page, the one the delete acts on.
        section.navigator()->next();
        QCOMPARE(section.currentBid(), before[1].bid);
        // The reply to the confirmation question.
        m_prompts->answer = confirm;
        section.action(PageSection::Command::Delete)->trigger();
        // The question is asked in both cases, before anything is deleted.
        QCOMPARE(m_prompts->prompts.last().kind, Prompts::Kind::Question);
        const QList<StoredPage> after = storedPages(Key);
        QCOMPARE(after.size(), confirm ? 1 : 2);
        // The second file goes only when the delete is confirmed; the first page's file is kept
        // either way.
        QCOMPARE(QFile::exists(storedFile(before[1])), !confirm);
        QVERIFY(QFile::exists(storedFile(before[0])));
        QCOMPARE(section.pages().count(), after.size());
    }

    void missingFile_showsEmptyState()
    {
        // An existing document with a page whose file is there and one whose file is gone.
        const int eid = 500;
        QVERIFY(numberedPage(2).save(input("there.png")));
        {
            // A first section stores both pages and is destroyed at the end of the block, so the
            // second section starts from the database alone.
            PageSection adding(eid);
            // Opened first, because an existing document's pages are closed at the start.
            adding.openPages();
            addFiles(adding, {input("there.png"), input("there.png")});
        }
        const QList<StoredPage> pages = storedPages(eid);
        QCOMPARE(pages.size(), 2);
        // Only the second page's file is removed; its row stays.
        QVERIFY(QFile::remove(storedFile(pages[1])));

        PageSection section(eid);
        QVERIFY(!section.pagesOpen());
        QVERIFY(section.showPagesButton()->isVisibleTo(&section));
        section.openPages();
        QCOMPARE(section.currentBid(), pages[0].bid);
        QTRY_VERIFY(!section.viewer()->isLoading());
        QVERIFY(section.viewer()->hasImage());
        section.navigator()->last();
        QCOMPARE(section.currentBid(), pages[1].bid);
        // The viewer is emptied instead of keeping page one's image on screen.
        QVERIFY(!section.viewer()->hasImage()); // not the previous page's image
        QCOMPARE(section.viewer()->emptyText(), QStringLiteral("Sayfa dosyası bulunamadı"));
        // With no image, OCR is off, rotation stays off even while editing, and
        // recognizeCurrentPage returns without starting work or writing an OCR input.
        QVERIFY(!section.action(PageSection::Command::Ocr)->isEnabled());
        section.editCurrentPage();
        QVERIFY(!section.action(PageSection::Command::RotateRight)->isEnabled());
        section.cancelChanges();
        section.recognizeCurrentPage();
        QVERIFY(!section.isBusy());
        QVERIFY(!QFile::exists(OcrJob::inputPath(QString::number(pages[1].bid))));
    }

    void imageEdits_changeStoredFile_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QSize>("size");
        // Sizes start from numberedPage(3), 130 x 80. A quarter turn gives 80 x 130, and a crop
        // gives its 50 x 40 selection.
        QTest::newRow("rotate right") << "right" << true << QSize(80, 130);
        QTest::newRow("rotate left") << "left" << true << QSize(80, 130);
        QTest::newRow("rotate 180") << "180" << true << QSize(130, 80);
        QTest::newRow("right then left") << "right,left" << true << QSize(130, 80);
        QTest::newRow("right then undo") << "right,undo" << true << QSize(130, 80);
        QTest::newRow("crop confirmed") << "crop" << true << QSize(50, 40);
        QTest::newRow("crop declined") << "crop" << false << QSize(130, 80);
        QTest::newRow("fine rotation 90") << "fine:90" << true << QSize(80, 130);
        // A degree that is not a number leaves the page unchanged and shows the message checked
        // below.
        QTest::newRow("fine rotation not a number") << "fine:abc" << true << QSize(130, 80);
        // More steps than undo keeps: the page still differs from the stored one.
        QTest::newRow("nine rights, eight undos")
            << (QStringList(9, QStringLiteral("right")) + QStringList(8, QStringLiteral("undo"))).join(',')
            << true << QSize(80, 130);
        // A TIF export during editing writes only the export file. The row is still stored by
        // Store at the end, turned or not as the steps left it.
        QTest::newRow("right, then a TIF export") << "right,tif" << true << QSize(80, 130);
        QTest::newRow("right and back, then a TIF export") << "right,left,tif" << true << QSize(130, 80);
    }
    void imageEdits_changeStoredFile()
    {
        QFETCH(QString, edit);
        QFETCH(bool, confirm);
        QFETCH(QSize, size);
        QVERIFY(numberedPage(3).save(input("edit.png")));
        PageSection section(Key);
        addFiles(section, {input("edit.png")});
        const StoredPage page = storedPages(Key).first();
        // Rotation is off while browsing; Edit switches the row to editing, which turns it on.
        QVERIFY(!section.action(PageSection::Command::RotateRight)->isEnabled());
        section.action(PageSection::Command::Edit)->trigger();
        QCOMPARE(section.rowState(), PageSection::RowState::Editing);
        // The reply to the crop question, set per data row.
        m_prompts->answer = confirm;
        for (const QString &step : edit.split(QLatin1Char(','))) {
            if (step == QLatin1String("right"))
                section.action(PageSection::Command::RotateRight)->trigger();
            else if (step == QLatin1String("left"))
                section.action(PageSection::Command::RotateLeft)->trigger();
            else if (step == QLatin1String("180"))
                section.action(PageSection::Command::Rotate180)->trigger();
            else if (step == QLatin1String("undo"))
                section.action(PageSection::Command::Undo)->trigger();
            else if (step == QLatin1String("tif")) {
                m_prompts->inputValue = input(QStringLiteral("export.tif"));
                // Removed first, so the QVERIFY after the export proves that this run wrote the
                // file.
                QFile::remove(m_prompts->inputValue);
                const QList<QAction *> formats =
                    section.action(PageSection::Command::SaveAs)->menu()->actions();
                // The TIF entry is found by its text in the Save As menu.
                auto tif = std::find_if(formats.begin(), formats.end(),
                                        [](QAction *a) { return a->text() == QLatin1String("TIF"); });
                QVERIFY(tif != formats.end());
                (*tif)->trigger();
                QVERIFY(QFile::exists(input(QStringLiteral("export.tif"))));
            } else if (step.startsWith(QLatin1String("fine:"))) {
                m_prompts->inputValue = step.mid(5);
                section.action(PageSection::Command::FineRotation)->trigger();
            } else if (step == QLatin1String("crop")) {
                section.action(PageSection::Command::Crop)->trigger();
                // Crop is triggered twice: first to choose the tool, then, with a selection set,
                // to ask and cut. Confirming leaves the pan tool on; declining leaves the select
                // tool.
                section.viewer()->setSelection(QRect(10, 20, 50, 40));
                section.action(PageSection::Command::Crop)->trigger();
                QCOMPARE(m_prompts->lastText(), QStringLiteral("Seçilen alanı kesmek istiyor musunuz?"));
                QCOMPARE(section.viewer()->tool(),
                         confirm ? PageViewer::Tool::Pan : PageViewer::Tool::Select);
            }
        }
        if (edit == QLatin1String("fine:abc"))
            QCOMPARE(m_prompts->lastText(), QStringLiteral("Döndürme derecesi bir tam sayı olmalıdır."));
        // Edits are made on a worker: the panes follow once the page on screen has changed.
        QTRY_COMPARE(section.panels()->sizePane()->text(),
                     QStringLiteral("G: %1  Y: %2").arg(size.width()).arg(size.height()));
        // Store writes on a worker, and the test waits up to 30 s for browsing again. The file
        // must then have the size the pane showed, and the folder still holds a single file, so
        // the page's own file was replaced rather than a second one added.
        section.action(PageSection::Command::Store)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 30000);
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        QCOMPARE(storedSize(storedFile(page)), size);
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // A stored page is read on a worker: moving to a page returns at once, and stepping quickly
    // through pages shows only the one asked for last, never a page passed on the way.
    void showPage_readOnWorker_onlyLastShown()
    {
        QStringList files;
        for (int n = 0; n < 4; ++n) {
            files << input(QStringLiteral("step%1.png").arg(n));
            QVERIFY(numberedPage(n).save(files.last()));
        }
        PageSection section(Key);
        addFiles(section, files);
        QCOMPARE(section.pages().count(), 4);
        // Widths 100, 110, 120 and 130; after the import the first page is shown.
        QCOMPARE(section.viewer()->image().width(), 100);
        QList<int> shown;
        // Records the width of every image the viewer takes, skipping the moments it is cleared,
        // so any page that reached the screen shows up in the list.
        connect(section.viewer(), &PageViewer::imageChanged, &section, [&section, &shown] {
            if (section.viewer()->hasImage())
                shown << section.viewer()->image().width();
        });
        // next returns before the read is done: page one's image is already gone, and OCR waits
        // with it.
        section.navigator()->next();
        // Back in the event loop before the page is decoded; the first page's image is gone.
        QVERIFY(!section.viewer()->hasImage());
        QVERIFY(!section.action(PageSection::Command::Ocr)->isEnabled());
        // Two more steps at once, so page 3 is passed and page 4 is the one asked for last.
        section.navigator()->next();
        section.navigator()->last();
        QTRY_VERIFY(section.viewer()->hasImage());
        QCOMPARE(section.viewer()->image().width(), 130);
        // The reads of the pages passed on the way are dropped even when they finish later.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(shown, QList<int>{130});
        QCOMPARE(section.viewer()->image().width(), 130);
        QCOMPARE(section.navigator()->counterPane()->text(), QStringLiteral("Kayıt: 4 / 4"));
        QVERIFY(section.action(PageSection::Command::Ocr)->isEnabled());
    }

    // An edited page is written on a worker; a write that fails is reported and the page stays
    // in editing with its changes and its text, nothing stored.
    void storeEdit_onWorker_failureReported()
    {
        QVERIFY(numberedPage(3).save(input("fail.png")));
        PageSection section(Key);
        addFiles(section, {input("fail.png")});
        const StoredPage page = storedPages(Key).first();
        const QString file = storedFile(page);
        // Editing with a quarter turn (130 x 80 becomes 80 x 130) and a text change.
        section.editCurrentPage();
        section.action(PageSection::Command::RotateRight)->trigger();
        section.ocrEdit()->setPlainText(QStringLiteral("Fatura"));
        // The storage folder can no longer be written (a file stands where the folder should be).
        QFile blocker(m_storage->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // dizin now lies under a regular file, so writing the edited page fails.
        CurrentUser.dizin = blocker.fileName() + QLatin1Char('/');
        // Prompts are counted before the store, so exactly one new prompt can be required.
        const qsizetype promptsBefore = m_prompts->prompts.size();
        section.action(PageSection::Command::Store)->trigger();
        // Checked before the event loop turns: trigger has already started the work and locked
        // navigation.
        QVERIFY(section.isBusy()); // written on a worker, the window still answers
        QVERIFY(!section.action(PageSection::Command::Next)->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 30000);
        QCOMPARE(m_prompts->prompts.size(), promptsBefore + 1);
        QCOMPARE(m_prompts->prompts.last().kind, Prompts::Kind::Warning);
        QVERIFY2(m_prompts->lastText().contains(QStringLiteral("yazılamadı")),
                 qPrintable(m_prompts->lastText()));
        // One error row with the section's prefix.
        QCOMPARE(errorRecords(QStringLiteral("Belge - %yazılamadı%")), 1);
        QCOMPARE(section.rowState(), PageSection::RowState::Editing);
        // After the failure the row stays in editing with the turned image and typed text unsaved;
        // the stored file keeps 130 x 80 and the row's ocr stays empty.
        QVERIFY(section.hasUnsavedChanges());
        QCOMPARE(section.viewer()->image().size(), QSize(80, 130));
        QCOMPARE(storedSize(file), QSize(130, 80));
        QCOMPARE(storedPages(Key).first().ocr, QString());
    }

    // The section going away while an edited page is being written finishes the store.
    void closeDuringStore_keepsEdit()
    {
        QVERIFY(numberedPage(3).save(input("close.png")));
        auto section = std::make_unique<PageSection>(Key);
        addFiles(*section, {input("close.png")});
        const StoredPage page = storedPages(Key).first();
        section->editCurrentPage();
        section->action(PageSection::Command::RotateRight)->trigger();
        section->ocrEdit()->setPlainText(QStringLiteral("Fatura"));
        section->action(PageSection::Command::Store)->trigger();
        QVERIFY(section->isBusy());
        // The checks run right after the destructor with no event loop in between, so the store
        // has finished by the time destruction returns.
        section.reset();
        QCOMPARE(storedSize(storedFile(page)), QSize(80, 130));
        QCOMPARE(storedPages(Key).first().ocr, QStringLiteral("Fatura"));
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void cancelledEdit_keepsStoredFile()
    {
        QVERIFY(numberedPage(3).save(input("keep.png")));
        PageSection section(Key);
        addFiles(section, {input("keep.png")});
        const StoredPage page = storedPages(Key).first();
        section.editCurrentPage();
        // Rotated through the viewer tools, then cancelled. The test waits for the viewer to stop
        // loading before comparing sizes.
        section.viewerTools()->rotateRight();
        section.cancelChanges();
        QTRY_VERIFY(!section.viewer()->isLoading());
        QCOMPARE(section.viewer()->image().size(), QSize(130, 80));
        QCOMPARE(storedSize(storedFile(page)), QSize(130, 80));
    }

    void ocrText_editedAndStored()
    {
        QVERIFY(numberedPage(0).save(input("text.png")));
        PageSection section(Key);
        addFiles(section, {input("text.png")});
        const qint64 bid = storedPages(Key).first().bid;
        QPlainTextEdit *edit = section.ocrEdit();
        QVERIFY(!edit->isReadOnly());
        const QFontMetrics metrics(edit->font()); // fixed width: every letter as wide as the next
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        // Typing into the text switches the row to editing on its own.
        QTest::keyClicks(edit, QStringLiteral("Fatura"));
        QCOMPARE(section.rowState(), PageSection::RowState::Editing);
        // Return and Enter must add no line break: the space typed next follows "Fatura" directly.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
        QTest::keyClicks(edit, QStringLiteral(" 2023"));
        QCOMPARE(edit->toPlainText(), QStringLiteral("Fatura 2023"));
        // No wait follows Store, so the text is in the row as soon as trigger returns.
        section.action(PageSection::Command::Store)->trigger();
        QCOMPARE(
            sqlValue(QStringLiteral("select ocr from t_belge where bid=:b"), {{QStringLiteral(":b"), bid}})
                .toString(),
            QStringLiteral("Fatura 2023"));
    }

    void automaticOcr_findsTurkishWordsAndZero_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic on import") << true;
        QTest::newRow("OCR Uygula") << false;
    }
    void automaticOcr_findsTurkishWordsAndZero()
    {
        QFETCH(bool, automatic);
        // A wide white page with two lines of 70-pixel text, Turkish letters included.
        QImage page(2200, 500, QImage::Format_RGB32);
        page.fill(Qt::white);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        {
            QPainter p(&page);
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(70);
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawText(QPoint(80, 200), QStringLiteral("Fatura Tarihi 2023 Şişli"));
            p.drawText(QPoint(80, 350), QStringLiteral("Gümüşsuyu Çağrı Öğretmen"));
        }
        QVERIFY(page.save(input("turkce.png")));
        CurrentUser.otoocr = automatic;
        PageSection section(Key);
        // Tabs hold the section and its OCR view, so the switch to the OCR tab after manual
        // recognition can be checked as index 1.
        auto *tabs = new QTabWidget;
        tabs->addTab(&section, QStringLiteral("Belge"));
        tabs->addTab(section.ocrView(), QStringLiteral("OCR Çıktısı"));
        addFiles(section, {input("turkce.png")});
        if (!automatic) {
            // Without automatic recognition the imported page has no text until OCR Uygula runs.
            QVERIFY(storedPages(Key).first().ocr.isEmpty());
            section.action(PageSection::Command::Ocr)->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 120000);
            QCOMPARE(tabs->currentIndex(), 1);
        }
        const QString text = storedPages(Key).first().ocr;
        // "2023" and at least one of the Turkish words must come out; any one word is accepted,
        // which leaves room for recognition errors.
        QVERIFY2(text.contains(QStringLiteral("2023")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Şişli")) || text.contains(QStringLiteral("Gümüşsuyu")) ||
                     text.contains(QStringLiteral("Öğretmen")),
                 qPrintable(text));
        // Exactly one row matches each pattern in the stored text.
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("ocr like '%2023%'")), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("ocr like '%Öğretmen%' or ocr like "
                                                                    "'%Gümüşsuyu%' or ocr like '%Şişli%'")),
                 1);
        // The edit shows the stored text with CRLF turned into LF.
        QCOMPARE(section.ocrEdit()->toPlainText(),
                 QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
        QCOMPARE(errorRecords(QStringLiteral("OCR%")), 0);
        // Before deletion the tabs give the widgets back: the OCR view is reparented to the
        // section and the section detached, so deleting the tabs does not delete the section,
        // which lives on the stack.
        tabs->removeTab(1);
        tabs->removeTab(0);
        section.ocrView()->setParent(&section);
        section.setParent(nullptr);
        delete tabs;
    }

    void failedOcr_keepsPageText_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic on import") << true;
        QTest::newRow("OCR Uygula") << false;
    }
    void failedOcr_keepsPageText()
    {
        QFETCH(bool, automatic);
        // A recogniser that fails without leaving any output.
        QTemporaryDir tools;
        QVERIFY(tools.isValid());
        {
            QFile ocr(tools.filePath(QStringLiteral("ocr")));
            QVERIFY(ocr.open(QIODevice::WriteOnly));
            // The script writes to stderr and exits with 1, leaving no output file.
            ocr.write("#!/bin/sh\necho 'okunamadi' >&2\nexit 1\n");
            ocr.close();
            QVERIFY(ocr.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QString programDir = Program.ProgramDir;
        Program.ProgramDir = tools.path() + QLatin1Char('/');
        const auto restore = qScopeGuard([programDir] { Program.ProgramDir = programDir; });

        QVERIFY(numberedPage(0).save(input("ocrfail.png")));
        CurrentUser.otoocr = automatic;
        PageSection section(Key);
        auto *tabs = new QTabWidget;
        tabs->addTab(&section, QStringLiteral("Belge"));
        tabs->addTab(section.ocrView(), QStringLiteral("OCR Çıktısı"));
        // The same hand-back as in the automatic OCR test, done by a scope guard so that it runs
        // on every return, the early one included.
        const auto detach = qScopeGuard([&] {
            tabs->removeTab(1);
            tabs->removeTab(0);
            section.ocrView()->setParent(&section);
            section.setParent(nullptr);
            delete tabs;
        });
        addFiles(section, {input("ocrfail.png")});
        QCOMPARE(storedPages(Key).size(), 1);
        const qint64 bid = storedPages(Key).first().bid;
        // Counts information, warning and error prompts; the file dialog and questions are left
        // out.
        auto told = [this] {
            int n = 0;
            for (const Prompts::Prompt &p : std::as_const(m_prompts->prompts))
                n += p.kind == Prompts::Kind::Information || p.kind == Prompts::Kind::Warning ||
                     p.kind == Prompts::Kind::Error;
            return n;
        };
        // Recognition failed during import: the row has no text, there is one error row, and no
        // message is shown.
        if (automatic) {
            // The page is kept, without text, and nothing more than the error record tells of it.
            QCOMPARE(storedPages(Key).first().ocr, QString());
            QCOMPARE(errorRecords(QStringLiteral("OCR - TFileIO: OCR döküm dosyası bulunamadı.")), 1);
            QCOMPARE(told(), 0);
            return;
        }
        // Manual case: text is typed and stored first, and OCR Uygula must then leave it as it is.
        QTest::keyClicks(section.ocrEdit(), QStringLiteral("Eski metin"));
        section.action(PageSection::Command::Store)->trigger();
        QCOMPARE(storedPages(Key).first().ocr, QStringLiteral("Eski metin"));
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        // Back on the first tab, so the check below shows that a failed recognition does not
        // switch tabs.
        tabs->setCurrentIndex(0);

        section.action(PageSection::Command::Ocr)->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QCOMPARE(
            sqlValue(QStringLiteral("select ocr from t_belge where bid=:b"), {{QStringLiteral(":b"), bid}})
                .toString(),
            QStringLiteral("Eski metin"));
        QCOMPARE(section.ocrEdit()->toPlainText(), QStringLiteral("Eski metin"));
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(errorRecords(QStringLiteral("OCR - TFileIO: OCR döküm dosyası bulunamadı.")), 1);
        QCOMPARE(told(), 0);
    }

    void automaticOcr_severalPagesInOrder()
    {
        writeTiff(input("ocr3.tif"), 3);
        CurrentUser.otoocr = true;
        PageSection section(Key);
        addFiles(section, {input("ocr3.tif")});
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 3);
        // Rows in bid order hold widths 100, 110 and 120, so pages were stored in file order.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(storedSize(storedFile(pages[i])).width(), 100 + 10 * i);
        // Every page was recognised (the tool ran and left its output).
        for (const StoredPage &p : pages)
            QVERIFY(QFile::exists(OcrJob::outputBase(QString::number(p.bid)) + QStringLiteral(".txt")));
        QCOMPARE(errorRecords(QStringLiteral("OCR%")), 0);
    }

    void scanner_addsOnePage()
    {
        PageSection section(Key);
        // Grey at 50 dpi from the backend's grid picture.
        section.acquisition()->setScanOptions({{QStringLiteral("mode"), QStringLiteral("Gray")},
                                               {QStringLiteral("resolution"), 50},
                                               {QStringLiteral("test-picture"), QStringLiteral("Grid")}});
        ScannerChoice = 0;
        section.startNewPage();
        // Each Scan press opens the bar and rebuilds the list, which still holds exactly two
        // devices with the first one chosen.
        for (int round = 0; round < 2; ++round) {
            section.action(PageSection::Command::Scan)->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 30000);
            QVERIFY(section.acquisition()->scannerBar()->isVisibleTo(&section));
            QCOMPARE(section.acquisition()->scannerList()->count(), 2); // rebuilt, not appended
            QCOMPARE(section.acquisition()->scannerList()->currentIndex(), 0);
        }
        // Picking the second device sets ScannerChoice to 1, and the scan stores one 157 x 196
        // page with a null sira.
        section.acquisition()->scannerList()->setCurrentIndex(1);
        section.acquisition()->startScan();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QCOMPARE(ScannerChoice, 1);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 1);
        QVERIFY(pages[0].sira.isNull());
        QCOMPARE(storedSize(storedFile(pages[0])), QSize(157, 196));
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        // The choice is remembered for the next time the bar opens.
        section.acquisition()->hideScannerBar();
        section.action(PageSection::Command::Scan)->setEnabled(true);
        section.acquisition()->showScannerBar();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 30000);
        // The reopened bar starts on the device chosen last.
        QCOMPARE(section.acquisition()->scannerList()->currentIndex(), 1);
    }

    // The settings dialog shows what the device offers, starts with the device's own values and
    // remembers the choice for that device only.
    void scanSettings_builtFromDeviceAndRemembered()
    {
        PageSection section(Key);
        section.startNewPage();
        pickScanner(section, QStringLiteral("test:0"));
        TfTaramaAyarlari *dialog = openScanSettings(section);
        QVERIFY(dialog);
        // The dialog follows the test device: two sources with Flatbed current, mode Gray,
        // resolution as a range from 1 to 1200 set at 50, and an empty page size meaning the
        // device's own.
        QCOMPARE(dialog->sourceBox()->count(), 2);
        QCOMPARE(dialog->sourceBox()->currentData().toString(), QStringLiteral("Flatbed"));
        QCOMPARE(dialog->modeBox()->currentText(), QStringLiteral("Gray"));
        QVERIFY(!dialog->resolutionList());
        QVERIFY(dialog->resolutionRange());
        QCOMPARE(dialog->resolutionRange()->minimum(), 1);
        QCOMPARE(dialog->resolutionRange()->maximum(), 1200);
        QCOMPARE(dialog->resolutionRange()->value(), 50);
        QCOMPARE(dialog->pageSizeBox()->currentData().toString(), QString());
        dialog->sourceBox()->setCurrentIndex(
            dialog->sourceBox()->findData(QStringLiteral("Automatic Document Feeder")));
        dialog->modeBox()->setCurrentText(QStringLiteral("Color"));
        dialog->resolutionRange()->setValue(150);
        // The device's 200 x 200 mm take no paper size offered, A5 (148 x 210) included.
        QCOMPARE(dialog->pageSizeBox()->count(), 2);
        QCOMPARE(dialog->pageSizeBox()->findData(QStringLiteral("A5")), -1);
        dialog->pageSizeBox()->setCurrentIndex(dialog->pageSizeBox()->findData(QStringLiteral("Tam alan")));
        dialog->skipBlankBox()->setChecked(true);
        // Accepting saves the choices under test:0 only; test:1 still loads as default settings.
        dialog->accept();

        const ScanSettings stored = ScanSettings::load(QStringLiteral("test:0"));
        QCOMPARE(stored.source, QStringLiteral("Automatic Document Feeder"));
        QCOMPARE(stored.mode, QStringLiteral("Color"));
        QCOMPARE(stored.resolution, 150.0);
        QCOMPARE(stored.pageSize, QStringLiteral("Tam alan"));
        QVERIFY(stored.skipBlankPages);
        QVERIFY(ScanSettings::load(QStringLiteral("test:1")) == ScanSettings());

        // The other device still starts with its own values; this one with the choice.
        pickScanner(section, QStringLiteral("test:1"));
        // test:1 opens with the device's values again, and rejecting saves nothing for it.
        dialog = openScanSettings(section);
        QVERIFY(dialog);
        QCOMPARE(dialog->modeBox()->currentText(), QStringLiteral("Gray"));
        QCOMPARE(dialog->sourceBox()->currentData().toString(), QStringLiteral("Flatbed"));
        dialog->reject();
        QVERIFY(ScanSettings::load(QStringLiteral("test:1")) == ScanSettings());
        pickScanner(section, QStringLiteral("test:0"));
        // Back on test:0, the dialog opens with the saved choice.
        dialog = openScanSettings(section);
        QVERIFY(dialog);
        QCOMPARE(dialog->modeBox()->currentText(), QStringLiteral("Color"));
        QCOMPARE(dialog->resolutionRange()->value(), 150);
        QVERIFY(dialog->skipBlankBox()->isChecked());
        dialog->reject();
    }

    // The settings offer only the page sizes that fit the device's scan area, with a millimetre
    // to spare for a device that reports its A4 or Letter glass a hair short.
    void settingsDialog_pageSizesThatFit_data()
    {
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<QStringList>("offered"); // after the device's own setting
        QTest::newRow("200 x 200 mm") << QSizeF(200, 200) << QStringList{"Tam alan"};
        QTest::newRow("a4 glass") << QSizeF(216, 297) << QStringList{"A4", "A5", "Letter", "Tam alan"};
        // 209.5 x 296.5 takes A4 (210 x 297) with the millimetre allowance, since 209.5 + 1 and
        // 296.5 + 1 reach it, but not Letter, whose 215.9 width is too wide.
        QTest::newRow("a4 glass reported short")
            << QSizeF(209.5, 296.5) << QStringList{"A4", "A5", "Tam alan"};
        QTest::newRow("legal feeder")
            << QSizeF(215.9, 355.6) << QStringList{"A4", "A5", "Letter", "Legal", "Tam alan"};
        // A device that reports no area gets no page-size entry beyond its own.
        QTest::newRow("no area options") << QSizeF() << QStringList{};
    }
    void settingsDialog_pageSizesThatFit()
    {
        QFETCH(QSizeF, area);
        QFETCH(QStringList, offered);
        // The dialog is built straight from the options, with no device involved.
        ScanDeviceOptions device;
        device.maxArea = area;
        TfTaramaAyarlari dialog(device, ScanSettings());
        QStringList got;
        // Entry 0 is the device's own setting, with empty data; from 1 on come the offered sizes.
        for (int i = 1; i < dialog.pageSizeBox()->count(); ++i)
            got << dialog.pageSizeBox()->itemData(i).toString();
        QCOMPARE(got, offered);
        QCOMPARE(dialog.pageSizeBox()->itemData(0).toString(), QString());
    }

    // A scan uses the remembered choice, or the device's own values: never a mode or resolution
    // the device was not asked for.
    void scan_usesChoiceElseDeviceDefaults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("resolution");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("grey");
        // Resolution 0.0 means none chosen. 50 dpi gives 157 x 196 and 100 dpi gives 314 x 393.
        QTest::newRow("nothing chosen: the device's 50 dpi grey") << "" << 0.0 << QSize(157, 196) << true;
        QTest::newRow("colour at 100 dpi") << "Color" << 100.0 << QSize(314, 393) << false;
        // A mode spelled another device's way must still give colour.
        QTest::newRow("colour in another device's words")
            << "24bit Color" << 100.0 << QSize(314, 393) << false;
    }
    void scan_usesChoiceElseDeviceDefaults()
    {
        QFETCH(QString, mode);
        QFETCH(double, resolution);
        QFETCH(QSize, size);
        QFETCH(bool, grey);
        ScanSettings settings;
        settings.mode = mode;
        settings.resolution = resolution;
        // Saved for test:0 before the section is made.
        settings.save(QStringLiteral("test:0"));
        PageSection section(Key);
        section.acquisition()->setScanOptions(
            {{QStringLiteral("test-picture"), QStringLiteral("Color pattern")}});
        section.startNewPage();
        pickScanner(section, QStringLiteral("test:0"));
        section.acquisition()->startScan();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 1);
        const QImage stored(storedFile(pages[0]));
        // Width and height may each differ by one pixel from the expected size.
        QVERIFY(qAbs(stored.width() - size.width()) <= 1 && qAbs(stored.height() - size.height()) <= 1);
        QCOMPARE(stored.allGray(), grey);
        // Dots a metre times 0.0254 gives dots an inch: 50 dpi is about 1969 a metre, and 1969 *
        // 0.0254 rounds to 50.
        QCOMPARE(qRound(stored.dotsPerMeterX() * 0.0254), qRound(resolution > 0 ? resolution : 50));
    }

    // One press empties the feeder: the test backend's feeder holds 10 sheets. Each page gets
    // its row and file as it arrives, recognition follows behind.
    void feederBatch_storesEverySheet_data()
    {
        QTest::addColumn<bool>("automaticOcr");
        QTest::newRow("without recognition") << false;
        QTest::newRow("with automatic recognition") << true;
    }
    void feederBatch_storesEverySheet()
    {
        QFETCH(bool, automaticOcr);
        CurrentUser.otoocr = automaticOcr;
        // With the feeder remembered as the source, one scan takes every sheet.
        remember(QStringLiteral("test:0"), QStringLiteral("Automatic Document Feeder"));
        PageSection section(Key);
        section.acquisition()->setScanOptions({{QStringLiteral("test-picture"), QStringLiteral("Grid")}});
        section.startNewPage();
        pickScanner(section, QStringLiteral("test:0"));
        section.acquisition()->startScan();
        // Up to five minutes for all ten sheets.
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 300000);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 10);
        for (const StoredPage &page : pages) {
            QVERIFY(page.sira.isNull());
            QCOMPARE(storedSize(storedFile(page)), QSize(157, 196));
            // An OCR output file exists for a page exactly when automatic recognition is on.
            QCOMPARE(QFile::exists(OcrJob::outputBase(QString::number(page.bid)) + QStringLiteral(".txt")),
                     automaticOcr);
        }
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 10);
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        QCOMPARE(section.currentBid(), pages.first().bid);
        QCOMPARE(section.navigator()->counterPane()->text(), QStringLiteral("Kayıt: 1 / 10"));
        // No error row and no prompt of any kind for the whole batch.
        QCOMPARE(errorRecords(QStringLiteral("%")), 0);
        QCOMPARE(m_prompts->prompts.size(), 0);
    }

    void feederBatch_stopsAfterCurrentPage()
    {
        remember(QStringLiteral("test:0"), QStringLiteral("Automatic Document Feeder"));
        PageSection section(Key);
        // Slow sheets, so that the stop comes while the feeder still holds most of them.
        section.acquisition()->setScanOptions({{QStringLiteral("test-picture"), QStringLiteral("Grid")},
                                               {QStringLiteral("read-limit"), true},
                                               {QStringLiteral("read-limit-size"), 4096},
                                               {QStringLiteral("read-delay"), true},
                                               {QStringLiteral("read-delay-duration"), 30000}});
        section.startNewPage();
        pickScanner(section, QStringLiteral("test:0"));
        section.acquisition()->startScan();
        // Waits for the first stored row, while the section is still busy with the rest.
        QTRY_VERIFY_WITH_TIMEOUT(storedPages(Key).size() >= 1, 60000);
        QVERIFY(section.isBusy());
        // After the stop, between one and three stored pages are accepted, each with its file and
        // a list entry.
        section.cancelWork();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        const QList<StoredPage> pages = storedPages(Key);
        QVERIFY2(pages.size() >= 1 && pages.size() <= 3, qPrintable(QString::number(pages.size())));
        for (const StoredPage &page : pages)
            QCOMPARE(storedSize(storedFile(page)), QSize(157, 196));
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), pages.size());
        QCOMPARE(section.pages().count(), pages.size());
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        QCOMPARE(errorRecords(QStringLiteral("%")), 0);
    }

    void feederBatch_skipsBlankSheets_data()
    {
        QTest::addColumn<bool>("skip");
        QTest::newRow("blank sheets skipped") << true;
        QTest::newRow("blank sheets kept") << false;
    }
    void feederBatch_skipsBlankSheets()
    {
        QFETCH(bool, skip);
        remember(QStringLiteral("test:0"), QStringLiteral("Automatic Document Feeder"), skip);
        PageSection section(Key);
        // Every sheet is solid white, so all ten count as blank.
        section.acquisition()->setScanOptions(
            {{QStringLiteral("test-picture"), QStringLiteral("Solid white")}});
        section.startNewPage();
        pickScanner(section, QStringLiteral("test:0"));
        section.acquisition()->startScan();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 120000);
        // Skipping leaves no row and one message giving the count; keeping stores ten rows and
        // shows no prompt.
        QCOMPARE(storedPages(Key).size(), skip ? 0 : 10);
        if (skip)
            QCOMPARE(m_prompts->lastText(), QStringLiteral("10 boş sayfa atlandı."));
        else
            QCOMPARE(m_prompts->prompts.size(), 0);
    }

    void lockRules()
    {
        writeTiff(input("lock.tif"), 3);
        PageSection section(Key);
        auto enabled = [&section](PageSection::Command c) { return section.action(c)->isEnabled(); };
        // Before a page row is started only New is enabled, and the new-document panel shows.
        QVERIFY(section.panels()->newDocumentPanel()->isVisibleTo(&section));
        QVERIFY(section.action(PageSection::Command::Pdf)->isVisible());
        QVERIFY(!enabled(PageSection::Command::Files));
        QVERIFY(!enabled(PageSection::Command::Scan));
        QVERIFY(!enabled(PageSection::Command::Pdf));
        QVERIFY(enabled(PageSection::Command::New));
        QVERIFY(!enabled(PageSection::Command::Delete));

        // With a row pending, the three input commands turn on, and New and Next turn off.
        section.startNewPage();
        QVERIFY(!section.panels()->newDocumentPanel()->isVisibleTo(&section));
        QVERIFY(enabled(PageSection::Command::Files));
        QVERIFY(enabled(PageSection::Command::Scan));
        QVERIFY(enabled(PageSection::Command::Pdf));
        QVERIFY(!enabled(PageSection::Command::New));
        QVERIFY(!enabled(PageSection::Command::Next));

        // While pages are added every command waits and the loading panel lies over the viewer.
        m_prompts->inputValue = input("lock.tif");
        section.action(PageSection::Command::Files)->trigger();
        QVERIFY(section.isBusy());
        QVERIFY(section.panels()->busyPanel()->isVisibleTo(&section));
        // Every toolbar action that has a tooltip must be disabled while busy; separators and
        // actions without a tooltip are passed over.
        for (QAction *a : section.toolBar()->actions())
            QVERIFY2(!a->isEnabled() || a->isSeparator() || a->toolTip().isEmpty(), qPrintable(a->toolTip()));
        QVERIFY(!section.viewerTools()->zoomBox()->isEnabled());
        QVERIFY(!enabled(PageSection::Command::New));
        QVERIFY(!enabled(PageSection::Command::Store));
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QTRY_VERIFY(!section.viewer()->isLoading());
        QVERIFY(!section.panels()->busyPanel()->isVisibleTo(&section));
        // After the import the row is browsing: input and rotation are off, OCR and Next are on,
        // and on the first of three pages Previous is off.
        QVERIFY(!enabled(PageSection::Command::Files));
        QVERIFY(!enabled(PageSection::Command::RotateRight));
        QVERIFY(enabled(PageSection::Command::Ocr));
        QVERIFY(enabled(PageSection::Command::Next));
        QVERIFY(!enabled(PageSection::Command::Previous));
        section.navigator()->last();
        QCOMPARE(section.navigator()->counterPane()->text(), QStringLiteral("Kayıt: 3 / 3"));
        QVERIFY(!enabled(PageSection::Command::Next));

        // An existing document shows its pages only when asked.
        PageSection existing(500);
        QVERIFY(existing.panels()->openPanel()->isVisibleTo(&existing));
        QVERIFY(!existing.action(PageSection::Command::New)->isEnabled());
        // A mouse release on the open panel opens the pages as a click would: the panel hides and
        // New turns on.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(existing.panels()->openPanel(), &release);
        QVERIFY(existing.pagesOpen());
        QVERIFY(!existing.panels()->openPanel()->isVisibleTo(&existing));
        QVERIFY(existing.action(PageSection::Command::New)->isEnabled());
    }

    // The toolbar's order and hints: the output buttons stand between "Pdf" and "OCR Uygula".
    void toolBarOrderAndHints()
    {
        PageSection section(Key);
        const QList<QPair<PageSection::Command, QString>> expected{
            {PageSection::Command::Scan, QStringLiteral("Tarayıcıdan belge al")},
            {PageSection::Command::Files, QStringLiteral("Dosyadan belge yükle")},
            {PageSection::Command::Pdf, QStringLiteral("PDF dosyasından yükle")},
            {PageSection::Command::SaveAs, QStringLiteral("Geçerli belgeyi kaydet")},
            {PageSection::Command::SaveAll, QStringLiteral("Tüm belgeleri kaydet")},
            {PageSection::Command::ExternalView, QStringLiteral("Belgeyi harici programa görüntüle")},
            {PageSection::Command::Print, QStringLiteral("Yazdır")},
            {PageSection::Command::Ocr, QStringLiteral("OCR Uygula")},
            {PageSection::Command::Pan, QStringLiteral("Belge kaydırma aracı")},
        };
        const QList<QAction *> actions = section.toolBar()->actions();
        // Each command's action must come later in the toolbar than the one before it. indexOf
        // gives -1 for an action missing from the bar, which fails the check against previous.
        qsizetype previous = -1;
        for (const auto &[command, hint] : expected) {
            QAction *a = section.action(command);
            QCOMPARE(a->toolTip(), hint);
            const qsizetype at = actions.indexOf(a);
            QVERIFY2(at > previous, qPrintable(hint));
            previous = at;
        }
    }

    // "OCR Uygula" with a new row pending discards the row and recognises the current page.
    void ocrWithPendingRow_discardsItAndRecognisesThePage()
    {
        QVERIFY(numberedPage(2).save(input("ocr.png")));
        PageSection section(Key);
        addFiles(section, {input("ocr.png")});
        // The imported page, numberedPage(2), is 120 wide.
        const qint64 bid = section.currentBid();
        section.startNewPage();
        QCOMPARE(section.rowState(), PageSection::RowState::Inserting);
        QVERIFY(section.action(PageSection::Command::Ocr)->isEnabled());
        // OCR with a row pending drops the row, returns to browsing on the same page and starts
        // recognition.
        section.action(PageSection::Command::Ocr)->trigger();
        QCOMPARE(section.rowState(), PageSection::RowState::Browsing);
        QCOMPARE(section.currentBid(), bid);
        QCOMPARE(section.work(), PageSection::Work::Ocr);
        QTRY_COMPARE(section.viewer()->image().width(), 120);
        // Recognition is cancelled; the page stays stored.
        section.cancelWork();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QCOMPARE(storedPages(Key).size(), 1);
    }

    void cancelImport_keepsNothingHalfDone()
    {
        writeTiff(input("cancel.tif"), 3);
        PageSection section(Key);
        section.startNewPage();
        m_prompts->inputValue = input("cancel.tif");
        section.action(PageSection::Command::Files)->trigger();
        // Cancelled right after trigger, before the event loop has turned.
        QVERIFY(section.isBusy());
        section.cancelWork();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        QCOMPARE(storedPages(Key).size(), 0);
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 0);
        // The page row is still pending: the user may try again.
        QCOMPARE(section.rowState(), PageSection::RowState::Inserting);
    }

    // A JPEG page is on screen from a decode at about the shown size before its whole image is
    // there. A command given in between acts on the page's full pixels once they are there, or
    // not at all: never on the copy made for the screen.
    void jpegPage_commandsRightAfterItAppears_actOnFullPixels_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("OCR Uygula") << "ocr";
        QTest::newRow("save as JPG") << "jpg";
        QTest::newRow("rotate right") << "rotate";
    }
    void jpegPage_commandsRightAfterItAppears_actOnFullPixels()
    {
        QFETCH(QString, command);
        // 1600 x 2133 is far larger than the 700 x 600 section, so a reduced decode reaches the
        // screen first.
        const QSize full(1600, 2133);
        QVERIFY(writeJpegPage(input("full.jpg"), full.width()));
        QVERIFY(numberedPage(0).save(input("other.png")));
        PageSection section(Key);
        section.resize(700, 600);
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        addFiles(section, {input("full.jpg"), input("other.png")});
        const qint64 bid = storedPages(Key).first().bid;
        // Moving to the PNG and waiting means that going back to the JPEG starts a fresh load.
        section.navigator()->last();
        QTRY_VERIFY(!section.viewer()->isLoading());

        const QString exported = input(QStringLiteral("export.jpg"));
        QFile::remove(exported);
        m_prompts->inputValue = exported;
        bool seen = false;
        QSize screenCopy;
        // Gives the chosen command. It runs inside the pageShown handler while the full image is
        // still loading, and for jpg once more after loading.
        const auto trigger = [&section, &command] {
            if (command == QLatin1String("ocr")) {
                // The button waits disabled while the page loads; the section's command itself
                // (as a pending row's discard reaches it) waits for the page.
                QVERIFY(!section.action(PageSection::Command::Ocr)->isEnabled());
                section.recognizeCurrentPage();
                QCOMPARE(section.work(), PageSection::Work::Ocr);
            } else if (command == QLatin1String("jpg")) {
                const QList<QAction *> formats =
                    section.action(PageSection::Command::SaveAs)->menu()->actions();
                for (QAction *a : formats)
                    if (a->text() == QLatin1String("JPG"))
                        a->trigger();
            } else {
                section.editCurrentPage();
                section.action(PageSection::Command::RotateRight)->trigger();
            }
        };
        // Only the first pageShown is handled; seen blocks any later one.
        const auto connection = connect(section.viewer(), &PageViewer::pageShown, &section, [&] {
            if (seen)
                return;
            seen = true;
            // On screen, the whole image still on its way.
            QVERIFY(section.viewer()->isLoading());
            QVERIFY(!section.viewer()->hasImage());
            QCOMPARE(section.viewer()->pageSize(), full);
            // The pixmap's size at that moment is the screen copy's.
            if (QGraphicsPixmapItem *item = pagePixmap(*section.viewer()))
                screenCopy = item->pixmap().size();
            trigger();
        });
        // first returns to the JPEG, the page imported first.
        section.navigator()->first();
        QCOMPARE(section.currentBid(), bid);
        QTRY_VERIFY(seen);
        disconnect(connection);
        // What appeared first was a copy for the screen, not the page.
        QVERIFY2(screenCopy.width() > 0 && screenCopy.width() < full.width() / 2,
                 qPrintable(QStringLiteral("%1x%2").arg(screenCopy.width()).arg(screenCopy.height())));
        QTRY_VERIFY_WITH_TIMEOUT(!section.viewer()->isLoading(), 30000);
        QCOMPARE(section.viewer()->image().size(), full);

        if (command == QLatin1String("ocr")) {
            // Recognition waited for the page and was given its full pixels.
            QCOMPARE(section.work(), PageSection::Work::Ocr);
            const QString ocrInput = OcrJob::inputPath(QString::number(bid));
            // The OCR input is written once the full page is there, and must be 1600 x 2133.
            QTRY_COMPARE_WITH_TIMEOUT(storedSize(ocrInput), full, 30000);
            section.cancelWork();
            QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        } else if (command == QLatin1String("jpg")) {
            // Nothing was there to save yet; once the page is whole it is saved whole.
            QVERIFY(!QFile::exists(exported));
            trigger();
            // The second trigger saves the whole image at full size.
            QCOMPARE(QImageReader(exported).size(), full);
        } else {
            // The tools wait with the rest; the page turns once it is whole.
            QCOMPARE(section.rowState(), PageSection::RowState::Editing);
            // The earlier rotate changed nothing, since the page is unmodified; this one turns it
            // to 2133 x 1600.
            QVERIFY(!section.viewer()->isModified());
            section.action(PageSection::Command::RotateRight)->trigger();
            QCOMPARE(section.viewer()->image().size(), full.transposed());
        }
    }

    // Stepping quickly through JPEG pages shows neither the screen copy nor the image of a page
    // passed on the way, even when its read finishes later.
    void jpegPages_steppedThrough_onlyLastShown()
    {
        QStringList files;
        for (int n = 0; n < 4; ++n) {
            files << input(QStringLiteral("jstep%1.jpg").arg(n));
            // Widths 1200, 1240, 1280 and 1320.
            QVERIFY(writeJpegPage(files.last(), 1200 + 40 * n));
        }
        PageSection section(Key);
        section.resize(700, 600);
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        addFiles(section, files);
        QCOMPARE(section.pages().count(), 4);
        QList<int> onScreen, images;
        connect(section.viewer(), &PageViewer::pageShown, &section,
                [&] { onScreen << section.viewer()->pageSize().width(); });
        connect(section.viewer(), &PageViewer::imageChanged, &section, [&] {
            if (section.viewer()->hasImage())
                images << section.viewer()->image().width();
        });
        section.navigator()->next();
        // Right after the first next, no page is visible.
        QVERIFY(!section.viewer()->isPageVisible());
        section.navigator()->next();
        section.navigator()->last();
        QTRY_VERIFY_WITH_TIMEOUT(!section.viewer()->isLoading(), 30000);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // Only the last page, 1320 wide, reached the screen, as its screen copy and as its image.
        QCOMPARE(onScreen, QList<int>{1320});
        QCOMPARE(images, QList<int>{1320});
        QCOMPARE(section.viewer()->image().width(), 1320);
    }

    // An image set while a JPEG is still on its way (a scan arriving, say) is shown from its
    // own pixels, never from the copy the JPEG was put on screen with, even at the same size.
    void imageSetWhileJpegLoads_notDrawnFromItsScreenCopy()
    {
        QImage dark(1600, 2133, QImage::Format_RGB32);
        // A dark page saved as JPEG, and a white image of the same size. A pixmap drawn from the
        // JPEG's copy would read dark.
        dark.fill(qRgb(40, 40, 40));
        const QString file = input(QStringLiteral("dark.jpg"));
        QVERIFY(dark.save(file, "JPEG", 90));
        QImage white(dark.size(), QImage::Format_RGB32);
        white.fill(Qt::white);
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        bool set = false;
        // At the first pageShown before the full image has arrived, the white image is set.
        connect(&viewer, &PageViewer::pageShown, &viewer, [&] {
            if (set || viewer.hasImage())
                return;
            set = true;
            viewer.setImage(white);
        });
        viewer.load(file);
        QTRY_VERIFY(set);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!viewer.isLoading());
        QCOMPARE(viewer.image(), white);
        const QImage shown = pagePixmap(viewer)->pixmap().toImage();
        QVERIFY(!shown.isNull());
        // A centre above 200 grey shows that the pixmap came from the white image.
        QVERIFY2(qGray(shown.pixel(shown.width() / 2, shown.height() / 2)) > 200,
                 qPrintable(QString::number(qGray(shown.pixel(shown.width() / 2, shown.height() / 2)))));
    }

    // A new zoom of a large page does not reduce it on the window's thread: the nearest copy at
    // hand is drawn scaled until a worker has made the copy for that zoom, and only the copy for
    // the zoom asked for last is kept on screen.
    void zoom_copyMadeOnWorker_nearestShownMeanwhile()
    {
        QImage page(4000, 3000, QImage::Format_Grayscale8);
        page.fill(255);
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        viewer.setImage(page);
        QGraphicsPixmapItem *item = pagePixmap(viewer);
        QVERIFY(item);
        const QSize fitted = item->pixmap().size();
        // For a 420-wide viewer the fitted copy is under 500 wide.
        QVERIFY(fitted.width() < 500);

        // At 50 % the page needs 2000 x 1500. Until a worker has made it, the fitted copy stays
        // and is stretched smoothly over the page's place.
        viewer.setZoom(50);
        QCOMPARE(item->pixmap().size(), fitted); // still the copy for the window, drawn larger
        QCOMPARE(item->transformationMode(), Qt::SmoothTransformation);
        const QSizeF covered = item->sceneBoundingRect().size(); // the page's place, to a pixel of the copy
        QVERIFY2(qAbs(covered.width() - 4000) < 20 && qAbs(covered.height() - 3000) < 20,
                 qPrintable(QStringLiteral("%1x%2").arg(covered.width()).arg(covered.height())));
        // The 2000 x 1500 copy is drawn without smoothing, one copy pixel per screen pixel.
        QTRY_COMPARE(item->pixmap().size(), QSize(2000, 1500));
        QCOMPARE(item->transformationMode(), Qt::FastTransformation);

        // Asked for 25 %, then 30 % before the first copy is there: 30 % is what stays.
        viewer.setZoom(25);
        viewer.setZoom(30);
        QTRY_COMPARE(item->pixmap().size(), QSize(1200, 900));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(item->pixmap().size(), QSize(1200, 900));
        // Back to a zoom seen before: its copy is drawn at once.
        viewer.setZoom(50);
        // The 50 % copy was kept, so it is drawn with no wait.
        QCOMPARE(item->pixmap().size(), QSize(2000, 1500));
        // At its own size or larger the page is drawn from the image, a part at a time: no copy
        // of the whole page is made for the screen.
        viewer.setZoom(100);
        // At 100 % the item has no pixmap, yet it still covers the page's 4000 x 3000.
        QVERIFY(item->pixmap().isNull());
        QCOMPARE(item->boundingRect().size(), QSizeF(4000, 3000));
        QCOMPARE(item->sceneBoundingRect().size(), QSizeF(4000, 3000));
    }

    // An edit is made on a worker: the call returns with the page still shown as it was, and the
    // changed page with its copy for the screen follows. Whatever reads the pixels meanwhile
    // gets the edit.
    void edit_madeOnWorker_pixelsReadMeanwhileIncludeIt()
    {
        QImage page(3000, 2000, QImage::Format_Grayscale8);
        page.fill(255);
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        viewer.setImage(page);
        QGraphicsPixmapItem *item = pagePixmap(viewer);
        QVERIFY(item);
        const QSize before = item->pixmap().size();
        QVERIFY(before.width() > before.height());

        // The turn is queued: the viewer reports editing while the pixmap is still the old one.
        viewer.rotate90(true);
        QVERIFY(viewer.isEditing());
        QCOMPARE(item->pixmap().size(), before); // the window's thread did not turn the page
        QVERIFY(viewer.canUndo());
        QTRY_VERIFY(!viewer.isEditing());
        QVERIFY(item->pixmap().width() < item->pixmap().height());
        QCOMPARE(viewer.image().size(), QSize(2000, 3000));

        viewer.rotate90(false);
        // image() waits for the pending edit, so it already has the turned-back size.
        QCOMPARE(viewer.image().size(), QSize(3000, 2000)); // read at once: waits for the edit
        QVERIFY(!viewer.isEditing());
        QCOMPARE(item->pixmap().size(), before);
    }

    // Edits given in a row are made one after another, each on the result of the one before,
    // undo included; a page shown meanwhile drops those not made yet.
    void edits_givenInARow_madeInOrder_droppedByNewPage()
    {
        QImage page(1200, 800, QImage::Format_RGB32);
        page.fill(Qt::white);
        // The black corner block makes every orientation of the page distinct.
        QPainter(&page).fillRect(QRect(0, 0, 100, 50), Qt::black);
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        viewer.setImage(page);
        viewer.rotate90(true);
        viewer.rotate90(true);
        viewer.undo();
        viewer.toGrey();
        viewer.undo();
        viewer.undo();
        viewer.rotate180();
        QTRY_VERIFY(!viewer.isEditing());
        // Right, (right, undone), (grey, undone), undone: the page as loaded, then turned 180.
        QCOMPARE(viewer.image(), page.transformed(QTransform().rotate(180)));
        // One more undo brings back the page as loaded, unmodified, with nothing left to undo.
        viewer.undo();
        QTRY_VERIFY(!viewer.isEditing());
        QCOMPARE(viewer.image(), page);
        QVERIFY(!viewer.isModified());
        QVERIFY(!viewer.canUndo());

        viewer.rotate90(true);
        viewer.rotate90(true);
        const QImage other = numberedPage(2);
        // setImage drops the two pending turns: editing stops at once, and after every worker
        // finishes the viewer shows other with nothing to undo.
        viewer.setImage(other);
        QVERIFY(!viewer.isEditing());
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(viewer.image(), other);
        QVERIFY(!viewer.canUndo());
        QCOMPARE(pagePixmap(viewer)->boundingRect().size(), QSizeF(other.size())); // not the last page turned
    }

    // The copy of a black-and-white page for the screen: each of its pixels the mean grey of the
    // block of page pixels under it, whatever the bits, colour table or zoom.
    void blackAndWhiteCopy_meanOfEachBlock_data()
    {
        QTest::addColumn<bool>("oneIsBlack");
        QTest::addColumn<int>("zoom"); // 0: fit to window
        QTest::newRow("fit") << true << 0;
        QTest::newRow("33 %") << true << 33;
        QTest::newRow("33 %, index 0 black") << false << 33;
        QTest::newRow("7 %") << true << 7;
        QTest::newRow("61 %") << true << 61;
    }
    void blackAndWhiteCopy_meanOfEachBlock()
    {
        QFETCH(bool, oneIsBlack);
        QFETCH(int, zoom);
        // inkedPage from seed 12345 gives a 1001 x 703 page; the colour table swap makes index 0
        // black.
        QImage page = inkedPage(QSize(1001, 703), 12345);
        if (!oneIsBlack)
            page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        PageViewer viewer;
        QVERIFY(showViewer(viewer));
        viewer.setImage(page);
        if (zoom > 0)
            viewer.setZoom(zoom);
        // m11 is the view's horizontal scale, and the copy holds ceil(size * scale) pixels. At a
        // scale of 0.33, 1001 * 0.33 = 330.33 gives 331 and 703 * 0.33 = 231.99 gives 232.
        const qreal scale = viewer.transform().m11();
        const QSize expected(int(std::ceil(page.width() * scale)), int(std::ceil(page.height() * scale)));
        QGraphicsPixmapItem *item = pagePixmap(viewer);
        QVERIFY(item);
        QTRY_COMPARE(item->pixmap().size(), expected);
        // Each copy pixel may be at most one grey level from the mean of the page block under it.
        const int worst = worstBlockError(page, item->pixmap().toImage(), scale);
        QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
    }

    // A stored black-and-white TIFF page is reduced for the screen while it is decoded (from
    // the runs of a fax-coded page, from the rows of others); the copy is the one the whole page
    // gives.
    void blackAndWhiteTiff_copyWhileDecoding_sameAsFromWholePage_data()
    {
        QTest::addColumn<int>("compression");
        QTest::newRow("group 4") << int(PageImageIO::TiffCompression::Group4);
        QTest::newRow("uncompressed") << int(PageImageIO::TiffCompression::None);
    }
    void blackAndWhiteTiff_copyWhileDecoding_sameAsFromWholePage()
    {
        QFETCH(int, compression);
        QImage page(2001, 1403, QImage::Format_Mono);
        page.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // Index 0 is white. A linear congruential sequence sets black pixels: none in every third
        // band of 50 rows, and elsewhere a share growing 10 % for each 200 columns, so at x = 1000
        // about half the pixels are black.
        page.fill(0);
        quint32 seed = 777;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                if ((y / 50) % 3 != 0 && int((seed >> 16) % 100) < (x / 200) * 10)
                    page.setPixel(x, y, 1);
            }
        const QString file = input(QStringLiteral("bands.tif"));
        // Written by the program's own TIFF writer, with this row's compression.
        PageImageIO::writeTiff(page, file, PageImageIO::TiffCompression(compression));
        PageViewer loaded, whole;
        // Two viewers of one size: one loads the file and reduces it while decoding, the other
        // gets the whole image at once.
        for (PageViewer *v : {&loaded, &whole}) {
            v->resize(520, 400);
            static_cast<QWidget *>(v)->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
        }
        loaded.load(file);
        QTRY_VERIFY(!loaded.isLoading());
        QCOMPARE(loaded.image(), page);
        whole.setImage(page);
        const QImage a = pagePixmap(loaded)->pixmap().toImage(), b = pagePixmap(whole)->pixmap().toImage();
        QVERIFY(a.width() < 600);
        // The two pixmaps must match pixel for pixel, and be under 600 wide so that a reduction
        // really took place.
        QCOMPARE(a, b);
    }

    void newKey_afterSave()
    {
        QVERIFY(numberedPage(0).save(input("k.png")));
        PageSection section(Key);
        addFiles(section, {input("k.png")});
        const qint64 bid = storedPages(Key).first().bid;
        failOnDbError([] {
            // The rows move to key 77 in the database; setDocumentKey then points the section
            // there, keeping its list and current page.
            Db::exec(QStringLiteral("update t_belge set eid=77 where eid=:k"), {{":k", Key}});
        });
        section.setDocumentKey(77);
        QCOMPARE(section.pages().count(), 1);
        QCOMPARE(section.currentBid(), bid);
        QVERIFY(numberedPage(1).save(input("k2.png")));
        // The second import goes under 77.
        addFiles(section, {input("k2.png")});
        QCOMPARE(storedPages(77).size(), 2);
        QCOMPARE(storedPages(Key).size(), 0);
    }

    // Cancelling an import stops a page being decoded (a long read, such as a progressive JPEG
    // of many scans) instead of waiting for it; the pages stored before it stay.
    void cancelImport_stopsLongDecode()
    {
        QVERIFY(numberedPage(0).save(input("before.png")));
        QVERIFY(numberedPage(1).save(input("long.png")));
        std::atomic_bool reading{false};
        std::atomic_bool stoppedByFlag{false};
        // A read that only ends when the import tells it to (or after two minutes, so that a
        // reader never asked keeps the test from hanging for good).
        PageImporter::setPageReader([&](const QString &path, const std::function<bool()> &cancelled) {
            if (!path.endsWith(QLatin1String("long.png")))
                return PageImageIO::readImage(path, cancelled);
            reading = true;
            for (int i = 0; i < 24000; ++i) {
                if (cancelled && cancelled()) {
                    stoppedByFlag = true;
                    throw PageReadCancelled();
                }
                QThread::msleep(5);
            }
            return PageImageIO::readImage(path, cancelled);
        });
        // An empty reader puts the default back when the test leaves.
        const auto restore = qScopeGuard([] { PageImporter::setPageReader({}); });
        // With recognition on, the first page is stored before the second is read.
        CurrentUser.otoocr = true;
        PageSection section(Key);
        section.startNewPage();
        m_prompts->inputValue = input("before.png") + QLatin1Char('\n') + input("long.png");
        section.action(PageSection::Command::Files)->trigger();
        // Waits until the read of the second page has begun.
        QTRY_VERIFY_WITH_TIMEOUT(reading, 60000);
        QCOMPARE(section.work(), PageSection::Work::Import);
        section.cancelWork();
        QTRY_VERIFY_WITH_TIMEOUT(!section.isBusy(), 60000);
        // The flag shows that the read ended through cancelled rather than by running out its
        // loop.
        QVERIFY(stoppedByFlag);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 1);
        QVERIFY(QFile::exists(storedFile(pages[0])));
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(storedFile(pages[0])).fileName()});
        QCOMPARE(section.pages().count(), 1);
        QCOMPARE(section.currentBid(), pages[0].bid);
    }

    // Rows are read back by what the insert hands back, never counted on from the first id: a
    // cluster hands out ids in steps of its size. A second import adds to the list as it stands.
    void importRows_idsAndListInPageOrder_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("one server") << 1;
        QTest::newRow("ids of a three-server cluster") << 3;
    }
    void importRows_idsAndListInPageOrder()
    {
        QFETCH(int, step);
        // The session variable makes new ids grow by step, so consecutive rows differ by exactly
        // step.
        failOnDbError(
            [step] { Db::exec(QStringLiteral("set session auto_increment_increment=%1").arg(step)); });
        // Set back to 1 when the test leaves; a DbError there is swallowed, so the guard never
        // throws.
        const auto restore = qScopeGuard([] {
            try {
                Db::exec(QStringLiteral("set session auto_increment_increment=1"));
            } catch (const DbError &) {
            }
        });
        QStringList first, second;
        for (int i = 0; i < 5; ++i) {
            const QString path = input(QStringLiteral("order%1.png").arg(i));
            QVERIFY(numberedPage(i).save(path));
            (i < 2 ? first : second) << path;
        }
        PageSection section(Key);
        addFiles(section, first);
        addFiles(section, second);
        const QList<StoredPage> pages = storedPages(Key);
        QCOMPARE(pages.size(), 5);
        QList<qint64> stored;
        for (int i = 0; i < pages.size(); ++i) {
            stored << pages[i].bid;
            if (i > 0)
                QCOMPARE(pages[i].bid - pages[i - 1].bid, qint64(step));
            // Each row's file holds its own page: the widths run in page order.
            QCOMPARE(storedSize(storedFile(pages[i])).width(), 100 + 10 * i);
        }
        QList<qint64> listed;
        // The section lists the same bids, in the same order, as the database.
        for (const PageRow &row : section.pages().rows())
            listed << row.bid;
        QCOMPARE(listed, stored);
        // After the second import the current page is that import's first page, the third of five.
        QCOMPARE(section.currentBid(), pages[2].bid);
        QCOMPARE(section.navigator()->counterPane()->text(), QStringLiteral("Kayıt: 3 / 5"));
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), 5);
    }
};

KARDELA_TEST_MAIN(TestPageSection)
#include "tst_pagesection.moc"
