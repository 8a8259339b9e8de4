#include "PageImageIO.h"

#include "FileCopier.h"
#include "PageEdits.h"
#include "SideTask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPainter>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <limits>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPages, "kardela.pages")

namespace PageImageIO
{

namespace
{

// Rows per strip of the Group 4 pages written here.
constexpr uint32_t FaxRowsPerStrip = 256;

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// Messages of one libtiff handle, kept for diagnostics instead of going to stderr.
struct TiffMessages {
    QStringList errors;
    // While a page's pixels are decoded to check them, each message also lands here: a codec
    // that meets damage often only warns and fills the rest of the page.
    QStringList *decoding = nullptr;
};

int collectTiffMessage(TIFF *, void *userData, const char *module, const char *fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    if (auto *messages = static_cast<TiffMessages *>(userData)) {
        messages->errors << QString::fromLocal8Bit(module ? module : "") + QStringLiteral(": ") +
                                QString::fromLocal8Bit(buf);
        if (messages->decoding)
            *messages->decoding << messages->errors.last();
    }
    return 1; // handled: the global handler stays quiet
}

void quietGlobalHandler(const char *module, const char *fmt, va_list ap)
{
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    qCDebug(lcPages) << "libtiff" << module << buf;
}

// A TIFF handle whose errors and warnings are collected; closed on scope exit.
class TiffHandle
{
public:
    TiffHandle(const QString &path, const char *mode)
    {
        static std::once_flag once;
        std::call_once(once, [] {
            TIFFSetErrorHandler(quietGlobalHandler);
            TIFFSetWarningHandler(quietGlobalHandler);
        });
        TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, collectTiffMessage, &m_errors);
        TIFFOpenOptionsSetWarningHandlerExtR(options, collectTiffMessage, &m_warnings);
        m_tiff = TIFFOpenExt(QFile::encodeName(path).constData(), mode, options);
        TIFFOpenOptionsFree(options);
    }
    ~TiffHandle() { close(); }
    void close()
    {
        if (m_tiff)
            TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
    TIFF *get() const { return m_tiff; }
    bool hadErrors() const { return !m_errors.errors.isEmpty(); }
    // Errors and warnings from now on are also put into `into` (nullptr: no more).
    void captureDecode(QStringList *into) { m_errors.decoding = m_warnings.decoding = into; }
    QString lastError() const { return m_errors.errors.isEmpty() ? QString() : m_errors.errors.last(); }
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;

private:
    TIFF *m_tiff = nullptr;
    TiffMessages m_errors;
    TiffMessages m_warnings;
};

// Classic TIFF or BigTIFF header; *firstIfdIsZero tells a valid header that lists no page.
bool hasTiffHeader(const QString &path, bool *firstIfdIsZero)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(16);
    if (head.size() < 8)
        return false;
    const bool little = head.startsWith("II");
    if (!little && !head.startsWith("MM"))
        return false;
    auto u16 = [&](int at) {
        const auto b0 = quint8(head[at]), b1 = quint8(head[at + 1]);
        return little ? quint16(b0 | b1 << 8) : quint16(b0 << 8 | b1);
    };
    const quint16 version = u16(2);
    if (version == 42) {
        *firstIfdIsZero = head.mid(4, 4) == QByteArray(4, '\0');
        return true;
    }
    if (version == 43 && head.size() >= 16) {
        *firstIfdIsZero = head.mid(8, 8) == QByteArray(8, '\0');
        return true;
    }
    return false;
}

void checkPixelCount(qint64 width, qint64 height, const QString &path)
{
    if (width <= 0 || height <= 0)
        throw PageImageError(
            QStringLiteral("\"%1\" dosyasındaki görüntünün boyutu geçersiz.").arg(fileNameOf(path)));
    if (width * height > MaxPagePixels)
        throw PageImageError(QStringLiteral("\"%1\" dosyasındaki görüntü çok büyük (%2 x %3 piksel). "
                                            "En fazla %4 milyon piksellik sayfalar alınabilir.")
                                 .arg(fileNameOf(path))
                                 .arg(width)
                                 .arg(height)
                                 .arg(MaxPagePixels / 1'000'000));
}

// Reads `size` bytes at `offset` of the file: all of them, or false.
bool readAt(int fd, quint64 offset, void *into, size_t size)
{
    auto *bytes = static_cast<char *>(into);
    while (size > 0) {
        if (offset > quint64(std::numeric_limits<off_t>::max()))
            return false;
        const ssize_t n = ::pread(fd, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
        offset += quint64(n);
    }
    return true;
}

// Reads a number of type T (16, 32 or 64 bits) at `offset` in the file's byte order.
template <typename T> bool readNumberAt(int fd, quint64 offset, bool swapped, quint64 *value)
{
    T n = 0;
    if (!readAt(fd, offset, &n, sizeof n))
        return false;
    if (swapped) {
        if constexpr (sizeof(T) == 2)
            TIFFSwabShort(&n);
        else if constexpr (sizeof(T) == 4)
            TIFFSwabLong(&n);
        else
            TIFFSwabLong8(&n);
    }
    *value = n;
    return true;
}

// Where the page directory after the one at `offset` lies (0: it is the last), from the link
// after its entries, which are skipped unread. False when the directory does not fit in a file
// of `fileSize` bytes; a link cut off by the end of the file ends the chain, as for libtiff.
bool nextDirectoryOffset(TIFF *tif, quint64 fileSize, quint64 offset, quint64 *next)
{
    const bool big = TIFFIsBigTIFF(tif);
    const bool swapped = TIFFIsByteSwapped(tif);
    const int fd = TIFFFileno(tif);
    const quint64 countSize = big ? 8 : 2, entrySize = big ? 20 : 12, linkSize = big ? 8 : 4;
    if (offset > fileSize || fileSize - offset < countSize)
        return false;
    quint64 count = 0;
    if (!(big ? readNumberAt<uint64_t>(fd, offset, swapped, &count)
              : readNumberAt<uint16_t>(fd, offset, swapped, &count)))
        return false;
    if (count > (fileSize - offset - countSize) / entrySize)
        return false;
    const quint64 link = offset + countSize + count * entrySize;
    *next = 0;
    if (fileSize - link < linkSize)
        return true;
    return big ? readNumberAt<uint64_t>(fd, link, swapped, next)
               : readNumberAt<uint32_t>(fd, link, swapped, next);
}

QString damagedTiffMessage(const QString &path, int pages)
{
    return QStringLiteral("\"%1\" dosyası hasarlı: yalnızca ilk %2 sayfa okunabildi.")
        .arg(fileNameOf(path))
        .arg(pages);
}

void applyTiffResolution(TIFF *tif, QImage &image)
{
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres))
        return;
    if (unit == RESUNIT_NONE)
        return;
    const double perMeter = unit == RESUNIT_CENTIMETER ? 100.0 : 100.0 / 2.54;
    const double x = double(xres) * perMeter;
    const double y = double(yres) * perMeter;
    // A file's numbers are checked before they are converted: nan, infinities, zero and values
    // no scanner produces (beyond 100,000 dpi) leave the image's own resolution.
    constexpr double MaxPerMeter = 100'000 / 0.0254;
    if (!std::isfinite(x) || !std::isfinite(y) || x < 1 || y < 1 || x > MaxPerMeter || y > MaxPerMeter)
        return;
    image.setDotsPerMeterX(int(std::lround(x)));
    image.setDotsPerMeterY(int(std::lround(y)));
}

// Turns a page decoded in its stored order upright by its orientation (TIFF tag 274, EXIF 0x0112:
// 1 as stored, 2-4 mirrored or half turned, 5-8 with rows and columns exchanged). The black and
// white pages stay black and white; the resolutions follow the axes.
QImage upright(const QImage &image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return PageEdits::rotated180(image);
    case 4:
        return image.mirrored(false, true);
    case 5:
        return PageEdits::rotated90(image, true).mirrored(true, false);
    case 6:
        return PageEdits::rotated90(image, true);
    case 7:
        return PageEdits::rotated90(image, true).mirrored(false, true);
    case 8:
        return PageEdits::rotated90(image, false);
    default:
        return image;
    }
}

QString damagedPageMessage(const QString &path, int index)
{
    return QStringLiteral("\"%1\" dosyasının %2. sayfası bozuk olduğu için alınmadı.")
        .arg(fileNameOf(path))
        .arg(index + 1);
}

// Grey levels as Grayscale8 (palette images with a grey palette included); QImage::Format_Invalid
// when the image has colour.
QImage asGreyIfGrey(const QImage &image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return image;
    if (image.format() == QImage::Format_Indexed8 && image.isGrayscale())
        return image.convertToFormat(QImage::Format_Grayscale8);
    return {};
}

QImage flattenOnWhite(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    flat.fill(Qt::white);
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    return flat;
}

bool isOneBit(const QImage &image)
{
    return image.depth() == 1;
}

// 1-bit image as Format_Mono whose set bits are black.
QImage monoWithBlackBits(const QImage &image)
{
    QImage mono = image.convertToFormat(QImage::Format_Mono);
    const auto table = mono.colorTable();
    const bool oneIsBlack = table.size() < 2 || qGray(table[1]) < qGray(table[0]);
    if (!oneIsBlack)
        mono.invertPixels();
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    return mono;
}

// QImage keeps whole dots per metre, and no round resolution is one (300 dpi is 11811.02): the
// plainest dots per inch, whole or in tenths or hundredths, that gives the image's dots per metre
// again is the one the page was made at. Written as it is, 300 dpi came out as 299.9994.
float dotsPerInch(int dotsPerMeter)
{
    const double dpi = dotsPerMeter * 0.0254;
    for (const double parts : {1.0, 10.0, 100.0}) {
        const double plain = std::round(dpi * parts) / parts;
        if (std::lround(plain / 0.0254) == dotsPerMeter)
            return float(plain);
    }
    return float(dpi);
}

void writeTiffDirectory(TIFF *tif, const QImage &source, TiffCompression compression, const QString &path)
{
    if (source.isNull())
        throw PageImageError(QStringLiteral("Boş görüntü \"%1\" dosyasına yazılamaz.").arg(fileNameOf(path)));
    QImage image = source;
    if (compression == TiffCompression::Group4 && !isOneBit(image))
        image = ditherToBlackAndWhite(image);

    const uint32_t width = uint32_t(image.width());
    const uint32_t height = uint32_t(image.height());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0) {
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, dotsPerInch(image.dotsPerMeterX()));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, dotsPerInch(image.dotsPerMeterY()));
    }

    QImage rows;
    if (isOneBit(image)) {
        rows = monoWithBlackBits(image);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION,
                     compression == TiffCompression::None ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
        // Group 4 in strips of a few hundred rows: two threads decode a page side by side, for a
        // few bytes per strip (each strip starts from a white line).
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     compression == TiffCompression::None ? TIFFDefaultStripSize(tif, uint32_t(-1))
                                                          : qMin(height, FaxRowsPerStrip));
    } else {
        const QImage grey = asGreyIfGrey(image);
        rows = grey.isNull() ? flattenOnWhite(image).convertToFormat(QImage::Format_RGB888) : grey;
        const bool isGrey = !grey.isNull();
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, isGrey ? 1 : 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, isGrey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION,
                     compression == TiffCompression::None ? COMPRESSION_NONE : COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, uint32_t(-1)));
    }

    const qsizetype rowBytes = TIFFScanlineSize(tif);
    QByteArray row(rowBytes, '\0');
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(row.data(), rows.constScanLine(int(y)),
                    size_t(qMin<qsizetype>(rowBytes, rows.bytesPerLine())));
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0)
            throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(fileNameOf(path)));
    }
    if (!TIFFWriteDirectory(tif))
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(fileNameOf(path)));
}

// Moves a completely written temporary file over the target.
void moveIntoPlace(const QString &partPath, const QString &path)
{
    // rename(2) replaces the target in one step: the old file stays until the new one is there.
    if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(partPath);
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(path));
    }
}

QString partPathFor(const QString &path)
{
    return path + QStringLiteral(".yaziliyor");
}

void writeWithQt(const QImage &image, const QString &path, const char *format, int quality = -1)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, file.errorString()));
    QImageWriter writer(&file, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        file.cancelWriting();
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, writer.errorString()));
    }
    if (!file.commit())
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, file.errorString()));
}

int writeToSaveFile(GifFileType *gif, const GifByteType *data, int length)
{
    auto *file = static_cast<QSaveFile *>(gif->UserData);
    return int(file->write(reinterpret_cast<const char *>(data), length));
}

// Makes page `index` current: straight to its directory when its offset is known.
bool goToTiffPage(TIFF *tif, int index, quint64 offset)
{
    if (offset != 0)
        return TIFFSetSubDirectory(tif, offset) != 0;
    return TIFFSetDirectory(tif, tdir_t(index)) != 0;
}

template <typename T> void copyTag(TIFF *in, TIFF *out, ttag_t tag)
{
    T value{};
    if (TIFFGetField(in, tag, &value))
        TIFFSetField(out, tag, value);
}

void copyTextTag(TIFF *in, TIFF *out, ttag_t tag)
{
    char *value = nullptr;
    if (TIFFGetField(in, tag, &value) && value)
        TIFFSetField(out, tag, value);
}

void copyBlobTag(TIFF *in, TIFF *out, ttag_t tag)
{
    uint32_t count = 0;
    void *data = nullptr;
    if (TIFFGetField(in, tag, &count, &data) && count > 0 && data)
        TIFFSetField(out, tag, count, data);
}

// The tags that describe a page, copied as they are (the page-number and next-page tags of the
// multi-page file are not).
void copyPageTags(TIFF *in, TIFF *out, bool tiled)
{
    for (ttag_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH})
        copyTag<uint32_t>(in, out, tag);
    for (ttag_t tag :
         {TIFFTAG_BITSPERSAMPLE, TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_COMPRESSION, TIFFTAG_PHOTOMETRIC,
          TIFFTAG_FILLORDER, TIFFTAG_ORIENTATION, TIFFTAG_PLANARCONFIG, TIFFTAG_RESOLUTIONUNIT,
          TIFFTAG_PREDICTOR, TIFFTAG_THRESHHOLDING, TIFFTAG_INKSET, TIFFTAG_SAMPLEFORMAT,
          TIFFTAG_YCBCRPOSITIONING, TIFFTAG_MINSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE})
        copyTag<uint16_t>(in, out, tag);
    if (tiled) {
        copyTag<uint32_t>(in, out, TIFFTAG_TILEWIDTH);
        copyTag<uint32_t>(in, out, TIFFTAG_TILELENGTH);
    } else {
        copyTag<uint32_t>(in, out, TIFFTAG_ROWSPERSTRIP);
    }
    for (ttag_t tag : {TIFFTAG_GROUP3OPTIONS, TIFFTAG_GROUP4OPTIONS})
        copyTag<uint32_t>(in, out, tag);
    for (ttag_t tag : {TIFFTAG_XRESOLUTION, TIFFTAG_YRESOLUTION, TIFFTAG_XPOSITION, TIFFTAG_YPOSITION})
        copyTag<float>(in, out, tag);
    for (ttag_t tag :
         {TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_PAGENAME,
          TIFFTAG_SOFTWARE, TIFFTAG_DATETIME, TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT})
        copyTextTag(in, out, tag);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(in, TIFFTAG_COLORMAP, &red, &green, &blue))
        TIFFSetField(out, TIFFTAG_COLORMAP, red, green, blue);
    uint16_t extraCount = 0;
    uint16_t *extra = nullptr;
    if (TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
    uint16_t subH = 0, subV = 0;
    if (TIFFGetField(in, TIFFTAG_YCBCRSUBSAMPLING, &subH, &subV))
        TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, subH, subV);
    float *reference = nullptr;
    if (TIFFGetField(in, TIFFTAG_REFERENCEBLACKWHITE, &reference) && reference)
        TIFFSetField(out, TIFFTAG_REFERENCEBLACKWHITE, reference);
    copyBlobTag(in, out, TIFFTAG_JPEGTABLES);
    copyBlobTag(in, out, TIFFTAG_ICCPROFILE);
}

// Compressions whose data can be moved as they are and read back by the viewer.
bool copyableCompression(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
        return TIFFIsCODECConfigured(compression) != 0;
    default:
        return false;
    }
}

// What the markers of a JPEG say up to its first scan, read the way a decoder reads them: segment
// after segment by their lengths (a thumbnail inside an APP segment is skipped).
struct JpegLayout {
    QSize frameSize;             // invalid: no frame before the markers break off or the first scan
    int frameMarker = 0;         // SOF0 to SOF15
    int components = 0;          // of the frame
    int firstScanComponents = 0; // 0: no first scan found after the frame
};

JpegLayout jpegLayout(const uchar *data, qint64 n)
{
    JpegLayout layout;
    if (n < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return layout;
    qint64 at = 2;
    while (at + 1 < n) {
        if (data[at] != 0xFF)
            return layout;
        while (at + 1 < n && data[at + 1] == 0xFF) // fill bytes
            ++at;
        if (at + 1 >= n)
            return layout;
        const uchar marker = data[at + 1];
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // no length
        if (marker == 0xD8 || marker == 0xD9 || at + 2 > n)
            return layout; // a second start or the end
        const qint64 length = qint64(data[at]) << 8 | data[at + 1];
        if (length < 2 || at + length > n)
            return layout;
        if (marker == 0xDA) {
            if (layout.frameMarker && length >= 3)
                layout.firstScanComponents = data[at + 2];
            return layout;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (layout.frameMarker || length < 8)
                return layout;
            layout.frameMarker = marker;
            layout.frameSize = QSize(data[at + 5] << 8 | data[at + 6], data[at + 3] << 8 | data[at + 4]);
            layout.components = data[at + 7];
        }
        at += length;
    }
    return layout;
}

// True for a JPEG that libjpeg decodes from its first scan alone: a sequential frame (baseline or
// extended, Huffman or arithmetic coded) whose first scan holds every component. A decoder stops
// there, so whatever scans follow cost nothing.
bool decodedFromFirstScan(const uchar *data, qint64 n)
{
    const JpegLayout layout = jpegLayout(data, n);
    const bool sequential =
        layout.frameMarker == 0xC0 || layout.frameMarker == 0xC1 || layout.frameMarker == 0xC9;
    return sequential && layout.components > 0 && layout.firstScanComponents == layout.components;
}

// Counts the start-of-scan markers of a JPEG (entropy-coded data never holds FF DA: a data byte
// FF is followed by 00) and refuses a file with more than MaxJpegScans. A file decoded from its
// first scan alone needs no count.
void checkJpegScans(const uchar *data, qint64 n, const QString &path)
{
    if (decodedFromFirstScan(data, n))
        return;
    int scans = 0;
    for (const uchar *p = data, *end = data + n; p + 1 < end;) {
        p = static_cast<const uchar *>(std::memchr(p, 0xFF, size_t(end - p - 1)));
        if (!p)
            break;
        if (p[1] == 0xDA && ++scans > MaxJpegScans)
            throw PageImageError(
                QStringLiteral("\"%1\" dosyası alınmadı: JPEG görüntüsü %2 taramadan fazlasından "
                               "oluşuyor, bu bir sayfa için olağan değil.")
                    .arg(fileNameOf(path))
                    .arg(MaxJpegScans));
        ++p;
    }
}

// libjpeg reports errors and a stop by jumping back to the decode; everything the jump must not
// lose lives behind a pointer set before it.
struct JpegDecode {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    const std::function<bool()> *cancelled = nullptr;
    bool stopped = false;
    bool created = false;
    bool strict = false;  // damaged data fails the decode instead of leaving grey
    bool damaged = false; // a strict decode met damaged data
    QImage image;
    QByteArray line; // the one row a check holds
    ~JpegDecode()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

JpegDecode *decodeOf(j_common_ptr common)
{
    return static_cast<JpegDecode *>(common->client_data);
}

[[noreturn]] void jpegFailed(j_common_ptr common)
{
    std::longjmp(decodeOf(common)->jump, 1);
}

// libjpeg only warns about damaged data and goes on with grey or smeared blocks: the viewer shows
// such a page, a check refuses it. Other warnings (an unknown JFIF revision, an odd Adobe or ICC
// marker) leave the pixels sound.
void jpegMessage(j_common_ptr common, int level)
{
    JpegDecode *d = decodeOf(common);
    if (level != -1 || !d->strict)
        return;
    switch (common->err->msg_code) {
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
        d->damaged = true;
        std::longjmp(d->jump, 1);
    default:
        return;
    }
}

// Called between the passes and rows of a decode: a page nobody waits for stops here.
void jpegProgress(j_common_ptr common)
{
    JpegDecode *d = decodeOf(common);
    if (d->cancelled && *d->cancelled && (*d->cancelled)()) {
        d->stopped = true;
        std::longjmp(d->jump, 1);
    }
}

// The orientation an EXIF block among the saved APP1 markers gives (1 when there is none).
int exifOrientation(const jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 + 8 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const uchar *tiff = m->data + 6;
        const quint64 n = m->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return 1;
        const auto u16 = [&](quint64 at) {
            return little ? uint(tiff[at] | tiff[at + 1] << 8) : uint(tiff[at] << 8 | tiff[at + 1]);
        };
        const auto u32 = [&](quint64 at) {
            return little ? u16(at) | quint64(u16(at + 2)) << 16 : quint64(u16(at)) << 16 | u16(at + 2);
        };
        const quint64 ifd = u32(4);
        if (u16(2) != 42 || ifd > n - 2)
            return 1;
        const uint count = u16(ifd);
        for (uint e = 0; e < count && ifd + 2 + 12 * (e + 1) <= n; ++e) {
            const quint64 entry = ifd + 2 + 12 * e;
            if (u16(entry) != 0x0112)
                continue;
            const uint value = u16(entry + 2) == 3 ? u16(entry + 8) : 0; // SHORT
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
        return 1;
    }
    return 1;
}

bool swapsAxes(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Decodes a grey or colour JPEG with libjpeg directly so that it can be stopped, upright by its
// EXIF orientation; a null image for colour spaces left to Qt (CMYK). With `scaleFor`, libjpeg's
// inverse DCT makes the image at the smallest n/8 (n = 1..8) of its size that is still at least
// scaleFor(full size), which costs a fraction of the whole decode; `fullSize` gets the size of
// the whole upright image. `strict`: damaged data throws instead of leaving grey. Without `keep`
// every coefficient is decoded but only one row at an eighth of the size is ever held (CMYK
// included), and the image returned is null.
QImage decodeJpeg(const QString &path, const uchar *data, qint64 size, const std::function<bool()> &cancelled,
                  const std::function<qreal(const QSize &)> &scaleFor = {}, QSize *fullSize = nullptr,
                  bool strict = false, bool keep = true)
{
    const QString unreadable =
        QStringLiteral("\"%1\" dosyası okunamadı: görüntü bozuk ya da tanınmayan bir biçimde.")
            .arg(fileNameOf(path));
    auto d = std::make_unique<JpegDecode>();
    d->cancelled = &cancelled;
    d->strict = strict;
    d->info.client_data = d.get(); // kept by jpeg_create_decompress
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = jpegFailed;
    d->errors.emit_message = jpegMessage;
    if (setjmp(d->jump)) {
        if (d->stopped)
            throw PageReadCancelled();
        throw PageImageError(strict ? damagedPageMessage(path, 0) : unreadable);
    }
    jpeg_create_decompress(&d->info);
    d->created = true;
    d->progress.progress_monitor = jpegProgress;
    d->info.progress = &d->progress;
    jpeg_mem_src(&d->info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->info, TRUE);
    const J_COLOR_SPACE space = d->info.jpeg_color_space;
    const bool cmyk = space == JCS_CMYK || space == JCS_YCCK;
    if (cmyk && keep)
        return {};
    checkPixelCount(d->info.image_width, d->info.image_height, path);
    const bool grey = space == JCS_GRAYSCALE;
    d->info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_BGRX; // QImage's RGB32 bytes
    const int orientation = exifOrientation(d->info);
    const QSize stored(int(d->info.image_width), int(d->info.image_height));
    const QSize full = swapsAxes(orientation) ? stored.transposed() : stored;
    if (fullSize)
        *fullSize = full;
    if (!keep) {
        d->info.scale_num = 1;
        d->info.scale_denom = 8;
    } else if (scaleFor) {
        const qreal wanted = scaleFor(full);
        const int eighths = std::isfinite(wanted) ? qBound(1, int(std::ceil(wanted * 8 - 1e-9)), 8) : 8;
        d->info.scale_num = unsigned(eighths);
        d->info.scale_denom = 8;
    }
    jpeg_start_decompress(&d->info);
    if (keep) {
        d->image = QImage(int(d->info.output_width), int(d->info.output_height),
                          grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
        if (d->image.isNull())
            throw PageImageError(unreadable);
        while (d->info.output_scanline < d->info.output_height) {
            JSAMPROW row = d->image.scanLine(int(d->info.output_scanline));
            if (jpeg_read_scanlines(&d->info, &row, 1) != 1)
                throw PageImageError(unreadable);
        }
    } else {
        d->line.resize(qsizetype(d->info.output_width) * d->info.output_components);
        JSAMPROW row = reinterpret_cast<JSAMPROW>(d->line.data());
        while (d->info.output_scanline < d->info.output_height) {
            if (jpeg_read_scanlines(&d->info, &row, 1) != 1)
                throw PageImageError(unreadable);
        }
    }
    // Every pixel is there: what follows the image's data (scans a sequential decode never reads,
    // trailing bytes) is left unread instead of failing the page.
    jpeg_abort_decompress(&d->info);
    if (!keep)
        return {};
    const double perInch = d->info.density_unit == 1 ? 1.0 : d->info.density_unit == 2 ? 2.54 : 0;
    if (perInch > 0 && d->info.X_density > 0 && d->info.Y_density > 0) {
        d->image.setDotsPerMeterX(int(std::lround(d->info.X_density * perInch / 0.0254)));
        d->image.setDotsPerMeterY(int(std::lround(d->info.Y_density * perInch / 0.0254)));
    }
    return upright(d->image, orientation);
}

// A JPEG file's bytes, mapped where the file system allows it, read otherwise.
class JpegBytes
{
public:
    explicit JpegBytes(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadOnly))
            return;
        m_size = m_file.size();
        m_data = m_size > 0 ? m_file.map(0, m_size) : nullptr;
        if (!m_data) {
            m_copy = m_file.readAll();
            m_data = reinterpret_cast<const uchar *>(m_copy.constData());
            m_size = m_copy.size();
        }
    }
    bool isOpen() const { return m_file.isOpen(); }
    const uchar *data() const { return m_data; }
    qint64 size() const { return m_size; }

private:
    QFile m_file;
    QByteArray m_copy;
    const uchar *m_data = nullptr;
    qint64 m_size = 0;
};

} // namespace

bool isJpegFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(3);
    return head.size() == 3 && uchar(head[0]) == 0xFF && uchar(head[1]) == 0xD8 && uchar(head[2]) == 0xFF;
}

bool isTiffFile(const QString &path)
{
    bool noPage = false;
    return hasTiffHeader(path, &noPage);
}

QImage checkJpegPage(const QString &path, bool keepImage, const std::function<bool()> &cancelled)
{
    const JpegBytes bytes(path);
    if (!bytes.isOpen())
        throw PageImageError(QStringLiteral("\"%1\" dosyası bulunamadı.").arg(path));
    checkJpegScans(bytes.data(), bytes.size(), path);
    QImage image = decodeJpeg(path, bytes.data(), bytes.size(), cancelled, {}, nullptr, true, keepImage);
    // A CMYK page is checked here and left to Qt for its pixels, as the viewer reads it.
    if (keepImage && image.isNull()) {
        decodeJpeg(path, bytes.data(), bytes.size(), cancelled, {}, nullptr, true, false);
        image = readImage(path, cancelled);
    }
    return image;
}

QSize checkJpegFile(const QString &path)
{
    const QString unreadable =
        QStringLiteral("\"%1\" dosyası okunamadı: görüntü bozuk ya da tanınmayan bir biçimde.")
            .arg(fileNameOf(path));
    if (!QFileInfo::exists(path))
        throw PageImageError(QStringLiteral("\"%1\" dosyası bulunamadı.").arg(path));
    // The markers alone tell the size: one pass over the bytes, nothing decoded.
    const JpegBytes bytes(path);
    if (!bytes.isOpen())
        throw PageImageError(unreadable);
    const QSize size = jpegLayout(bytes.data(), bytes.size()).frameSize;
    if (!size.isValid())
        throw PageImageError(unreadable);
    checkPixelCount(size.width(), size.height(), path);
    checkJpegScans(bytes.data(), bytes.size(), path);
    return size;
}

int storedOrientation(const QString &path)
{
    if (isTiffFile(path)) {
        TiffHandle tif(path, "r");
        uint16_t orientation = ORIENTATION_TOPLEFT;
        if (tif.get())
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
        return orientation >= ORIENTATION_TOPLEFT && orientation <= ORIENTATION_LEFTBOT ? orientation : 1;
    }
    if (!isJpegFile(path))
        return 1;
    const JpegBytes bytes(path);
    if (!bytes.isOpen())
        return 1;
    auto d = std::make_unique<JpegDecode>();
    d->info.client_data = d.get();
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = jpegFailed;
    d->errors.emit_message = jpegMessage;
    if (setjmp(d->jump))
        return 1;
    jpeg_create_decompress(&d->info);
    d->created = true;
    jpeg_mem_src(&d->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->info, TRUE);
    return exifOrientation(d->info);
}

namespace
{

bool copyTiffPageFrom(TiffHandle &in, const QString &path, int index, quint64 offset, const QString &target,
                      bool wholeFile)
{
    const QString unreadable =
        QStringLiteral("\"%1\" dosyasının %2. sayfası okunamadı.").arg(fileNameOf(path)).arg(index + 1);
    if (!in.get() || index < 0 || !goToTiffPage(in.get(), index, offset))
        throw PageImageError(unreadable);
    uint32_t width = 0, height = 0;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetField(in.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(in.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(in.get(), TIFFTAG_COMPRESSION, &compression);
    checkPixelCount(width, height, path);
    if (!copyableCompression(compression))
        return false;
    if (wholeFile) {
        QString why;
        if (!FileCopier::cloneFile(path, target, &why))
            throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(target));
        return true;
    }

    const bool tiled = TIFFIsTiled(in.get());
    const quint64 fileSize = quint64(QFileInfo(path).size());
    {
        TiffHandle out(target, "w");
        if (!out.get())
            throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(target));
        copyPageTags(in.get(), out.get(), tiled);
        const uint32_t chunks = tiled ? TIFFNumberOfTiles(in.get()) : TIFFNumberOfStrips(in.get());
        uint64_t *counts = nullptr;
        TIFFGetField(in.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
        QByteArray buffer;
        bool ok = chunks > 0 && counts;
        for (uint32_t c = 0; ok && c < chunks; ++c) {
            const uint64_t size = counts[c];
            // A hostile byte count never makes us allocate more than the file holds.
            if (size == 0 || size == uint64_t(-1) || size > fileSize) {
                ok = false;
                break;
            }
            buffer.resize(qsizetype(size));
            const tmsize_t got = tiled ? TIFFReadRawTile(in.get(), c, buffer.data(), tmsize_t(size))
                                       : TIFFReadRawStrip(in.get(), c, buffer.data(), tmsize_t(size));
            if (got <= 0) {
                ok = false;
                break;
            }
            const tmsize_t put = tiled ? TIFFWriteRawTile(out.get(), c, buffer.data(), got)
                                       : TIFFWriteRawStrip(out.get(), c, buffer.data(), got);
            ok = put == got;
        }
        ok = ok && TIFFWriteDirectory(out.get()) && !out.hadErrors();
        out.close();
        if (!ok) {
            QFile::remove(target);
            throw PageImageError(unreadable);
        }
    }
    return true;
}

} // namespace

QString storedExtension(int formatCode)
{
    return formatCode == SinglePageTiff || formatCode == MultiPageTiffPage ? QStringLiteral(".tif")
                                                                           : QStringLiteral(".jpg");
}

QString storedPagePath(const QString &dizin, qint64 bid, int formatCode)
{
    const QString trimmed = dizin.trimmed();
    if (trimmed.isEmpty())
        throw PageImageError(QStringLiteral("Kullanıcının belge klasörü tanımlı değil."));
    if (QDir::isRelativePath(QDir::fromNativeSeparators(trimmed)))
        throw PageImageError(QStringLiteral("Belge klasörü tam bir yol olmalıdır: %1").arg(trimmed));
    if (bid <= 0)
        throw PageImageError(QStringLiteral("Geçersiz belge numarası: %1").arg(bid));
    QString folder = QDir::fromNativeSeparators(trimmed);
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString path = folder + QLatin1Char('_') + QString::number(bid) + storedExtension(formatCode);
    // The name is built from digits only, so this holds; it stays as a guard for later changes.
    if (QDir::cleanPath(QFileInfo(path).absolutePath()) != QDir::cleanPath(folder))
        throw PageImageError(QStringLiteral("Belge dosyası belge klasörünün dışına yazılamaz."));
    return path;
}

bool isTiffPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

TiffInfo inspectTiff(const QString &path)
{
    TiffHandle tif(path, "r");
    TiffInfo info;
    if (!tif.get()) {
        bool noPage = false;
        if (!QFileInfo::exists(path))
            throw PageImageError(QStringLiteral("\"%1\" dosyası bulunamadı.").arg(path));
        if (!hasTiffHeader(path, &noPage))
            throw PageImageError(
                QStringLiteral("\"%1\" bir TIFF dosyası değil ya da okunamıyor.").arg(fileNameOf(path)));
        if (noPage)
            throw PageImageError(
                QStringLiteral("\"%1\" TIFF dosyasında hiç sayfa yok.").arg(fileNameOf(path)));
        throw PageImageError(
            QStringLiteral("\"%1\" TIFF dosyası hasarlı, hiçbir sayfası okunamadı.").arg(fileNameOf(path)));
    }
    // One walk down the chain of pages, remembering where each page starts. Only the links are
    // followed: reading every directory (its codec set up each time) took 8-20 µs a page, on the
    // window's thread. A page's own tags are read when it is copied or shown, and a page they
    // fail is reported then.
    TIFF *t = tif.get();
    struct stat st = {};
    const quint64 at = quint64(TIFFCurrentDirOffset(t));
    info.pages = 1;
    info.offsets << at;
    if (::fstat(TIFFFileno(t), &st) != 0)
        throw PageImageError(
            QStringLiteral("\"%1\" bir TIFF dosyası değil ya da okunamıyor.").arg(fileNameOf(path)));
    QSet<quint64> seen{at};
    quint64 next = 0;
    // The first directory was read whole by the open; its link is followed like the others.
    if (!nextDirectoryOffset(t, quint64(st.st_size), at, &next))
        info.damaged = true;
    while (!info.damaged && next != 0) {
        if (info.pages == MaxTiffPages) {
            info.capped = true;
            break;
        }
        quint64 after = 0;
        // A link back to a page already seen would go round for ever.
        if (seen.contains(next) || !nextDirectoryOffset(t, quint64(st.st_size), next, &after)) {
            info.damaged = true;
            break;
        }
        seen.insert(next);
        ++info.pages;
        info.offsets << next;
        next = after;
    }
    if (info.damaged)
        info.message = damagedTiffMessage(path, info.pages);
    else if (info.capped)
        info.message =
            QStringLiteral("\"%1\" dosyasında %2 sayfadan fazlası var; yalnızca ilk %2 sayfa alındı.")
                .arg(fileNameOf(path))
                .arg(MaxTiffPages);
    return info;
}

QImage readTiffPage(const QString &path, int index)
{
    return readTiffPageAt(path, index, 0);
}

namespace
{

// libtiff's fill routine of its CCITT decoders (TIFFTAG_FAXFILLFUNC): it turns one row's runs
// into the row's bits.
using FaxFill = void (*)(unsigned char *, uint32_t *, uint32_t *, uint32_t);

// The row being read on this thread and whom to tell its runs. The fill routine gets no pointer
// of its own; a read sets this for its own rows only.
struct FaxRuns {
    FaxFill fill = nullptr;
    const RunsDecoded *told = nullptr;
    QSize page;
    int row = 0;
};
thread_local FaxRuns *t_faxRuns = nullptr;

void fillTellingRuns(unsigned char *buf, uint32_t *runs, uint32_t *erun, uint32_t lastx)
{
    FaxRuns *f = t_faxRuns;
    f->fill(buf, runs, erun, lastx);
    // The fill made the runs add up to the width (and padded an odd count with a zero).
    const auto count = int(erun - runs);
    (*f->told)(f->page, f->row, runs, count + (count & 1));
}

// Where the rows of one 1-bit or 8-bit grey page go: rows of `image` written through `pixels`.
struct RowTarget {
    uchar *pixels = nullptr;
    qsizetype stride = 0;
    qsizetype lineBytes = 0;
    uint32_t height = 0;
    uint32_t rowsPerStrip = 0;
    bool invert = false;
};

// Decodes row `y` of the current page of `tif` into its place. False where libtiff fails it.
bool readRow(TIFF *tif, uint32_t y, const RowTarget &target, QByteArray &line)
{
    if (line.size() < target.lineBytes)
        line.resize(target.lineBytes);
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
        return false;
    const qsizetype n = qMin(target.lineBytes, target.stride);
    const auto *src = reinterpret_cast<const uchar *>(line.constData());
    uchar *dst = target.pixels + qsizetype(y) * target.stride;
    if (target.invert) {
        for (qsizetype i = 0; i < n; ++i)
            dst[i] = uchar(~src[i]);
    } else {
        std::memcpy(dst, src, size_t(n));
    }
    return true;
}

// Decodes strip `strip` of the current page of `tif` into its rows. Row by row, as a read of
// the whole page does: a strip starts the decoder afresh, so every row comes out as that read
// makes it, on a damaged page too. False where that read fails.
bool decodeStrip(TIFF *tif, uint32_t strip, const RowTarget &target, QByteArray &line)
{
    const uint32_t first = strip * target.rowsPerStrip;
    const uint32_t end = first + qMin(target.rowsPerStrip, target.height - qMin(first, target.height));
    for (uint32_t y = first; y < end; ++y)
        if (!readRow(tif, y, target, line))
            return false;
    return true;
}

// Decodes a page of several strips on this thread and a second one side by side, through a
// handle of its own on the same page: each takes the next strip in order and tells it to
// `bandDecoded` on its own thread. Returns false, having read nothing, when no second thread is
// free. Throws like the row-by-row read; the second thread is through on every way out.
bool readStripsSideBySide(TIFF *tif, const QString &path, int index, quint64 offset,
                          const RowTarget &target, const QString &unreadable,
                          const std::function<bool()> &cancelled, const BandDecoded &bandDecoded,
                          const QImage &image)
{
    const uint32_t strips = TIFFNumberOfStrips(tif);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> stop{false}, failed{false};
    // Strips taken in order until there are none left, one is damaged or the read stops (asked
    // on this thread only: `cancelled` need not be safe to call from another).
    const auto work = [&](TIFF *t, QByteArray &buffer, bool asks) {
        while (!stop.load() && !failed.load()) {
            if (asks && cancelled && cancelled()) {
                stop.store(true);
                return;
            }
            const uint32_t strip = next.fetch_add(1);
            if (strip >= strips)
                return;
            if (!decodeStrip(t, strip, target, buffer)) {
                failed.store(true);
                return;
            }
            const uint32_t first = strip * target.rowsPerStrip;
            bandDecoded(image, int(first), int(qMin(target.rowsPerStrip, target.height - first)));
        }
    };
    const auto width = uint32_t(image.width());
    struct stat opened = {};
    if (::fstat(TIFFFileno(tif), &opened) != 0)
        return false;
    SideTask second;
    const bool started = second.tryStart([&] {
        try {
            // Another file under the name since (a page stored again) takes no part: the first
            // thread decodes the strips this one leaves.
            TiffHandle handle(path, "r");
            TIFF *t = handle.get();
            uint32_t w = 0, h = 0, rps = 0;
            struct stat mine = {};
            if (t && ::fstat(TIFFFileno(t), &mine) == 0 && mine.st_dev == opened.st_dev &&
                mine.st_ino == opened.st_ino && goToTiffPage(t, index, offset) &&
                TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) &&
                TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps) && w == width && h == target.height &&
                rps == target.rowsPerStrip && TIFFScanlineSize(t) == target.lineBytes &&
                TIFFNumberOfStrips(t) == strips) {
                QByteArray buffer;
                work(t, buffer, false);
            }
        } catch (...) {
            failed.store(true);
        }
    });
    if (!started)
        return false;
    // The second thread writes into the page until it is through: waited for on every way out.
    const auto join = qScopeGuard([&] {
        stop.store(true);
        second.wait();
    });
    QByteArray buffer;
    work(tif, buffer, true);
    second.wait();
    if (failed.load())
        throw PageImageError(unreadable);
    if (stop.load())
        throw PageReadCancelled();
    return true;
}

// `strict`: a codec error or warning while the pixels are decoded fails the page (a check at
// import); otherwise what libtiff makes of a damaged page is shown.
QImage readTiffPageFrom(TiffHandle &handle, const QString &path, int index, quint64 offset, bool strict,
                        const std::function<bool()> &cancelled = {}, const RowsDecoded &toldRows = {},
                        const RunsDecoded &toldRuns = {}, const BandDecoded &toldBands = {})
{
    TIFF *tif = handle.get();
    QString unreadable =
        QStringLiteral("\"%1\" dosyasının %2. sayfası okunamadı.").arg(fileNameOf(path)).arg(index + 1);
    if (!tif || index < 0 || !goToTiffPage(tif, index, offset))
        throw PageImageError(unreadable);

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    checkPixelCount(width, height, path);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        orientation = ORIENTATION_TOPLEFT;
    // Rows told as they come are rows of the page as stored: a page turned afterwards tells none,
    // and its copy for the screen is made from the upright page.
    const bool turned = orientation != ORIENTATION_TOPLEFT;
    if (strict)
        unreadable = damagedPageMessage(path, index);
    const RowsDecoded rowsDecoded = turned ? RowsDecoded() : toldRows;
    const RunsDecoded runsDecoded = turned ? RunsDecoded() : toldRuns;
    const BandDecoded bandDecoded = turned ? BandDecoded() : toldBands;
    QStringList decodeMessages;
    if (strict)
        handle.captureDecode(&decodeMessages);
    const auto endCapture = qScopeGuard([&handle] { handle.captureDecode(nullptr); });

    const bool bilevelOrGrey =
        !TIFFIsTiled(tif) && samples == 1 && (bits == 1 || bits == 8) &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    QImage image;
    if (bilevelOrGrey) {
        // Scanned pages: read line by line straight into a compact image.
        image = QImage(int(width), int(height), bits == 1 ? QImage::Format_Mono : QImage::Format_Grayscale8);
        if (image.isNull())
            throw PageImageError(unreadable);
        const qsizetype lineBytes = TIFFScanlineSize(tif);
        QByteArray line;
        const bool invert =
            bits == 1 ? photometric == PHOTOMETRIC_MINISBLACK : photometric == PHOTOMETRIC_MINISWHITE;
        // Rows are written through one pointer: the image is not detached or touched otherwise
        // while it is being read elsewhere (rowsDecoded).
        uchar *const pixels = image.bits();
        const qsizetype stride = image.bytesPerLine();
        // Whoever reads the rows lets go of them before the image is gone.
        auto letGo = qScopeGuard([&] {
            if (rowsDecoded)
                rowsDecoded(image, -1);
        });
        // A page whose reader takes bands in any order is decoded by two threads when its strips
        // allow: each strip is coded on its own.
        uint32_t rowsPerStrip = height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const RowTarget target{pixels, stride, lineBytes, height, rowsPerStrip, invert};
        const bool sideBySide =
            bandDecoded && planar == PLANARCONFIG_CONTIG && rowsPerStrip > 0 && rowsPerStrip < height &&
            TIFFNumberOfStrips(tif) >= 2 &&
            readStripsSideBySide(tif, path, index, offset, target, unreadable, cancelled, bandDecoded, image);
        if (!sideBySide) {
            // A fax-coded page (white is 0) tells its runs as each row is decoded.
            uint16_t compression = COMPRESSION_NONE;
            TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
            FaxRuns faxRuns;
            faxRuns.told = &runsDecoded;
            faxRuns.page = image.size();
            if (runsDecoded && bits == 1 && photometric == PHOTOMETRIC_MINISWHITE &&
                (compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTFAX3 ||
                 compression == COMPRESSION_CCITTRLE) &&
                TIFFGetField(tif, TIFFTAG_FAXFILLFUNC, &faxRuns.fill) && faxRuns.fill &&
                TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, &fillTellingRuns))
                t_faxRuns = &faxRuns;
            const auto restoreFill = qScopeGuard([&] {
                if (t_faxRuns == &faxRuns) {
                    TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, faxRuns.fill);
                    t_faxRuns = nullptr;
                }
            });
            for (uint32_t y = 0; y < height; ++y) {
                faxRuns.row = int(y);
                if (!readRow(tif, y, target, line))
                    throw PageImageError(unreadable);
                if ((y + 1) % 64 == 0 || y + 1 == height) {
                    if (cancelled && cancelled())
                        throw PageReadCancelled();
                    if (rowsDecoded)
                        rowsDecoded(image, int(y + 1));
                }
            }
        }
        letGo.dismiss();
        if (bits == 1)
            image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    } else {
        // libtiff's RGBA raster is R,G,B,A in memory on little-endian machines.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "RGBA raster layout assumes little-endian");
        image = QImage(int(width), int(height), QImage::Format_RGBA8888);
        if (image.isNull() || image.bytesPerLine() != qsizetype(width) * 4)
            throw PageImageError(unreadable);
        // libtiff's raster honours orientations 1-4 only, and makes 5-8 into mere flips: asked for
        // the page's own orientation it leaves the rows as stored, and upright() turns them.
        if (!TIFFReadRGBAImageOriented(tif, width, height, reinterpret_cast<uint32_t *>(image.bits()),
                                       orientation, 1))
            throw PageImageError(unreadable);
        uint16_t extraCount = 0;
        uint16_t *extraTypes = nullptr;
        const bool alpha =
            TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0;
        image.convertTo(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    if (!decodeMessages.isEmpty()) {
        qCDebug(lcPages) << path << decodeMessages;
        throw PageImageError(damagedPageMessage(path, index));
    }
    if (handle.hadErrors())
        qCDebug(lcPages) << path << handle.lastError();
    applyTiffResolution(tif, image);
    return upright(image, orientation);
}

} // namespace

namespace
{

// Whether the viewer decodes the current page of `tif` (readTiffPageFrom): black-and-white and
// 8-bit grey strips row by row, everything else through libtiff's RGBA reader.
bool viewerDecodes(TIFF *tif)
{
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (!TIFFIsTiled(tif) && samples == 1 && (bits == 1 || bits == 8) &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK))
        return true;
    // The reader says yes to samples it then finds no way to put (16-bit CMYK): only its start
    // tells.
    char why[1024] = {};
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageOK(tif, why) || !TIFFRGBAImageBegin(&reader, tif, 1, why))
        return false;
    TIFFRGBAImageEnd(&reader);
    return true;
}

// Decodes every sample of the current page of `tif` and keeps none: row by row into one line,
// or strip by strip (tile by tile) where rows cannot be read alone. False where libtiff fails.
bool decodeAndDrop(TIFF *tif)
{
    uint32_t height = 0;
    uint16_t samples = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool tiled = TIFFIsTiled(tif);
    if (!tiled && photometric != PHOTOMETRIC_YCBCR) {
        const tmsize_t lineBytes = TIFFScanlineSize(tif);
        if (lineBytes <= 0)
            return false;
        QByteArray line(qsizetype(lineBytes), '\0');
        const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        for (uint16_t s = 0; s < planes; ++s)
            for (uint32_t y = 0; y < height; ++y)
                if (TIFFReadScanline(tif, line.data(), y, s) < 0)
                    return false;
        return true;
    }
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0)
        return false;
    QByteArray buffer(qsizetype(size), '\0');
    for (uint32_t c = 0; c < chunks; ++c) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, c, buffer.data(), size)
                                   : TIFFReadEncodedStrip(tif, c, buffer.data(), size);
        if (got < 0)
            return false;
    }
    return true;
}

// The current page of `tif` when the viewer's decoders cannot take it: 8 or 16 bits a sample of
// grey, RGB or CMYK, the samples of a pixel side by side in strips, made 8-bit grey or RGB32 (a
// 16-bit sample rounded to its nearest 8-bit value; CMYK made RGB as libtiff makes 8-bit CMYK,
// each colour (255 - ink) x (255 - black) / 255). Null for any other page; `from` and `to` name
// the page's kind and the kind made of it for the user. Throws `damaged` for a row libtiff fails.
QImage readConverted(TIFF *tif, const QString &damaged, QString *from, QString *to)
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, photometric = 0xFFFF, planar = PLANARCONFIG_CONTIG;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (TIFFIsTiled(tif) || planar != PLANARCONFIG_CONTIG || sampleFormat != SAMPLEFORMAT_UINT ||
        (bits != 8 && bits != 16))
        return {};
    int colours = 0;
    QString kind;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        colours = 1;
        kind = QStringLiteral("gri");
    } else if (photometric == PHOTOMETRIC_RGB) {
        colours = 3;
        kind = QStringLiteral("RGB");
    } else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK) {
        colours = 4;
        kind = QStringLiteral("CMYK");
    }
    if (colours == 0 || samples < colours)
        return {};
    QImage image(int(width), int(height), colours == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (image.isNull() || lineBytes < tmsize_t(width) * samples * (bits / 8))
        return {};
    QByteArray line(qsizetype(lineBytes), '\0');
    const auto *bytes = reinterpret_cast<const uchar *>(line.constData());
    const auto *words = reinterpret_cast<const uint16_t *>(line.constData()); // native order
    const auto sample = [&](uint32_t x, int c) -> uint {
        const size_t at = size_t(x) * samples + size_t(c);
        return bits == 8 ? bytes[at] : (uint(words[at]) + 128) / 257;
    };
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
            throw PageImageError(damaged);
        if (colours == 1) {
            uchar *out = image.scanLine(int(y));
            for (uint32_t x = 0; x < width; ++x)
                out[x] = uchar(photometric == PHOTOMETRIC_MINISWHITE ? 255 - sample(x, 0) : sample(x, 0));
            continue;
        }
        auto *out = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (uint32_t x = 0; x < width; ++x) {
            if (colours == 3) {
                out[x] = qRgb(int(sample(x, 0)), int(sample(x, 1)), int(sample(x, 2)));
            } else {
                const uint white = 255 - sample(x, 3);
                out[x] =
                    qRgb(int((255 - sample(x, 0)) * white / 255), int((255 - sample(x, 1)) * white / 255),
                         int((255 - sample(x, 2)) * white / 255));
            }
        }
    }
    *from = QStringLiteral("%1 bit %2").arg(bits).arg(kind);
    *to = colours == 1 ? QStringLiteral("8 bit gri") : QStringLiteral("8 bit RGB");
    return image;
}

} // namespace

QImage readTiffPageAt(const QString &path, int index, quint64 offset)
{
    TiffHandle handle(path, "r");
    return readTiffPageFrom(handle, path, index, offset, false);
}

struct TiffPages::Handle {
    explicit Handle(const QString &path) : tiff(path, "r") {}
    TiffHandle tiff;
};

TiffPages::TiffPages(const QString &path) : m_path(path), m_handle(std::make_unique<Handle>(path)) {}

TiffPages::~TiffPages() = default;

bool TiffPages::copyPage(int index, quint64 offset, const QString &target, bool wholeFile)
{
    return copyTiffPageFrom(m_handle->tiff, m_path, index, offset, target, wholeFile);
}

QImage TiffPages::readPage(int index, quint64 offset)
{
    return readTiffPageFrom(m_handle->tiff, m_path, index, offset, false);
}

CheckedPage TiffPages::checkPage(int index, quint64 offset, bool keepImage)
{
    TiffHandle &handle = m_handle->tiff;
    TIFF *tif = handle.get();
    if (!tif || index < 0 || !goToTiffPage(tif, index, offset))
        throw PageImageError(QStringLiteral("\"%1\" dosyasının %2. sayfası okunamadı.")
                                 .arg(fileNameOf(m_path))
                                 .arg(index + 1));
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    checkPixelCount(width, height, m_path);
    const QString damaged = damagedPageMessage(m_path, index);
    CheckedPage page;
    if (viewerDecodes(tif) && keepImage) {
        page.image = readTiffPageFrom(handle, m_path, index, offset, true);
        return page;
    }
    QStringList messages;
    handle.captureDecode(&messages);
    const auto endCapture = qScopeGuard([&handle] { handle.captureDecode(nullptr); });
    if (viewerDecodes(tif)) {
        if (!decodeAndDrop(tif) || !messages.isEmpty()) {
            qCDebug(lcPages) << m_path << index << messages;
            throw PageImageError(damaged);
        }
        return page;
    }
    QString from, to;
    QImage image = readConverted(tif, damaged, &from, &to);
    if (image.isNull())
        throw PageImageError(QStringLiteral("\"%1\" dosyasının %2. sayfası görüntülenemeyen bir biçimde "
                                            "olduğu için alınmadı.")
                                 .arg(fileNameOf(m_path))
                                 .arg(index + 1));
    if (!messages.isEmpty()) {
        qCDebug(lcPages) << m_path << index << messages;
        throw PageImageError(damaged);
    }
    applyTiffResolution(tif, image);
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    page.image = upright(image, orientation);
    page.converted = true;
    page.note = QStringLiteral("\"%1\" dosyasının %2. sayfası %3 biçiminde olduğundan görüntülenemiyordu; "
                               "%4 biçimine dönüştürülerek alındı.")
                    .arg(fileNameOf(m_path))
                    .arg(index + 1)
                    .arg(from, to);
    return page;
}

ScaledJpeg readJpegScaled(const QString &path, const std::function<qreal(const QSize &)> &scaleFor,
                          const std::function<bool()> &cancelled)
{
    ScaledJpeg result;
    if (isTiffPath(path) || !isJpegFile(path))
        return result;
    const JpegBytes bytes(path);
    if (!bytes.isOpen())
        return result;
    checkJpegScans(bytes.data(), bytes.size(), path);
    result.image = decodeJpeg(path, bytes.data(), bytes.size(), cancelled, scaleFor, &result.fullSize);
    return result;
}

QImage readImage(const QString &path, const std::function<bool()> &cancelled, const RowsDecoded &rowsDecoded,
                 const RunsDecoded &runsDecoded, const BandDecoded &bandDecoded)
{
    if (isTiffPath(path)) {
        // The first page is read without walking the others; only a failure asks why.
        try {
            TiffHandle handle(path, "r");
            return readTiffPageFrom(handle, path, 0, 0, false, cancelled, rowsDecoded, runsDecoded,
                                    bandDecoded);
        } catch (const PageReadCancelled &) {
            throw;
        } catch (const PageImageError &) {
            inspectTiff(path);
            throw;
        }
    }
    const QString unreadable =
        QStringLiteral("\"%1\" dosyası okunamadı: görüntü bozuk ya da tanınmayan bir biçimde.")
            .arg(fileNameOf(path));
    if (!QFileInfo::exists(path))
        throw PageImageError(QStringLiteral("\"%1\" dosyası bulunamadı.").arg(path));
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true); // EXIF orientation, as for the JPEGs decoded above
    if (!reader.canRead())
        throw PageImageError(unreadable);
    if (reader.format() == "jpeg") {
        const JpegBytes bytes(path);
        if (bytes.isOpen()) {
            checkJpegScans(bytes.data(), bytes.size(), path);
            QImage image = decodeJpeg(path, bytes.data(), bytes.size(), cancelled);
            if (!image.isNull())
                return image;
        }
    }
    const QSize size = reader.size();
    if (size.isValid()) {
        checkPixelCount(size.width(), size.height(), path);
        // Qt refuses images above its allocation limit (256 MB); a page within MaxPagePixels is
        // wanted, so the limit is raised to what this page needs at 4 bytes a pixel.
        const qint64 neededMb = qint64(size.width()) * size.height() * 4 / (1024 * 1024) + 1;
        if (neededMb > QImageReader::allocationLimit())
            QImageReader::setAllocationLimit(int(neededMb));
    }
    QImage image = reader.read();
    if (image.isNull())
        throw PageImageError(unreadable);
    return image;
}

ImportedPages readImportFile(const QString &path)
{
    ImportedPages result;
    result.isTiff = isTiffPath(path);
    if (!result.isTiff) {
        result.pages << readImage(path);
        return result;
    }
    const TiffInfo info = inspectTiff(path);
    result.damaged = info.damaged;
    for (int i = 0; i < info.pages; ++i) {
        try {
            result.pages << readTiffPage(path, i);
        } catch (const PageImageError &) {
            if (i == 0)
                throw;
            result.damaged = true;
            break;
        }
    }
    if (result.damaged)
        result.message = damagedTiffMessage(path, int(result.pages.size()));
    return result;
}

bool isNearlyBlank(const QImage &image)
{
    if (image.isNull())
        return true;
    // A sample of about 250,000 pixels says as much as all of them.
    const int step = qMax(1, int(std::sqrt(double(image.width()) * image.height() / 250000.0)));
    const int marginX = image.width() / 20, marginY = image.height() / 20;
    qint64 samples = 0, ink = 0;
    for (int y = marginY; y < image.height() - marginY; y += step) {
        for (int x = marginX; x < image.width() - marginX; x += step) {
            ++samples;
            ink += qGray(image.pixel(x, y)) < 128;
        }
    }
    // A single typed line covers about 0.3 % of a page; under 0.05 % are specks of dust.
    return samples == 0 || ink * 2000 < samples;
}

QImage ditherToBlackAndWhite(const QImage &image)
{
    // Classic 8x8 Bayer threshold matrix.
    static constexpr int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    if (image.isNull())
        return {};
    if (isOneBit(image))
        return monoWithBlackBits(image);
    const QImage grey = flattenOnWhite(image).convertToFormat(QImage::Format_Grayscale8);
    QImage mono(grey.size(), QImage::Format_Mono);
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    mono.fill(0);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar *src = grey.constScanLine(y);
        uchar *dst = mono.scanLine(y);
        const int *threshold = bayer[y & 7];
        for (int x = 0; x < grey.width(); ++x) {
            // Black where the grey level falls below the cell's threshold (1/64 steps of 256).
            if (src[x] * 64 < threshold[x & 7] * 256 + 128)
                dst[x >> 3] |= uchar(0x80 >> (x & 7));
        }
    }
    mono.setDotsPerMeterX(image.dotsPerMeterX());
    mono.setDotsPerMeterY(image.dotsPerMeterY());
    return mono;
}

void writeTiff(const QImage &image, const QString &path, TiffCompression compression)
{
    MultiPageTiffWriter writer(path, compression);
    writer.addPage(image);
    writer.finish();
}

void writeJpeg(const QImage &image, const QString &path, int quality)
{
    writeWithQt(flattenOnWhite(image), path, "jpg", quality);
}

void writeStoredPage(const QImage &image, const QString &path, int formatCode)
{
    if (formatCode == SinglePageTiff || formatCode == MultiPageTiffPage)
        writeTiff(image, path);
    else
        writeJpeg(image, path, StoredJpegQuality);
}

void writeGif(const QImage &image, const QString &path)
{
    if (image.isNull())
        throw PageImageError(QStringLiteral("Boş görüntü \"%1\" dosyasına yazılamaz.").arg(fileNameOf(path)));
    if (image.width() > 0xFFFF || image.height() > 0xFFFF)
        throw PageImageError(QStringLiteral("Görüntü GIF biçimi için çok büyük."));
    QImage indexed;
    const QImage grey = asGreyIfGrey(image);
    if (isOneBit(image)) {
        indexed = image.convertToFormat(QImage::Format_Indexed8);
    } else if (!grey.isNull()) {
        indexed = grey.convertToFormat(QImage::Format_Indexed8);
    } else if (image.format() == QImage::Format_Indexed8) {
        indexed = image;
    } else {
        // Qt keeps the exact colours of an image with at most 256 of them and otherwise builds a
        // palette, diffusing the error.
        indexed = flattenOnWhite(image).convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
    }
    QList<QRgb> table = indexed.colorTable();
    int mapSize = 2;
    while (mapSize < table.size())
        mapSize *= 2;
    ColorMapObject *map = GifMakeMapObject(mapSize, nullptr);
    if (!map)
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(path));
    for (int i = 0; i < mapSize; ++i) {
        const QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
        map->Colors[i] = GifColorType{GifByteType(qRed(c)), GifByteType(qGreen(c)), GifByteType(qBlue(c))};
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        GifFreeMapObject(map);
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, file.errorString()));
    }
    int error = 0;
    GifFileType *gif = EGifOpen(&file, writeToSaveFile, &error);
    bool ok = gif && EGifPutScreenDesc(gif, indexed.width(), indexed.height(), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, indexed.width(), indexed.height(), false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < indexed.height(); ++y)
        ok = EGifPutLine(gif, indexed.scanLine(y), indexed.width()) == GIF_OK;
    GifFreeMapObject(map);
    if (gif && EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    if (!ok || !file.commit()) {
        file.cancelWriting();
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(path));
    }
}

QImage writeOutput(const QImage &image, const QString &path, OutputFormat format, int jpegQuality)
{
    if (image.isNull())
        throw PageImageError(QStringLiteral("Kaydedilecek bir görüntü yok."));
    switch (format) {
    case OutputFormat::Jpg:
        writeJpeg(image, path, jpegQuality);
        return image;
    case OutputFormat::Png:
        writeWithQt(image, path, "png");
        return image;
    case OutputFormat::Bmp:
        writeWithQt(image, path, "bmp");
        return image;
    case OutputFormat::Gif:
        writeGif(image, path);
        return image;
    case OutputFormat::Tif: {
        const QImage bw = ditherToBlackAndWhite(image);
        writeTiff(bw, path, TiffCompression::Group4);
        return bw;
    }
    }
    return image;
}

int estimateJpegQuality(const QString &path)
{
    // libjpeg's own base tables (ITU T.81 annex K), which every quality setting scales.
    static constexpr int Luminance[DCTSIZE2] = {
        16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
        69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    static constexpr int Chrominance[DCTSIZE2] = {
        17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
        99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
        99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

    const JpegBytes bytes(path);
    if (!bytes.isOpen() || bytes.size() < 4 || bytes.data()[0] != 0xFF || bytes.data()[1] != 0xD8)
        return -1;
    auto d = std::make_unique<JpegDecode>();
    d->info.client_data = d.get();
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = jpegFailed;
    d->errors.emit_message = [](j_common_ptr, int) {}; // only the header is read
    if (setjmp(d->jump))
        return -1;
    jpeg_create_decompress(&d->info);
    d->created = true;
    jpeg_mem_src(&d->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&d->info, TRUE);
    const JQUANT_TBL *tables[2] = {d->info.quant_tbl_ptrs[0], d->info.quant_tbl_ptrs[1]};
    if (!tables[0])
        return -1;

    // The quality whose scaled tables lie closest to the file's, the way jpeg_set_quality scales
    // them for a baseline file (every entry within 1 to 255).
    int best = -1;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (int quality = 1; quality <= 100; ++quality) {
        const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
        qint64 distance = 0;
        for (int t = 0; t < 2; ++t) {
            if (!tables[t])
                continue;
            const int *base = t == 0 ? Luminance : Chrominance;
            for (int i = 0; i < DCTSIZE2; ++i) {
                const int expected = std::clamp((base[i] * scale + 50) / 100, 1, 255);
                distance += std::abs(expected - int(tables[t]->quantval[i]));
            }
        }
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = quality;
        }
    }
    return best;
}

void copyOutputFile(const QString &source, const QString &path)
{
    const FileCopier::Result result =
        FileCopier::copyFile(source, path, FileCopier::Existing::Replace, [](qint64, qint64) {});
    if (!result.ok)
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı: %2").arg(path, result.error));
}

MultiPageTiffWriter::MultiPageTiffWriter(const QString &path, TiffCompression compression)
    : m_path(path), m_partPath(partPathFor(path)), m_compression(compression)
{
    auto *handle = new TiffHandle(m_partPath, "w");
    if (!handle->get()) {
        delete handle;
        throw PageImageError(QStringLiteral("\"%1\" dosyası yazılamadı.").arg(path));
    }
    m_tiff = handle;
}

MultiPageTiffWriter::~MultiPageTiffWriter()
{
    if (m_tiff) {
        delete static_cast<TiffHandle *>(m_tiff);
        QFile::remove(m_partPath);
    }
}

void MultiPageTiffWriter::addPage(const QImage &image)
{
    if (!m_tiff)
        throw PageImageError(QStringLiteral("\"%1\" dosyası zaten kapatıldı.").arg(m_path));
    writeTiffDirectory(static_cast<TiffHandle *>(m_tiff)->get(), image, m_compression, m_path);
    ++m_pages;
}

void MultiPageTiffWriter::finish()
{
    if (!m_tiff)
        return;
    auto *handle = static_cast<TiffHandle *>(m_tiff);
    const bool ok = m_pages > 0 && TIFFFlush(handle->get()) && !handle->hadErrors();
    handle->close();
    delete handle;
    m_tiff = nullptr;
    if (!ok) {
        QFile::remove(m_partPath);
        throw PageImageError(m_pages > 0
                                 ? QStringLiteral("\"%1\" dosyası yazılamadı.").arg(m_path)
                                 : QStringLiteral("\"%1\" dosyasına yazılacak sayfa yok.").arg(m_path));
    }
    moveIntoPlace(m_partPath, m_path);
}

} // namespace PageImageIO
