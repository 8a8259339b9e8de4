// convert [-quality N] [-density N[xN]] [-pages N] "<in.pdf>" "<out.jpg>": renders the pages of
// a PDF with poppler into JPEG files. One page gives exactly <out.jpg>; several give <out>-0.jpg,
// <out>-1.jpg, ... (the page number, from 0, before the extension).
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

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace
{

// The largest page a document accepts (the program's import limit): 150 million pixels.
constexpr double MaxPagePixels = 150'000'000;
constexpr double MaxPageSide = 65'000;

struct Options {
    int pageLimit = 0; // 0: every page
    int quality = 92;
    double xDpi = 72;
    double yDpi = 72;
    double renderLimit = 60; // seconds one page may take to render
    QString input;
    QString output;
};

// Poppler asks this now and then while it draws a page: a page that keeps it busy past the limit
// (a crafted PDF of millions of fills) is given up instead of rendering for ever.
QElapsedTimer renderClock;
double renderLimitMs = 0;
bool renderAborted = false;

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
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(options.input);
    if (!document)
        return fail(QStringLiteral("not a readable PDF: ") + options.input);
    if (document->isLocked())
        return fail(QStringLiteral("the PDF is password-protected: ") + options.input);
    const int pages = document->numPages();
    if (pages <= 0)
        return fail(QStringLiteral("the PDF has no pages: ") + options.input);
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);

    const int rendered = options.pageLimit > 0 ? qMin(pages, options.pageLimit) : pages;
    // One page at a time: a long PDF never holds more than one rendered page in memory.
    for (int n = 0; n < rendered; ++n) {
        const std::unique_ptr<Poppler::Page> page = document->page(n);
        if (!page)
            return fail(QStringLiteral("page %1 of %2 could not be read").arg(n + 1).arg(options.input));
        // The size the page would get, checked before anything is allocated for it.
        const QSizeF points = page->pageSizeF();
        if (!(points.width() > 0) || !(points.height() > 0) || !std::isfinite(points.width()) ||
            !std::isfinite(points.height()))
            return fail(QStringLiteral("page %1 of %2 has no usable size").arg(n + 1).arg(options.input));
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
                return fail(
                    QStringLiteral("page %1 of %2 is too large to render").arg(n + 1).arg(options.input));
            std::fprintf(stderr, "convert: page %d rendered at %g dpi instead of %g dpi (page too large)\n",
                         n + 1, xDpi, options.xDpi);
        }
        const QSize expected(qMax(1, int(std::ceil(points.width() * xDpi / 72.0 - 0.01))),
                             qMax(1, int(std::ceil(points.height() * yDpi / 72.0 - 0.01))));
        renderLimitMs = options.renderLimit * 1000;
        renderAborted = false;
        renderClock.start();
        QImage image = page->renderToImage(xDpi, yDpi, -1, -1, -1, -1, Poppler::Page::Rotate0, nullptr,
                                           nullptr, shouldAbortRender, QVariant());
        renderClock.invalidate();
        if (renderAborted)
            return fail(QStringLiteral("page %1 of %2 is too complex: not rendered within %3 s")
                            .arg(n + 1)
                            .arg(options.input)
                            .arg(options.renderLimit));
        // A renderer that gave up returns nothing or a stub image: never a page.
        if (image.isNull() || qAbs(image.width() - expected.width()) > 2 ||
            qAbs(image.height() - expected.height()) > 2)
            return fail(QStringLiteral("page %1 of %2 could not be rendered").arg(n + 1).arg(options.input));
        if (image.hasAlphaChannel())
            image = image.convertToFormat(QImage::Format_RGB32);
        const QString path = pages == 1 ? options.output : pagePath(options.output, n);
        QString error;
        if (!writeJpeg(image, path, options.quality, xDpi, yDpi, &error))
            return fail(QStringLiteral("cannot write %1: %2").arg(path, error));
    }
    if (rendered < pages)
        std::fprintf(stderr, "convert: stopped after page %d of %d\n", rendered, pages);
    return 0;
}
