#pragma once
// Reading and writing page images: the files a user imports (JPEG, PNG, BMP, GIF, TIFF page by
// page), the stored page files of the storage folder and the formats a page is written out in.

#include "KardelaError.h"

#include <QImage>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// A page image could not be read or written; the message is meant for the user.
class PageImageError : public KardelaError
{
public:
    using KardelaError::KardelaError;
    QString className() const override { return QStringLiteral("PageImageError"); }
};

// A read was stopped because nobody wants its page any more.
class PageReadCancelled : public PageImageError
{
public:
    PageReadCancelled() : PageImageError(QStringLiteral("Sayfanın okunması durduruldu.")) {}
    QString className() const override { return QStringLiteral("PageReadCancelled"); }
};

namespace PageImageIO
{

// t_belge.sira: how a page's stored file is kept.
enum FormatCode : int { StoredJpeg = 0, SinglePageTiff = 1, MultiPageTiffPage = 2 };

// Largest page accepted on import: 150 million pixels holds an A4 page scanned at 1200 dpi
// (10,000 x 14,000). Larger images are refused with a message instead of risking the memory
// of a shared office machine.
inline constexpr qint64 MaxPagePixels = 150'000'000;

// Most pages taken from one TIFF file; the rest is left out with a message.
inline constexpr int MaxTiffPages = 2000;

// Most scans a JPEG may have: an ordinary progressive JPEG has about ten. Each scan makes the
// decoder pass over the whole image again, so a crafted file with tens of thousands of them
// would keep it busy for many seconds.
inline constexpr int MaxJpegScans = 500;

// JPEG quality of every page that has to be encoded for storing (a scan, an image file of
// another format); JPEG files and the converter's PDF pages are stored as they are.
inline constexpr int StoredJpegQuality = 90;

// ".tif" for format codes 1 and 2, ".jpg" for every other code.
QString storedExtension(int formatCode);

// The stored file of a page: the folder, "_", the page id and the extension. A folder without a
// trailing separator gets one, so the file lands inside it. Throws PageImageError for an empty
// folder or a page id that is not positive.
QString storedPagePath(const QString &dizin, qint64 bid, int formatCode);

// True for names ending in .tif or .tiff, in any case ("scan.TIFF").
bool isTiffPath(const QString &path);

// What walking a TIFF file's pages found.
struct TiffInfo {
    int pages = 0;          // readable page directories before any damage, at most MaxTiffPages
    bool damaged = false;   // the chain of pages broke off before its end
    bool capped = false;    // the file has more than MaxTiffPages pages
    QString message;        // for the user, when damaged or capped
    QList<quint64> offsets; // of each page's directory, for reading a page without a walk
};

// Walks the pages of a TIFF file once. Throws PageImageError when the file is not a TIFF at all.
TiffInfo inspectTiff(const QString &path);

// True when the file starts like a JPEG (the bytes, not the name, decide).
bool isJpegFile(const QString &path);
// True when the file starts like a TIFF, classic or big, whatever its name.
bool isTiffFile(const QString &path);

// Checks a JPEG file's header without decoding it: readable, size within MaxPagePixels, at most
// MaxJpegScans scans.
// Throws PageImageError with a message for the user.
QSize checkJpegFile(const QString &path);

// The orientation tag of a stored page (TIFF Orientation of its first page, a JPEG's EXIF
// orientation), 1 to 8; 1 when it has none or cannot be read. For output that turns the page
// itself instead of its pixels.
int storedOrientation(const QString &path);

// Every read below turns the page upright by its orientation tag (TIFF Orientation, a JPEG's EXIF
// orientation): the pixels handed out are as the page is meant to be seen, the file is left as
// it is.

// A page to import, decoded to its end to know that it is sound (PageImporter stores pages by
// their bytes only after this).
struct CheckedPage {
    QImage image;           // upright; kept when asked for, and whenever `converted`
    bool converted = false; // the viewer cannot show the page as stored: store `image` instead
    QString note;           // for the user, when converted
};

// Decodes a JPEG file to its end; corrupt data or a premature end refuses it with a message
// naming the file and its page. Without `keepImage` nothing but one row of a reduced decode is
// held (libjpeg reads every coefficient of the file either way). Stops like readImage.
QImage checkJpegPage(const QString &path, bool keepImage, const std::function<bool()> &cancelled = {});

// Reads page `index` (from 0) of a TIFF file: 1-bit pages as Format_Mono (index 1 black),
// 8-bit grey as Grayscale8, everything else as RGB32 (ARGB32 with alpha). Keeps the
// resolution. Throws PageImageError when the page cannot be decoded.
QImage readTiffPage(const QString &path, int index);
// The same for the page whose directory lies at `offset` (from inspectTiff).
QImage readTiffPageAt(const QString &path, int index, quint64 offset);

// The pages of one TIFF file read through one open handle, so that a file of many pages is
// opened once and not once per page.
class TiffPages
{
public:
    explicit TiffPages(const QString &path);
    ~TiffPages();
    const QString &path() const { return m_path; }
    // Stores page `index` (its directory at `offset`, 0 to look it up by index) as the
    // single-page TIFF `target` without decoding it: the whole file when `wholeFile`, else the
    // page's compressed strips or tiles with its tags. The page's size is checked first.
    // `target` is a new file of the caller's own (a part file it renames later), removed again
    // when the copy fails. False when the page's compression cannot be copied this way (the
    // caller decodes it instead); throws PageImageError for a damaged page or a page too large.
    bool copyPage(int index, quint64 offset, const QString &target, bool wholeFile);
    // The same rules as readTiffPageAt.
    QImage readPage(int index, quint64 offset);
    // Decodes the page to its end: a codec error or warning while its pixels are decoded refuses
    // it (PageImageError naming the file and the page). A page whose samples the viewer does not
    // decode (16 bits of CMYK) comes back converted to 8-bit grey or RGB with a note, or is
    // refused when it is of no kind converted here. Without `keepImage` a page the viewer shows
    // is decoded row by row into one line.
    CheckedPage checkPage(int index, quint64 offset, bool keepImage);

    TiffPages(const TiffPages &) = delete;
    TiffPages &operator=(const TiffPages &) = delete;

private:
    struct Handle;
    QString m_path;
    std::unique_ptr<Handle> m_handle;
};

// The pages of an image file to import: every page of a TIFF, the one image of other formats.
struct ImportedPages {
    QList<QImage> pages;
    bool isTiff = false;
    bool damaged = false; // some pages could not be read; `pages` holds those before the damage
    QString message;      // for the user, when damaged
};

// Reads a file to import. Throws PageImageError with a message for the user when no page can be
// read (unreadable or corrupt file, a TIFF without pages, an image above MaxPagePixels).
ImportedPages readImportFile(const QString &path);

// Told on the decoding thread, while a page is read row by row (1-bit and 8-bit grey TIFF pages),
// that the first `rows` rows of `image` are final. Until the read returns, `image` may be read
// from any thread (constBits(), constScanLine()) but neither copied nor changed. `rows` -1: the
// read failed or was stopped, and `image` is gone once the call returns.
using RowsDecoded = std::function<void(const QImage &image, int rows)>;

// Told on the decoding thread, for each row of a fax-coded (CCITT) black-and-white page as it is
// decoded, the row's run lengths: white, black, white, ... (`count` of them, the last perhaps 0),
// adding up to the page's width. A page can be reduced from its runs without reading its bits.
using RunsDecoded = std::function<void(const QSize &page, int row, const uint32_t *runs, int count)>;

// Told, on whichever thread decoded it, that rows [first, first + count) of `image` are final: a
// page of several strips may be decoded by two threads side by side, in bands that come in any
// order, each once. Until the read returns, `image` may be read from any thread (constBits()) but
// neither copied nor changed.
using BandDecoded = std::function<void(const QImage &image, int first, int count)>;

// Reads a single image (the first page of a TIFF). Throws PageImageError like readImportFile.
// A JPEG or TIFF is decoded so that `cancelled` is asked again and again while it runs (a
// progressive JPEG decodes in many passes); once it says yes the read stops with
// PageReadCancelled.
QImage readImage(const QString &path, const std::function<bool()> &cancelled = {},
                 const RowsDecoded &rowsDecoded = {}, const RunsDecoded &runsDecoded = {},
                 const BandDecoded &bandDecoded = {});

// A JPEG decoded at a reduced size (for the screen).
struct ScaledJpeg {
    QImage image;   // null: not a JPEG this route decodes (read it with readImage)
    QSize fullSize; // of the whole image
};

// Decodes a JPEG at the smallest of libjpeg's sizes n/8 of the whole (n = 1..8) that is at least
// scaleFor(whole size): the inverse DCT makes the small image directly, in a fraction of the
// time of a whole decode. Stops like readImage; throws PageImageError like readImage.
ScaledJpeg readJpegScaled(const QString &path, const std::function<qreal(const QSize &)> &scaleFor,
                          const std::function<bool()> &cancelled = {});

// True for a page with next to no ink: a blank back side, perhaps with a shadow at its edges
// or some show-through. The edges are left out and a dark pixel must be really dark.
bool isNearlyBlank(const QImage &image);

// Black and white by ordered (Bayer 8x8) dithering of the luminance: Format_Mono with index 0
// white and index 1 black, resolution kept.
QImage ditherToBlackAndWhite(const QImage &image);

enum class TiffCompression { Automatic, None, Group4 };

// Writes a single-page TIFF. Automatic: 1-bit images as CCITT Group 4, others LZW (lossless).
// Group4 requires a 1-bit image (dither first). The file appears complete or not at all.
// Throws PageImageError.
void writeTiff(const QImage &image, const QString &path,
               TiffCompression compression = TiffCompression::Automatic);

// Writes a JPEG (-1: Qt's default quality); throws PageImageError.
void writeJpeg(const QImage &image, const QString &path, int quality = -1);

// Writes a page's stored file in its format: TIFF for codes 1 and 2 (lossless), JPEG at
// StoredJpegQuality otherwise.
void writeStoredPage(const QImage &image, const QString &path, int formatCode);

// The formats a displayed page can be written out in.
enum class OutputFormat { Jpg, Png, Bmp, Gif, Tif };

// Writes `image` as `format`, Jpg at `jpegQuality`. Tif is black and white (ordered dithering,
// 1 bit, Group 4); the written image is returned so the viewer can show what was written.
// Throws PageImageError.
QImage writeOutput(const QImage &image, const QString &path, OutputFormat format,
                   int jpegQuality = StoredJpegQuality);

// The quality (1 to 100, on libjpeg's scale) a JPEG file was most likely written at, told from
// its quantisation tables; -1 when the file is not a JPEG whose tables can be read.
int estimateJpegQuality(const QString &path);

// Writes a stored page file out unchanged: a page that was not edited leaves exactly as it was
// kept. The target appears complete or not at all. Throws PageImageError.
void copyOutputFile(const QString &source, const QString &path);

// Writes a GIF with a palette of at most 256 colours (grey images keep their grey levels).
void writeGif(const QImage &image, const QString &path);

// A TIFF with one page per addPage call, in call order. Every page goes through writeTiff's
// rules for the given compression. finish() moves the complete file into place; a writer
// destroyed without finish() leaves no file.
class MultiPageTiffWriter
{
public:
    explicit MultiPageTiffWriter(const QString &path,
                                 TiffCompression compression = TiffCompression::Automatic);
    ~MultiPageTiffWriter();
    void addPage(const QImage &image);
    void finish();
    int pageCount() const { return m_pages; }

    MultiPageTiffWriter(const MultiPageTiffWriter &) = delete;
    MultiPageTiffWriter &operator=(const MultiPageTiffWriter &) = delete;

private:
    QString m_path;
    QString m_partPath;
    TiffCompression m_compression;
    void *m_tiff = nullptr;
    int m_pages = 0;
};

} // namespace PageImageIO
