// Page import speed against the bare tools: a 10-page TIFF and a 10-page PDF, with and without
// recognition, and showing a stored 300 dpi A4 JPEG against decoding it alone.
// Run from the build's bin folder (the companion programs must lie beside it).

#include "ExternalTool.h"
#include "Globals.h"
#include "PageImageIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int Pages = 10;
constexpr int Parallel = 2;

QImage typedPage(int n)
{
    QImage page(2480, 3508, QImage::Format_Grayscale8); // A4 at 300 dpi
    page.fill(255);
    page.setDotsPerMeterX(11811);
    page.setDotsPerMeterY(11811);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(42);
    p.setFont(font);
    for (int line = 0; line < 40; ++line)
        p.drawText(200, 300 + line * 75,
                   QStringLiteral("Sayfa %1 satır %2: Çağrı Şişli İğdır 2023 fatura ödemesi yapıldı.").arg(n).arg(line));
    return page;
}

void writePdf(const QString &path)
{
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(300);
    QPainter p(&pdf);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(42);
    p.setFont(font);
    for (int n = 0; n < Pages; ++n) {
        if (n > 0)
            pdf.newPage();
        for (int line = 0; line < 40; ++line)
            p.drawText(200, 300 + line * 75,
                       QStringLiteral("Sayfa %1 satır %2: Çağrı Şişli İğdır 2023 fatura ödemesi.").arg(n).arg(line));
    }
}

double seconds(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return t.nsecsElapsed() / 1e9;
}

void runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(-1);
}

// Stores pages in order while recognising up to `Parallel` of them side by side.
void recogniseAndStore(const QList<QImage> &pages, const QString &store, int code)
{
    QEventLoop loop;
    int next = 0, storedCount = 0, running = 0;
    QList<bool> ready(pages.size(), false);
    std::vector<std::unique_ptr<OcrJob>> jobs;
    std::function<void()> launch = [&] {
        while (running < Parallel && next < pages.size()) {
            const int i = next++;
            auto job = std::make_unique<OcrJob>();
            QObject::connect(job.get(), &OcrJob::recognized, &loop, [&, i](const QString &) {
                --running;
                ready[i] = true;
                while (storedCount < pages.size() && ready[storedCount]) {
                    PageImageIO::writeStoredPage(pages[storedCount], store + QStringLiteral("/_%1").arg(storedCount) +
                                                                         PageImageIO::storedExtension(code),
                                                 code);
                    ++storedCount;
                }
                if (storedCount == pages.size())
                    loop.quit();
                launch();
            });
            job->start(pages[i], QStringLiteral("b%1").arg(i));
            jobs.push_back(std::move(job));
            ++running;
        }
    };
    launch();
    loop.exec();
}

QList<QImage> importPdf(const QString &pdf)
{
    QEventLoop loop;
    PdfImportJob job;
    PdfPages result;
    QObject::connect(&job, &PdfImportJob::finished, &loop, [&](const PdfPages &pages) {
        result = pages;
        loop.quit();
    });
    job.start(pdf, -4711);
    loop.exec();
    QList<QImage> images;
    for (const QString &file : result.files)
        images << PageImageIO::readImage(file);
    return images;
}

void report(const char *what, double ours, double bare)
{
    std::printf("%-44s %8.2f s  bare %8.2f s  ratio %.2f\n", what, ours, bare, ours / bare);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir work;
    Program.ProgramDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    Program.AppDataDir = work.filePath(QStringLiteral("data")) + QLatin1Char('/');
    QDir().mkpath(Program.AppDataDir);
    const QString store = work.filePath(QStringLiteral("store"));
    QDir().mkpath(store);
    if (!QFile::exists(Program.ProgramDir + QStringLiteral("ocr")) ||
        !QFile::exists(Program.ProgramDir + QStringLiteral("convert"))) {
        std::fprintf(stderr, "ocr and convert must lie beside bench_pages\n");
        return 1;
    }

    const QString tiff = work.filePath(QStringLiteral("ten.tif"));
    {
        PageImageIO::MultiPageTiffWriter writer(tiff, PageImageIO::TiffCompression::Group4);
        for (int n = 0; n < Pages; ++n)
            writer.addPage(typedPage(n));
        writer.finish();
    }
    const QString pdf = work.filePath(QStringLiteral("ten.pdf"));
    writePdf(pdf);

    // Bare work on the same pages: split pages for tesseract, render with pdftoppm.
    QStringList pageFiles;
    for (int n = 0; n < Pages; ++n) {
        pageFiles << work.filePath(QStringLiteral("page%1.tif").arg(n));
        PageImageIO::writeTiff(PageImageIO::readTiffPage(tiff, n), pageFiles.last());
    }

    std::printf("%d pages, %d recognitions side by side\n", Pages, Parallel);

    const double tiffOff = seconds([&] {
        const auto imported = PageImageIO::readImportFile(tiff);
        for (int n = 0; n < imported.pages.size(); ++n)
            PageImageIO::writeStoredPage(imported.pages[n], store + QStringLiteral("/_t%1.tif").arg(n), 2);
    });
    const double tiffBareOff = seconds([&] {
        for (int n = 0; n < Pages; ++n)
            QFile::copy(pageFiles[n], store + QStringLiteral("/copy%1.tif").arg(n));
    });
    report("TIFF import, OCR off (bare: copy pages)", tiffOff, tiffBareOff);

    const double tiffOn = seconds([&] { recogniseAndStore(PageImageIO::readImportFile(tiff).pages, store, 2); });
    const double tiffBareOn = seconds([&] {
        for (int n = 0; n < Pages; ++n)
            runTool(QStringLiteral("tesseract"),
                    {pageFiles[n], work.filePath(QStringLiteral("bare%1").arg(n)), QStringLiteral("-l"),
                     QStringLiteral("tur+eng")});
    });
    report("TIFF import, OCR on (bare: tesseract each)", tiffOn, tiffBareOn);

    const QString pdfOut = work.filePath(QStringLiteral("bare"));
    const double pdfOff = seconds([&] {
        const QList<QImage> pages = importPdf(pdf);
        for (int n = 0; n < pages.size(); ++n)
            PageImageIO::writeJpeg(pages[n], store + QStringLiteral("/_p%1.jpg").arg(n));
    });
    const double pdfBareOff = seconds(
        [&] { runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-jpeg"), pdf, pdfOut}); });
    report("PDF import, OCR off (bare: pdftoppm -r 200)", pdfOff, pdfBareOff);

    const double pdfOn = seconds([&] { recogniseAndStore(importPdf(pdf), store, 0); });
    const double pdfBareOn = seconds([&] {
        runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-jpeg"), pdf, pdfOut});
        const QStringList rendered = QDir(work.path()).entryList({QStringLiteral("bare-*.jpg")}, QDir::Files, QDir::Name);
        for (const QString &f : rendered)
            runTool(QStringLiteral("tesseract"), {work.filePath(f), work.filePath(f + QStringLiteral(".ocr")),
                                                 QStringLiteral("-l"), QStringLiteral("tur+eng")});
    });
    report("PDF import, OCR on (bare: pdftoppm + tesseract)", pdfOn, pdfBareOn);

    const QString jpeg = work.filePath(QStringLiteral("a4.jpg"));
    PageImageIO::writeJpeg(typedPage(0).convertToFormat(QImage::Format_RGB32), jpeg);
    constexpr int Rounds = 10;
    const double shown = seconds([&] {
        for (int i = 0; i < Rounds; ++i)
            PageImageIO::readImage(jpeg);
    });
    const double decoded = seconds([&] {
        for (int i = 0; i < Rounds; ++i)
            QImageReader(jpeg).read();
    });
    report("Showing a 300 dpi A4 JPEG (x10)", shown, decoded);
    return 0;
}
