/*
 * Tests PageImageIO's reading of scanned pages from TIFF, JPEG and other image files, its output
 * writers and multi-page TIFF writer, and its handling of damaged or oversized files. Fixture
 * TIFFs are written with libtiff directly, and some tests then patch bytes of a written file to
 * break a page chain, a JPEG header or a strip. The files are read back through inspectTiff,
 * readImportFile, readImage, readTiffPage, TiffPages and readJpegScaled. Each test writes into the
 * object's shared temporary folder or into its own QTemporaryDir. A refused file is expected as a
 * PageImageError carrying the user's message, and a stopped read as PageReadCancelled.
 */
#include "OrientedPages.h"
#include "PageImageIO.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <tiffio.h>

using namespace PageImageIO;

namespace
{

// One page of a fixture TIFF: its size, how it is stored and where its black mark lies.
struct FixturePage {
    // Width and height in pixels; the readers are expected to give back exactly this size for the
    // page.
    int width;
    int height;
    int bits;    // 1 or 8
    int samples; // 1 or 3
    // A libtiff COMPRESSION_* value, passed unchanged to the compression tag.
    uint16_t compression;
};

// What is done to a chain of TIFF pages.
enum ChainFault { NoFault, LinkToFirst, LinkToItself, LinkBeyondEnd, DirectoryPastEnd, TagsUnreadable };

// Page i of a fixture: white with a black 10x10 square at (10 + 5i, 10).
QRect markOf(int i)
{
    // The square moves 5 pixels right on each page so the pages can be told apart: page 2's square
    // covers x 20 to 29 and y 10 to 19.
    return QRect(10 + 5 * i, 10, 10, 10);
}

// Writes a TIFF with libtiff directly, independent of the code under test.
bool writeFixtureTiff(const QString &path, const QList<FixturePage> &pages)
{
    // With "w", libtiff creates the file or overwrites it. The path is encoded for the file
    // system, so non-ASCII folder names still open.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // Each pass fills the tags of one directory and writes it, so pages appear in the file in list
    // order.
    for (int i = 0; i < pages.size(); ++i) {
        const FixturePage &p = pages[i];
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        // 1-bit pages are min-is-white, so a set bit is black and the mark is drawn by setting
        // bits. 8-bit grey and RGB pages use 0 for black.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                     p.samples == 3 ? PHOTOMETRIC_RGB
                     : p.bits == 1  ? PHOTOMETRIC_MINISWHITE
                                    : PHOTOMETRIC_MINISBLACK);
        // All rows go in one strip. The one-strip band test relies on this.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
        const QRect mark = markOf(i);
        // 1-bit rows are padded to whole bytes: a width of 100 gives 13 bytes. 8-bit rows hold one
        // byte per sample: 120 pixels of RGB give 360 bytes.
        const int rowBytes = p.bits == 1 ? (p.width + 7) / 8 : p.width * p.samples;
        // The row starts at zero, which is white for 1-bit pages. For 8-bit pages every byte is
        // overwritten in the loop below.
        QByteArray row(rowBytes, '\0');
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const bool black = mark.contains(x, y);
                if (p.bits == 1) {
                    if (black)
                        row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
                } else {
                    for (int s = 0; s < p.samples; ++s)
                        row[x * p.samples + s] = black ? char(0) : char(255);
                }
            }
            TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
            // Only the mark's bits were set, so clearing makes the next row start white again.
            row.fill('\0');
        }
        // Closes this page's directory, so the next TIFFSetField calls describe a new page.
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    // The result of each write is not checked here; only a failed open returns false.
    return true;
}

// A black-and-white TIFF whose 1 bits are black (min-is-black), uncompressed, in strips of
// `rowsPerStrip` rows; `page` is Format_Mono with 1 black.
bool writeMinIsBlackTiff(const QString &path, const QImage &page, uint32_t rowsPerStrip)
{
    // Unlike writeFixtureTiff, this helper checks each write and stops at the first failure.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // For example, 1701 rows at 50 rows per strip give 35 strips, the last holding 1 row.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    // Which index is black is read from the colour table instead of being assumed, so either
    // Format_Mono table gives the same black pixels.
    const bool blackIsOne = qGray(page.color(1)) < qGray(page.color(0));
    QByteArray row((page.width() + 7) / 8, '\0');
    bool ok = true;
    for (int y = 0; y < page.height() && ok; ++y) {
        // min-is-black: a 1 bit is white
        for (int i = 0; i < row.size(); ++i)
            row[i] = char(blackIsOne ? ~page.constScanLine(y)[i] : page.constScanLine(y)[i]);
        // TIFFWriteScanline returns -1 on failure. This ends the loop and skips writing the
        // directory.
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

bool isBlack(const QImage &image, int x, int y)
{
    // Below 64 grey counts as black. This leaves room for JPEG noise and soft edges while white
    // and the painted colours stay above it.
    return qGray(image.pixel(x, y)) < 64;
}

// At the default 120 x 90: red covers (0,0) to (59,29), green covers (60,30) to (119,59), black
// covers (0,60) to (39,89), and the rest is white. The sample points (5,5), (100,40), (10,80) and
// (100,80) each fall in one of these areas.
QImage paintedPage(int w = 120, int h = 90)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, w / 2, h / 3), QColor(200, 30, 40));
    p.fillRect(QRect(w / 2, h / 3, w / 2, h / 3), QColor(20, 160, 60));
    p.fillRect(QRect(0, 2 * h / 3, w / 3, h / 3), Qt::black);
    return image;
}

void truncateFile(const QString &path, double fraction)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.resize(qint64(f.size() * fraction)));
}

// pages and sizes cover every directory. compression, bits and samples hold the values of the last
// directory read.
struct TiffTags {
    int pages = 0;
    uint16_t compression = 0;
    uint16_t bits = 0;
    uint16_t samples = 0;
    QList<QSize> sizes;
};

// Walks every directory with libtiff's own reader. If the file cannot be opened, the result is
// zero pages and an empty size list.
TiffTags tagsOf(const QString &path)
{
    TiffTags tags;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return tags;
    // TIFFOpen has already loaded the first directory; each TIFFReadDirectory loads the next and
    // returns 0 after the last.
    do {
        uint32_t w = 0, h = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        tags.sizes << QSize(int(w), int(h));
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &tags.compression);
        // The defaulted call fills in the TIFF default when a page leaves the tag out, so an
        // omitted bits or samples tag does not read as 0.
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &tags.bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
        ++tags.pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return tags;
}

// `image` as a JPEG file's bytes (empty when it cannot be written).
QByteArray jpegBytes(const QImage &image, bool progressive = false)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    // An empty array tells the caller the write failed; callers check for it with QVERIFY before
    // patching the bytes.
    return writer.write(image) ? buffer.data() : QByteArray();
}

// Writes `bytes` as the whole of `file`.
bool writeBytes(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    // Returns true only when the file opened and every byte was written. Truncate removes what an
    // earlier test row left behind.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

// Rows of one test may reuse a file name such as cut.tif; each row rewrites the file before
// reading it.
class TestPageImageIO : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // A back side is blank with specks, a shadow along its edges or faint show-through; a page
    // with a line of text or a signature is not.
    void nearlyBlank_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("blank");
        QTest::newRow("white") << "white" << true;
        QTest::newRow("a few specks") << "specks" << true;
        QTest::newRow("dark edges of the scanner lid") << "edges" << true;
        QTest::newRow("show-through") << "show-through" << true;
        QTest::newRow("one line of text") << "line" << false;
        QTest::newRow("signature") << "signature" << false;
        QTest::newRow("black") << "black" << false;
    }
    void nearlyBlank()
    {
        QFETCH(QString, content);
        QFETCH(bool, blank);
        QImage page(1240, 1754, QImage::Format_Grayscale8); // A4 at 150 dpi
        // Only the "black" row starts dark; every other page is white before its content is drawn.
        page.fill(content == QLatin1String("black") ? 0 : 255);
        {
            QPainter p(&page);
            if (content == QLatin1String("specks")) {
                // Twelve 3 x 3 squares, 108 pixels in all, spread along a diagonal, as dust on the
                // glass would be.
                for (int i = 0; i < 12; ++i)
                    p.fillRect(QRect(100 + i * 83, 200 + i * 111, 3, 3), Qt::black);
            } else if (content == QLatin1String("edges")) {
                // A 40-pixel strip down the left and a 50-pixel strip along the bottom. These are
                // large dark areas, but because they lie on the border the page still counts as
                // blank.
                p.fillRect(QRect(0, 0, 40, page.height()), Qt::black);
                p.fillRect(QRect(0, page.height() - 50, page.width(), 50), Qt::black);
            } else if (content == QLatin1String("show-through")) {
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(30);
                p.setFont(font);
                // Light grey text at 215 over the whole page, as faint as ink seen through the
                // paper.
                p.setPen(QColor(215, 215, 215));
                for (int line = 0; line < 40; ++line)
                    p.drawText(150, 150 + line * 38,
                               QStringLiteral("Görünen arka yüz yazısı satır %1").arg(line));
            } else if (content == QLatin1String("line")) {
                QFont font(QStringLiteral("DejaVu Sans"));
                font.setPixelSize(34);
                p.setFont(font);
                p.setPen(Qt::black);
                // A single line of black text must be enough for the page not to count as blank.
                p.drawText(150, 800,
                           QStringLiteral("Bu sayfa bilerek boş bırakılmamıştır: Fatura No 2023/105"));
            } else if (content == QLatin1String("signature")) {
                p.setPen(QPen(Qt::black, 5));
                // A 5-pixel pen drawing twelve joined curves between y 1200 and 1400: a thin mark
                // that covers little of the page.
                QPainterPath path(QPointF(300, 1300));
                for (int i = 0; i < 12; ++i)
                    path.cubicTo(QPointF(330 + i * 40, 1200), QPointF(350 + i * 40, 1400),
                                 QPointF(380 + i * 40, 1300));
                p.drawPath(path);
            }
        }
        QCOMPARE(PageImageIO::isNearlyBlank(page), blank);
        // The same page as 24-bit colour must give the same answer, so the check cannot depend on
        // the grey format.
        QCOMPARE(PageImageIO::isNearlyBlank(page.convertToFormat(QImage::Format_RGB888)), blank);
    }

    void storedPagePath_data()
    {
        QTest::addColumn<QString>("dizin");
        QTest::addColumn<qint64>("bid");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        // Codes 1 and 2 give .tif, while 0 and any other code such as 7 give .jpg. The file name
        // is an underscore followed by the page id.
        QTest::newRow("jpeg, trailing separator") << "/srv/arsiv/" << qint64(57) << 0 << "/srv/arsiv/_57.jpg";
        QTest::newRow("single-page tiff") << "/srv/arsiv/" << qint64(57) << 1 << "/srv/arsiv/_57.tif";
        QTest::newRow("page of a multi-page tiff") << "/srv/arsiv/" << qint64(8) << 2 << "/srv/arsiv/_8.tif";
        QTest::newRow("other code is jpeg") << "/srv/arsiv/" << qint64(9) << 7 << "/srv/arsiv/_9.jpg";
        // A missing separator is added, so the file lands inside the folder instead of becoming
        // part of the folder's name.
        QTest::newRow("no trailing separator stays inside")
            << "/srv/arsiv" << qint64(57) << 0 << "/srv/arsiv/_57.jpg";
        // Blanks around the folder are trimmed before it is used.
        QTest::newRow("surrounding blanks") << " /srv/arsiv/ " << qint64(3) << 1 << "/srv/arsiv/_3.tif";
    }
    void storedPagePath()
    {
        QFETCH(QString, dizin);
        QFETCH(qint64, bid);
        QFETCH(int, code);
        QFETCH(QString, expected);
        QCOMPARE(PageImageIO::storedPagePath(dizin, bid, code), expected);
    }

    void storedPagePath_refused_data()
    {
        QTest::addColumn<QString>("dizin");
        QTest::addColumn<qint64>("bid");
        QTest::addColumn<QString>("message");
        // An empty or blank folder, a relative folder, and an id of zero or below each throw
        // PageImageError. The message names the bad value.
        QTest::newRow("no folder") << "" << qint64(5) << "Kullanıcının belge klasörü tanımlı değil.";
        QTest::newRow("blank folder") << "  " << qint64(5) << "Kullanıcının belge klasörü tanımlı değil.";
        QTest::newRow("relative folder")
            << "arsiv/" << qint64(5) << "Belge klasörü tam bir yol olmalıdır: arsiv/";
        QTest::newRow("page id 0") << "/srv/arsiv/" << qint64(0) << "Geçersiz belge numarası: 0";
        QTest::newRow("negative page id") << "/srv/arsiv/" << qint64(-4) << "Geçersiz belge numarası: -4";
    }
    void storedPagePath_refused()
    {
        QFETCH(QString, dizin);
        QFETCH(qint64, bid);
        QFETCH(QString, message);
        try {
            // Code 0 is enough here because every refusal in the rows comes from the folder or the
            // id.
            PageImageIO::storedPagePath(dizin, bid, 0);
            QFAIL("no error");
        } catch (const PageImageError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void isTiffPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tiff");
        // Only the last suffix counts, compared without case. Both tif and tiff match, but a .tif
        // folder or an inner .tif does not.
        QTest::newRow("upper-case TIFF") << "/x/scan.TIFF" << true;
        QTest::newRow("tif") << "/x/a.tif" << true;
        QTest::newRow("mixed case") << "/x/a.Tif" << true;
        QTest::newRow("jpeg") << "/x/photo.jpeg" << false;
        QTest::newRow("tif inside the name") << "/x/a.tif.jpg" << false;
        QTest::newRow("folder named like a tiff") << "/x/scans.tif/page.png" << false;
    }
    void isTiffPath()
    {
        QFETCH(QString, name);
        QFETCH(bool, tiff);
        QCOMPARE(PageImageIO::isTiffPath(name), tiff);
    }

    void multiPageTiff_pagesInOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("lower-case") << "three.tif";
        QTest::newRow("upper-case extension") << "scan.TIFF";
    }
    void multiPageTiff_pagesInOrder()
    {
        QFETCH(QString, name);
        const QString file = path(name);
        // Three pages, each stored differently: 1-bit Group 4, 8-bit grey with LZW, and
        // uncompressed RGB. Each page is 10 pixels larger than the one before.
        QVERIFY(writeFixtureTiff(file, {{100, 60, 1, 1, COMPRESSION_CCITTFAX4},
                                        {110, 70, 8, 1, COMPRESSION_LZW},
                                        {120, 80, 8, 3, COMPRESSION_NONE}}));
        const TiffInfo info = inspectTiff(file);
        QCOMPARE(info.pages, 3);
        QVERIFY(!info.damaged);

        const ImportedPages imported = readImportFile(file);
        QVERIFY(imported.isTiff);
        QVERIFY(!imported.damaged);
        QCOMPARE(imported.pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QImage &page = imported.pages[i];
            QCOMPARE(page.size(), QSize(100 + 10 * i, 60 + 10 * i));
            const QRect mark = markOf(i);
            // The square's centre must be black on each page, so no page is blank or shifted.
            QVERIFY2(isBlack(page, mark.center().x(), mark.center().y()), qPrintable(QString::number(i)));
            // The pixel just left of the square tells the order: in page 1, (14,10) is white, but
            // it would be black if page 0 had been returned in its place.
            QVERIFY(!isBlack(page, mark.left() - 1, mark.top()));
            QVERIFY(!isBlack(page, page.width() - 1, page.height() - 1));
        }
        // Black-and-white pages stay 1-bit and grey pages stay grey, instead of being widened to
        // colour.
        QCOMPARE(imported.pages[0].format(), QImage::Format_Mono);
        QCOMPARE(imported.pages[1].format(), QImage::Format_Grayscale8);
    }

    void truncatedTiff_keepsPagesBeforeDamage_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("pages");
        // Each page holds 120,000 bytes of RGB, so 0.8 of the file cuts into the third page and
        // 0.5 cuts into the second.
        QTest::newRow("cut in the third page") << 0.8 << 2;
        QTest::newRow("cut in the second page") << 0.5 << 1;
    }
    void truncatedTiff_keepsPagesBeforeDamage()
    {
        QFETCH(double, fraction);
        QFETCH(int, pages);
        const QString file = path(QStringLiteral("cut.tif"));
        QVERIFY(writeFixtureTiff(file, {{200, 200, 8, 3, COMPRESSION_NONE},
                                        {200, 200, 8, 3, COMPRESSION_NONE},
                                        {200, 200, 8, 3, COMPRESSION_NONE}}));
        truncateFile(file, fraction);
        const ImportedPages imported = readImportFile(file);
        QVERIFY(imported.damaged);
        QCOMPARE(imported.pages.size(), pages);
        // The damage is reported, not thrown, and the message gives how many pages were read.
        QCOMPARE(imported.message,
                 QStringLiteral("\"cut.tif\" dosyası hasarlı: yalnızca ilk %1 sayfa okunabildi.").arg(pages));
        for (int i = 0; i < pages; ++i)
            QVERIFY(isBlack(imported.pages[i], markOf(i).center().x(), markOf(i).center().y()));
    }

    // The file name appears in each message. The .tif rows separate a file with no pages, one that
    // is not a TIFF and one whose first page cannot be read, while the other suffixes share one
    // message.
    void unreadableFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("tiff with no page") << "empty.tif" << QByteArray("II*\0\0\0\0\0", 8)
                                           << "\"empty.tif\" TIFF dosyasında hiç sayfa yok.";
        QTest::newRow("big-endian tiff with no page") << "empty2.tif" << QByteArray("MM\0*\0\0\0\0", 8)
                                                      << "\"empty2.tif\" TIFF dosyasında hiç sayfa yok.";
        QTest::newRow("not a tiff") << "text.tif" << QByteArray("merhaba dünya, bu bir resim değil")
                                    << "\"text.tif\" bir TIFF dosyası değil ya da okunamıyor.";
        QTest::newRow("first page directory cut off")
            << "cut1.tif" << QByteArray("II*\0\x40\0\0\0", 8) + QByteArray(10, 'x')
            << "\"cut1.tif\" TIFF dosyası hasarlı, hiçbir sayfası okunamadı.";
        QTest::newRow("jpeg of junk")
            << "bad.jpg" << QByteArray("\xFF\xD8\xFF\xE0 this is not really a jpeg")
            << "\"bad.jpg\" dosyası okunamadı: görüntü bozuk ya da tanınmayan bir biçimde.";
        QTest::newRow("text named png")
            << "note.png" << QByteArray("just text")
            << "\"note.png\" dosyası okunamadı: görüntü bozuk ya da tanınmayan bir biçimde.";
    }
    void unreadableFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QFile f(path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        try {
            readImportFile(path(name));
            QFAIL("no error");
        } catch (const PageImageError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void jpegCutBeforeItsData()
    {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(paintedPage().save(&buffer, "JPEG"));
        QFile f(path(QStringLiteral("cut.jpg")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // FF DA is the JPEG start-of-scan marker, so the file keeps its headers but has no image
        // data.
        f.write(jpeg.left(jpeg.indexOf(QByteArray("\xFF\xDA", 2)))); // everything before the scan data
        f.close();
        // A file with headers and no pixels must be refused, not turned into an empty or partly
        // drawn page.
        QVERIFY_THROWS_EXCEPTION(PageImageError, readImportFile(f.fileName()));
    }

    void otherFormats_onePage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("png") << "page.png" << true;
        QTest::newRow("bmp") << "page.bmp" << true;
        QTest::newRow("gif") << "page.gif" << true;
        QTest::newRow("jpeg") << "page.jpg" << false;
        QTest::newRow("upper-case JPEG") << "PAGE.JPEG" << false;
    }
    void otherFormats_onePage()
    {
        QFETCH(QString, name);
        QFETCH(bool, lossless);
        const QImage source = paintedPage();
        const QString file = path(name);
        // The suffix is lowered so that PAGE.JPEG is handled the same way as page.jpg.
        const QString suffix = name.section(QLatin1Char('.'), -1).toLower();
        // GIF fixtures go through writeGif because Qt's GIF support only reads.
        if (suffix == QLatin1String("gif"))
            writeGif(source, file);
        else
            QVERIFY(source.save(file));
        const ImportedPages imported = readImportFile(file);
        QVERIFY(!imported.isTiff);
        QCOMPARE(imported.pages.size(), 1);
        const QImage &page = imported.pages.first();
        QCOMPARE(page.size(), source.size());
        for (const QPoint pt : {QPoint(5, 5), QPoint(100, 40), QPoint(10, 80), QPoint(100, 80)}) {
            const QRgb want = source.pixel(pt), got = page.pixel(pt);
            if (lossless)
                QCOMPARE(got, want);
            else
                QVERIFY(qAbs(qRed(got) - qRed(want)) < 24 && qAbs(qGreen(got) - qGreen(want)) < 24 &&
                        qAbs(qBlue(got) - qBlue(want)) < 24);
        }
    }

    void veryLargeImage_accepted()
    {
        // 10,000 x 14,000 colour pixels decode to 560 MB, above Qt's default limit.
        const QString file = path(QStringLiteral("large.jpg"));
        {
            QImage big(10000, 14000, QImage::Format_RGB32);
            QVERIFY(!big.isNull());
            big.fill(Qt::white);
            QPainter p(&big);
            p.fillRect(QRect(9900, 13900, 100, 100), Qt::black);
            p.end();
            QImageWriter writer(file, "jpg");
            QVERIFY(writer.write(big));
        }
        // 140 million pixels are below the 150 million pixel limit stated in the refusal message
        // below, so readImage must lift Qt's own allocation limit for this page.
        const QImage page = readImage(file);
        QCOMPARE(page.size(), QSize(10000, 14000));
        QVERIFY(isBlack(page, 9950, 13950));
        QVERIFY(!isBlack(page, 5000, 7000));
    }

    void tooLargeImage_refused()
    {
        const QString file = path(QStringLiteral("huge.png"));
        // 12,500 squared is 156.25 million pixels, above the limit. Format_Mono keeps the fixture
        // file small, and the message gives both sides.
        QImage huge(12500, 12500, QImage::Format_Mono);
        huge.fill(0);
        QVERIFY(huge.save(file));
        try {
            readImportFile(file);
            QFAIL("no error");
        } catch (const PageImageError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("\"huge.png\" dosyasındaki görüntü çok büyük (12500 x 12500 piksel). "
                                    "En fazla 150 milyon piksellik sayfalar alınabilir."));
        }
    }

    void orderedDithering()
    {
        QImage grey(64, 64, QImage::Format_Grayscale8);
        // Grey 128 sits exactly in the middle, so an ordered pattern must make exactly half of the
        // pixels black.
        grey.fill(128);
        const QImage bw = ditherToBlackAndWhite(grey);
        QCOMPARE(bw.format(), QImage::Format_Mono);
        int black = 0;
        int tileBlack[4] = {0, 0, 0, 0};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (bw.pixelIndex(x, y) == 1) {
                    ++black;
                    if (x < 8 && y < 8)
                        ++tileBlack[0];
                    if (x >= 56 && y >= 56)
                        ++tileBlack[1];
                }
        // Mid grey: exactly half of every 8x8 cell black, in a fixed pattern, not a threshold.
        QCOMPARE(black, 64 * 64 / 2);
        QCOMPARE(tileBlack[0], 32);
        QCOMPARE(tileBlack[1], 32);
        // At least one neighbour of (0,0) differs. A plain threshold would make them all equal.
        QVERIFY(bw.pixelIndex(0, 0) != bw.pixelIndex(1, 0) || bw.pixelIndex(0, 0) != bw.pixelIndex(0, 1));
        // Row 3 repeats every 8 pixels, so the pattern is a fixed 8 x 8 tile.
        for (int x = 0; x < 56; ++x)
            QCOMPARE(bw.pixelIndex(x, 3), bw.pixelIndex(x + 8, 3));

        QImage extremes(16, 8, QImage::Format_RGB32);
        extremes.fill(Qt::white);
        QPainter(&extremes).fillRect(QRect(0, 0, 8, 8), Qt::black);
        const QImage ends = ditherToBlackAndWhite(extremes);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Pure black stays all black (index 1) and pure white stays all white (index 0),
                // with no dither dots at either end.
                QCOMPARE(ends.pixelIndex(x, y), 1);
                QCOMPARE(ends.pixelIndex(x + 8, y), 0);
            }
    }

    void writeOutput_formats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("readerFormat");
        QTest::addColumn<bool>("lossless");
        QTest::newRow("JPG") << int(OutputFormat::Jpg) << "out.jpg" << QByteArray("jpeg") << false;
        QTest::newRow("PNG") << int(OutputFormat::Png) << "out.png" << QByteArray("png") << true;
        QTest::newRow("BMP") << int(OutputFormat::Bmp) << "out.bmp" << QByteArray("bmp") << true;
        QTest::newRow("GIF") << int(OutputFormat::Gif) << "out.gif" << QByteArray("gif") << true;
    }
    void writeOutput_formats()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QByteArray, readerFormat);
        QFETCH(bool, lossless);
        const QImage source = paintedPage();
        const QImage written = writeOutput(source, path(name), OutputFormat(format));
        // For these four formats, writeOutput returns the page it was given, unchanged.
        QCOMPARE(written, source);
        QImageReader reader(path(name));
        // The format is judged from the file's bytes, so a writer that only named the file
        // correctly would fail.
        reader.setDecideFormatFromContent(true);
        QCOMPARE(reader.format(), readerFormat);
        const QImage back = reader.read();
        QCOMPARE(back.size(), source.size());
        if (lossless) {
            // Every 7th pixel in each direction is compared exactly for the lossless formats.
            for (int y = 0; y < source.height(); y += 7)
                for (int x = 0; x < source.width(); x += 7)
                    QCOMPARE(back.pixel(x, y), source.pixel(x, y));
        }
    }

    void writeGif_manyColours_getsPalette()
    {
        // 16,384 different colours, far more than a GIF palette holds, so writeGif must reduce
        // them. The pixel at (255,0) is pure red.
        QImage photo(256, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 256; ++x)
                photo.setPixel(x, y, qRgb(x, y * 4, 255 - x));
        writeGif(photo, path(QStringLiteral("photo.gif")));
        QImageReader reader(path(QStringLiteral("photo.gif")));
        QCOMPARE(reader.format(), QByteArray("gif"));
        const QImage back = reader.read();
        QCOMPARE(back.size(), photo.size());
        const QRgb corner = back.pixel(255, 0);
        // After the palette is reduced, the red corner must still read as red.
        QVERIFY(qRed(corner) > 200 && qBlue(corner) < 60);
    }

    void writeOutput_tif_isGroup4BlackAndWhite()
    {
        QImage source(80, 40, QImage::Format_RGB32);
        source.fill(Qt::white);
        // The grey half has to be dithered, because a Group 4 file holds only black and white.
        QPainter(&source).fillRect(QRect(0, 0, 40, 40), QColor(128, 128, 128));
        // 11,811 dots per metre is 300 dpi (11,811 x 0.0254 is close to 300).
        source.setDotsPerMeterX(11811); // 300 dpi
        source.setDotsPerMeterY(11811);
        const QString file = path(QStringLiteral("out.tif"));
        const QImage shown = writeOutput(source, file, OutputFormat::Tif);
        // The page returned is the black-and-white one that was actually written, so it can be
        // shown as stored.
        QCOMPARE(shown.format(), QImage::Format_Mono);

        const TiffTags tags = tagsOf(file);
        QCOMPARE(tags.pages, 1);
        QCOMPARE(tags.compression, uint16_t(COMPRESSION_CCITTFAX4));
        QCOMPARE(tags.bits, uint16_t(1));
        QCOMPARE(tags.samples, uint16_t(1));

        const QImage back = readTiffPage(file, 0);
        QCOMPARE(back.size(), source.size());
        QCOMPARE(back.dotsPerMeterX(), 11811);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                QCOMPARE(isBlack(back, x, y), shown.pixelIndex(x, y) == 1);
        QVERIFY(!isBlack(back, 70, 20));
    }

    void multiPageTiffWriter_rowOrder()
    {
        const QString file = path(QStringLiteral("all.tif"));
        {
            MultiPageTiffWriter writer(file, TiffCompression::Group4);
            for (int i = 0; i < 3; ++i) {
                QImage page(100 + 10 * i, 50, QImage::Format_RGB32);
                page.fill(Qt::white);
                QPainter(&page).fillRect(markOf(i), Qt::black);
                writer.addPage(page);
            }
            // Until finish is called, nothing exists under the final name.
            QVERIFY(!QFile::exists(file)); // appears only when complete
            writer.finish();
        }
        const TiffTags tags = tagsOf(file);
        QCOMPARE(tags.pages, 3);
        QCOMPARE(tags.compression, uint16_t(COMPRESSION_CCITTFAX4));
        // Sizes are compared in the order the pages were added, so the pages cannot be reordered.
        QCOMPARE(tags.sizes, (QList<QSize>{{100, 50}, {110, 50}, {120, 50}}));
        for (int i = 0; i < 3; ++i) {
            const QImage page = readTiffPage(file, i);
            QVERIFY(isBlack(page, markOf(i).center().x(), markOf(i).center().y()));
            // Two pixels left of each square is white on its own page, which checks that each page
            // is in its own slot.
            QVERIFY(!isBlack(page, markOf(i).left() - 2, markOf(i).top()));
        }
    }

    void multiPageTiffWriter_abandonedLeavesNoFile()
    {
        const QString file = path(QStringLiteral("abandoned.tif"));
        {
            MultiPageTiffWriter writer(file);
            writer.addPage(paintedPage());
        }
        // A writer destroyed without finish leaves no file.
        QVERIFY(!QFile::exists(file));
        // No temporary file starting with the target's name is left in the folder either.
        QVERIFY(QDir(m_dir.path()).entryList({QStringLiteral("abandoned*")}).isEmpty());
    }

    void writeStoredPage_keepsContent_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("tiff");
        QTest::newRow("single-page tiff") << 1 << "_1.tif" << true;
        QTest::newRow("page of a multi-page tiff") << 2 << "_2.tif" << true;
        QTest::newRow("jpeg") << 0 << "_3.jpg" << false;
    }
    void writeStoredPage_keepsContent()
    {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(bool, tiff);
        const QImage source = paintedPage();
        writeStoredPage(source, path(name), code);
        if (!tiff) {
            QImageReader reader(path(name));
            reader.setDecideFormatFromContent(true);
            // Code 0 writes JPEG bytes, checked from the content.
            QCOMPARE(reader.format(), QByteArray("jpeg"));
        } else {
            const TiffTags tags = tagsOf(path(name));
            QCOMPARE(tags.pages, 1);
            // Codes 1 and 2 store the page as a single-page colour TIFF, and the pixels come back
            // exactly.
            QCOMPARE(tags.samples, uint16_t(3)); // colour kept, not thrown away to black and white
            QCOMPARE(readTiffPage(path(name), 0).convertToFormat(QImage::Format_RGB32), source);
        }
    }

    // Resolutions a hostile file may carry: never a negative or absurd density on the image.
    void hostileTiffResolution_data()
    {
        QTest::addColumn<float>("xres");
        QTest::addColumn<int>("unit");
        QTest::addColumn<int>("expectedDpi"); // 0: the file's resolution is ignored
        // Each resolution outside a usable range leaves the image at the dots per metre of a fresh
        // QImage.
        QTest::newRow("largest rational") << 4294967295.0f << int(RESUNIT_INCH) << 0;
        QTest::newRow("huge per centimetre") << 3.0e9f << int(RESUNIT_CENTIMETER) << 0;
        QTest::newRow("tiny") << 1.0e-7f << int(RESUNIT_INCH) << 0;
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity() << int(RESUNIT_INCH) << 0;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << int(RESUNIT_INCH) << 0;
        QTest::newRow("ordinary 300 dpi") << 300.0f << int(RESUNIT_INCH) << 300;
        // 80 per centimetre is 203.2 dpi, which rounds to 203.
        QTest::newRow("ordinary 80 per cm") << 80.0f << int(RESUNIT_CENTIMETER) << 203;
    }
    void hostileTiffResolution()
    {
        QFETCH(float, xres);
        QFETCH(int, unit);
        QFETCH(int, expectedDpi);
        const QString file = path(QStringLiteral("res.tif"));
        TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
        QVERIFY(tif);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, xres);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, unit);
        QByteArray row(8, char(200));
        for (uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tif, row.data(), y, 0);
        TIFFClose(tif);

        const QImage defaults(8, 8, QImage::Format_Grayscale8);
        const QImage image = readTiffPage(file, 0);
        if (expectedDpi == 0) {
            QCOMPARE(image.dotsPerMeterX(), defaults.dotsPerMeterX());
            QCOMPARE(image.dotsPerMeterY(), defaults.dotsPerMeterY());
        } else {
            // Dots per metre times 0.0254 gives dpi.
            QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), expectedDpi);
        }
    }

    // The chain of pages is followed by its links alone, in either byte order and in BigTIFF,
    // to the same directories libtiff's own walk reads; a link that leads back, outside the file
    // or to a directory that does not fit ends it as damage. A page whose tags cannot be read is
    // still a page of the chain: it fails alone when read, the pages after it are read.
    void inspectTiff_followsTheChainOfPages_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("pages");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("little-endian") << QByteArray("wl") << int(NoFault) << 3 << false;
        QTest::newRow("big-endian") << QByteArray("wb") << int(NoFault) << 3 << false;
        QTest::newRow("BigTIFF") << QByteArray("w8l") << int(NoFault) << 3 << false;
        QTest::newRow("BigTIFF big-endian") << QByteArray("w8b") << int(NoFault) << 3 << false;
        QTest::newRow("last page links to the first") << QByteArray("wl") << int(LinkToFirst) << 3 << true;
        QTest::newRow("second page links to itself") << QByteArray("wl") << int(LinkToItself) << 2 << true;
        QTest::newRow("link beyond the end") << QByteArray("wl") << int(LinkBeyondEnd) << 2 << true;
        QTest::newRow("directory running past the end")
            << QByteArray("wl") << int(DirectoryPastEnd) << 3 << true;
        QTest::newRow("second page's tags unreadable")
            << QByteArray("wl") << int(TagsUnreadable) << 3 << false;
    }
    void inspectTiff_followsTheChainOfPages()
    {
        QFETCH(QByteArray, mode);
        QFETCH(int, fault);
        QFETCH(int, pages);
        QFETCH(bool, damaged);
        const QString file = path(QStringLiteral("chain.tif"));
        QFile::remove(file);
        // libtiff modes: l or b chooses the byte order, and 8 makes a BigTIFF.
        TIFF *out = TIFFOpen(QFile::encodeName(file).constData(), mode.constData());
        QVERIFY(out);
        for (int i = 0; i < 3; ++i) {
            // Each page's size is different, so a page read at the wrong offset shows up in the
            // size check.
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, 16 + i);
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, 8 + i);
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 8 + i);
            // Four zero bytes cover the widest row (18 pixels), giving white min-is-white rows.
            const QByteArray row(4, '\0');
            for (int y = 0; y < 8 + i; ++y)
                TIFFWriteScanline(out, const_cast<char *>(row.constData()), uint32_t(y), 0);
            TIFFWriteDirectory(out);
        }
        TIFFClose(out);
        // Where libtiff's own walk finds the pages.
        QList<quint64> offsets;
        // libtiff's own walk gives the reference offsets that inspectTiff must reproduce.
        TIFF *in = TIFFOpen(QFile::encodeName(file).constData(), "r");
        QVERIFY(in);
        do
            offsets << quint64(TIFFCurrentDirOffset(in));
        while (TIFFReadDirectory(in));
        TIFFClose(in);
        QCOMPARE(offsets.size(), 3);

        // The faults are made in a little-endian classic file: a count of 2 bytes, entries of 12
        // and a link of 4.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // These helpers only read classic little-endian layouts; every fault row uses mode wl.
        const auto u16At = [&bytes](quint64 at) {
            return qFromLittleEndian<quint16>(bytes.constData() + at);
        };
        // In a classic little-endian directory, the link follows a 2-byte count and 12-byte
        // entries: a directory at 1000 with 10 entries has its link at 1122.
        const auto linkOf = [&](int page) { return offsets[page] + 2 + u16At(offsets[page]) * 12; };
        const auto setLink = [&](int page, quint32 to) {
            qToLittleEndian<quint32>(to, bytes.data() + linkOf(page));
        };
        switch (ChainFault(fault)) {
        case NoFault:
            break;
        case LinkToFirst:
            // The chain loops back to the start. Three pages are kept and the file is marked
            // damaged.
            setLink(2, quint32(offsets[0]));
            break;
        case LinkToItself:
            // The second page links to itself: the first two pages are kept and the file is marked
            // damaged.
            setLink(1, quint32(offsets[1]));
            break;
        case LinkBeyondEnd:
            // The link points 100 bytes past the end, so only two pages can be found.
            setLink(1, quint32(bytes.size() + 100));
            break;
        case DirectoryPastEnd: {
            // A directory of 1,000 entries in the last 2 bytes of the file.
            setLink(2, quint32(bytes.size()));
            QByteArray count(2, '\0');
            qToLittleEndian<quint16>(1000, count.data());
            bytes += count;
            break;
        }
        case TagsUnreadable:
            // ImageLength (257, the second entry) becomes an unknown tag: the page lacks one that
            // no page can do without.
            QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + offsets[1] + 2 + 12), quint16(257));
            // 65000 is not a known tag. The file is still counted as 3 pages and not damaged, and
            // only page 1 fails when read.
            qToLittleEndian<quint16>(65000, bytes.data() + offsets[1] + 2 + 12);
            break;
        }
        QVERIFY(f.seek(0));
        // The file is written back in place; only the directory-past-end row makes it longer.
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();

        const TiffInfo info = inspectTiff(file);
        QCOMPARE(info.pages, pages);
        QCOMPARE(info.damaged, damaged);
        // The offsets found match libtiff's walk up to the number of pages kept.
        QCOMPARE(info.offsets, offsets.mid(0, pages));
        // A message is set exactly when the file is damaged.
        QCOMPARE(info.message.isEmpty(), !damaged);
        // One reader is used for every page. Each readPage and copyPage call is given the offset
        // inspectTiff found.
        TiffPages reader(file);
        for (int i = 0; i < pages; ++i) {
            if (fault == TagsUnreadable && i == 1) {
                QVERIFY_THROWS_EXCEPTION(PageImageError, reader.readPage(i, info.offsets[i]));
                QVERIFY_THROWS_EXCEPTION(
                    PageImageError,
                    reader.copyPage(i, info.offsets[i], path(QStringLiteral("p.tif")), false));
                continue;
            }
            QCOMPARE(reader.readPage(i, info.offsets[i]).size(), QSize(16 + i, 8 + i));
            // The standalone readTiffPageAt, given the same offset, reads the same page.
            QCOMPARE(readTiffPageAt(file, i, info.offsets[i]).size(), QSize(16 + i, 8 + i));
        }
    }

    // A TIFF with more pages than are imported: the first ones are taken and the user is told,
    // the file is not reported as damaged.
    void tooManyTiffPages_capped_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("told");
        const int cap = 2000; // the documented page limit of one imported TIFF
        QTest::newRow("at the limit") << cap << cap << false;
        // 2003 pages are cut to 2000. The message mentions the number taken, and the file is not
        // marked damaged.
        QTest::newRow("beyond the limit") << cap + 3 << cap << true;
    }
    void tooManyTiffPages_capped()
    {
        QFETCH(int, pages);
        QFETCH(int, expected);
        QFETCH(bool, told);
        const QString file = path(QStringLiteral("many.tif"));
        TIFF *tif = TIFFOpen(QFile::encodeName(file).constData(), "w");
        QVERIFY(tif);
        // Every page is a single white pixel, which keeps a 2003-page file small.
        const char row = 0;
        for (int i = 0; i < pages; ++i) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
            TIFFWriteScanline(tif, const_cast<char *>(&row), 0, 0);
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
        const TiffInfo info = inspectTiff(file);
        QCOMPARE(info.pages, expected);
        QVERIFY(!info.damaged);
        QCOMPARE(!info.message.isEmpty(), told);
        if (told)
            QVERIFY2(info.message.contains(QString::number(expected)), qPrintable(info.message));
        // The last page taken reads like the first.
        QCOMPARE(readTiffPage(file, expected - 1).size(), QSize(1, 1));
    }

    // A JPEG made of very many scans is refused before decoding, with a message; an ordinary
    // progressive JPEG is read. A sequential JPEG is decoded from its one scan whatever follows
    // it, so scans after it are neither counted nor read.
    void jpegWithTooManyScans_refused_data()
    {
        QTest::addColumn<int>("extraScans");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("refused");
        QTest::newRow("ordinary") << 0 << true << false;
        // 50,000 empty scans after a progressive image are refused before decoding starts.
        QTest::newRow("50,000 scans") << 50000 << true << true;
        // After a sequential image, the same scans are ignored and the file is read normally.
        QTest::newRow("sequential, 50,000 scans after it") << 50000 << false << false;
        QTest::newRow("sequential, one scan after it") << 1 << false << false;
    }
    void jpegWithTooManyScans_refused()
    {
        QFETCH(int, extraScans);
        QFETCH(bool, progressive);
        QFETCH(bool, refused);
        QByteArray bytes = jpegBytes(paintedPage(), progressive);
        QVERIFY(!bytes.isEmpty());
        // Empty scans (a header for one component and no data) before the end marker.
        const QByteArray scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10);
        QByteArray extra;
        for (int i = 0; i < extraScans; ++i)
            extra += scan;
        // The scans go in just before the last 2 bytes, the end marker, so the file still ends
        // correctly.
        bytes.insert(bytes.size() - 2, extra);
        const QString file = path(QStringLiteral("scans.jpg"));
        QVERIFY(writeBytes(file, bytes));
        if (!refused) {
            const QImage read = readImage(file);
            QCOMPARE(read.size(), paintedPage().size());
            // The pixels themselves, not a page cut short: the same as the file without the scans.
            bytes.remove(bytes.size() - 2 - extra.size(), extra.size());
            QVERIFY(writeBytes(file, bytes));
            QCOMPARE(read.convertToFormat(QImage::Format_RGB32),
                     readImage(file).convertToFormat(QImage::Format_RGB32));
            // For an accepted file, checkJpegFile returns the frame's size.
            QCOMPARE(checkJpegFile(file), paintedPage().size());
            return;
        }
        // readImage and checkJpegFile must both refuse, and each message must mention 500.
        for (int pass = 0; pass < 2; ++pass) {
            try {
                if (pass == 0)
                    readImage(file);
                else
                    checkJpegFile(file);
                QFAIL("accepted");
            } catch (const PageImageError &e) {
                QVERIFY2(e.message().contains(QStringLiteral("500")), qPrintable(e.message()));
            }
        }
    }

    // The header check finds the frame's size from the markers alone: a thumbnail's frame inside
    // an APP segment does not count, and a frame above the pixel limit or without a size is
    // refused like a file whose markers break off.
    void jpegHeaderCheck_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QSize>("size");      // valid: accepted with this size
        QTest::addColumn<QString>("message"); // refused: part of the message
        const QSize page = paintedPage().size();
        QTest::newRow("ordinary") << "" << page << "";
        QTest::newRow("thumbnail in an APP segment") << "thumbnail" << page << "";
        // 13,000 x 12,000 is 156 million pixels and is refused. 12,500 x 12,000 is exactly 150
        // million and is accepted.
        QTest::newRow("above the pixel limit") << "13000x12000" << QSize() << "çok büyük";
        QTest::newRow("just within the limit") << "12500x12000" << QSize(12500, 12000) << "";
        QTest::newRow("no width") << "0x100" << QSize() << "geçersiz";
        QTest::newRow("cut before the frame") << "cut" << QSize() << "okunamadı";
        QTest::newRow("segment longer than the file") << "long" << QSize() << "okunamadı";
        QTest::newRow("scan before any frame") << "scan" << QSize() << "okunamadı";
    }
    void jpegHeaderCheck()
    {
        QFETCH(QString, change);
        QFETCH(QSize, size);
        QFETCH(QString, message);
        QByteArray bytes = jpegBytes(paintedPage());
        QVERIFY(!bytes.isEmpty());
        // The first baseline frame marker. After it come a 2-byte length and a 1-byte precision,
        // then the height at +5 and +6 and the width at +7 and +8, big-endian.
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(frame > 0);
        const auto setFrameSize = [&](int width, int height) {
            bytes[frame + 5] = char(height >> 8);
            bytes[frame + 6] = char(height & 0xFF);
            bytes[frame + 7] = char(width >> 8);
            bytes[frame + 8] = char(width & 0xFF);
        };
        if (change == QLatin1String("thumbnail")) {
            // An APP1 segment holding a 16 x 16 frame header, as an EXIF thumbnail would.
            const QByteArray thumb(
                "\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
            QByteArray app1("\xFF\xE1", 2);
            // The segment length counts its own 2 bytes, the 6 bytes of Exif\0\0 and the 19
            // thumbnail bytes: 27 in all.
            const int length = 2 + 6 + int(thumb.size());
            app1 += char(length >> 8);
            app1 += char(length & 0xFF);
            app1 += QByteArray("Exif\0\0", 6) + thumb;
            // Inserted right after the 2-byte start marker, so the thumbnail's frame comes before
            // the real one. A check that took the first frame marker it met would report 16 x 16.
            bytes.insert(2, app1);
        } else if (change.contains(QLatin1Char('x'))) {
            setFrameSize(change.section(QLatin1Char('x'), 0, 0).toInt(),
                         change.section(QLatin1Char('x'), 1).toInt());
        } else if (change == QLatin1String("cut")) {
            // Keeps the frame marker and its length but drops its body.
            bytes.truncate(frame + 4);
        } else if (change == QLatin1String("long")) {
            // Byte 4 is the high byte of the first segment's length, which becomes at least 0x7F00
            // (32,512) bytes.
            bytes[4] = char(0x7F); // the first segment's length runs far past the end
        } else if (change == QLatin1String("scan")) {
            // Turns the frame marker into a scan marker, so a scan arrives before any frame.
            bytes[frame + 1] = char(0xDA);
        }
        const QString file = path(QStringLiteral("header.jpg"));
        QVERIFY(writeBytes(file, bytes));
        if (size.isValid()) {
            QCOMPARE(checkJpegFile(file), size);
            return;
        }
        try {
            checkJpegFile(file);
            QFAIL("accepted");
        } catch (const PageImageError &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
    }

    void writeToMissingFolder_fails_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("JPG") << int(OutputFormat::Jpg);
        QTest::newRow("GIF") << int(OutputFormat::Gif);
        QTest::newRow("TIF") << int(OutputFormat::Tif);
    }
    void writeToMissingFolder_fails()
    {
        QFETCH(int, format);
        // A missing folder is reported by throwing, for JPEG, GIF and TIFF alike.
        QVERIFY_THROWS_EXCEPTION(
            PageImageError,
            writeOutput(paintedPage(), path(QStringLiteral("no/such/folder/x")), OutputFormat(format)));
    }

    // A JPEG for the screen is decoded at the smallest eighth of its size that still covers the
    // size asked for; other files are left to the whole read.
    void jpegScaled_smallestEighthAtLeastTheSizeAsked_data()
    {
        QTest::addColumn<QString>("kind"); // jpeg, grey-jpeg, png, tif
        QTest::addColumn<double>("wanted");
        QTest::addColumn<QSize>("size"); // null: not decoded this way
        // From 1600 x 1200: 0.34 rounds up to 3/8 (600 x 450), 0.5 is exactly 4/8, 0.51 becomes
        // 5/8 (1000 x 750), and 0.01 stops at 1/8 (200 x 150).
        QTest::newRow("a third: three eighths") << "jpeg" << 0.34 << QSize(600, 450);
        QTest::newRow("exactly a half") << "jpeg" << 0.5 << QSize(800, 600);
        QTest::newRow("just over a half: five eighths") << "jpeg" << 0.51 << QSize(1000, 750);
        QTest::newRow("tiny: one eighth") << "jpeg" << 0.01 << QSize(200, 150);
        // 1 or more, and NaN, give the full size.
        QTest::newRow("own size") << "jpeg" << 1.0 << QSize(1600, 1200);
        QTest::newRow("larger than its size") << "jpeg" << 2.0 << QSize(1600, 1200);
        QTest::newRow("not a number: whole")
            << "jpeg" << std::numeric_limits<double>::quiet_NaN() << QSize(1600, 1200);
        QTest::newRow("grey") << "grey-jpeg" << 0.25 << QSize(400, 300);
        QTest::newRow("png") << "png" << 0.25 << QSize();
        QTest::newRow("jpeg bytes named .tif") << "tif" << 0.25 << QSize();
    }
    void jpegScaled_smallestEighthAtLeastTheSizeAsked()
    {
        QFETCH(QString, kind);
        QFETCH(double, wanted);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        QImage page(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, x < 800 ? qRgb(20, 20, 20) : qRgb(230, 230, 230));
        if (kind == QLatin1String("grey-jpeg"))
            page = page.convertToFormat(QImage::Format_Grayscale8);
        const QString path = dir.filePath(kind == QLatin1String("png")   ? QStringLiteral("page.png")
                                          : kind == QLatin1String("tif") ? QStringLiteral("page.tif")
                                                                         : QStringLiteral("page.jpg"));
        QVERIFY(page.save(path, kind == QLatin1String("png") ? "PNG" : "JPEG", 90));
        QSize asked;
        // The callback receives the full size before any pixels are decoded and returns the
        // fraction wanted.
        const ScaledJpeg scaled = readJpegScaled(path, [&](const QSize &full) {
            asked = full;
            return wanted;
        });
        // The PNG and the JPEG bytes named .tif are left alone (null image), so the choice depends
        // on the file name.
        QCOMPARE(scaled.image.isNull(), !size.isValid());
        if (!size.isValid())
            return;
        QCOMPARE(scaled.image.size(), size);
        QCOMPARE(asked, page.size());
        QCOMPARE(scaled.fullSize, page.size());
        // A grey JPEG comes back grey, not widened to colour.
        QCOMPARE(scaled.image.format() == QImage::Format_Grayscale8, kind == QLatin1String("grey-jpeg"));
        // The same picture, smaller: dark left half, light right half.
        const QImage rgb = scaled.image.convertToFormat(QImage::Format_RGB32);
        QVERIFY(qGray(rgb.pixel(rgb.width() / 4, rgb.height() / 2)) < 60);
        QVERIFY(qGray(rgb.pixel(rgb.width() * 3 / 4, rgb.height() / 2)) > 200);
        // A scaled read stops like the whole one.
        QVERIFY_THROWS_EXCEPTION(PageReadCancelled,
                                 readJpegScaled(
                                     path, [&](const QSize &) { return wanted; }, [] { return true; }));
    }

    // A black-and-white or grey TIFF page tells its rows as they are decoded, so that the viewer
    // can reduce it meanwhile; a stopped read lets go of the rows before the page is gone.
    void tiffRowsDecoded_inOrderAndReleasedWhenStopped_data()
    {
        QTest::addColumn<bool>("mono");
        QTest::addColumn<int>("stopAfter"); // calls of the stop check; 0: never stopped
        QTest::newRow("group 4, whole") << true << 0;
        QTest::newRow("grey, whole") << false << 0;
        QTest::newRow("group 4, stopped") << true << 3;
    }
    void tiffRowsDecoded_inOrderAndReleasedWhenStopped()
    {
        QFETCH(bool, mono);
        QFETCH(int, stopAfter);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("page.tif"));
        // 500 x 700 grey, dithered to black and white for the Group 4 row.
        QImage page = paintedPage().convertToFormat(QImage::Format_Grayscale8).scaled(500, 700);
        writeTiff(mono ? ditherToBlackAndWhite(page) : page, path);
        QList<int> told;
        int asked = 0;
        const auto read = [&] {
            // The stop check returns true on its stopAfter-th call. The rows callback receives the
            // page and how many rows are decoded so far.
            return readImage(
                path, [&] { return stopAfter > 0 && ++asked >= stopAfter; },
                [&](const QImage &image, int rows) {
                    QCOMPARE(image.size(), QSize(500, 700));
                    told << rows;
                });
        };
        if (stopAfter > 0) {
            QVERIFY_THROWS_EXCEPTION(PageReadCancelled, read());
            // With stopAfter at 3, two tells (64 and 128 rows) come before the stop, and the final
            // -1 tells the viewer to let go of the page.
            QCOMPARE(told, (QList<int>{64, 128, -1}));
            return;
        }
        const QImage image = read();
        QCOMPARE(image.format(), mono ? QImage::Format_Mono : QImage::Format_Grayscale8);
        // 700 rows in steps of 64 give about 11 tells. The last one is the full height, in rising
        // order.
        QVERIFY(told.size() >= 10);
        QCOMPARE(told.last(), 700);
        QVERIFY(std::is_sorted(told.cbegin(), told.cend()));
        QVERIFY(!told.contains(-1));
    }

    // A page of several strips is decoded by two threads side by side when its reader takes
    // bands: every row is told once, in a band of whole strips, and the page is the one a plain
    // read gives. A page of one strip is read row by row as before.
    void tiffBandsDecoded_eachRowOnceSameAsPlainRead_data()
    {
        QTest::addColumn<QString>("kind");
        // When 0, the check that a band holds at most one strip's rows is skipped.
        QTest::addColumn<int>("rowsPerStrip"); // of the file; 0: all rows in one strip
        // 1701 rows at 256 rows per strip give 7 strips, the last holding 165 rows.
        QTest::newRow("group 4 as written here") << QStringLiteral("group4") << 256;
        QTest::newRow("grey, LZW") << QStringLiteral("grey") << 0;
        QTest::newRow("black-and-white, black is 1") << QStringLiteral("minIsBlack") << 50;
        // writeFixtureTiff stores all rows in one strip, so this page is read row by row with no
        // bands.
        QTest::newRow("one strip") << QStringLiteral("oneStrip") << 0;
    }
    void tiffBandsDecoded_eachRowOnceSameAsPlainRead()
    {
        QFETCH(QString, kind);
        QFETCH(int, rowsPerStrip);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("page.tif"));
        const QImage grey = paintedPage(517, 1701).convertToFormat(QImage::Format_Grayscale8);
        if (kind == QLatin1String("group4"))
            writeTiff(ditherToBlackAndWhite(grey), path, TiffCompression::Group4);
        else if (kind == QLatin1String("grey"))
            writeTiff(grey, path, TiffCompression::Automatic);
        else if (kind == QLatin1String("minIsBlack"))
            QVERIFY(writeMinIsBlackTiff(path, ditherToBlackAndWhite(grey), uint32_t(rowsPerStrip)));
        else
            QVERIFY(writeFixtureTiff(path, {{517, 1701, 1, 1, COMPRESSION_CCITTFAX4}}));
        const QImage plain = readImage(path);
        QVERIFY(!plain.isNull());

        // The band callback runs on both decoding threads, so the shared list is guarded.
        QMutex lock;
        QList<QPair<int, int>> bands;
        int rowsTold = 0;
        // In order, the arguments are: no stop check, a rows callback, no runs callback, and a
        // bands callback.
        const QImage read = readImage(
            path, {}, [&](const QImage &, int rows) { rowsTold = qMax(rowsTold, rows); }, {},
            [&](const QImage &image, int first, int count) {
                QCOMPARE(image.size(), plain.size());
                const QMutexLocker locked(&lock);
                bands << qMakePair(first, count);
            });
        QCOMPARE(read, plain);
        if (kind == QLatin1String("oneStrip")) {
            QVERIFY(bands.isEmpty());
            QCOMPARE(rowsTold, plain.height());
            return;
        }
        // A banded read tells no rows; rowsTold stays 0.
        QCOMPARE(rowsTold, 0); // a read tells rows or bands, not both
        QVERIFY(bands.size() >= 2);
        // Threads report bands out of order, so they are sorted by first row before checking.
        std::sort(bands.begin(), bands.end());
        int next = 0;
        for (const auto &[first, count] : std::as_const(bands)) {
            // Each band must start where the last one ended: no gap and no overlap, so every row
            // is told once.
            QCOMPARE(first, next);
            QVERIFY(count > 0);
            if (rowsPerStrip > 0)
                QVERIFY(count <= rowsPerStrip);
            next = first + count;
        }
        QCOMPARE(next, plain.height());
    }

    // Decoding side by side, a damaged strip fails the read and a stop stops it, whichever
    // thread meets them; neither leaves the second thread writing into the page.
    void tiffBandsDecoded_damagedOrStopped_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("last strip damaged") << true;
        QTest::newRow("stopped") << false;
    }
    void tiffBandsDecoded_damagedOrStopped()
    {
        QFETCH(bool, damaged);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("page.tif"));
        writeTiff(ditherToBlackAndWhite(paintedPage(517, 1701)), path, TiffCompression::Group4);
        if (damaged) {
            // The last strip's bytes made zeros: no valid code at all.
            quint64 offset = 0, size = 0;
            TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
            QVERIFY(tif);
            const uint32_t strips = TIFFNumberOfStrips(tif);
            QVERIFY(strips >= 2);
            offset = TIFFGetStrileOffset(tif, strips - 1);
            size = TIFFGetStrileByteCount(tif, strips - 1);
            TIFFClose(tif);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(qint64(offset)));
            QCOMPARE(f.write(QByteArray(qsizetype(size), '\0')), qint64(size));
            f.close();
            // A plain read already refuses the damaged page.
            QVERIFY_THROWS_EXCEPTION(PageImageError, readImage(path));
        }
        // Stopped from the start: whatever the second thread decoded meanwhile, the read stops.
        const auto read = [&] {
            // When not damaged, the stop check answers true from the first call, so the banded
            // read is cancelled whichever thread sees it.
            return readImage(
                path, [&] { return !damaged; }, {}, {}, [](const QImage &, int, int) {});
        };
        if (damaged)
            QVERIFY_THROWS_EXCEPTION(PageImageError, read());
        else
            QVERIFY_THROWS_EXCEPTION(PageReadCancelled, read());
    }

    // Damaged bytes anywhere in a page of several strips: decoded side by side, the page is
    // refused or read exactly as the row-by-row read sees it, never worse.
    void tiffBandsDecoded_damagedBytesAsRowByRow()
    {
        QTemporaryDir dir;
        const QString clean = dir.filePath(QStringLiteral("clean.tif"));
        writeTiff(ditherToBlackAndWhite(paintedPage(517, 1701)), clean, TiffCompression::Group4);
        QFile in(clean);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        // A fixed seed makes every run damage the same bytes, so a failure can be repeated.
        QRandomGenerator random(20261213);
        const QString path = dir.filePath(QStringLiteral("damaged.tif"));
        int refused = 0;
        for (int run = 0; run < 300; ++run) {
            QByteArray damaged = bytes;
            // Between 1 and 8 bytes are changed, anywhere in the file, headers included.
            const int changes = 1 + int(random.bounded(8u));
            for (int i = 0; i < changes; ++i)
                damaged[int(random.bounded(quint32(damaged.size())))] = char(random.bounded(256u));
            QVERIFY(writeBytes(path, damaged));
            QImage plain, banded;
            bool plainFailed = false, bandedFailed = false;
            try {
                plain = readImage(path);
            } catch (const PageImageError &) {
                plainFailed = true;
            }
            try {
                banded = readImage(path, {}, {}, {}, [](const QImage &, int, int) {});
            } catch (const PageImageError &) {
                bandedFailed = true;
            }
            // Both reads must fail together or succeed together, and give the same page (both null
            // when they fail).
            QCOMPARE(bandedFailed, plainFailed);
            QCOMPARE(banded, plain);
            refused += plainFailed;
        }
        // At least one of the 300 damaged files must be refused, so the failing path is actually
        // tested.
        QVERIFY(refused > 0);
    }

    // A fax-coded page tells each row's runs as it is decoded: laid out again they give the
    // page's own black pixels, row after row. Other pages tell none.
    void faxRunsDecoded_giveThePagesPixels_data()
    {
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("runs");
        QTest::newRow("group 4") << int(TiffCompression::Group4) << true;
        QTest::newRow("uncompressed") << int(TiffCompression::None) << false;
    }
    void faxRunsDecoded_giveThePagesPixels()
    {
        QFETCH(int, compression);
        QFETCH(bool, runs);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fax.tif"));
        const QImage page = ditherToBlackAndWhite(paintedPage(333, 201));
        writeTiff(page, path, TiffCompression(compression));
        QImage rebuilt(page.size(), QImage::Format_Mono);
        // Index 1 is black, matching the page being compared.
        rebuilt.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        rebuilt.fill(0);
        int next = 0;
        const QImage read =
            readImage(path, {}, {}, [&](const QSize &size, int row, const uint32_t *r, int count) {
                QCOMPARE(size, page.size());
                QCOMPARE(row, next++);
                quint64 x = 0;
                for (int i = 0; i < count; ++i) {
                    if (i % 2 == 1)
                        for (quint64 b = x; b < x + r[i] && b < quint64(size.width()); ++b)
                            rebuilt.setPixel(int(b), row, 1);
                    x += r[i];
                }
                // A row's runs add up exactly to the page width.
                QCOMPARE(x, quint64(size.width()));
            });
        QCOMPARE(read, page);
        // An uncompressed page tells no runs at all.
        QCOMPARE(next, runs ? page.height() : 0);
        if (runs)
            QCOMPARE(rebuilt, page);
    }

    // A JPEG decode asks again and again whether its page is still wanted, and stops as soon as
    // it is not (leaving the page, a cancelled import); a decode left alone gives Qt's pixels.
    void jpegDecode_stopsWhenCancelled_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<bool>("grey");
        QTest::newRow("progressive colour") << true << false;
        QTest::newRow("baseline grey") << false << true;
    }
    void jpegDecode_stopsWhenCancelled()
    {
        QFETCH(bool, progressive);
        QFETCH(bool, grey);
        QTemporaryDir dir;
        QImage page(1200, 900, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                page.setPixel(x, y, qRgb((x * 255) / 1200, (y * 255) / 900, ((x ^ y) * 7) & 255));
        if (grey)
            page = page.convertToFormat(QImage::Format_Grayscale8);
        page.setDotsPerMeterX(11811);
        page.setDotsPerMeterY(11811);
        const QString path = dir.filePath(QStringLiteral("page.jpg"));
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(progressive);
        QVERIFY(writer.write(page));

        int asked = 0;
        QVERIFY_THROWS_EXCEPTION(PageReadCancelled,
                                 PageImageIO::readImage(path, [&asked] { return ++asked >= 3; }));
        // The third check stops the decode, and no check follows it.
        QCOMPARE(asked, 3); // stopped the first time it was told

        asked = 0;
        const QImage image = PageImageIO::readImage(path, [&asked] {
            ++asked;
            return false;
        });
        // A full decode asks more than 10 times, so a stop is noticed during decoding and not only
        // at the end.
        QVERIFY2(asked > 10, qPrintable(QString::number(asked)));
        QCOMPARE(image.size(), page.size());
        QCOMPARE(image.isGrayscale(), grey);
        // The 300 dpi written into the JPEG is kept.
        QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), 300);
        const QImage qt = QImage(path).convertToFormat(QImage::Format_RGB32);
        const QImage ours = image.convertToFormat(QImage::Format_RGB32);
        for (const QPoint at : {QPoint(0, 0), QPoint(600, 450), QPoint(1199, 899), QPoint(333, 777)}) {
            const QRgb a = qt.pixel(at), b = ours.pixel(at);
            // Each channel must be within 3 of Qt's own decode of the same file.
            QVERIFY2(qAbs(qRed(a) - qRed(b)) <= 3 && qAbs(qGreen(a) - qGreen(b)) <= 3 &&
                         qAbs(qBlue(a) - qBlue(b)) <= 3,
                     qPrintable(QStringLiteral("%1,%2: %3 against %4")
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(a, 0, 16)
                                    .arg(b, 0, 16)));
        }
    }

    // A page stored turned, with the tag that says so, is read upright by every reader: the
    // whole page (print, export, recognition) and the viewer's reads, which tell rows as they
    // decode them or decode a JPEG at a reduced size first.
    void orientedPages_readUpright_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("orientation");
        for (const char *kind : {"rgb", "grey", "mono", "jpeg"})
            for (int orientation : {6, 8})
                QTest::addRow("%s, orientation %d", kind, orientation)
                    << QString::fromLatin1(kind) << orientation;
    }
    void orientedPages_readUpright()
    {
        QFETCH(QString, kind);
        QFETCH(int, orientation);
        // 6 and 8 are the two quarter-turn orientation values.
        const QImage rows = OrientedPages::stored(OrientedPages::upright(), orientation);
        const bool jpeg = kind == QLatin1String("jpeg");
        const QString file =
            path(QStringLiteral("turned-%1-%2.%3").arg(kind).arg(orientation).arg(jpeg ? "jpg" : "tif"));
        QVERIFY(jpeg ? OrientedPages::writeJpeg(file, rows, orientation)
                     : OrientedPages::writeTiff(file, rows, kind, orientation));

        // notUpright returns an empty string for an upright page; otherwise it returns text that
        // is printed on failure.
        const QString whole = OrientedPages::notUpright(readImage(file));
        QVERIFY2(whole.isEmpty(), qPrintable(whole));
        // Passing rows, runs and bands callbacks takes the viewer's reading paths instead of the
        // whole-page read.
        const QString told = OrientedPages::notUpright(readImage(
            file, {}, [](const QImage &, int) {}, [](const QSize &, int, const uint32_t *, int) {},
            [](const QImage &, int, int) {}));
        QVERIFY2(told.isEmpty(), qPrintable(told));
        if (jpeg) {
            const ScaledJpeg half = readJpegScaled(file, [](const QSize &) { return 0.5; });
            // fullSize is the upright size, so the scaled read reports sizes after turning. The
            // half-size image is scaled back up before it is checked.
            QCOMPARE(half.fullSize, QSize(240, 160));
            const QString small = OrientedPages::notUpright(half.image.scaled(240, 160), QSize(240, 160));
            QVERIFY2(small.isEmpty(), qPrintable(small));
        } else {
            const QString page = OrientedPages::notUpright(readTiffPage(file, 0));
            QVERIFY2(page.isEmpty(), qPrintable(page));
        }
    }
};

// QTEST_MAIN is used instead of the GUI-less form because some tests draw text with QFont, which
// needs a GUI application.
QTEST_MAIN(TestPageImageIO)
#include "tst_pageimageio.moc"
