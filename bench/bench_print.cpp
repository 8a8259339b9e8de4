// Print preview and printing of a long document, in resident memory: opening the preview,
// paging through every page in it, printing to PDF from it, exporting a PDF, and closing it.
// Pages are A4 scans at 300 dpi: four of five stored as JPEG at quality 90, every fifth as a
// black-and-white Group 4 TIFF.

#include "BenchSupport.h"
#include "PageImageIO.h"
#include "PageOutput.h"
#include "PagePrintPreview.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace
{

// A scanned page of typed text: lines of dark words on slightly noisy paper.
QImage scannedPage(int seed)
{
    // The fixed seed makes each of the five source pages come out the same on every run.
    QRandomGenerator random{quint32(seed)};
    // A4 at 300 dpi is 2480 by 3508 pixels. 11811 dots per metre is 300 / 0.0254, so the scans
    // also carry that resolution.
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(QColor(246, 244, 238));
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    QPainter p(&page);
    // Text lines start every 70 pixels from 300 to 3170, which gives 42 lines. Each word is 40 to
    // 199 pixels wide, with a 25 pixel gap. Words keep coming until x reaches 2200, so the last
    // word can run up to about 2400.
    for (int y = 300; y < 3200; y += 70)
        for (int x = 250; x < 2200;) {
            const int w = 40 + int(random.bounded(160));
            p.fillRect(x, y, w, 34, QColor(20, 20, 30 + int(random.bounded(40))));
            x += w + 25;
        }
    // The painter is ended before the pixels are written directly through scanLine below.
    p.end();
    for (int y = 0; y < page.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(page.scanLine(y));
        // Only every third pixel gets noise. It shifts all three channels by the same amount, from
        // -6 to +6, clamped to 0..255.
        for (int x = 0; x < page.width(); x += 3) {
            const int n = int(random.bounded(13)) - 6;
            const QRgb c = line[x];
            line[x] = qRgb(qBound(0, qRed(c) + n, 255), qBound(0, qGreen(c) + n, 255),
                           qBound(0, qBlue(c) + n, 255));
        }
    }
    return page;
}

// One printed table row. peakKb comes from VmHWM and afterKb from VmRSS, both in kilobytes.
struct Row {
    QString phase;
    long peakKb;
    long afterKb;
    double seconds;
};

// Runs the event loop in 50 ms slices until the predicate holds. There is no timeout.
void wait(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The page count comes from the first argument, with 500 by default. An argument that is not a
    // number gives 0 pages.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    QTemporaryDir dir;

    // Five different pages, linked under every page's own name.
    QStringList sources;
    for (int i = 0; i < 5; ++i) {
        const QImage page = scannedPage(i);
        if (i == 4) {
            sources << dir.filePath(QStringLiteral("kaynak4.tif"));
            PageImageIO::writeTiff(PageImageIO::ditherToBlackAndWhite(page), sources.last(),
                                   PageImageIO::TiffCompression::Group4);
        } else {
            sources << dir.filePath(QStringLiteral("kaynak%1.jpg").arg(i));
            PageImageIO::writeJpeg(page, sources.last(), 90);
        }
    }
    QStringList pages;
    for (int i = 0; i < count; ++i) {
        // Page i uses source i % 5, so pages 5, 10 and so on (i = 4, 9, …) are the TIFF. Hard
        // links give count distinct file names backed by five images on disk. If any link fails,
        // the program exits with 1.
        const QString &source = sources.at(i % 5);
        pages << dir.filePath(
            QStringLiteral("_%1.%2").arg(i + 1).arg(source.endsWith(QLatin1String("tif")) ? "tif" : "jpg"));
        if (::link(QFile::encodeName(source).constData(), QFile::encodeName(pages.last()).constData()) != 0)
            return 1;
    }
    std::printf("%d pages (JPEG q90 %lld bytes, Group 4 TIFF %lld bytes)\n", count, QFile(sources[0]).size(),
                QFile(sources[4]).size());

    QList<Row> rows;
    QElapsedTimer clock;
    // Each phase calls Bench::resetPeak before its work. It then records VmHWM, VmRSS and the
    // elapsed seconds.
    const auto measure = [&](const QString &phase, const std::function<void()> &work) {
        Bench::resetPeak();
        clock.start();
        work();
        rows.append(
            {phase, Bench::statusKb("VmHWM:"), Bench::statusKb("VmRSS:"), clock.nsecsElapsed() / 1e9});
    };

    // The baseline row is read without a reset and with zero seconds.
    rows.append({QStringLiteral("at start"), Bench::statusKb("VmHWM:"), Bench::statusKb("VmRSS:"), 0});
    PagePrintPreview *preview = nullptr;
    QSet<int> rendered;
    measure(QStringLiteral("open preview"), [&] {
        preview = PageOutput::openPrintPreview(nullptr, pages);
        // The connection's context object is the preview, so the slot goes away when the preview
        // is deleted.
        QObject::connect(preview, &PagePrintPreview::pageRendered, preview,
                         [&](int i) { rendered.insert(i); });
        // Opening counts as finished once page 0 has been rendered.
        wait([&] { return rendered.contains(0); });
    });
    measure(QStringLiteral("page through all"), [&] {
        // Each page is waited for before the next one is shown. A page that is already in rendered
        // passes at once.
        for (int i = 0; i < count; ++i) {
            preview->showPage(i);
            wait([&] { return rendered.contains(i); });
        }
    });
    const QString printed = dir.filePath(QStringLiteral("yazdirilan.pdf"));
    measure(QStringLiteral("print to PDF"), [&] {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        preview->print(&printer);
    });
    const QString exported = dir.filePath(QStringLiteral("disa.pdf"));
    // The export reads the page files directly and does not use the preview.
    measure(QStringLiteral("export PDF"), [&] { PageOutput::exportPdf(pages, exported); });
    measure(QStringLiteral("close preview"), [&] {
        // The QPointer turns null once the preview object is deleted. The extra 200 ms wait keeps
        // processing events after that.
        QPointer<PagePrintPreview> guard(preview);
        preview->close();
        wait([&] { return guard.isNull(); });
        QTest::qWait(200);
    });
    // What the allocator still keeps of the freed pages, given back: the preview holds nothing.
    measure(QStringLiteral("heap trimmed"), [] { malloc_trim(0); });

    // Shifting by 20 turns bytes into whole megabytes, rounded down.
    std::printf("PDF files: printed %lld MB, exported %lld MB\n", QFile(printed).size() >> 20,
                QFile(exported).size() >> 20);
    std::printf("%-18s %12s %12s %9s\n", "phase", "peak MB", "after MB", "seconds");
    for (const Row &r : rows)
        std::printf("%-18s %12.0f %12.0f %9.1f\n", qPrintable(r.phase), r.peakKb / 1024.0, r.afterKb / 1024.0,
                    r.seconds);
    return 0;
}
