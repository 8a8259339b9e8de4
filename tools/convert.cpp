// convert [-quality N] [-density N[xN]] [-pages N] "<in.pdf>" "<out.jpg>": renders the pages of
// a PDF with poppler into JPEG files, two pages side by side where there are two cores. One page
// gives exactly <out.jpg>; several give <out>-0.jpg, <out>-1.jpg, ... (the page number, from 0,
// before the extension).
// -pages N renders the first N pages only; when the PDF has more, stderr says
// "stopped after page N of M" and the exit is still 0.
// A page whose rendering would exceed MaxPagePixels (or 65,000 pixels on a side, the JPEG
// limit) is rendered at the highest resolution that fits, and stderr says
// "page P rendered at D dpi instead of R dpi".
// The files written are readable by their owner only.
// A PDF that cannot be opened (missing, damaged, password-protected) gives a message on stderr,
// a non-zero exit and no file. A page that fails to render stops the run with a non-zero exit;
// the pages before it stay.

#include <poppler-qt6.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

namespace
{

// The largest page a document accepts (the program's import limit): 150 million pixels.
constexpr double MaxPagePixels = 150'000'000;
constexpr double MaxPageSide = 65'000;

// At most this many pages render at once, and only pages below this size do so side by side.
constexpr int MaxThreads = 2;
constexpr double LargePagePixels = 40'000'000;

struct Options {
    int pageLimit = 0; // 0: every page
    int quality = 92;
    double xDpi = 72;
    double yDpi = 72;
    double renderLimit = 60; // seconds one page may take to render
    QString input;
    QString output;
};

// One run over the pages: the next page to take and the first page that failed.
struct Run {
    Run(const Options &o, int p, int r) : options(o), pages(p), rendered(r) {}
    const Options &options;
    int pages = 0;
    int rendered = 0;
    std::atomic<int> next{0};
    std::shared_mutex largePage;
    std::mutex mutex;
    int failedPage = std::numeric_limits<int>::max();
    QString failure;

    int firstFailed()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return failedPage;
    }
    void fail(int page, const QString &message)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (page < failedPage) {
            failedPage = page;
            failure = message;
        }
    }
};

// Poppler asks this now and then while it draws a page: a page that keeps it busy past the limit
// (a crafted PDF of millions of fills) is given up instead of rendering for ever.
// Per thread: pages are rendered side by side.
thread_local QElapsedTimer renderClock;
thread_local double renderLimitMs = 0;
thread_local bool renderAborted = false;

bool shouldAbortRender(const QVariant &)
{
    if (renderClock.isValid() && renderClock.elapsed() > renderLimitMs)
        renderAborted = true;
    return renderAborted;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "convert: %s\n", qPrintable(message));
    return 1;
}

int usage(const QString &message)
{
    std::fprintf(
        stderr,
        "convert: %s\nusage: convert [-quality 1-100] [-density DPI[xDPI]] [-pages N] <in.pdf> <out.jpg>\n",
        qPrintable(message));
    return 2;
}

bool parseDensity(const QString &text, Options *options)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() > 2)
        return false;
    bool okX = false;
    bool okY = true;
    const double x = parts.at(0).toDouble(&okX);
    const double y = parts.size() == 2 ? parts.at(1).toDouble(&okY) : x;
    // Beyond 1200 dpi an A4 page no longer fits a sane amount of memory. "nan" converts and
    // compares false with everything, so finiteness is checked first.
    if (!okX || !okY || !std::isfinite(x) || !std::isfinite(y) || x < 1 || y < 1 || x > 1200 || y > 1200)
        return false;
    options->xDpi = x;
    options->yDpi = y;
    return true;
}

// Options first, in any order, then exactly the two paths. Empty string: parsed.
QString parseArguments(int argc, char **argv, Options *options)
{
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QFile::decodeName(argv[i]);
        const bool isOption =
            paths.isEmpty() && (arg == QLatin1String("-quality") || arg == QLatin1String("-density") ||
                                arg == QLatin1String("-pages") || arg == QLatin1String("-render-limit"));
        if (!isOption) {
            paths << arg;
            continue;
        }
        if (i + 1 >= argc)
            return arg + QStringLiteral(" needs a value");
        const QString value = QFile::decodeName(argv[++i]);
        if (arg == QLatin1String("-quality")) {
            bool ok = false;
            options->quality = value.toInt(&ok);
            if (!ok || options->quality < 1 || options->quality > 100)
                return QStringLiteral("bad quality: ") + value;
        } else if (arg == QLatin1String("-render-limit")) {
            bool ok = false;
            options->renderLimit = value.toDouble(&ok);
            if (!ok || !std::isfinite(options->renderLimit) || options->renderLimit <= 0 ||
                options->renderLimit > 3600)
                return QStringLiteral("bad render limit: ") + value;
        } else if (arg == QLatin1String("-pages")) {
            bool ok = false;
            options->pageLimit = value.toInt(&ok);
            if (!ok || options->pageLimit < 1)
                return QStringLiteral("bad pages: ") + value;
        } else if (!parseDensity(value, options)) {
            return QStringLiteral("bad density: ") + value;
        }
    }
    if (paths.size() != 2 || paths.at(0).isEmpty() || paths.at(1).isEmpty())
        return QStringLiteral("expected an input PDF and an output JPEG path");
    options->input = paths.at(0);
    options->output = paths.at(1);
    return {};
}

// "<dir>/pdf-4711.jpg", page 2 -> "<dir>/pdf-4711-2.jpg"; a name without extension gets "-2".
QString pagePath(const QString &output, int page)
{
    const qsizetype slash = output.lastIndexOf(QLatin1Char('/'));
    qsizetype dot = output.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        dot = output.size();
    return output.left(dot) + QLatin1Char('-') + QString::number(page) + output.mid(dot);
}

struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onJpegError(j_common_ptr cinfo)
{
    auto *failure = reinterpret_cast<JpegFailure *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Encodes the rendered bitmap as it lies in memory: libjpeg-turbo reads the renderer's
// blue-green-red-unused pixels (or grey bytes) itself, so no converted copy of the page is made.
// Only plain data lives between setjmp and longjmp. False with the reason in `message`.
bool encodeJpeg(const QImage &image, int quality, double xDpi, double yDpi, unsigned char **data,
                unsigned long *size, char *message)
{
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onJpegError;
    if (setjmp(failure.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", failure.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, data, size);
    const bool grey = image.format() == QImage::Format_Grayscale8;
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    cinfo.input_components = grey ? 1 : 4;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Printed and shown at its true size later only if the file says how dense it is.
    cinfo.density_unit = 1;
    cinfo.X_density = UINT16(std::lround(xDpi));
    cinfo.Y_density = UINT16(std::lround(yDpi));
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// Written under a temporary name and renamed, so a reader polling for the page never sees half.
bool writeJpeg(const QImage &image, const QString &path, int quality, double xDpi, double yDpi,
               QString *error)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGB32 pixels are read as blue-green-red-unused bytes");
    QImage page = image;
    if (page.format() != QImage::Format_RGB32 && page.format() != QImage::Format_Grayscale8)
        page = page.convertToFormat(QImage::Format_RGB32);
    unsigned char *data = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool encoded = encodeJpeg(page, quality, xDpi, yDpi, &data, &size, message);
    const std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
    if (!encoded) {
        *error = QString::fromLocal8Bit(message);
        return false;
    }
    // No sync to disk: the page is a working file that the program copies into the document at
    // once; a crash leaves at worst a page that is rendered again.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray part = target + ".part";
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const unsigned char *at = data;
    unsigned long left = size;
    while (left > 0) {
        const ssize_t n = ::write(fd, at, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            ::close(fd);
            ::unlink(part.constData());
            return false;
        }
        at += n;
        left -= (unsigned long)n;
    }
    if (::close(fd) != 0 || ::rename(part.constData(), target.constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(part.constData());
        return false;
    }
    return true;
}

// Renders page `n` and writes its JPEG; an empty text when done, else what went wrong.
QString renderPage(Poppler::Document &document, int n, Run &run)
{
    const Options &options = run.options;
    const int pages = run.pages;
    const std::unique_ptr<Poppler::Page> page = document.page(n);
    if (!page)
        return QStringLiteral("page %1 of %2 could not be read").arg(n + 1).arg(options.input);
    // The size the page would get, checked before anything is allocated for it.
    const QSizeF points = page->pageSizeF();
    if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width()) ||
        !std::isfinite(points.height()))
        return QStringLiteral("page %1 of %2 has no usable size").arg(n + 1).arg(options.input);
    double xDpi = options.xDpi;
    double yDpi = options.yDpi;
    const double width = points.width() * xDpi / 72.0;
    const double height = points.height() * yDpi / 72.0;
    const double scale = qMin(qMin(1.0, std::sqrt(MaxPagePixels / (width * height))),
                              qMin(MaxPageSide / width, MaxPageSide / height));
    if (scale < 1.0) {
        // Slightly below the exact factor, so rounding never crosses the limit.
        xDpi = std::floor(xDpi * scale * 0.999 * 100) / 100;
        yDpi = std::floor(yDpi * scale * 0.999 * 100) / 100;
        if (xDpi < 1 || yDpi < 1)
            return QStringLiteral("page %1 of %2 is too large to render").arg(n + 1).arg(options.input);
        std::fprintf(stderr, "convert: page %d rendered at %g dpi instead of %g dpi (page too large)\n",
                     n + 1, xDpi, options.xDpi);
    }
    const QSize expected(qMax(1, int(std::ceil(points.width() * xDpi / 72.0 - 0.01))),
                         qMax(1, int(std::ceil(points.height() * yDpi / 72.0 - 0.01))));
    // A large page renders alone: two of them side by side could need gigabytes.
    const bool large = double(expected.width()) * expected.height() > LargePagePixels;
    std::unique_lock<std::shared_mutex> alone(run.largePage, std::defer_lock);
    std::shared_lock<std::shared_mutex> together(run.largePage, std::defer_lock);
    if (large)
        alone.lock();
    else
        together.lock();
    renderLimitMs = options.renderLimit * 1000;
    renderAborted = false;
    renderClock.start();
    QImage image = page->renderToImage(xDpi, yDpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr, nullptr,
                                       shouldAbortRender, QVariant());
    renderClock.invalidate();
    if (renderAborted)
        return QStringLiteral("page %1 of %2 is too complex: not rendered within %3 s")
            .arg(n + 1)
            .arg(options.input)
            .arg(options.renderLimit);
    // A renderer that gave up returns nothing or a stub image: never a page.
    if (image.isNull() || qAbs(image.width() - expected.width()) > 2 ||
        qAbs(image.height() - expected.height()) > 2)
        return QStringLiteral("page %1 of %2 could not be rendered").arg(n + 1).arg(options.input);
    if (image.hasAlphaChannel())
        image = image.convertToFormat(QImage::Format_RGB32);
    const QString path = pages == 1 ? options.output : pagePath(options.output, n);
    QString error;
    if (!writeJpeg(image, path, options.quality, xDpi, yDpi, &error))
        return QStringLiteral("cannot write %1: %2").arg(path, error);
    return {};
}

// Takes pages one after another until none is left or a page before them failed.
void renderPages(Poppler::Document &document, Run &run)
{
    for (;;) {
        const int n = run.next.fetch_add(1);
        if (n >= run.rendered || n > run.firstFailed())
            return;
        const QString error = renderPage(document, n, run);
        if (!error.isEmpty()) {
            run.fail(n, error);
            return;
        }
    }
}

std::unique_ptr<Poppler::Document> openDocument(const QString &path)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (document && !document->isLocked()) {
        document->setRenderHint(Poppler::Document::Antialiasing);
        document->setRenderHint(Poppler::Document::TextAntialiasing);
    }
    return document;
}

} // namespace

int main(int argc, char **argv)
{
    // The pages are the user's own working files.
    ::umask(077);
    Options options;
    if (const QString error = parseArguments(argc, argv, &options); !error.isEmpty())
        return usage(error);

    // Poppler's syntax warnings would bury the one message that says what went wrong.
    Poppler::setDebugErrorFunction([](const QString &, const QVariant &) {}, QVariant());

    if (!QFile::exists(options.input))
        return fail(QStringLiteral("no such file: ") + options.input);
    const std::unique_ptr<Poppler::Document> document = openDocument(options.input);
    if (!document)
        return fail(QStringLiteral("not a readable PDF: ") + options.input);
    if (document->isLocked())
        return fail(QStringLiteral("the PDF is password-protected: ") + options.input);
    const int pages = document->numPages();
    if (pages <= 0)
        return fail(QStringLiteral("the PDF has no pages: ") + options.input);

    const int rendered = options.pageLimit > 0 ? qMin(pages, options.pageLimit) : pages;
    Run run(options, pages, rendered);
    // Two pages at a time where there are two cores: the user waits for the whole document.
    const int threads = qBound(1, std::min(int(std::thread::hardware_concurrency()), MaxThreads), rendered);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&run] {
            // Its own document: poppler's objects are not shared between threads. Without one
            // this thread does not help and the main thread renders every page.
            const std::unique_ptr<Poppler::Document> own = openDocument(run.options.input);
            if (own && !own->isLocked())
                renderPages(*own, run);
        });
    renderPages(*document, run);
    for (std::thread &helper : helpers)
        helper.join();
    if (run.failedPage < rendered) {
        // The pages before the failed one stay; any after it that the other thread finished go,
        // so that the pages left are always the first ones, without a gap.
        for (int n = run.failedPage + 1; n < rendered; ++n)
            QFile::remove(pagePath(options.output, n));
        return fail(run.failure);
    }
    if (rendered < pages)
        std::fprintf(stderr, "convert: stopped after page %d of %d\n", rendered, pages);
    return 0;
}
