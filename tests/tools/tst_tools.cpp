// The companion programs run as the document window runs them: a fresh process, two quoted
// paths, and files left behind as the only result.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <tiffio.h>

namespace
{

// Runs the ocr and convert tools that sit beside the test binary as separate processes, on inputs
// made here: a grey page of Turkish text written as TIFF or PNG, PDFs drawn with QPdfWriter or
// built by hand with a password, and damaged files. Each test gets a fresh working folder whose
// name has a blank and Turkish letters, and passes full paths inside it. The tool is then judged
// by its exit status, its standard error and the exact sorted list of files left in that folder,
// so any leftover temporary fails the test. Run holds one invocation's result; exitCode stays -1
// if the tool did not start.
struct Run {
    int exitCode = -1;
    bool crashed = false;
    QByteArray errors;
};

Run runTool(const QString &name, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
    process.setArguments(arguments);
    // Input comes from the null device, so a tool that reads standard input gets end of file
    // instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    Run run;
    // waitForFinished(-1) waits as long as the tool runs, with no timeout.
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return run;
    // A crash is told apart from a non-zero exit through exitStatus.
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.errors = process.readAllStandardError();
    return run;
}

// The first quantisation table (luminance) of a baseline JPEG, in file order; empty if none.
QList<int> lumaQuantTable(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    // Each DQT segment is FF DB, a two-byte length, one precision/id byte at at+4, and then the
    // table. The bound makes sure 64 entries follow that byte; the next search starts two bytes
    // on.
    for (qsizetype at = data.indexOf("\xFF\xDB"); at >= 0 && at + 5 + 64 <= data.size();
         at = data.indexOf("\xFF\xDB", at + 2)) {
        const uchar precisionAndId = uchar(data[at + 4]);
        if (precisionAndId != 0) // 8-bit table 0
            continue;
        QList<int> table;
        // Only the first table of a segment is read.
        for (int i = 0; i < 64; ++i)
            table << uchar(data[at + 5 + i]);
        return table;
    }
    return {};
}

// libjpeg's luminance table scaled to `quality`, in the zig-zag order of the file.
QList<int> expectedLumaTable(int quality)
{
    static const int base[64] = {16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
                                 26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
                                 56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
                                 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    // Worked values: quality 75 gives 200 - 150 = 50, so base 16 becomes (16*50+50)/100 = 8.
    // Quality 30 gives 5000/30 = 166, and 16 becomes 27. Quality 100 gives 0, and every entry is
    // clamped up to 1.
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    QList<int> table;
    for (int v : base)
        table << qBound(1, (v * scale + 50) / 100, 255);
    return table;
}

// Sorted, hidden files included: a temporary left behind by a tool must show up.
QStringList filesIn(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorting makes comparisons independent of the order the directory lists its entries in.
    names.sort();
    return names;
}

// Sorts a copy, so an expected list written in any order can be compared with filesIn.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Returns false when the file cannot be opened or fewer bytes are written than given.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// ---- text page fixtures --------------------------------------------------------------------

const QStringList TurkishWords = {QStringLiteral("Çağrı"), QStringLiteral("Şükrü"), QStringLiteral("İğdır"),
                                  QStringLiteral("Ödeme")};

// A strip of an invoice at 300 dpi, black DejaVu Sans on white.
QImage turkishPage()
{
    // The font is loaded once for all calls. If the file cannot be added, the id is -1 and the
    // family name is used directly.
    static const int fontId =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // 2480 pixels wide is 8.27 inches at 300 dpi; 900 rows hold the three lines of text.
    QImage image(2480, 900, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    // 300 dpi is 300/0.0254 ≈ 11811 dots per metre, stored so the image carries its resolution.
    image.setDotsPerMeterX(qRound(300 / 0.0254));
    image.setDotsPerMeterY(qRound(300 / 0.0254));
    QPainter painter(&image);
    QFont font(fontId >= 0 ? QFontDatabase::applicationFontFamilies(fontId).value(0)
                           : QStringLiteral("DejaVu Sans"));
    font.setPixelSize(100);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(150, 250), QStringLiteral("Fatura No: 2023/105"));
    // The first three words share one line and the fourth stands alone, so the count of found
    // words covers both lines.
    painter.drawText(QPoint(150, 450), TurkishWords.mid(0, 3).join(QLatin1Char(' ')));
    painter.drawText(QPoint(150, 650), TurkishWords.at(3));
    return image;
}

enum class TiffKind { Grey, Rgb, Bilevel };

// Uncompressed, as the document window writes its recognition input.
bool writeTiff(const QImage &grey, const QString &path, TiffKind kind, bool withResolution)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const int width = grey.width();
    const int height = grey.height();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, kind == TiffKind::Rgb ? 3 : 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, kind == TiffKind::Bilevel ? 1 : 8);
    // MINISWHITE makes a set bit black, which matches how the bilevel rows are packed below.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 kind == TiffKind::Rgb       ? PHOTOMETRIC_RGB
                 : kind == TiffKind::Bilevel ? PHOTOMETRIC_MINISWHITE
                                             : PHOTOMETRIC_MINISBLACK);
    // Lets libtiff choose the number of rows per strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (withResolution) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    bool ok = true;
    QByteArray row;
    for (int y = 0; y < height && ok; ++y) {
        const uchar *line = grey.constScanLine(y);
        // Grey copies the 8-bit row as is, RGB repeats each grey value in three samples, and
        // bilevel packs 8 pixels per byte.
        if (kind == TiffKind::Grey) {
            row = QByteArray(reinterpret_cast<const char *>(line), width);
        } else if (kind == TiffKind::Rgb) {
            row.resize(width * 3);
            for (int x = 0; x < width; ++x)
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = char(line[x]);
        } else {
            // A width of 2480 gives 310 bytes per row. A pixel darker than 128 sets its bit, most
            // significant first: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            row = QByteArray((width + 7) / 8, '\0');
            for (int x = 0; x < width; ++x) {
                if (line[x] < 128)
                    row[x / 8] = char(uchar(row[x / 8]) | (0x80 >> (x % 8)));
            }
        }
        // A negative return stops the loop and makes the function report failure; the file is
        // closed either way.
        ok = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// ---- PDF fixtures --------------------------------------------------------------------------

struct PdfPage {
    // Page size in PDF points, 72 to the inch.
    QSizeF points;
    QColor colour;
};

// Each page filled with its own colour, so a misnumbered output file shows.
bool writePdf(const QString &path, const QList<PdfPage> &pages)
{
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so page sizes and fill rectangles use the same
    // units.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page's size is set before the painter starts; later sizes are set just before
    // newPage so they apply to the page it opens. pages must not be empty.
    writer.setPageSize(QPageSize(pages.first().points, QPageSize::Point));
    QPainter painter(&writer);
    for (int n = 0; n < pages.size(); ++n) {
        if (n > 0) {
            writer.setPageSize(QPageSize(pages.at(n).points, QPageSize::Point));
            writer.newPage();
        }
        painter.fillRect(QRectF(QPointF(0, 0), pages.at(n).points), pages.at(n).colour);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(20, 40), QStringLiteral("Sayfa %1 — Çağrı").arg(n + 1));
    }
    // end reports whether the PDF was finished without error.
    return painter.end();
}

// Key scheduling mixes the key into a 256-byte permutation, then each data byte is XORed with the
// next keystream byte, so applying it twice with the same key gives the data back. The key must
// not be empty.
QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    uchar s[256];
    for (int i = 0; i < 256; ++i)
        s[i] = uchar(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + uchar(key.at(i % key.size()))) & 255;
        std::swap(s[i], s[j]);
    }
    QByteArray out = data;
    for (int n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        out[n] = char(uchar(out.at(n)) ^ s[(s[i] + s[j]) & 255]);
    }
    return out;
}

// A valid one-page PDF under the standard security handler (40-bit RC4) whose user password
// "gizli" must be given to open it.
QByteArray passwordProtectedPdf()
{
    // The standard handler's 32-byte padding, appended to every password.
    const QByteArray padding =
        QByteArray::fromHex("28BF4E5E4E758A4164004E56FFFA01082E2E00B6D0683E802F0CA9FE6453697A");
    // Pads or cuts a password to exactly 32 bytes.
    const auto padded = [&](const QByteArray &password) { return (password + padding).left(32); };
    const auto md5 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
    };
    const QByteArray id = QByteArray::fromHex("0123456789ABCDEF0123456789ABCDEF");
    const QByteArray permissions = QByteArray::fromHex("FCFFFFFF"); // -4, little-endian
    // The O entry is the padded user password encrypted with a 5-byte key taken from the MD5 of
    // the padded owner password.
    const QByteArray owner = rc4(md5(padded("sahip")).left(5), padded("gizli"));
    // The file key is the MD5 over the padded user password, O, P and the first ID, cut to 5 bytes
    // (40 bits).
    const QByteArray fileKey = md5(padded("gizli") + owner + permissions + id).left(5);
    // The U entry is the padding encrypted with the file key. A reader that derives the same key
    // from the user password gets the same U and accepts the password.
    const QByteArray user = rc4(fileKey, padding);

    // Objects 1 to 4 in order; object 4 is the encryption dictionary the trailer points to. The
    // page has no content stream, so nothing else needs encrypting.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 360 360] >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + owner.toHex() + "> /U <" + user.toHex() + "> /P -4 >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int n = 0; n < objects.size(); ++n) {
        // The byte offset of each object, needed for the cross-reference table.
        offsets << pdf.size();
        pdf += QByteArray::number(n + 1) + " 0 obj\n" + objects.at(n) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the head of the free list. Every entry is 20 bytes: a 10-digit offset, a 5-digit
    // generation, n or f, and a space and newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) +
           " /Root 1 0 R /Encrypt 4 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">] >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

class TestTools : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_dir; // with a blank and Turkish letters, as a user's data folder may have

    QString path(const QString &name) const { return m_dir + QLatin1Char('/') + name; }

private slots:
    void initTestCase()
    {
        // Both tools must be built beside the test binary; a missing one fails the case before any
        // test runs.
        for (const char *tool : {"ocr", "convert"}) {
            const QFileInfo info(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                 QLatin1String(tool));
            QVERIFY2(info.isExecutable(), qPrintable(info.filePath()));
        }
    }

    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_dir = m_root->filePath(QStringLiteral("Kardela çalışma"));
        QVERIFY(QDir().mkpath(m_dir));
    }

    void ocrReadsTurkishPage_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("withResolution");
        QTest::newRow("grey tiff") << "ocr_.tif" << int(TiffKind::Grey) << true;
        QTest::newRow("colour tiff") << "ocr_12.tif" << int(TiffKind::Rgb) << true;
        QTest::newRow("bilevel tiff") << "ocr_13.tif" << int(TiffKind::Bilevel) << true;
        QTest::newRow("tiff without resolution") << "ocr_14.tif" << int(TiffKind::Grey) << false;
        // kind -1 marks the PNG row, which is saved through Qt instead of writeTiff.
        QTest::newRow("png") << "ocr_15.png" << -1 << true;
    }

    void ocrReadsTurkishPage()
    {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(bool, withResolution);
        const QImage page = turkishPage();
        if (kind < 0)
            QVERIFY(page.save(path(input), "PNG"));
        else
            QVERIFY(writeTiff(page, path(input), TiffKind(kind), withResolution));
        // The output base is the input path without its extension: ocr_12.tif gives ocr_12, to
        // which the tool adds .txt.
        const QString base = path(QFileInfo(input).completeBaseName());

        const Run run = runTool(QStringLiteral("ocr"), {path(input), base});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        // Only the input and the text file may remain in the folder.
        QCOMPARE(filesIn(m_dir), sorted({QFileInfo(base).fileName() + QStringLiteral(".txt"), input}));

        QFile file(base + QStringLiteral(".txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A single decoder over the whole file lets hasError report any invalid byte sequence in
        // it.
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(file.readAll());
        QVERIFY2(!utf8.hasError(), "output is not UTF-8");
        QVERIFY2(text.contains(QStringLiteral("2023")), qPrintable(text));
        // Without the Turkish model these come back as "Cagri", "Odeme" and the like.
        const auto found = std::count_if(TurkishWords.begin(), TurkishWords.end(),
                                         [&](const QString &word) { return text.contains(word); });
        // At least two of the four words with Turkish letters must be read exactly.
        QVERIFY2(found >= 2, qPrintable(text));
    }

    // With --words the boxes come beside the same text: the TSV's words are the text's words in
    // order, each box inside the page. The text file is written last, so a reader that waits for
    // it finds the boxes already there.
    void ocrWritesWordBoxes()
    {
        const QImage page = turkishPage();
        QVERIFY(writeTiff(page, path(QStringLiteral("ocr_16.tif")), TiffKind::Grey, true));
        const QString base = path(QStringLiteral("ocr_16"));

        const Run run = runTool(QStringLiteral("ocr"),
                                {QStringLiteral("--words"), path(QStringLiteral("ocr_16.tif")), base});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        QCOMPARE(filesIn(m_dir), sorted({QStringLiteral("ocr_16.tif"), QStringLiteral("ocr_16.tsv"),
                                         QStringLiteral("ocr_16.txt")}));
        QFile text(base + QStringLiteral(".txt"));
        QFile tsv(base + QStringLiteral(".tsv"));
        QVERIFY(text.open(QIODevice::ReadOnly) && tsv.open(QIODevice::ReadOnly));
        QVERIFY(QFileInfo(tsv).lastModified() <= QFileInfo(text).lastModified());
        QStringList words;
        const QList<QByteArray> lines = tsv.readAll().split('\n');
        // The first line is the column header.
        QVERIFY(lines.first().startsWith("level\tpage_num"));
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> f = line.split('\t');
            // Field 0 is the level, 5 for a word; fields 6 to 9 are left, top, width and height,
            // and field 11 is the text. Lines with fewer fields, such as the trailing empty one,
            // and blank words are skipped.
            if (f.size() < 12 || f[0] != "5" || f[11].trimmed().isEmpty())
                continue;
            const QRect box(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt());
            QVERIFY2(page.rect().contains(box), line.constData());
            words << QString::fromUtf8(f[11]);
        }
        // The words must equal the text file split on white space, in the same order.
        QCOMPARE(words, QString::fromUtf8(text.readAll())
                            .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts));
    }

    void ocrRejectsBadInput_data()
    {
        QTest::addColumn<QByteArray>("inputBytes"); // written as "ocr_.tif" unless the row is "missing file"
        QTest::addColumn<QStringList>("arguments"); // names inside the working folder
        QByteArray tiff;
        {
            QTemporaryDir scratch;
            const QString name = scratch.filePath(QStringLiteral("x.tif"));
            QVERIFY(writeTiff(turkishPage(), name, TiffKind::Grey, true));
            QFile file(name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            tiff = file.readAll();
        }
        const QStringList normal = {QStringLiteral("ocr_.tif"), QStringLiteral("ocr_")};
        QTest::newRow("missing file") << QByteArray() << normal;
        QTest::newRow("not an image") << QByteArray("Bu bir resim değil.\n") << normal;
        QTest::newRow("empty file") << QByteArray("") << normal;
        // The first 8 bytes are the TIFF header alone.
        QTest::newRow("tiff header only") << tiff.left(8) << normal;
        QTest::newRow("truncated tiff") << tiff.left(tiff.size() / 2) << normal;
        QTest::newRow("one argument") << tiff << QStringList({QStringLiteral("ocr_.tif")});
        // The output base points into a folder named yok that does not exist; the tool must not
        // create it.
        QTest::newRow("no output folder")
            << tiff << QStringList({QStringLiteral("ocr_.tif"), QStringLiteral("yok/ocr_")});
    }

    void ocrRejectsBadInput()
    {
        QFETCH(QByteArray, inputBytes);
        QFETCH(QStringList, arguments);
        // Only the missing-file row skips writing the input.
        const bool missing = QByteArray(QTest::currentDataTag()) == "missing file";
        if (!missing)
            QVERIFY(writeFile(path(QStringLiteral("ocr_.tif")), inputBytes));
        // Taken after the input is written, so a refused run must leave the folder exactly as it
        // was.
        const QStringList before = filesIn(m_dir);
        QStringList fullArguments;
        for (const QString &argument : arguments)
            fullArguments << path(argument);

        const Run run = runTool(QStringLiteral("ocr"), fullArguments);
        QVERIFY(!run.crashed);
        QVERIFY(run.exitCode != 0);
        // A refusal must say why on standard error.
        QVERIFY(!run.errors.trimmed().isEmpty());
        QCOMPARE(filesIn(m_dir), before);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("yok"))));
    }

    void convertWritesPages_data()
    {
        QTest::addColumn<QList<PdfPage>>("pages");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QStringList>("expectedFiles");
        const QStringList usual = {QStringLiteral("-quality"), QStringLiteral("100"),
                                   QStringLiteral("-density"), QStringLiteral("200")};
        // Page sizes in whole inches of different shapes, so each file's size names its page.
        const PdfPage tall{QSizeF(432, 648), QColor(200, 30, 30)};
        const PdfPage wide{QSizeF(360, 288), QColor(30, 160, 40)};
        const PdfPage square{QSizeF(288, 288), QColor(40, 50, 190)};
        // At 200 dpi the tall page is 1200 × 1800, the wide one 1000 × 800 and the square 800 ×
        // 800.
        QTest::newRow("three pages") << QList<PdfPage>{tall, wide, square} << usual << 200
                                     << QStringList{"pdf-4711-0.jpg", "pdf-4711-1.jpg", "pdf-4711-2.jpg"};
        QTest::newRow("one page") << QList<PdfPage>{wide} << usual << 200 << QStringList{"pdf-4711.jpg"};
        QTest::newRow("options swapped, 100 dpi")
            << QList<PdfPage>{square, tall}
            << QStringList{QStringLiteral("-density"), QStringLiteral("100"), QStringLiteral("-quality"),
                           QStringLiteral("100")}
            << 100 << QStringList{"pdf-4711-0.jpg", "pdf-4711-1.jpg"};
    }

    void convertWritesPages()
    {
        QFETCH(QList<PdfPage>, pages);
        QFETCH(QStringList, options);
        QFETCH(int, dpi);
        QFETCH(QStringList, expectedFiles);
        // The input name has a blank and Turkish letters too.
        const QString pdf = path(QStringLiteral("girdi belge.pdf"));
        QVERIFY(writePdf(pdf, pages));

        const Run run = runTool(QStringLiteral("convert"), options + QStringList{pdf, path("pdf-4711.jpg")});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        QCOMPARE(filesIn(m_dir), sorted(QStringList(expectedFiles) << QStringLiteral("girdi belge.pdf")));

        for (int n = 0; n < pages.size(); ++n) {
            QImage image;
            QVERIFY(image.load(path(expectedFiles.at(n)), "JPEG"));
            // points * dpi / 72: the square at 100 dpi is 288 × 100 / 72 = 400 pixels a side.
            const QSize expected = (pages.at(n).points * dpi / 72).toSize();
            QCOMPARE(image.size(), expected);
            // The resolution stored in the file, converted from dots per metre, must equal the
            // density asked for.
            QCOMPARE(qRound(image.dotsPerMeterX() * 0.0254), dpi);
            // The centre, away from the white text at the top left, must be within 12 of the
            // page's colour in each channel, leaving room for JPEG loss.
            const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
            const QColor colour = pages.at(n).colour;
            QVERIFY2(qAbs(centre.red() - colour.red()) < 12 && qAbs(centre.green() - colour.green()) < 12 &&
                         qAbs(centre.blue() - colour.blue()) < 12,
                     qPrintable(QStringLiteral("page %1 has colour %2").arg(n).arg(centre.name())));
        }
    }

    // With -pages N the converter renders the first N pages only and says that it stopped.
    void convertStopsAtPageLimit_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expectedFiles");
        QTest::addColumn<QString>("told");
        QTest::newRow("five pages, limit 3")
            << 5 << 3 << QStringList{"pdf-4711-0.jpg", "pdf-4711-1.jpg", "pdf-4711-2.jpg"}
            << "stopped after page 3 of 5";
        QTest::newRow("three pages, limit 3")
            << 3 << 3 << QStringList{"pdf-4711-0.jpg", "pdf-4711-1.jpg", "pdf-4711-2.jpg"} << "";
        QTest::newRow("two pages, limit 1")
            << 2 << 1 << QStringList{"pdf-4711-0.jpg"} << "stopped after page 1 of 2";
        QTest::newRow("one page, limit 5") << 1 << 5 << QStringList{"pdf-4711.jpg"} << "";
    }
    void convertStopsAtPageLimit()
    {
        QFETCH(int, pages);
        QFETCH(int, limit);
        QFETCH(QStringList, expectedFiles);
        QFETCH(QString, told);
        QList<PdfPage> content;
        for (int i = 0; i < pages; ++i)
            content << PdfPage{QSizeF(72, 72), QColor(10 * i, 20, 30)};
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        QVERIFY(writePdf(pdf, content));
        const Run run = runTool(QStringLiteral("convert"),
                                {QStringLiteral("-pages"), QString::number(limit), QStringLiteral("-density"),
                                 QStringLiteral("100"), pdf, path(QStringLiteral("pdf-4711.jpg"))});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        QCOMPARE(filesIn(m_dir), sorted(QStringList(expectedFiles) << QStringLiteral("girdi.pdf")));
        // Without a cut, standard error must not mention stopping.
        if (told.isEmpty())
            QVERIFY2(!run.errors.contains("stopped"), run.errors.constData());
        else
            QVERIFY2(QString::fromUtf8(run.errors).contains(told), run.errors.constData());
    }

    // A page that keeps the renderer busy past the limit (a crafted PDF of countless fills) is
    // given up with a message; the same page renders within a generous limit.
    void convertGivesUpOnTooComplexPage_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<bool>("rendered");
        QTest::newRow("a millionth of a second") << "0.000001" << false;
        QTest::newRow("a minute") << "60" << true;
    }
    void convertGivesUpOnTooComplexPage()
    {
        QFETCH(QString, limit);
        QFETCH(bool, rendered);
        const QString pdf = path(QStringLiteral("dolu.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(200, 200), QPageSize::Point));
            QPainter painter(&writer);
            // 20000 small fills: at a limit of a millionth of a second the page cannot finish, and
            // at a minute it must.
            for (int i = 0; i < 20000; ++i)
                painter.fillRect(QRectF(i % 190, (i / 190) % 190, 3, 3), QColor(i % 255, 40, 80));
        }
        const Run run = runTool(QStringLiteral("convert"),
                                {QStringLiteral("-render-limit"), limit, QStringLiteral("-density"),
                                 QStringLiteral("72"), pdf, path(QStringLiteral("pdf-1.jpg"))});
        QVERIFY(!run.crashed);
        // Exit status and output file both follow the row, so an abandoned page leaves no file.
        QCOMPARE(run.exitCode == 0, rendered);
        QCOMPARE(QFile::exists(path(QStringLiteral("pdf-1.jpg"))), rendered);
        if (!rendered)
            QVERIFY2(run.errors.contains("page 1 of") && run.errors.contains("too complex"),
                     run.errors.constData());
    }

    // Pages render two at a time; a page that fails still ends the run with the pages before it
    // and none after it, whichever thread got further.
    void convertFailingPageLeavesOnlyThePagesBefore()
    {
        QList<PdfPage> pages;
        for (int n = 0; n < 6; ++n)
            pages << PdfPage{QSizeF(144, 144), QColor(30 * n, 90, 120)};
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        QVERIFY(writePdf(pdf, pages));
        // The third page cannot be written: a folder holds the name its part file needs.
        QVERIFY(QDir().mkpath(path(QStringLiteral("pdf-4711-2.jpg.part"))));
        const Run run = runTool(QStringLiteral("convert"), {QStringLiteral("-density"), QStringLiteral("72"),
                                                            pdf, path(QStringLiteral("pdf-4711.jpg"))});
        QVERIFY(!run.crashed);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.errors.contains("cannot write") && run.errors.contains("pdf-4711-2.jpg"),
                 run.errors.constData());
        // Pages 0 and 1 are kept, and nothing from page 2 on remains, not even a part file.
        QCOMPARE(filesIn(m_dir), sorted({QStringLiteral("girdi.pdf"), QStringLiteral("pdf-4711-0.jpg"),
                                         QStringLiteral("pdf-4711-1.jpg")}));
    }

    void convertRefusesBadRenderLimit_data()
    {
        QTest::addColumn<QString>("limit");
        // Each value must be refused with an exit code and a message, and no output file.
        QTest::newRow("nan") << "nan";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        QTest::newRow("words") << "long";
    }
    void convertRefusesBadRenderLimit()
    {
        QFETCH(QString, limit);
        const QString pdf = path(QStringLiteral("bir.pdf"));
        QVERIFY(writePdf(pdf, {PdfPage{QSizeF(72, 72), Qt::red}}));
        const Run run = runTool(QStringLiteral("convert"), {QStringLiteral("-render-limit"), limit, pdf,
                                                            path(QStringLiteral("pdf-1.jpg"))});
        QVERIFY(!run.crashed);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.errors.contains("bad render limit"), run.errors.constData());
        QVERIFY(!QFile::exists(path(QStringLiteral("pdf-1.jpg"))));
    }

    // A page too large for the pixel limit is rendered at the highest resolution that fits it,
    // and the converter says which resolution it used.
    void convertShrinksHugePages_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<int>("density");
        // 90 inches at 200 dpi is 18000 × 18000 = 324 million pixels, above the 150 million
        // checked below.
        QTest::newRow("poster 90 x 90 inch at 200 dpi") << QSizeF(90 * 72, 90 * 72) << 200;
        // 2 × 190 inches at 400 dpi is 800 × 76000: under 150 million pixels, but taller than the
        // 65000 side checked below.
        QTest::newRow("strip 2 x 190 inch at 400 dpi") << QSizeF(2 * 72, 190 * 72) << 400;
    }
    void convertShrinksHugePages()
    {
        QFETCH(QSizeF, points);
        QFETCH(int, density);
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        QVERIFY(writePdf(pdf, {PdfPage{points, QColor(200, 30, 30)}}));
        const QString out = path(QStringLiteral("pdf-4711.jpg"));
        const Run run = runTool(QStringLiteral("convert"),
                                {QStringLiteral("-density"), QString::number(density), pdf, out});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        // QImageReader::size takes the dimensions from the header without decoding the large
        // image.
        QImageReader reader(out);
        const QSize size = reader.size();
        QVERIFY(size.isValid());
        QVERIFY2(qint64(size.width()) * size.height() <= 150'000'000,
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        QVERIFY(size.width() <= 65000 && size.height() <= 65000);
        // The page keeps its shape and most of the limit is used.
        const double want = points.width() / points.height();
        // The aspect ratio must be within 2% of the page's.
        QVERIFY(qAbs(double(size.width()) / size.height() - want) < 0.02 * want);
        // Either more than 100 million pixels (a square at the pixel limit is about 12247 a side)
        // or a side above 60000, which covers the strip held back by its height.
        QVERIFY(qint64(size.width()) * size.height() > 100'000'000 ||
                qMax(size.width(), size.height()) > 60000);
        QVERIFY2(QString::fromUtf8(run.errors).contains(QStringLiteral("rendered at")),
                 run.errors.constData());
    }

    // The converter's pages are the user's own: not readable by others.
    void convertWritesPrivateFiles()
    {
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        QVERIFY(writePdf(
            pdf, {PdfPage{QSizeF(72, 72), QColor(1, 2, 3)}, PdfPage{QSizeF(72, 72), QColor(1, 2, 3)}}));
        const Run run = runTool(QStringLiteral("convert"), {pdf, path(QStringLiteral("pdf-4711.jpg"))});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        for (const char *name : {"pdf-4711-0.jpg", "pdf-4711-1.jpg"}) {
            const QFileInfo info(path(QLatin1String(name)));
            QVERIFY(info.exists());
            // None of the group or other read and write bits may be set.
            QCOMPARE(info.permissions() &
                         (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
        }
    }

    void convertHonoursQuality()
    {
        // Fine detail, so that the quality setting has something to throw away.
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(288, 288), QPageSize::Point));
            QPainter painter(&writer);
            // Squares of 1.5 points every 3 points, 96 × 96 of them, with the hue changing along
            // the diagonal.
            for (int y = 0; y < 288; y += 3)
                for (int x = 0; x < 288; x += 3)
                    painter.fillRect(QRectF(x, y, 1.5, 1.5), QColor::fromHsv((x + y) % 360, 200, 200));
        }
        qint64 sizes[2] = {};
        const int qualities[2] = {30, 100};
        for (int i = 0; i < 2; ++i) {
            const QString out = path(QStringLiteral("q%1.jpg").arg(qualities[i]));
            const Run run = runTool(QStringLiteral("convert"),
                                    {QStringLiteral("-quality"), QString::number(qualities[i]),
                                     QStringLiteral("-density"), QStringLiteral("200"), pdf, out});
            QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
            sizes[i] = QFileInfo(out).size();
        }
        // Quality 30 must give less than half the bytes of quality 100.
        QVERIFY2(
            sizes[0] > 0 && sizes[0] * 2 < sizes[1],
            qPrintable(QStringLiteral("quality 30: %1 bytes, quality 100: %2").arg(sizes[0]).arg(sizes[1])));
    }

    // The pages carry exactly the quality asked for (the import asks for 100): the file's
    // quantisation table is libjpeg's at that quality.
    void convertWritesStatedQuality_data()
    {
        QTest::addColumn<int>("quality");
        QTest::newRow("100, as the import asks") << 100;
        QTest::newRow("75") << 75;
        QTest::newRow("30") << 30;
    }
    void convertWritesStatedQuality()
    {
        QFETCH(int, quality);
        const QString pdf = path(QStringLiteral("girdi.pdf"));
        QVERIFY(writePdf(pdf, {PdfPage{QSizeF(144, 144), QColor(120, 60, 30)}}));
        const QString out = path(QStringLiteral("q.jpg"));
        const Run run =
            runTool(QStringLiteral("convert"), {QStringLiteral("-quality"), QString::number(quality),
                                                QStringLiteral("-density"), QStringLiteral("200"), pdf, out});
        QVERIFY2(!run.crashed && run.exitCode == 0, run.errors.constData());
        // Compared entry by entry with libjpeg's scaled table, so quality 100 must give a table of
        // all ones.
        QCOMPARE(lumaQuantTable(out), expectedLumaTable(quality));
        // Nothing but the page is left: no part file.
        QCOMPARE(filesIn(m_dir), sorted({QStringLiteral("girdi.pdf"), QStringLiteral("q.jpg")}));
    }

    void convertRejectsBadInput_data()
    {
        QTest::addColumn<QByteArray>("pdfBytes"); // written as "girdi.pdf" unless the row is "missing file"
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Paths are bare names here and are made full in the test; option values stay as they are.
        const QStringList usual = {"-quality", "100", "-density", "200", "girdi.pdf", "pdf-4711.jpg"};
        QTest::newRow("missing file") << QByteArray() << usual << "no such file";
        QTest::newRow("not a pdf") << QByteArray("Bu bir PDF değil.\n") << usual << "not a readable PDF";
        QTest::newRow("empty file") << QByteArray("") << usual << "not a readable PDF";
        QTest::newRow("header then garbage")
            << QByteArray("%PDF-1.4\n\x01\x02 bozuk veri\n%%EOF\n") << usual << "not a readable PDF";
        // From this row on the input is the password-protected PDF, which is itself refused, so
        // the expected message shows which refusal was reported.
        QTest::newRow("password-protected") << passwordProtectedPdf() << usual << "password";
        // Five arguments: the output path is left out.
        QTest::newRow("output path missing") << passwordProtectedPdf() << usual.mid(0, 5) << "expected";
        QTest::newRow("option after paths")
            << passwordProtectedPdf() << QStringList{"girdi.pdf", "pdf-4711.jpg", "-density", "200"}
            << "expected";
        QTest::newRow("bad quality") << passwordProtectedPdf()
                                     << QStringList{"-quality", "yüz", "girdi.pdf", "pdf-4711.jpg"}
                                     << "quality";
        QTest::newRow("bad density") << passwordProtectedPdf()
                                     << QStringList{"-density", "0", "girdi.pdf", "pdf-4711.jpg"}
                                     << "density";
        // Numbers that pass a plain range check by comparing false with everything, or overflow.
        for (const char *density : {"nan", "-nan", "NaN", "inf", "1e400", "200xnan", "nanx200", "200x1e309"})
            QTest::newRow(qPrintable(QStringLiteral("density %1").arg(QLatin1String(density))))
                << passwordProtectedPdf() << QStringList{"-density", density, "girdi.pdf", "pdf-4711.jpg"}
                << "density";
        // Zero, negative, non-numeric and huge page limits are all refused with a message naming
        // pages.
        for (const char *limit : {"0", "-1", "nan", "1e12", "zehir"})
            QTest::newRow(qPrintable(QStringLiteral("page limit %1").arg(QLatin1String(limit))))
                << passwordProtectedPdf() << QStringList{"-pages", limit, "girdi.pdf", "pdf-4711.jpg"}
                << "pages";
    }

    void convertRejectsBadInput()
    {
        QFETCH(QByteArray, pdfBytes);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        if (QByteArray(QTest::currentDataTag()) != "missing file")
            QVERIFY(writeFile(path(QStringLiteral("girdi.pdf")), pdfBytes));
        const QStringList before = filesIn(m_dir);
        // Only arguments naming the PDF or the JPEG become full paths; option values such as 200
        // stay.
        for (QString &argument : arguments) {
            if (argument.endsWith(QLatin1String(".pdf")) || argument.endsWith(QLatin1String(".jpg")))
                argument = path(argument);
        }

        const Run run = runTool(QStringLiteral("convert"), arguments);
        QVERIFY(!run.crashed);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(QString::fromUtf8(run.errors).contains(message), run.errors.constData());
        // A refused run must leave the folder unchanged, with no output and no part file.
        QCOMPARE(filesIn(m_dir), before);
    }
};

QTEST_MAIN(TestTools)
#include "tst_tools.moc"
