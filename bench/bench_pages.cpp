// Page work against the bare tools, side by side in one run, through the page section the window
// uses (its import, with its rows and files): importing JPEG files, a multi-page Group 4 TIFF and
// a PDF with recognition off, 10 and 100 pages each (the JPEG and TIFF imports also against the
// bare tool followed by the one transaction that stores the rows, then with every file and its
// folder synced first, then also with every page decoded whole first: the work an import that
// refuses damaged pages and survives a power cut cannot skip); showing a stored page;
// importing with recognition on; a 10-sheet feeder batch from SANE's test backend with automatic
// recognition.
// Run from the build's bin folder (the companion programs must lie beside it), with
// QT_QPA_PLATFORM=offscreen; it starts a throwaway MariaDB like the tests do.
// "bench_pages" runs everything (about a quarter of an hour on two cores), "bench_pages ten" (or
// "10") only the 10-page rows, "bench_pages show" only the showing of stored pages, "bench_pages
// ocr" only the imports with recognition on, "bench_pages import" only the imports with
// recognition off ("bench_pages ten import": their 10-page rows), "bench_pages edit" only the
// edits of a large page.

#include "BenchSupport.h"
#include "Database.h"
#include "ExternalTool.h"
#include "Globals.h"
#include "PageAcquisition.h"
#include "PageImageIO.h"
#include "PageImporter.h"
#include "PageSection.h"
#include "PageViewer.h"
#include "Prompts.h"
#include "SaneTestBackend.h"
#include "ScanSettings.h"
#include "TestServer.h"
#include "TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int Key = -4711;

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
                   QStringLiteral("Sayfa %1 satır %2: Çağrı Şişli İğdır 2023 fatura ödemesi yapıldı.")
                       .arg(n)
                       .arg(line));
    return page;
}

void writePdf(const QString &path, int pages)
{
    QPdfWriter pdf(path);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setResolution(300);
    QPainter p(&pdf);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(42);
    p.setFont(font);
    for (int n = 0; n < pages; ++n) {
        if (n > 0)
            pdf.newPage();
        for (int line = 0; line < 40; ++line)
            p.drawText(
                200, 300 + line * 75,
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

void clearPages()
{
    Db::exec(QStringLiteral("delete from t_belge"));
    const QDir store(CurrentUser.dizin);
    for (const QString &f : store.entryList(QDir::Files | QDir::Hidden))
        QFile::remove(store.filePath(f));
}

int storedRows()
{
    return Db::scalar(QStringLiteral("select count(*) from t_belge")).toInt();
}

// Waits in an event loop (no polling interval adds to the time) until the section's work ends.
void waitUntilIdle(PageSection &section)
{
    if (!section.isBusy())
        return;
    QEventLoop loop;
    QObject::connect(&section, &PageSection::workFinished, &loop, [&] {
        if (!section.isBusy())
            loop.quit();
    });
    QTimer::singleShot(1800000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs one add-page command of a fresh section and waits until it is done: the pages are stored
// and the section takes commands again.
double sectionImport(const std::function<void(PageSection &)> &command)
{
    clearPages();
    PageSection section(Key);
    section.show();
    section.startNewPage();
    return seconds([&] {
        command(section);
        waitUntilIdle(section);
    });
}

// The bare copy: the kernel copies the bytes (a reflink where the file system shares extents).
void bareCopy(const QString &from, const QString &to)
{
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    struct stat st = {};
    if (in >= 0 && out >= 0 && ::fstat(in, &st) == 0) {
        for (off_t left = st.st_size; left > 0;) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
            if (n <= 0)
                break;
            left -= n;
        }
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
}

// The bare check that a JPEG page is whole: libjpeg reads every coefficient and gives the pixels at
// an eighth of their size, all a check that keeps no image needs.
void bareJpegCheck(const QString &path)
{
    FILE *in = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!in)
        return;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(in);
}

// The bare check that every page of a TIFF is whole: each strip of each page decoded.
void bareTiffCheck(const QString &path)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return;
    std::vector<char> buffer(size_t(TIFFStripSize(tif)));
    do {
        buffer.resize(size_t(TIFFStripSize(tif)));
        for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip)
            TIFFReadEncodedStrip(tif, strip, buffer.data(), tmsize_t(-1));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
}

// Syncs the data of every file in `folder`, then the folder itself.
void syncFolderAndFiles(const QString &folder)
{
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files)) {
        const int fd = ::open(QFile::encodeName(f.filePath()).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
    }
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void row(const char *what, double ours, const char *bareName, double bare)
{
    std::printf("| %-52s | %8.4f | %-41s | %8.4f | %5.2f |\n", what, ours, bareName, bare, ours / bare);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each row as soon as it is measured
    QTemporaryDir work;
    QTemporaryDir saneConfig;
    Program.ProgramDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    Program.AppDataDir = work.filePath(QStringLiteral("data")) + QLatin1Char('/');
    QDir().mkpath(Program.AppDataDir);
    Program.AppCaption = QStringLiteral("Kardela 2.0");
    CurrentUser.kid = 1;
    CurrentUser.dizin = work.filePath(QStringLiteral("store")) + QLatin1Char('/');
    QDir().mkpath(CurrentUser.dizin);
    if (!QFile::exists(Program.ProgramDir + QStringLiteral("ocr")) ||
        !QFile::exists(Program.ProgramDir + QStringLiteral("convert"))) {
        std::fprintf(stderr, "ocr and convert must lie beside bench_pages\n");
        return 1;
    }
    TestServer server;
    if (!server.start() || !connectTo(server)) {
        std::fprintf(stderr, "no database: %s\n", qPrintable(server.error()));
        return 1;
    }
    useSaneTestBackend(saneConfig.path());

    // The answers the dialogs would give: the files to import, Yes to questions.
    QStringList chosenFiles;
    Prompts::setAnswerer([&chosenFiles](const Prompts::Prompt &, QString *value) {
        *value = chosenFiles.join(QLatin1Char('\n'));
        return true;
    });

    const bool onlyShow = app.arguments().contains(QStringLiteral("show"));
    const bool onlyTen =
        app.arguments().contains(QStringLiteral("ten")) || app.arguments().contains(QStringLiteral("10"));
    const bool onlyOcr = app.arguments().contains(QStringLiteral("ocr"));
    const bool onlyImport = app.arguments().contains(QStringLiteral("import"));
    const bool onlyEdit = app.arguments().contains(QStringLiteral("edit"));
    const QList<int> sizes = onlyShow || onlyEdit || onlyTen ? QList<int>{10} : QList<int>{10, 100};

    // Inputs per size: JPEG scans at quality 90, a multi-page Group 4 TIFF, a PDF.
    struct Inputs {
        QStringList jpegs;
        QString tiff;
        QString pdf;
    };
    QMap<int, Inputs> inputs;
    QList<QImage> typed;
    for (int n = 0; n < 10; ++n)
        typed << typedPage(n);
    for (int size : sizes) {
        Inputs &in = inputs[size];
        for (int n = 0; n < size; ++n) {
            in.jpegs << work.filePath(QStringLiteral("scan%1-%2.jpg").arg(size).arg(n));
            QImageWriter writer(in.jpegs.last(), "jpeg");
            writer.setQuality(90);
            writer.write(typed.at(n % 10));
        }
        in.tiff = work.filePath(QStringLiteral("pages%1.tif").arg(size));
        {
            PageImageIO::MultiPageTiffWriter writer(in.tiff, PageImageIO::TiffCompression::Group4);
            for (int n = 0; n < size; ++n)
                writer.addPage(PageImageIO::ditherToBlackAndWhite(typed.at(n % 10)));
            writer.finish();
        }
        in.pdf = work.filePath(QStringLiteral("pages%1.pdf").arg(size));
        writePdf(in.pdf, size);
        if (onlyShow || onlyEdit)
            break;
    }
    const QString bareDir = work.filePath(QStringLiteral("bare"));
    QDir().mkpath(bareDir);
    const auto clearBare = [&bareDir] {
        const QDir d(bareDir);
        for (const QString &f : d.entryList(QDir::Files))
            QFile::remove(d.filePath(f));
    };

    std::printf(
        "Times in seconds, medians of runs taken in turns with the bare side; A4 pages, JPEG scans at "
        "quality 90\n\n");
    std::printf("| %-52s | %8s | %-41s | %8s | %5s |\n", "Kardela", "s", "bare tool", "s", "ratio");
    std::printf("|%s|%s|%s|%s|%s|\n", QByteArray(54, '-').constData(), QByteArray(10, '-').constData(),
                QByteArray(43, '-').constData(), QByteArray(10, '-').constData(),
                QByteArray(7, '-').constData());

    CurrentUser.otoocr = false;
    const auto importFiles = [&](const QStringList &files) {
        return sectionImport([&](PageSection &s) {
            chosenFiles = files;
            s.action(PageSection::Command::Files)->trigger();
        });
    };
    const auto importPdf = [&](const QString &pdf) {
        return sectionImport([&](PageSection &s) {
            chosenFiles = {pdf};
            s.action(PageSection::Command::Pdf)->trigger();
        });
    };
    // The medians of `runs` runs of each side, taken in turns (ours, bare, ours, ...) so that a
    // slow spell of the machine falls on both, after one run of each not counted: the first run
    // of a process also starts thread pools and brings code and files into memory, which both
    // sides pay once only.
    const auto inTurns = [](int runs, const std::vector<std::function<double()>> &sides) {
        for (const auto &side : sides)
            side();
        std::vector<std::vector<double>> times(sides.size());
        for (int i = 0; i < runs; ++i)
            for (size_t s = 0; s < sides.size(); ++s)
                times[s].push_back(sides[s]());
        std::vector<double> medians;
        for (const auto &t : times)
            medians.push_back(Bench::median(t));
        return medians;
    };
    // What any import into the database must do at least: the bare tool's work, then one
    // transaction inserting the pages' rows (the statement the import uses), one after the other
    // on this thread with no hand-over to another.
    // With `durable`, also what any import that keeps its promise after a power cut must do: each
    // file's data synced, then its folder, before the COMMIT.
    const auto thenInsert = [&](const QList<int> &formatCodes, const std::function<void()> &bareWork,
                                bool durable = false) {
        clearPages();
        clearBare();
        const QString sql = PageImporter::rowsInsert(Key, formatCodes);
        return seconds([&] {
            bareWork();
            if (durable)
                syncFolderAndFiles(bareDir);
            Db::runTransactionIf([&] {
                QSqlQuery q(Db::connection());
                q.setForwardOnly(true);
                q.exec(sql);
                while (q.next())
                    q.value(0).toLongLong();
                return true;
            });
        });
    };

    for (int size : onlyShow || onlyOcr || onlyEdit ? QList<int>{} : sizes) {
        const Inputs &in = inputs[size];
        // Runs of a few milliseconds vary by as much again with the machine's wake-ups: these rows
        // take the median of many (the PDF rows, of seconds, of three).
        const int runs = 15;
        const auto copyFiles = [&] {
            for (int n = 0; n < size; ++n)
                bareCopy(in.jpegs[n], bareDir + QStringLiteral("/%1.jpg").arg(n));
        };
        const auto jpeg = inTurns(
            runs, {[&] { return importFiles(in.jpegs); },
                   [&] {
                       clearBare();
                       return seconds(copyFiles);
                   },
                   [&] { return thenInsert(QList<int>(size, PageImageIO::StoredJpeg), copyFiles); },
                   [&] { return thenInsert(QList<int>(size, PageImageIO::StoredJpeg), copyFiles, true); },
                   [&] {
                       const auto checkAndCopy = [&] {
                           for (int n = 0; n < size; ++n)
                               bareJpegCheck(in.jpegs[n]);
                           copyFiles();
                       };
                       return thenInsert(QList<int>(size, PageImageIO::StoredJpeg), checkAndCopy, true);
                   }});
        importFiles(in.jpegs); // the rows counted are the import's
        const int jpegRows = storedRows();
        row(qPrintable(QStringLiteral("Import %1 JPEG files, OCR off (%2 rows)").arg(size).arg(jpegRows)),
            jpeg[0], "copy the files (copy_file_range)", jpeg[1]);
        row("  the same", jpeg[0], "copy, then insert the rows in one tx", jpeg[2]);
        row("  the same", jpeg[0], "copy, sync files and folder, one tx", jpeg[3]);
        row("  the same", jpeg[0], "decode 1/8, copy, sync, one tx", jpeg[4]);

        const auto split = [&] {
            runTool(QStringLiteral("tiffsplit"), {in.tiff, bareDir + QStringLiteral("/p")});
        };
        const auto tiff = inTurns(
            runs,
            {[&] { return importFiles({in.tiff}); },
             [&] {
                 clearBare();
                 return seconds(split);
             },
             [&] { return thenInsert(QList<int>(size, PageImageIO::MultiPageTiffPage), split); },
             [&] { return thenInsert(QList<int>(size, PageImageIO::MultiPageTiffPage), split, true); },
             [&] {
                 const auto checkAndSplit = [&] {
                     bareTiffCheck(in.tiff);
                     split();
                 };
                 return thenInsert(QList<int>(size, PageImageIO::MultiPageTiffPage), checkAndSplit, true);
             }});
        importFiles({in.tiff});
        const int tiffRows = storedRows();
        row(qPrintable(QStringLiteral("Import %1-page G4 TIFF, OCR off (%2 rows)").arg(size).arg(tiffRows)),
            tiff[0], "tiffsplit", tiff[1]);
        row("  the same", tiff[0], "tiffsplit, then insert the rows in one tx", tiff[2]);
        row("  the same", tiff[0], "tiffsplit, sync files and folder, one tx", tiff[3]);
        row("  the same", tiff[0], "decode strips, tiffsplit, sync, one tx", tiff[4]);

        const auto pdf =
            inTurns(3, {[&] { return importPdf(in.pdf); },
                        [&] {
                            clearBare();
                            return seconds([&] {
                                runTool(QStringLiteral("pdftoppm"),
                                        {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-jpeg"),
                                         QStringLiteral("-jpegopt"), QStringLiteral("quality=100"), in.pdf,
                                         bareDir + QStringLiteral("/p")});
                            });
                        }});
        const int pdfRows = storedRows();
        row(qPrintable(QStringLiteral("Import %1-page PDF, OCR off (%2 rows)").arg(size).arg(pdfRows)),
            pdf[0], "pdftoppm -r 200 quality 100", pdf[1]);
        std::fflush(stdout);
    }

    if (onlyImport)
        return 0;

    // Showing a stored page the way the window does: the viewer reads the file on its worker,
    // the page reaches the screen when the viewport has painted it. Against decoding it alone.
    // A JPEG is on screen from a decode at about the shown size before its whole image is
    // there; the time until the whole image is ready (what zoom, edits and output wait for) is
    // a row of its own.
    if (!onlyOcr && !onlyEdit) {
        const QString g4 = work.filePath(QStringLiteral("stored.tif"));
        PageImageIO::writeTiff(PageImageIO::ditherToBlackAndWhite(typedPage(1)), g4,
                               PageImageIO::TiffCompression::Group4);
        // The same page in one strip, as many scanners and fax programs write it: decoded by one
        // thread.
        const QString g4OneStrip = work.filePath(QStringLiteral("stored-one-strip.tif"));
        runTool(QStringLiteral("tiffcp"), {QStringLiteral("-r"), QStringLiteral("1000000"), g4, g4OneStrip});
        const QString jpeg = inputs.first().jpegs.first();
        PageViewer viewer;
        viewer.resize(900, 1200);
        static_cast<QWidget &>(viewer).show();
        (void)QTest::qWaitForWindowExposed(&viewer);
        const auto waitFor = [](const std::function<bool()> &done) {
            while (!done())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        };
        const auto decodeOnly = [](const QString &path) {
            QElapsedTimer t;
            t.start();
            if (path.endsWith(QLatin1String(".tif")))
                PageImageIO::readTiffPage(path, 0);
            else
                QImage(path).isNull();
            return t.nsecsElapsed() / 1e9;
        };
        // Notes a paint of the viewport made while the page asked for is visible.
        struct PaintWatch : QObject {
            PageViewer *viewer = nullptr;
            bool *painted = nullptr;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Paint && viewer->isPageVisible())
                    *painted = true;
                return false;
            }
        };
        bool paintedVisible = false;
        PaintWatch watch;
        watch.viewer = &viewer;
        watch.painted = &paintedVisible;
        viewer.viewport()->installEventFilter(&watch);
        // Each run times the viewer and then the bare decode, so that both meet the same load of
        // a shared machine; the medians of 25 runs are compared.
        constexpr int Runs = 25;
        for (const auto &[name, path] :
             {std::pair{"G4 TIFF", g4}, std::pair{"G4 TIFF in one strip", g4OneStrip},
              std::pair{"JPEG", jpeg}}) {
            std::vector<double> shown, whole, bare;
            for (int run = 0; run < Runs; ++run) {
                QElapsedTimer t;
                t.start();
                viewer.load(path);
                waitFor([&] { return viewer.isPageVisible(); });
                // The page is on screen after the first paint that has it: the event loop may
                // already have made that paint, or it is made now.
                if (!paintedVisible)
                    viewer.viewport()->repaint();
                shown.push_back(t.nsecsElapsed() / 1e9);
                paintedVisible = false;
                // The full image (what zoom, edits, output and recognition wait for).
                waitFor([&] { return !viewer.isLoading(); });
                whole.push_back(t.nsecsElapsed() / 1e9);
                bare.push_back(decodeOnly(path));
            }
            const QString page = QStringLiteral("a stored A4 300 dpi %1 page").arg(QLatin1String(name));
            row(qPrintable(QStringLiteral("Show %1 (median)").arg(page)), Bench::median(shown), "decode only",
                Bench::median(bare));
            if (QLatin1String(name) == QLatin1String("JPEG"))
                row("JPEG page as above, until the full image is ready", Bench::median(whole), "decode only",
                    Bench::median(bare));
        }
    }
    if (onlyShow)
        return 0;

    // Editing a large scan the way the viewer does: how long the window's thread is held, and
    // until the changed page is on screen, against the same change by Qt alone. Then zoom to
    // 100 % until painted, against turning the whole page into a pixmap.
    if (onlyEdit) {
        PageViewer viewer;
        viewer.resize(900, 1200);
        static_cast<QWidget &>(viewer).show();
        (void)QTest::qWaitForWindowExposed(&viewer);
        QImage large = PageImageIO::ditherToBlackAndWhite(typedPage(3)).scaled(10000, 14000);
        const auto untilShown = [&](const std::function<void()> &edit, double *held) {
            QElapsedTimer t;
            t.start();
            edit();
            *held = t.nsecsElapsed() / 1e9;
            while (viewer.isEditing())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            viewer.viewport()->repaint();
            return t.nsecsElapsed() / 1e9;
        };
        constexpr int Runs = 5;
        struct Edit {
            const char *name;
            const char *bareName;
            std::function<void()> edit;
            std::function<void()> bare;
        };
        const QList<Edit> edits = {
            {"Turn a 10000x14000 b/w page right, until shown", "QImage::transformed",
             [&] { viewer.rotate90(true); }, [&] { (void)large.transformed(QTransform().rotate(90)); }},
            {"Turn the same page 3 degrees, until shown", "QPainter on a colour copy",
             [&] { viewer.rotateDegrees(3); },
             [&] {
                 const QTransform turn = QTransform().rotate(-3);
                 const QRect bounds = turn.mapRect(QRectF(large.rect())).toAlignedRect();
                 QImage out(bounds.size(), QImage::Format_RGB32);
                 out.fill(Qt::white);
                 QPainter p(&out);
                 p.translate(-bounds.topLeft());
                 p.setTransform(turn, true);
                 p.drawImage(0, 0, large.convertToFormat(QImage::Format_RGB32));
             }},
            {"Make the same page grey, until shown", "QImage::convertToFormat", [&] { viewer.toGrey(); },
             [&] { (void)large.convertToFormat(QImage::Format_Grayscale8); }},
        };
        for (const Edit &e : edits) {
            std::vector<double> ours, held, bare;
            for (int run = 0; run < Runs; ++run) {
                viewer.setImage(large);
                double h = 0;
                ours.push_back(untilShown(e.edit, &h));
                held.push_back(h);
                bare.push_back(seconds(e.bare));
            }
            row(e.name, Bench::median(ours), e.bareName, Bench::median(bare));
            row("  the same, window's thread held", Bench::median(held), e.bareName, Bench::median(bare));
        }
        std::vector<double> zoom, pixmap;
        for (int run = 0; run < Runs; ++run) {
            viewer.setImage(large);
            zoom.push_back(seconds([&] {
                viewer.setZoom(100);
                viewer.viewport()->repaint();
            }));
            viewer.setFitToWindow(true);
            pixmap.push_back(seconds([&] { (void)QPixmap::fromImage(large); }));
        }
        row("Zoom the page to 100 %, until painted", Bench::median(zoom), "QPixmap::fromImage",
            Bench::median(pixmap));
        return 0;
    }

    // Recognition on: the section's import against tesseract page after page, single-threaded.
    CurrentUser.otoocr = true;
    for (int size : sizes) {
        const Inputs &in = inputs[size];
        const double ocrOurs = importFiles({in.tiff});
        const int ocrRows = storedRows();
        QStringList tiffPages;
        for (int n = 0; n < size; ++n) {
            tiffPages << work.filePath(QStringLiteral("page%1.tif").arg(n));
            PageImageIO::writeTiff(PageImageIO::readTiffPage(in.tiff, n), tiffPages.last());
        }
        const double ocrBare = seconds([&] {
            for (int n = 0; n < size; ++n)
                runTool(QStringLiteral("tesseract"), {tiffPages[n], bareDir + QStringLiteral("/t%1").arg(n),
                                                      QStringLiteral("-l"), QStringLiteral("tur+eng")});
        });
        row(qPrintable(QStringLiteral("Import %1-page G4 TIFF, OCR on (%2 rows)").arg(size).arg(ocrRows)),
            ocrOurs, "tesseract, page after page", ocrBare);
        std::fflush(stdout);
    }

    // A feeder batch: 10 sheets from the test backend at 300 dpi, recognised behind the scanner.
    {
        ScanSettings settings;
        settings.source = QStringLiteral("Automatic Document Feeder");
        settings.mode = QStringLiteral("Gray");
        settings.resolution = 300;
        settings.pageSize = QStringLiteral("A4");
        settings.save(QStringLiteral("test:0"));
        clearPages();
        PageSection section(Key);
        section.acquisition()->setScanOptions({{QStringLiteral("test-picture"), QStringLiteral("Grid")}});
        section.show();
        section.startNewPage();
        section.acquisition()->showScannerBar();
        (void)QTest::qWaitFor([&] { return !section.isBusy(); }, 60000);
        section.acquisition()->scannerList()->setCurrentIndex(
            section.acquisition()->scannerList()->findData(QStringLiteral("test:0")));
        const double batch = seconds([&] {
            section.acquisition()->startScan();
            waitUntilIdle(section);
        });
        const int rows = storedRows();
        QStringList stored;
        for (const QString &f : QDir(CurrentUser.dizin).entryList({QStringLiteral("_*.jpg")}, QDir::Files))
            stored << QDir(CurrentUser.dizin).filePath(f);
        const double ocrAlone = seconds([&] {
            for (int n = 0; n < stored.size(); ++n)
                runTool(QStringLiteral("tesseract"), {stored[n], bareDir + QStringLiteral("/f%1").arg(n),
                                                      QStringLiteral("-l"), QStringLiteral("tur+eng")});
        });
        const int n = qMax(1, rows);
        row(qPrintable(QStringLiteral("Feeder batch, OCR on: per page (%1 rows)").arg(rows)), batch / n,
            "tesseract per page alone", ocrAlone / qMax<qsizetype>(1, stored.size()));
    }
    Prompts::setAnswerer(nullptr);
    return 0;
}
