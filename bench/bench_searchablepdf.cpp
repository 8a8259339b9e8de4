// The searchable PDF of N typed A4 pages at 200 dpi (every other one JPEG, the rest Group 4
// TIFF): the whole command against the OCR companion's recognition alone on the same pages, run
// side by side as the command runs them; and the PDF's size against the stored files'.

#include "Globals.h"
#include "PageImageIO.h"
#include "SearchablePdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <vector>

namespace
{

QImage typedPage(int n)
{
    // A4 at 200 dpi: 210 mm / 25.4 × 200 ≈ 1654 pixels wide and 297 mm / 25.4 × 200 ≈ 2339 pixels
    // tall.
    QImage page(1654, 2339, QImage::Format_Grayscale8);
    // 200 dots per inch divided by 0.0254 metres per inch is about 7874 dots per metre, so the
    // image reports 200 dpi.
    page.setDotsPerMeterX(7874);
    page.setDotsPerMeterY(7874);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(34);
    p.setFont(font);
    p.setPen(Qt::black);
    const QStringList lines = {
        QStringLiteral("Sayı: %1 Konu: Şükrü Öztürk dilekçesi").arg(n),
        QStringLiteral("IĞDIR Valiliği ığdır ilçe müdürlüğüne"),
        QStringLiteral("Ekte gönderilen belgelerin incelenmesini ve gereğinin"),
        QStringLiteral("yapılmasını arz ederim. Fatura tutarı ödenmiştir."),
        QStringLiteral("Çağrı Güneş, Ümit Işık ve Gül Şahin toplantıya katıldı."),
    };
    // The thirty lines, 66 pixels apart, run from y = 220 to 220 + 29 × 66 = 2134, which fits in
    // the page height. Each of the five sentences repeats six times.
    for (int i = 0; i < 30; ++i)
        p.drawText(QPoint(150, 220 + i * 66), lines.at(i % lines.size()));
    return page;
}

// `ocr <page> <base>` for every page, as many at a time as there are cores.
double ocrAloneMs(const QStringList &pages, const QString &outDir)
{
    QElapsedTimer t;
    t.start();
    // Each worker claims the next page index by post-incrementing this shared counter, so every
    // page is taken by exactly one thread. The counter can overshoot the page count, which ends
    // the loops.
    std::atomic<int> next{0};
    std::vector<std::unique_ptr<QThread>> workers;
    for (int w = 0; w < QThread::idealThreadCount(); ++w) {
        workers.emplace_back(QThread::create([&] {
            for (int i = next++; i < pages.size(); i = next++) {
                QProcess tool;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                // This limits each OCR process to one OpenMP thread, so the only parallelism comes
                // from running one process per core at the same time.
                env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
                tool.setProcessEnvironment(env);
                tool.start(Program.ProgramDir + QStringLiteral("ocr"),
                           {pages.at(i), QDir(outDir).filePath(QString::number(i))});
                // A timeout of -1 waits for as long as the process runs.
                tool.waitForFinished(-1);
            }
        }));
        workers.back()->start();
    }
    for (auto &w : workers)
        w->wait();
    // nsecsElapsed() is in nanoseconds, so dividing by 1e6 gives milliseconds.
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // QPainter and QFont need a QGuiApplication. The offscreen platform lets one start without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Program.ProgramDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    // The page count defaults to 100. A non-numeric argument converts to 0, which produces no
    // pages.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100;
    QTemporaryDir dir;
    QStringList files;
    QList<SearchablePdf::Page> pages;
    qint64 storedBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QImage page = typedPage(i + 1);
        // Even indices are JPEG, so pages 1, 3, 5 and so on are JPEG files and the rest are TIFF.
        // With 100 pages that is 50 of each.
        const bool jpeg = i % 2 == 0;
        const QString path = dir.filePath(QStringLiteral("_%1.%2").arg(i + 1).arg(jpeg ? "jpg" : "tif"));
        if (jpeg)
            PageImageIO::writeJpeg(page, path, PageImageIO::StoredJpegQuality);
        else
            PageImageIO::writeTiff(PageImageIO::ditherToBlackAndWhite(page), path,
                                   PageImageIO::TiffCompression::Group4);
        files << path;
        pages << SearchablePdf::Page{path, QString::number(i + 1)};
        // This is the total size of all stored page files, used as the denominator of the PDF size
        // ratio.
        storedBytes += QFileInfo(path).size();
    }
    QDir(dir.path()).mkdir(QStringLiteral("alone"));

    // The OCR-only run finishes before the PDF timer starts, so the two measurements never
    // overlap.
    const double alone = ocrAloneMs(files, dir.filePath(QStringLiteral("alone")));
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    QElapsedTimer t;
    t.start();
    const SearchablePdf::Result result = SearchablePdf::write(pages, pdf, QStringLiteral("Bench"));
    const double whole = t.nsecsElapsed() / 1e6;
    const qint64 pdfBytes = QFileInfo(pdf).size();

    QTextStream out(stdout);
    out << "Searchable PDF of " << count << " pages (A4 200 dpi, half JPEG q90, half Group 4), "
        << QThread::idealThreadCount() << " pages side by side\n";
    if (!result.error.isEmpty() || !result.failures.isEmpty())
        out << "problems: " << result.error << ' ' << result.failures.join(QLatin1Char(' ')) << '\n';
    out << QStringLiteral("| %1 | %2 | %3 |\n")
               .arg(QStringLiteral("measure"), -34)
               .arg(QStringLiteral("value"), 12)
               .arg(QStringLiteral("ratio"), 8);
    out << QStringLiteral("| %1 | %2 | %3 |\n")
               .arg(QStringLiteral("ocr companion alone (s)"), -34)
               .arg(alone / 1000, 12, 'f', 1)
               .arg(QString(), 8);
    out << QStringLiteral("| %1 | %2 | %3 |\n")
               .arg(QStringLiteral("searchable PDF, whole command (s)"), -34)
               .arg(whole / 1000, 12, 'f', 1)
               .arg(whole / alone, 8, 'f', 3);
    out << QStringLiteral("| %1 | %2 | %3 |\n")
               .arg(QStringLiteral("stored page files (MB)"), -34)
               .arg(storedBytes / 1e6, 12, 'f', 2)
               .arg(QString(), 8);
    out << QStringLiteral("| %1 | %2 | %3 |\n")
               .arg(QStringLiteral("PDF (MB)"), -34)
               .arg(pdfBytes / 1e6, 12, 'f', 2)
               .arg(double(pdfBytes) / storedBytes, 8, 'f', 3);
    // The exit code is 0 only when write() reports every generated page as written.
    return result.written == count ? 0 : 1;
}
