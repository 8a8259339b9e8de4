// The searchable PDF against the real recogniser and poppler's own tools: the words a reader
// extracts are the recognised ones, Turkish letters included, on their page and in order; each
// page's image is in the PDF as it was stored; a turned page comes out upright; a damaged page is
// left out alone.

#include "Globals.h"
#include "OrientedPages.h"
#include "PageImageIO.h"
#include "ProgramFiles.h"
#include "SearchablePdf.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{

// The sample line is drawn on each page and passed to the writer. Later checks compare it letter
// for letter, including the dotted and dotless i in both cases.
const QString Turkish = QStringLiteral("Şükrü Öztürk IĞDIR ığdır");

// An upright page at 200 dpi: the orientation block in its top-left corner and two lines of
// text below it.
QImage textPage()
{
    QImage page = OrientedPages::upright(QSize(1600, 1000));
    // 7874 dots per metre is 200 dpi (7874 × 0.0254 ≈ 200). The final check relies on this: the
    // 1600 × 1000 page rendered at 50 dpi should come out at 400 × 250.
    page.setDotsPerMeterX(7874);
    page.setDotsPerMeterY(7874);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(56);
    p.setFont(font);
    p.setPen(Qt::black);
    // The sample line sits below the orientation block. pdftotext must later return it as one run
    // once its whitespace is simplified.
    p.drawText(QPoint(120, 480), Turkish);
    p.drawText(QPoint(120, 640), QStringLiteral("Fatura tutarı ödendi"));
    return page;
}

// exitCode stays -1 when the program did not finish within the wait, crashed or never started, so
// every comparison with 0 fails in those cases.
struct Run {
    int exitCode = -1;
    QByteArray out;
};

Run run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    Run r;
    // Waits at most 300000 ms, which is five minutes. Standard output is read even after a
    // timeout, so partial output still reaches failure messages.
    if (p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit)
        r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    return r;
}

QStringList wordsOf(const QString &text)
{
    // Splits on any run of whitespace and drops empty pieces, so line breaks, page breaks and
    // repeated spaces all count as one separator; "a\n\n b" gives [a, b].
    return text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

// The recogniser's own words for an upright page, as the PDF should carry them.
QStringList recognisedWords(const QImage &upright, const QString &dir)
{
    // Writes the page as a TIFF and runs the ocr companion with --words, the input and an output
    // base, then reads the word boxes left in base.tsv. A failed run returns an empty list, which
    // the caller's non-empty check turns into a failure.
    const QString input = QDir(dir).filePath(QStringLiteral("check.tif"));
    PageImageIO::writeTiff(upright, input);
    const QString base = QDir(dir).filePath(QStringLiteral("check"));
    const Run r =
        run(ProgramFiles::companionProgram(QStringLiteral("ocr")), {QStringLiteral("--words"), input, base});
    if (r.exitCode != 0)
        return {};
    QStringList words;
    // A box may carry several words, so each box's text is split again to give a flat list
    // comparable word by word with pdftotext output.
    for (const SearchablePdf::Word &w : SearchablePdf::readWordBoxes(base + QStringLiteral(".tsv")))
        words << wordsOf(w.text);
    return words;
}

// pdfimages -list rows of one page: encoding, width, height.
QList<QStringList> imagesOf(const QString &pdf)
{
    // Only rows with more than nine fields whose first field parses as a positive page number are
    // kept, so header and rule lines (toInt gives 0) are skipped. Each row keeps the page first,
    // then indexes 8, 3 and 4.
    QList<QStringList> rows;
    const Run r = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    for (const QByteArray &line : r.out.split('\n')) {
        const QStringList f = wordsOf(QString::fromUtf8(line));
        if (f.size() > 9 && f[0].toInt() > 0)
            rows << QStringList{f[0], f[8], f[3], f[4]};
    }
    return rows;
}

} // namespace

class TestSearchablePdf : public QObject
{
    Q_OBJECT

private slots:
    // The companion programs lie beside the tests in the build's bin folder.
    void initTestCase() { Program.ProgramDir = QCoreApplication::applicationDirPath() + QLatin1Char('/'); }
    void pageKinds_data();
    void pageKinds();
    void damagedPageFailsAlone();
    void cancelledLeavesNoFile();
};

void TestSearchablePdf::pageKinds_data()
{
    // Each row gives the kind (how the page is written), the orientation tag stored with it (1
    // upright, 6 turned), and the encoding the embedded image must show.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("encoding"); // as pdfimages names it

    QTest::newRow("JPEG page") << "jpeg" << 1 << "jpeg";
    QTest::newRow("JPEG page turned (EXIF 6)") << "jpeg" << 6 << "jpeg";
    // g4 is written below as a single-strip Group 4 TIFF. The g4strips rows go through
    // OrientedPages::writeTiff as "mono".
    QTest::newRow("Group 4 page in one strip") << "g4" << 1 << "ccitt";
    QTest::newRow("Group 4 page in strips of 32 rows") << "g4strips" << 1 << "ccitt";
    QTest::newRow("Group 4 page turned (orientation 6)") << "g4strips" << 6 << "ccitt";
    QTest::newRow("LZW grey page") << "grey" << 1 << "image";
}

void TestSearchablePdf::pageKinds()
{
    QFETCH(QString, kind);
    QFETCH(int, orientation);
    QFETCH(QString, encoding);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage upright = textPage();
    // rows holds the pixels as they lie in the file. For orientation 6 they are stored turned, so
    // the size check below compares with rows.size(), not the upright size.
    const QImage rows = orientation == 1 ? upright : OrientedPages::stored(upright, orientation);
    const bool jpeg = kind == QLatin1String("jpeg");
    const QString stored = dir.filePath(jpeg ? QStringLiteral("_1.jpg") : QStringLiteral("_1.tif"));
    if (jpeg)
        QVERIFY(OrientedPages::writeJpeg(stored, rows, orientation));
    else if (kind == QLatin1String("g4"))
        PageImageIO::writeTiff(PageImageIO::ditherToBlackAndWhite(rows), stored,
                               PageImageIO::TiffCompression::Group4);
    else
        QVERIFY(OrientedPages::writeTiff(stored, rows, kind == QLatin1String("grey") ? "grey" : "mono",
                                         orientation));
    // The file's bytes are read before the PDF is written so the extracted JPEG can be compared
    // byte for byte. An unreadable file gives an empty array, which cannot match.
    const QByteArray storedBytes = [&] {
        QFile f(stored);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    // A single page labelled "1", with the sample line as the third argument.
    const SearchablePdf::Result result = SearchablePdf::write({{stored, QStringLiteral("1")}}, pdf, Turkish);
    QCOMPARE(result.error, QString());
    QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.join(QLatin1Char('\n'))));
    QCOMPARE(result.written, 1);
    // After a successful write, no file with the .part suffix remains beside the PDF.
    QVERIFY(!QFile::exists(pdf + QStringLiteral(".part")));

    // The words a reader extracts are the recognised ones, in order.
    const QStringList expected = recognisedWords(PageImageIO::readImage(stored), dir.path());
    // The expected words come from the recogniser itself, so the PDF must carry exactly its words
    // in order; the drawn line is checked on its own next.
    QVERIFY(!expected.isEmpty());
    const Run text = run(QStringLiteral("pdftotext"),
                         {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(wordsOf(QString::fromUtf8(text.out)), expected);
    QVERIFY2(QString::fromUtf8(text.out).simplified().contains(Turkish), text.out.constData());
    // One font, embedded as a subset, with its characters for copying.
    const QStringList fonts =
        QString::fromUtf8(run(QStringLiteral("pdffonts"), {pdf}).out).split(QLatin1Char('\n'));
    // pdffonts prints two header lines, so fonts[2] is the first font row. Its last five fields
    // are emb, sub, uni, object number and generation, so mid(size − 5, 3) picks emb, sub and uni,
    // and all must be yes.
    QVERIFY2(fonts.size() > 2 &&
                 wordsOf(fonts[2]).mid(wordsOf(fonts[2]).size() - 5, 3) ==
                     (QStringList{QStringLiteral("yes"), QStringLiteral("yes"), QStringLiteral("yes")}),
             qPrintable(fonts.join(QLatin1Char('\n'))));

    // The image as stored: its encoding and its pixel size.
    const QList<QStringList> images = imagesOf(pdf);
    QCOMPARE(images.size(), 1);
    QCOMPARE(images[0][1], encoding);
    // The embedded image must keep the stored pixel size, so it was neither rescaled nor rotated
    // on the way in.
    QCOMPARE(QSize(images[0][2].toInt(), images[0][3].toInt()), rows.size());
    const QString prefix = dir.filePath(QStringLiteral("img"));
    if (jpeg) {
        // -all extracts the image in its own encoding as img-000.jpg; identical bytes show the
        // JPEG data entered the PDF unchanged.
        QCOMPARE(run(QStringLiteral("pdfimages"), {QStringLiteral("-all"), pdf, prefix}).exitCode, 0);
        QFile extracted(prefix + QStringLiteral("-000.jpg"));
        QVERIFY(extracted.open(QIODevice::ReadOnly));
        QVERIFY(extracted.readAll() == storedBytes);
    } else if (orientation == 1) {
        // Pixel comparison as grey levels runs only for upright TIFF pages; turned TIFF pages skip
        // it.
        QCOMPARE(run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, prefix}).exitCode, 0);
        const QImage extracted(prefix + QStringLiteral("-000.png"));
        const QImage original = PageImageIO::readImage(stored);
        QCOMPARE(extracted.size(), original.size());
        QVERIFY(extracted.convertToFormat(QImage::Format_Grayscale8) ==
                original.convertToFormat(QImage::Format_Grayscale8));
    }

    // Rendered upright, at the page's own size (200 dpi rendered at 50: a quarter).
    QCOMPARE(run(QStringLiteral("pdftoppm"),
                 {QStringLiteral("-r"), QStringLiteral("50"), QStringLiteral("-png"),
                  QStringLiteral("-singlefile"), pdf, dir.filePath(QStringLiteral("render"))})
                 .exitCode,
             0);
    // -singlefile names the output render.png, without a page number.
    const QImage rendered(dir.filePath(QStringLiteral("render.png")));
    // upright.size() / 4 is 400 × 250. An empty result is what passes; any other text is printed
    // by QCOMPARE as the reason.
    QCOMPARE(OrientedPages::notUpright(rendered, upright.size() / 4), QString());
}

void TestSearchablePdf::damagedPageFailsAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<SearchablePdf::Page> pages;
    // Three identical upright JPEG pages labelled 1 to 3.
    for (int i = 1; i <= 3; ++i) {
        const QString path = dir.filePath(QStringLiteral("_%1.jpg").arg(i));
        QVERIFY(OrientedPages::writeJpeg(path, textPage(), 1));
        pages << SearchablePdf::Page{path, QString::number(i)};
    }
    // The middle page cut short.
    QFile cut(pages[1].file);
    QVERIFY(cut.open(QIODevice::ReadWrite));
    // Halving the middle file's length damages page 2 only.
    QVERIFY(cut.resize(cut.size() / 2));
    cut.close();

    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    // The write as a whole must succeed: no error, two pages written, and one failure whose
    // message names page 2 by its label.
    const SearchablePdf::Result result = SearchablePdf::write(pages, pdf, QStringLiteral("Üç sayfa"));
    QCOMPARE(result.error, QString());
    QCOMPARE(result.written, 2);
    QCOMPARE(result.failures.size(), 1);
    QVERIFY2(result.failures[0].contains(QStringLiteral("Sayfa 2")), qPrintable(result.failures[0]));
    QCOMPARE(imagesOf(pdf).size(), 2);
    // PDF pages 1 and 2 hold input pages 1 and 3, since the damaged page leaves no page behind.
    // Each must carry the sample line.
    for (int page : {1, 2}) {
        const Run text =
            run(QStringLiteral("pdftotext"),
                {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
                 QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
        QVERIFY2(QString::fromUtf8(text.out).simplified().contains(Turkish), text.out.constData());
    }
}

void TestSearchablePdf::cancelledLeavesNoFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QList<SearchablePdf::Page> pages;
    for (int i = 1; i <= 4; ++i) {
        const QString path = dir.filePath(QStringLiteral("_%1.jpg").arg(i));
        QVERIFY(OrientedPages::writeJpeg(path, textPage(), 1));
        pages << SearchablePdf::Page{path, QString::number(i)};
    }
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    // Holds the last done count the progress callback reported.
    int told = 0;
    const SearchablePdf::Result result = SearchablePdf::write(
        pages, pdf, QStringLiteral("Vazgeçilen"), [&](int done, int) { told = done; },
        [&] { return told >= 1; });
    QVERIFY(result.cancelled);
    QCOMPARE(told, 1);
    // A cancelled write leaves neither the PDF nor its .part file.
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(!QFile::exists(pdf + QStringLiteral(".part")));
}

// QTEST_MAIN creates the GUI application object that fonts and text drawing on QImage need.
QTEST_MAIN(TestSearchablePdf)
#include "tst_searchablepdf.moc"
