/*
 * Builds a searchable PDF from scanned page files. Each page's image goes in as compressed data:
 * JPEG bytes as they are, Group 4 fax data, or deflated pixels. Over it lies an invisible text
 * layer of the words an external recognition tool found, drawn in a subset of an embedded TrueType
 * font. write() starts worker threads that recognise pages side by side into one shared slot per
 * page, while the calling thread takes the slots strictly in page order and hands each page's
 * image, content stream and page object to PdfFile, which appends objects and remembers their byte
 * offsets. Once all pages are in, the font, its widths and character map, the page tree, the
 * document information, XMP metadata and, when one can be made, an sRGB output intent follow, and
 * PdfFile::finish writes the cross-reference table. The file is written under a ".part" name and
 * renamed into place only when complete; a write error or cancellation removes it.
 */
#include "SearchablePdf.h"

#include "ExternalTool.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "PageOutput.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

namespace SearchablePdf
{

namespace
{

// A page whose file says nothing of its resolution: the density PDF pages are imported at.
constexpr double DefaultDpi = 200;
// Qt's 96 dpi default in dots per metre (96 / 0.0254 is about 3779.5); losslessImage treats
// exactly this pair on both axes as no resolution given.
constexpr int QtDefaultDotsPerMeter = 3780;

// Tried in this order by TrueType::load; the first that opens is used, and without either one
// write() refuses to start.
const char *const FontPaths[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                 "/usr/share/fonts/dejavu/DejaVuSans.ttf"};

// A number for PDF content with at most three decimals and no trailing zeros or point: 12.5 gives
// "12.5", 3.0 gives "3" and 100 stays "100" because trimming ends with the point. -0.0001 rounds
// to "-0.000", is trimmed to "-0" and comes back as "0".
QByteArray num(double v)
{
    QByteArray s = QByteArray::number(v, 'f', 3);
    while (s.contains('.') && (s.endsWith('0') || s.endsWith('.')))
        s.chop(1);
    return s == "-0" ? QByteArray("0") : s;
}

// An indirect reference; every object written here has generation 0.
QByteArray ref(int obj)
{
    return QByteArray::number(obj) + " 0 R";
}

// compressBound gives the largest size zlib can produce, so one call always has room; the buffer
// is then cut to the size actually produced.
QByteArray deflate(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                  reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 6) != Z_OK)
        throw PageImageError(QStringLiteral("PDF için veri sıkıştırılamadı."));
    out.resize(qsizetype(size));
    return out;
}

// A PDF text string as UTF-16BE hex with its byte order mark.
QByteArray pdfText(const QString &text)
{
    // Each UTF-16 code unit becomes four upper-case hex digits, so "A" gives <FEFF0041> and a
    // character outside the basic plane gives its two surrogates in order.
    QByteArray out("<FEFF");
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out + '>';
}

QString xmlEscaped(const QString &text)
{
    // Escapes &, <, > and " for the XMP element text the value is placed in.
    return text.toHtmlEscaped();
}

// The PDF file itself could not be written (not a page's fault).
class PdfWriteError : public KardelaError
{
public:
    using KardelaError::KardelaError;
    QString className() const override { return QStringLiteral("PdfWriteError"); }
};

// Objects, streams and the cross-reference table of one PDF file, written as they come.
class PdfFile
{
public:
    // Any existing file at the path is cleared on open; a failure to open throws, which write()
    // catches as a KardelaError and reports.
    explicit PdfFile(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw PdfWriteError(QStringLiteral("\"%1\" yazılamadı: %2").arg(path, m_file.errorString()));
        // The binary comment tells transfer programs the file is not text.
        put("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
    }
    // Object numbers are handed out before their bodies exist, so a dictionary can refer to an
    // object written later, such as the page tree or the font. The slot holds -1 until begin()
    // stores the offset. Numbers start at 1 because entry 0 of the table is the fixed free entry.
    int reserve()
    {
        m_offsets.append(-1);
        return int(m_offsets.size());
    }
    // Objects may be written in any order, since begin() records each offset in the object's own
    // slot.
    void object(int obj, const QByteArray &body)
    {
        begin(obj);
        put(body);
        put("\nendobj\n");
    }
    // /Length is added here from the data's byte count, which is why PageImage::dict leaves it
    // out.
    void stream(int obj, const QByteArray &dict, const QByteArray &data)
    {
        begin(obj);
        put("<<" + dict + "/Length " + QByteArray::number(data.size()) + ">>\nstream\n");
        put(data);
        put("\nendstream\nendobj\n");
    }
    // Must come last. The table lists one 20-byte entry per reserved number, in number order,
    // after the free entry 0, and startxref points at the table's own offset; with three objects
    // the table starts "0 4" and has four entries. The flush and fdatasync put the bytes on disk
    // before write() renames the file into place.
    void finish(int root, int info, const QByteArray &id)
    {
        const qint64 xref = m_pos;
        QByteArray table = "xref\n0 " + QByteArray::number(m_offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (qint64 offset : std::as_const(m_offsets))
            table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        put(table);
        put("trailer\n<</Size " + QByteArray::number(m_offsets.size() + 1) + "/Root " + ref(root) + "/Info " +
            ref(info) + "/ID[<" + id + "><" + id + ">]>>\nstartxref\n" + QByteArray::number(xref) +
            "\n%%EOF\n");
        if (!m_file.flush() || ::fdatasync(m_file.handle()) != 0)
            throw PdfWriteError(QStringLiteral("\"%1\" diske yazılamadı.").arg(m_file.fileName()));
        m_file.close();
    }

private:
    // m_pos is the count of bytes written so far, which is exactly the offset a reader seeks to
    // for this object.
    void begin(int obj)
    {
        m_offsets[obj - 1] = m_pos;
        put(QByteArray::number(obj) + " 0 obj\n");
    }
    // A short write throws, so m_pos never runs ahead of what the file holds.
    void put(const QByteArray &bytes)
    {
        if (m_file.write(bytes) != bytes.size())
            throw PdfWriteError(
                QStringLiteral("\"%1\" yazılamadı: %2").arg(m_file.fileName(), m_file.errorString()));
        m_pos += bytes.size();
    }
    QFile m_file;
    QList<qint64> m_offsets;
    qint64 m_pos = 0;
};

// The TrueType font of the text layer: glyphs by character, advances, and a subset holding only
// the glyphs used (ids kept, so the content's glyph ids stay valid).
class TrueType
{
public:
    // Reads the first font file that opens, then indexes its table directory: from byte 12, one
    // 16-byte record per table holding tag, checksum, offset and length. It also caches the header
    // fields the PDF needs. Returns false when no file was read, a required table is missing, or
    // there is no Windows Unicode (platform 3, encoding 1) cmap subtable of format 4.
    bool load()
    {
        for (const char *path : FontPaths) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                m_data = file.readAll();
                break;
            }
        }
        // Fewer than 12 bytes, which includes the case of no file found, cannot hold a table
        // directory.
        if (m_data.size() < 12)
            return false;
        const int count = u16(4);
        for (int i = 0; i < count; ++i) {
            const int at = 12 + 16 * i;
            m_tables.insert(m_data.mid(at, 4), {u32(at + 8), u32(at + 12)});
        }
        for (const char *tag : {"head", "hhea", "hmtx", "maxp", "loca", "glyf", "cmap"})
            if (!m_tables.contains(tag))
                return false;
        // Field offsets follow the TrueType layout: head has units per em at 18, the bounding box
        // at 36 to 42 and the loca format at 50 (1 means 32-bit offsets); hhea has ascender at 4,
        // descender at 6 and the count of long metrics at 34; maxp has the glyph count at 4.
        const quint32 head = m_tables["head"].offset, hhea = m_tables["hhea"].offset;
        m_unitsPerEm = u16(head + 18);
        m_bbox = {s16(head + 36), s16(head + 38), s16(head + 40), s16(head + 42)};
        m_longLoca = s16(head + 50) == 1;
        m_ascent = s16(hhea + 4);
        m_descent = s16(hhea + 6);
        m_hMetrics = u16(hhea + 34);
        m_glyphs = u16(m_tables["maxp"].offset + 4);
        const quint32 cmap = m_tables["cmap"].offset;
        // Each encoding record is 8 bytes (platform, encoding, subtable offset from the cmap
        // start); when several records match, the last one wins.
        for (int i = 0, n = u16(cmap + 2); i < n; ++i) {
            const quint32 at = cmap + 4 + 8 * i;
            if (u16(at) == 3 && u16(at + 2) == 1 && u16(cmap + u32(at + 4)) == 4)
                m_cmap4 = cmap + u32(at + 4);
        }
        return m_cmap4 != 0 && m_unitsPerEm > 0;
    }

    // Format 4 lookup. Segments are sorted by end code, so the first segment ending at or above c
    // is the only one that can hold it; if that segment starts above c, the character is unmapped
    // and 0 is returned. With a zero range offset the glyph is c plus the delta modulo 65536: c 65
    // with delta 65507 gives 36. Otherwise the range offset counts from its own position to the
    // glyph array entry, and a zero entry stays 0.
    quint16 glyph(char16_t c) const
    {
        const int segs = u16(m_cmap4 + 6) / 2;
        // The four arrays follow each other, with a two-byte pad after the end codes.
        const quint32 ends = m_cmap4 + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                      ranges = deltas + 2 * segs;
        for (int s = 0; s < segs; ++s) {
            if (u16(ends + 2 * s) < c)
                continue;
            const int start = u16(starts + 2 * s);
            if (start > c)
                return 0;
            const int delta = u16(deltas + 2 * s), range = u16(ranges + 2 * s);
            if (range == 0)
                return quint16((c + delta) & 0xFFFF);
            const quint16 g = u16(ranges + 2 * s + range + 2 * (c - start));
            return g ? quint16((g + delta) & 0xFFFF) : 0;
        }
        return 0;
    }
    // Each long metric is a 4-byte advance and side-bearing pair; glyphs at or past
    // numberOfHMetrics share the advance of the last one.
    int advance(quint16 g) const
    {
        const quint32 hmtx = m_tables["hmtx"].offset;
        return u16(hmtx + 4 * (g < m_hMetrics ? g : m_hMetrics - 1));
    }
    int unitsPerEm() const { return m_unitsPerEm; }
    int ascent() const { return m_ascent; }
    int descent() const { return m_descent; }
    const std::array<int, 4> &bbox() const { return m_bbox; }

    QByteArray subset(QSet<quint16> used) const
    {
        // Glyph 0 is always kept, since a TrueType font must have it.
        used.insert(0);
        // Accented capitals are often composites of other glyphs: those come along.
        QList<quint16> todo(used.begin(), used.end());
        while (!todo.isEmpty()) {
            const QByteArray g = glyphData(todo.takeLast());
            if (g.size() < 10 || qint16(quint16(uchar(g[0]) << 8 | uchar(g[1]))) >= 0)
                continue;
            // A composite (negative contour count) lists its parts after the 10-byte glyph header.
            // Each part has flags, a component id, then 2 or 4 bytes of arguments (flag 0x1) and
            // 0, 2, 4 or 8 bytes of transform (flags 0x8, 0x40, 0x80). Parts repeat while flag
            // 0x20 is set. Parts found are queued too, so nested composites are followed, and the
            // used set keeps any glyph from being queued twice.
            int at = 10;
            for (;;) {
                if (at + 4 > g.size())
                    break;
                const int flags = uchar(g[at]) << 8 | uchar(g[at + 1]);
                const quint16 component = quint16(uchar(g[at + 2]) << 8 | uchar(g[at + 3]));
                if (!used.contains(component)) {
                    used.insert(component);
                    todo << component;
                }
                at += 4 + ((flags & 0x1) ? 4 : 2);
                at += (flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
                if (!(flags & 0x20))
                    break;
            }
        }
        // Every glyph id keeps its slot: an unused glyph gets zero length, because its loca offset
        // equals the next one, so ids stay as the content stream uses them. Loca holds m_glyphs +
        // 1 long offsets, the last being the end of glyf. Each glyph is padded to four bytes so
        // every offset stays aligned.
        QByteArray glyf, loca;
        for (int g = 0; g <= m_glyphs; ++g) {
            appendU32(loca, quint32(glyf.size()));
            if (g == m_glyphs)
                break;
            if (used.contains(quint16(g))) {
                glyf += glyphData(quint16(g));
                while (glyf.size() % 4)
                    glyf += '\0';
            }
        }
        // The subset carries these tables plus the rebuilt glyf and loca. No cmap is included,
        // because the PDF addresses glyphs by id. QMap keeps the tags in byte order, the sorted
        // order a table directory lists them in.
        QMap<QByteArray, QByteArray> tables;
        for (const char *tag : {"cvt ", "fpgm", "prep", "hhea", "hmtx", "maxp", "head"})
            if (m_tables.contains(tag))
                tables.insert(tag, m_data.mid(m_tables[tag].offset, m_tables[tag].length));
        tables.insert("glyf", glyf);
        tables.insert("loca", loca);
        // The rebuilt loca is always long, so the loca format becomes 1. checkSumAdjustment (bytes
        // 8 to 11) is zeroed because it must be zero while the head checksum and the whole-font
        // checksum are taken.
        QByteArray &head = tables["head"];
        head[50] = 0;
        head[51] = 1; // long offsets
        std::fill(head.begin() + 8, head.begin() + 12, '\0');

        // Directory header: searchRange is 16 times the largest power of two not above the table
        // count, entrySelector is that power's base-2 log, and rangeShift is the remainder; 9
        // tables give 128, 3 and 16.
        QByteArray font;
        const int n = int(tables.size());
        int power = 1, log = 0;
        while (power * 2 <= n) {
            power *= 2;
            ++log;
        }
        appendU32(font, 0x00010000);
        appendU16(font, n);
        appendU16(font, power * 16);
        appendU16(font, log);
        appendU16(font, n * 16 - power * 16);
        // Tables follow the 12 + 16n byte directory in directory order. Each is padded to four
        // bytes; its recorded length stays unpadded, and its checksum covers the padding.
        quint32 offset = quint32(12 + 16 * n);
        QByteArray body;
        for (auto it = tables.cbegin(); it != tables.cend(); ++it) {
            QByteArray data = it.value();
            const quint32 length = quint32(data.size());
            while (data.size() % 4)
                data += '\0';
            font += it.key();
            appendU32(font, checksum(data));
            appendU32(font, offset + quint32(body.size()));
            appendU32(font, length);
            body += data;
        }
        font += body;
        // checkSumAdjustment is chosen so the whole font sums to the fixed value the TrueType
        // format asks for. The head table is found by its bytes within the body, and the field
        // sits at its offset 8.
        const quint32 adjust = 0xB1B0AFBA - checksum(font);
        const int headAt = int(12 + 16 * n) + int(body.indexOf(tables["head"]));
        for (int i = 0; i < 4; ++i)
            font[headAt + 8 + i] = char(adjust >> (24 - 8 * i));
        return font;
    }

private:
    struct Table {
        quint32 offset = 0, length = 0;
    };
    // Big-endian reads; a read that would pass the end of the data gives 0, so a damaged font
    // reads as zeros.
    quint32 u32(quint32 at) const
    {
        return at + 4 > quint32(m_data.size()) ? 0 : quint32(u16(at)) << 16 | u16(at + 2);
    }
    quint16 u16(quint32 at) const
    {
        return at + 2 > quint32(m_data.size()) ? 0 : quint16(uchar(m_data[at]) << 8 | uchar(m_data[at + 1]));
    }
    int s16(quint32 at) const { return qint16(u16(at)); }
    // Short loca stores half offsets, hence the doubling. An empty glyph (equal offsets) and any
    // id at or past the glyph count give no data.
    QByteArray glyphData(quint16 g) const
    {
        if (g >= m_glyphs)
            return {};
        const quint32 loca = m_tables["loca"].offset;
        const quint32 from = m_longLoca ? u32(loca + 4 * g) : 2u * u16(loca + 2 * g);
        const quint32 to = m_longLoca ? u32(loca + 4 * g + 4) : 2u * u16(loca + 2 * g + 2);
        return to > from ? m_data.mid(m_tables["glyf"].offset + from, to - from) : QByteArray();
    }
    static void appendU16(QByteArray &out, int v)
    {
        out += char(v >> 8);
        out += char(v);
    }
    static void appendU32(QByteArray &out, quint32 v)
    {
        appendU16(out, int(v >> 16));
        appendU16(out, int(v & 0xFFFF));
    }
    // Sum of big-endian 32-bit words, wrapping around; trailing bytes short of a word are ignored,
    // so the data must be padded first, as subset() does.
    static quint32 checksum(const QByteArray &data)
    {
        quint32 sum = 0;
        for (qsizetype i = 0; i + 3 < data.size(); i += 4)
            sum += quint32(uchar(data[i])) << 24 | quint32(uchar(data[i + 1])) << 16 |
                   quint32(uchar(data[i + 2])) << 8 | uchar(data[i + 3]);
        return sum;
    }

    QByteArray m_data;
    QHash<QByteArray, Table> m_tables;
    quint32 m_cmap4 = 0;
    int m_unitsPerEm = 0, m_ascent = 0, m_descent = 0, m_hMetrics = 0, m_glyphs = 0;
    bool m_longLoca = false;
    std::array<int, 4> m_bbox{};
};

// A page's image as it goes into the PDF.
struct PageImage {
    QByteArray dict; // the image dictionary's entries but its length
    QByteArray data;
    QSize stored; // pixels in the file's own row order
    // The stored orientation as TIFF and EXIF number it (1 upright, up to 8); imageMatrix turns
    // the image on the page by it instead of turning the pixels.
    int orientation = 1;
    double xdpi = DefaultDpi, ydpi = DefaultDpi; // along the stored axes
};

QString unreadable(const QString &path)
{
    return QStringLiteral("\"%1\" okunamadı.").arg(QFileInfo(path).fileName());
}

// A resolution outside 10 to 100000 dpi, or one that is NaN or infinite, counts as unknown.
double dpiOr(double dpi)
{
    return std::isfinite(dpi) && dpi >= 10 && dpi <= 100000 ? dpi : DefaultDpi;
}

// libjpeg's structs and the jump target share one heap block, whose address client_data carries
// back to jpegHeaderFailed.
struct JpegHeader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back to the setjmp in
// jpegImage.
[[noreturn]] void jpegHeaderFailed(j_common_ptr common)
{
    std::longjmp(static_cast<JpegHeader *>(common->client_data)->jump, 1);
}

// A JPEG page goes in as its own bytes.
PageImage jpegImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PageImageError(unreadable(path));
    PageImage page;
    page.data = file.readAll();
    // Only the header is parsed; the file's bytes go into the PDF unchanged under DCTDecode.
    auto h = std::make_unique<JpegHeader>();
    h->info.err = jpeg_std_error(&h->errors);
    h->errors.error_exit = jpegHeaderFailed;
    h->errors.output_message = [](j_common_ptr) {};
    h->info.client_data = h.get();
    jpeg_create_decompress(&h->info);
    // A header error lands here through longjmp, and the decompressor is released before the
    // throw.
    if (setjmp(h->jump)) {
        jpeg_destroy_decompress(&h->info);
        throw PageImageError(unreadable(path));
    }
    jpeg_mem_src(&h->info, reinterpret_cast<const uchar *>(page.data.constData()), page.data.size());
    jpeg_read_header(&h->info, TRUE);
    const jpeg_decompress_struct &info = h->info;
    page.stored = QSize(int(info.image_width), int(info.image_height));
    const int components = info.num_components;
    // JFIF density units: 1 is dots per inch, 2 is dots per centimetre (times 2.54 gives dpi), and
    // 0 is only an aspect ratio, which leaves the default.
    const double perUnit = info.density_unit == 1 ? 1 : info.density_unit == 2 ? 2.54 : 0;
    if (perUnit > 0) {
        page.xdpi = dpiOr(info.X_density * perUnit);
        page.ydpi = dpiOr(info.Y_density * perUnit);
    }
    // Adobe CMYK JPEGs hold inverted values, so the Decode array flips each of the four channels
    // back.
    const bool adobeCmyk = components == 4 && info.saw_Adobe_marker;
    jpeg_destroy_decompress(&h->info);
    // Any other component count is refused, after the decompressor has been released.
    if (components != 1 && components != 3 && components != 4)
        throw PageImageError(unreadable(path));
    page.dict = "/Type/XObject/Subtype/Image/Width " + QByteArray::number(page.stored.width()) + "/Height " +
                QByteArray::number(page.stored.height()) + "/BitsPerComponent 8/ColorSpace/" +
                (components == 1   ? "DeviceGray"
                 : components == 3 ? "DeviceRGB"
                                   : "DeviceCMYK") +
                (adobeCmyk ? "/Decode[1 0 1 0 1 0 1 0]" : "") + "/Filter/DCTDecode";
    // The orientation is kept for imageMatrix, so the stored pixels are turned on the page rather
    // than recoded.
    page.orientation = PageImageIO::storedOrientation(path);
    return page;
}

struct TiffCloser {
    void operator()(TIFF *tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A Group 4 page goes in as its coded data: one strip as it is, several strips coded again as
// one (each strip starts its coding afresh, so their bytes cannot simply follow each other).
// Nothing when the page is not a one-bit Group 4 page.
std::optional<PageImage> group4Image(const QString &path)
{
    TiffPtr tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tif)
        throw PageImageError(unreadable(path));
    uint16_t compression = 0, bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE,
             fillOrder = FILLORDER_MSB2LSB, unit = RESUNIT_INCH, orientation = ORIENTATION_TOPLEFT;
    uint32_t width = 0, height = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    // Anything but a one-bit, one-sample, stripped Group 4 page returns nothing, and pageImage
    // then falls back to losslessImage.
    if (compression != COMPRESSION_CCITTFAX4 || bits != 1 || samples != 1 || TIFFIsTiled(tif.get()))
        return std::nullopt;
    // Photometric is read with plain TIFFGetField, so a file without the tag keeps the
    // min-is-white value set above.
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    float xres = 0, yres = 0;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    const bool hasRes = TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xres) &&
                        TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yres);
    if (width == 0 || height == 0)
        throw PageImageError(unreadable(path));

    PageImage page;
    page.stored = QSize(int(width), int(height));
    // An orientation outside 1 to 8 is treated as upright.
    page.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    // The resolution counts only when both axes are given and a unit is set; centimetre values
    // become dpi by multiplying by 2.54.
    if (hasRes && unit != RESUNIT_NONE) {
        const double factor = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
        page.xdpi = dpiOr(xres * factor);
        page.ydpi = dpiOr(yres * factor);
    }
    const tstrip_t strips = TIFFNumberOfStrips(tif.get());
    if (strips == 1) {
        // A single strip holds the whole page's coded data, which PDF can take as it is.
        const tmsize_t size = TIFFRawStripSize(tif.get(), 0);
        page.data.resize(size > 0 ? size : 0);
        if (size <= 0 || TIFFReadRawStrip(tif.get(), 0, page.data.data(), size) != size)
            throw PageImageError(unreadable(path));
        // CCITTFaxDecode reads bits most significant first, so a page stored least significant
        // first has each byte's bits reversed in place.
        if (fillOrder == FILLORDER_LSB2MSB)
            TIFFReverseBits(reinterpret_cast<uint8_t *>(page.data.data()), size);
    } else {
        // Decoded rows, then coded again in one strip through a scratch file of libtiff's own.
        const tmsize_t rowBytes = TIFFScanlineSize(tif.get());
        // The buffer holds every row. Each strip's decoded rows go right after the previous
        // strip's, at the offset summed from what each read returned.
        QByteArray rows(rowBytes * qsizetype(height), '\0');
        tmsize_t at = 0;
        for (tstrip_t s = 0; s < strips; ++s) {
            const tmsize_t got = TIFFReadEncodedStrip(tif.get(), s, rows.data() + at, rows.size() - at);
            if (got < 0)
                throw PageImageError(unreadable(path));
            at += got;
        }
        // QTemporaryDir removes the scratch file when the function returns.
        QTemporaryDir scratch;
        const QByteArray scratchPath = QFile::encodeName(scratch.filePath(QStringLiteral("g4.tif")));
        {
            // The writer closes at the end of this scope, before the file is reopened for reading,
            // so the single strip is complete on disk. A rows-per-strip value equal to the height
            // makes one strip.
            TiffPtr out(TIFFOpen(scratchPath.constData(), "w"));
            if (!scratch.isValid() || !out)
                throw PageImageError(unreadable(path));
            TIFFSetField(out.get(), TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(out.get(), TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(out.get(), TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(out.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(out.get(), TIFFTAG_PHOTOMETRIC, photometric);
            TIFFSetField(out.get(), TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(out.get(), TIFFTAG_ROWSPERSTRIP, height);
            if (TIFFWriteEncodedStrip(out.get(), 0, rows.data(), rowBytes * tmsize_t(height)) < 0)
                throw PageImageError(unreadable(path));
        }
        TiffPtr in(TIFFOpen(scratchPath.constData(), "r"));
        const tmsize_t size = in ? TIFFRawStripSize(in.get(), 0) : 0;
        page.data.resize(size > 0 ? size : 0);
        if (size <= 0 || TIFFReadRawStrip(in.get(), 0, page.data.data(), size) != size)
            throw PageImageError(unreadable(path));
    }
    // Fax coding knows white and black runs; a page whose zero bits are black reads them the
    // other way round.
    const bool blackIs1 = photometric == PHOTOMETRIC_MINISBLACK;
    // K -1 tells CCITTFaxDecode the data is pure two-dimensional Group 4 coding; Columns and Rows
    // repeat the size.
    page.dict =
        "/Type/XObject/Subtype/Image/Width " + QByteArray::number(width) + "/Height " +
        QByteArray::number(height) +
        "/BitsPerComponent 1/ColorSpace/DeviceGray/Filter/CCITTFaxDecode/DecodeParms<</K -1/Columns " +
        QByteArray::number(width) + "/Rows " + QByteArray::number(height) +
        (blackIs1 ? "/BlackIs1 true" : "") + ">>";
    return page;
}

// Every other page: its pixels, upright, deflated.
PageImage losslessImage(const QString &path)
{
    QImage image = PageImageIO::readImage(path);
    if (image.isNull())
        throw PageImageError(unreadable(path));
    PageImage page;
    page.stored = image.size();
    // Qt gives a file without a resolution its screen default (96 dpi): a TIFF says for itself
    // whether it has one, and that default counts as none.
    bool known =
        image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0 &&
        !(image.dotsPerMeterX() == QtDefaultDotsPerMeter && image.dotsPerMeterY() == QtDefaultDotsPerMeter);
    // For a TIFF, the file's own XResolution tag decides, so a TIFF without it counts as unknown
    // whatever Qt reports.
    if (PageImageIO::isTiffFile(path)) {
        TiffPtr tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
        float res = 0;
        known = tif && TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &res);
    }
    if (known) {
        // Dots per metre times 0.0254 gives dpi: 11811 gives 299.9994.
        page.xdpi = dpiOr(image.dotsPerMeterX() * 0.0254);
        page.ydpi = dpiOr(image.dotsPerMeterY() * 0.0254);
    }
    QByteArray pixels;
    QByteArray kind;
    // Rows are copied without QImage's scanline padding: a 1001-pixel mono row keeps (1001 + 7) /
    // 8 = 126 bytes.
    if (image.depth() == 1) {
        image = image.convertToFormat(QImage::Format_Mono);
        const qsizetype rowBytes = (image.width() + 7) / 8;
        for (int y = 0; y < image.height(); ++y)
            pixels.append(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
        // In DeviceGray a 0 bit is black. When the image's colour 0 is light, the Decode array
        // swaps that meaning; a mono image without a colour table counts as zero-is-black.
        const bool zeroIsBlack = image.colorCount() < 1 || qGray(image.color(0)) < 128;
        kind = "/BitsPerComponent 1/ColorSpace/DeviceGray" + QByteArray(zeroIsBlack ? "" : "/Decode[1 0]");
    } else if (image.format() == QImage::Format_Grayscale8 || image.isGrayscale()) {
        image = image.convertToFormat(QImage::Format_Grayscale8);
        for (int y = 0; y < image.height(); ++y)
            pixels.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width());
        kind = "/BitsPerComponent 8/ColorSpace/DeviceGray";
    } else {
        // Transparent pixels are flattened onto white, because the image is written without an
        // alpha channel.
        if (image.hasAlphaChannel()) {
            QImage flat(image.size(), QImage::Format_RGB888);
            flat.fill(Qt::white);
            QPainter(&flat).drawImage(0, 0, image);
            image = flat;
        }
        image = image.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < image.height(); ++y)
            pixels.append(reinterpret_cast<const char *>(image.constScanLine(y)),
                          qsizetype(image.width()) * 3);
        kind = "/BitsPerComponent 8/ColorSpace/DeviceRGB";
    }
    page.data = deflate(pixels);
    // Orientation stays 1 here, so the pixels are placed on the page as they were read.
    page.dict = "/Type/XObject/Subtype/Image/Width " + QByteArray::number(image.width()) + "/Height " +
                QByteArray::number(image.height()) + kind + "/Filter/FlateDecode";
    return page;
}

// JPEG files go in as their own bytes, Group 4 TIFF pages as their coded data, and everything
// else, including other TIFFs, as deflated pixels.
PageImage pageImage(const QString &path)
{
    if (!QFileInfo::exists(path))
        throw PageImageError(QStringLiteral("\"%1\" bulunamadı.").arg(QFileInfo(path).fileName()));
    if (PageImageIO::isJpegFile(path))
        return jpegImage(path);
    if (PageImageIO::isTiffFile(path))
        if (std::optional<PageImage> g4 = group4Image(path))
            return *g4;
    return losslessImage(path);
}

// Decodes the page to its end (a damaged page is refused here, before anything is written).
void checkPage(const QString &path)
{
    // Called from recognize() on a worker thread, so a page that fails here is reported and
    // skipped before the writer reaches it.
    if (!QFileInfo::exists(path))
        throw PageImageError(QStringLiteral("\"%1\" bulunamadı.").arg(QFileInfo(path).fileName()));
    if (PageImageIO::isJpegFile(path))
        PageImageIO::checkJpegPage(path, false);
    else if (PageImageIO::isTiffFile(path))
        PageImageIO::TiffPages(path).checkPage(0, 0, false);
    else if (PageImageIO::readImage(path).isNull())
        throw PageImageError(unreadable(path));
}

// The unit square of the image onto the upright page (w x h points) for a stored orientation.
QByteArray imageMatrix(int orientation, double w, double h)
{
    // Upright position (from the top left, as fractions) of the stored column u and row v:
    // p = p0 + pu u + pv v, q = q0 + qu u + qv v.
    static const int table[9][6] = {{0, 1, 0, 0, 0, 1},   {0, 1, 0, 0, 0, 1},   {1, -1, 0, 0, 0, 1},
                                    {1, -1, 0, 1, 0, -1}, {0, 1, 0, 1, 0, -1},  {0, 0, 1, 0, 1, 0},
                                    {1, 0, -1, 0, 1, 0},  {1, 0, -1, 1, -1, 0}, {0, 0, 1, 1, -1, 0}};
    const int *t = table[orientation >= 1 && orientation <= 8 ? orientation : 1];
    // An orientation outside 1 to 8 uses the upright row. For orientation 1 the row {0,1,0,0,0,1}
    // gives "w 0 0 h 0 0 cm"; the -h * 0 term is -0, which num() writes as 0.
    const double p0 = t[0], pu = t[1], pv = t[2], q0 = t[3], qu = t[4], qv = t[5];
    // Image space x = u, y = 1 - v; the page's y runs upwards.
    return num(w * pu) + ' ' + num(-h * qu) + ' ' + num(-w * pv) + ' ' + num(h * qv) + ' ' +
           num(w * (p0 + pv)) + ' ' + num(h * (1 - q0 - qv)) + " cm";
}

// An sRGB profile from LittleCMS saved as version 2.1 ICC bytes, or empty when it cannot be made.
// The first save call only reports the size, and the second fills the buffer.
QByteArray srgbProfile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    if (!profile)
        return {};
    cmsSetProfileVersion(profile, 2.1);
    cmsUInt32Number size = 0;
    QByteArray bytes;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

// What recognising one page gave.
struct Recognized {
    QString failure; // the page is left out
    QString note;    // the page is written without text
    // Boxes in pixels of the image the tool was given, which is upright when the page was turned.
    QList<Word> words;
};

// The page's display name, or its file name when it has none.
QString pageName(const Page &page)
{
    return page.name.isEmpty() ? QFileInfo(page.file).fileName() : page.name;
}

// Runs on a worker thread. A page that cannot be decoded is a failure and is left out. A tool that
// cannot start, or that fails, gives a note, and the page is written without text. A stop request
// kills the tool and returns an empty result.
Recognized recognize(const Page &page, const QString &scratch, int index, const std::atomic<bool> &stop)
{
    Recognized r;
    QString input = page.file;
    try {
        checkPage(page.file);
        // The words must be where the reader sees them: a turned page is recognised upright.
        if (PageImageIO::storedOrientation(page.file) != 1) {
            // The page index in the name keeps the scratch files of different workers apart.
            input = QDir(scratch).filePath(QStringLiteral("upright_%1.tif").arg(index));
            PageImageIO::writeTiff(PageImageIO::readImage(page.file), input);
        }
    } catch (const PageImageError &e) {
        r.failure = QStringLiteral("Sayfa %1 yazılmadı: %2").arg(pageName(page), e.message());
        return r;
    }
    const QString base = QDir(scratch).filePath(QStringLiteral("words_%1").arg(index));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The tool's OpenMP threads are capped at one, since pages already run side by side, one tool
    // per worker thread.
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    tool.setProcessEnvironment(env);
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.start(ExternalTool::programPath(QStringLiteral("ocr")), {QStringLiteral("--words"), input, base});
    if (!tool.waitForStarted(30000)) {
        r.note = QStringLiteral("Sayfa %1 metinsiz yazıldı: OCR modülü çalıştırılamadı.").arg(pageName(page));
        return r;
    }
    // Polled every 100 ms so that a stop set by write() is seen while the tool runs. A stopped
    // page returns with neither failure nor note.
    while (!tool.waitForFinished(100)) {
        if (stop.load()) {
            tool.kill();
            tool.waitForFinished(5000);
            return r;
        }
    }
    const QString tsv = base + QStringLiteral(".tsv");
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0 || !QFileInfo::exists(tsv)) {
        r.note = QStringLiteral("Sayfa %1 metinsiz yazıldı: metni tanınamadı.").arg(pageName(page));
        return r;
    }
    r.words = readWordBoxes(tsv);
    return r;
}

// A PDF date in UTC: D:YYYYMMDDHHmmSS followed by the offset +00'00'.
QString pdfDate(const QDateTime &utc)
{
    return utc.toString(QStringLiteral("'D:'yyyyMMddHHmmss'+00''00'''"));
}

} // namespace

// Reads a tab-separated word list whose rows have at least 12 columns: level, four numbers naming
// the line (columns 2 to 5), left, top, width and height (columns 7 to 10), and the text in column
// 12. Level 4 rows are lines, stored by their naming numbers. Each level 5 word with text and a
// box of positive size is kept with its line's box, or its own box when no line row came before
// it. A missing file gives an empty list, and short rows are skipped.
QList<Word> readWordBoxes(const QString &tsvPath)
{
    QList<Word> words;
    QFile file(tsvPath);
    if (!file.open(QIODevice::ReadOnly))
        return words;
    QHash<QString, QRect> lines;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QList<QByteArray> f = raw.split('\t');
        if (f.size() < 12)
            continue;
        bool ok = false;
        const int level = f[0].toInt(&ok);
        if (!ok)
            continue; // the header
        const QRect box(f[6].toInt(), f[7].toInt(), f[8].toInt(), f[9].toInt());
        const QString line = QString::fromLatin1(f[1] + '.' + f[2] + '.' + f[3] + '.' + f[4]);
        if (level == 4)
            lines.insert(line, box);
        const QString text = QString::fromUtf8(f[11]).trimmed();
        if (level == 5 && !text.isEmpty() && box.isValid())
            words << Word{box, lines.value(line, box), text};
    }
    return words;
}

Result write(const QList<Page> &pages, const QString &pdfPath, const QString &title, const Progress &progress,
             const std::function<bool()> &cancelled)
{
    Result result;
    const int count = int(pages.size());
    // No pages gives an empty Result, with nothing written and no error.
    if (count == 0)
        return result;
    TrueType font;
    if (!font.load()) {
        result.error = QStringLiteral("Metin katmanı için yazı tipi (DejaVu Sans) bulunamadı.");
        return result;
    }
    // Holds the upright copies of turned pages and the tool's output, and is removed when write()
    // returns.
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kardela-pdf-XXXXXX"));
    if (!scratch.isValid()) {
        result.error = QStringLiteral("Geçici dizin oluşturulamadı.");
        return result;
    }

    // Pages are recognised side by side, each by a single-threaded tool; they are written in
    // their order as their turn comes.
    std::vector<std::optional<Recognized>> done(size_t(count), std::nullopt);
    std::mutex mutex;
    std::condition_variable changed;
    // next hands out page indices, so each index is taken by exactly one worker; workers take no
    // new page once stop is set.
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    // At least one thread, and never more threads than pages.
    const int threads = qBound(1, QThread::idealThreadCount(), count);
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        // Each worker stores its result under the mutex and wakes the writer. Each slot is filled
        // once, since each index is taken once.
        workers.emplace_back(QThread::create([&] {
            for (int i = next++; i < count && !stop.load(); i = next++) {
                Recognized r = recognize(pages.at(i), scratch.path(), i, stop);
                const std::lock_guard lock(mutex);
                done[size_t(i)] = std::move(r);
                changed.notify_all();
            }
        }));
        workers.back()->start();
    }
    // Must run before any return while workers may still be running: they use this function's
    // locals by reference, so each must finish before those locals go.
    const auto stopWorkers = [&] {
        stop = true;
        for (auto &w : workers)
            w->wait();
    };

    const QString partPath = pdfPath + QStringLiteral(".part");
    try {
        PdfFile pdf(partPath);
        // Reserved first, so every page object can name the page tree and the font before those
        // are written at the end.
        const int pagesObj = pdf.reserve();
        const int fontObj = pdf.reserve();
        QList<int> pageObjs;
        QSet<quint16> used;
        QMap<quint16, char16_t> unicode; // which character each glyph stands for, for copying
        const double upem = font.unitsPerEm();
        // The font's span from ascent to the negative descent, in ems; text of size s spans s
        // times this many points.
        const double lineEm = (font.ascent() - font.descent()) / upem;

        for (int i = 0; i < count; ++i) {
            Recognized r;
            {
                std::unique_lock lock(mutex);
                while (!done[size_t(i)]) {
                    // The wait times out every 100 ms so that cancellation is seen even while this
                    // page's worker is still busy.
                    changed.wait_for(lock, std::chrono::milliseconds(100));
                    if (cancelled && cancelled())
                        break;
                }
                if (!done[size_t(i)] || (cancelled && cancelled())) {
                    // The lock is released before stopWorkers, because a worker finishing a page
                    // needs it to store its result; waiting for the workers while holding it would
                    // never end.
                    lock.unlock();
                    stopWorkers();
                    QFile::remove(partPath);
                    result.cancelled = true;
                    result.written = 0;
                    return result;
                }
                r = std::move(*done[size_t(i)]);
                // Clearing the slot frees the page's words once they are taken.
                done[size_t(i)].reset();
            }
            if (!r.failure.isEmpty()) {
                result.failures << r.failure;
            } else {
                try {
                    const PageImage image = pageImage(pages.at(i).file);
                    // Orientations 5 to 8 swap the axes, so the upright size and the resolution
                    // along each upright axis are swapped.
                    const bool turned = image.orientation >= 5;
                    const QSize upright = turned ? image.stored.transposed() : image.stored;
                    const double xdpi = turned ? image.ydpi : image.xdpi;
                    const double ydpi = turned ? image.xdpi : image.ydpi;
                    // A point is 1/72 inch: a 2480 x 3508 page at 300 dpi is 595.2 x 841.92
                    // points.
                    const double w = upright.width() * 72.0 / xdpi, h = upright.height() * 72.0 / ydpi;
                    const double sx = 72.0 / xdpi, sy = 72.0 / ydpi;

                    QByteArray content = "q " + imageMatrix(image.orientation, w, h) + " /Im0 Do Q\n";
                    if (!r.words.isEmpty()) {
                        // Render mode 3 paints nothing, so the text can be searched and selected
                        // without showing over the image.
                        content += "BT 3 Tr\n";
                        for (const Word &word : std::as_const(r.words)) {
                            // The size makes the font's ascent-to-descent span equal the line's
                            // height in points. A 50-pixel line at 300 dpi is 12 points, and if
                            // the span were 1.2 em the size would be 10. The size is never below
                            // 1.
                            const double size = std::max(1.0, word.line.height() * sy / lineEm);
                            // The line's bottom in PDF coordinates, where y runs up, raised by the
                            // descent so that descenders end at the line's bottom.
                            const double baseline =
                                h - (word.line.y() + word.line.height()) * sy - font.descent() / upem * size;
                            QByteArray glyphs;
                            int advance = 0;
                            for (QChar c : word.text) {
                                const quint16 g = font.glyph(c.unicode());
                                // A character the font lacks is left out: PDF/A allows no
                                // .notdef glyph, even an invisible one.
                                if (g == 0)
                                    continue;
                                used.insert(g);
                                // The first character seen for a glyph is the one ToUnicode gives
                                // back for it.
                                if (!unicode.contains(g))
                                    unicode.insert(g, c.unicode());
                                advance += font.advance(g);
                                // Each glyph id becomes a two-byte code written as four hex
                                // digits, which Identity-H reads as a CID equal to the glyph id.
                                glyphs += QByteArray::number(g, 16).rightJustified(4, '0');
                            }
                            if (glyphs.isEmpty())
                                continue;
                            const double natural = advance / upem * size;
                            // The horizontal scale makes the word's advances span its box: a box
                            // 60 points wide holding text 50 points wide by its advances gives
                            // 1.2.
                            const double stretch = natural > 0 ? word.box.width() * sx / natural : 1;
                            content += "/F1 " + num(size) + " Tf " + num(stretch) + " 0 0 1 " +
                                       num(word.box.x() * sx) + ' ' + num(baseline) + " Tm <" + glyphs +
                                       "> Tj\n";
                        }
                        content += "ET\n";
                    }
                    // Image, content and page get their numbers here for each page; the page
                    // object refers to the shared page tree and font by their reserved numbers.
                    const int imageObj = pdf.reserve(), contentObj = pdf.reserve(), pageObj = pdf.reserve();
                    pdf.stream(imageObj, image.dict, image.data);
                    pdf.stream(contentObj, "/Filter/FlateDecode", deflate(content));
                    pdf.object(pageObj, "<</Type/Page/Parent " + ref(pagesObj) + "/MediaBox[0 0 " + num(w) +
                                            ' ' + num(h) + "]/Resources<</XObject<</Im0 " + ref(imageObj) +
                                            ">>/Font<</F1 " + ref(fontObj) + ">>>>/Contents " +
                                            ref(contentObj) + ">>");
                    pageObjs << pageObj;
                    // The note is recorded only when the page made it into the file.
                    if (!r.note.isEmpty())
                        result.failures << r.note;
                } catch (const PageImageError &e) {
                    // A page whose image fails here is left out and reported, and the remaining
                    // pages go on.
                    result.failures
                        << QStringLiteral("Sayfa %1 yazılmadı: %2").arg(pageName(pages.at(i)), e.message());
                }
            }
            // Progress counts every page taken, whether written or not.
            if (progress)
                progress(i + 1, count);
        }
        // Every page has been taken by now, so this only waits for the threads to end.
        stopWorkers();
        if (pageObjs.isEmpty()) {
            QFile::remove(partPath);
            result.error = QStringLiteral("Hiçbir sayfa yazılamadı.");
            return result;
        }

        // The font: a subset of DejaVu Sans addressed by glyph id, with the characters behind
        // each glyph for copying and searching.
        const int cidObj = pdf.reserve(), descObj = pdf.reserve(), fileObj = pdf.reserve(),
                  toUniObj = pdf.reserve();
        // Six capitals and a plus sign mark the font as a subset, following PDF's naming rule.
        const QByteArray fontName = "KRDLAA+DejaVuSans";
        // The subset is built only after the last page, since it must hold every glyph any page
        // used.
        const QByteArray subset = font.subset(used);
        // Length1 gives the font's uncompressed length, which FontFile2 needs beside the deflated
        // stream.
        pdf.stream(fileObj, "/Length1 " + QByteArray::number(subset.size()) + "/Filter/FlateDecode",
                   deflate(subset));
        // Font units scaled to the 1000-unit glyph space of PDF font dictionaries: with 2048 units
        // per em, 1000 units become 488.
        const auto scaled = [&](int v) { return num(std::round(v * 1000.0 / upem)); };
        const auto &bb = font.bbox();
        // Flags 4 marks the font as symbolic.
        pdf.object(descObj, "<</Type/FontDescriptor/FontName/" + fontName + "/Flags 4/FontBBox[" +
                                scaled(bb[0]) + ' ' + scaled(bb[1]) + ' ' + scaled(bb[2]) + ' ' +
                                scaled(bb[3]) + "]/ItalicAngle 0/Ascent " + scaled(font.ascent()) +
                                "/Descent " + scaled(font.descent()) + "/CapHeight " + scaled(font.ascent()) +
                                "/StemV 80/FontFile2 " + ref(fileObj) + ">>");
        // Widths go in glyph id order, each as "id[width]"; glyphs not listed take the default
        // width of 1000.
        QList<quint16> glyphs(used.begin(), used.end());
        std::sort(glyphs.begin(), glyphs.end());
        QByteArray widths;
        for (quint16 g : std::as_const(glyphs))
            widths += QByteArray::number(g) + '[' + scaled(font.advance(g)) + ']';
        pdf.object(cidObj,
                   "<</Type/Font/Subtype/CIDFontType2/BaseFont/" + fontName +
                       "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>/FontDescriptor " +
                       ref(descObj) + "/CIDToGIDMap/Identity/DW 1000/W[" + widths + "]>>");
        QByteArray cmap = "/CIDInit/ProcSet findresource begin 12 dict begin begincmap\n"
                          "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
                          "/CMapName/Adobe-Identity-UCS def/CMapType 2 def\n"
                          "1 begincodespacerange <0000><FFFF> endcodespacerange\n";
        // Entries go in blocks of at most 100, the most one bfchar block may hold; the glyph ids
        // come out ascending, since QMap keys are sorted.
        const QList<quint16> mapped = unicode.keys();
        for (qsizetype at = 0; at < mapped.size(); at += 100) {
            const qsizetype n = std::min<qsizetype>(100, mapped.size() - at);
            cmap += QByteArray::number(n) + " beginbfchar\n";
            for (qsizetype k = at; k < at + n; ++k)
                cmap += '<' + QByteArray::number(mapped[k], 16).rightJustified(4, '0') + "><" +
                        QByteArray::number(unicode[mapped[k]], 16).rightJustified(4, '0') + ">\n";
            cmap += "endbfchar\n";
        }
        cmap += "endcmap CMapName currentdict/CMap defineresource pop end end\n";
        pdf.stream(toUniObj, "/Filter/FlateDecode", deflate(cmap));
        // With Identity-H each two-byte code is a CID, and CIDToGIDMap Identity makes it the glyph
        // id, which is why the subset keeps glyph ids unchanged.
        pdf.object(fontObj, "<</Type/Font/Subtype/Type0/BaseFont/" + fontName +
                                "/Encoding/Identity-H/DescendantFonts[" + ref(cidObj) + "]/ToUnicode " +
                                ref(toUniObj) + ">>");

        QByteArray kids;
        for (int obj : std::as_const(pageObjs))
            kids += ref(obj) + ' ';
        // Kids lists only the pages that were written, in page order, and Count matches it.
        pdf.object(pagesObj, "<</Type/Pages/Count " + QByteArray::number(pageObjs.size()) + "/Kids[" +
                                 kids.trimmed() + "]>>");

        // PDF/A-2b: the same title, author and dates in the information and in XMP.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QString author = QString::fromUtf8(PageOutput::PdfAuthor);
        const QString creator = QStringLiteral("Kardela");
        const int infoObj = pdf.reserve(), metaObj = pdf.reserve(), rootObj = pdf.reserve();
        pdf.object(infoObj, "<</Title " + pdfText(title) + "/Author " + pdfText(author) + "/Creator " +
                                pdfText(creator) + "/Producer " + pdfText(creator) + "/CreationDate(" +
                                pdfDate(now).toLatin1() + ")/ModDate(" + pdfDate(now).toLatin1() + ")>>");
        // The same instant as the Info dates, in XMP's ISO form.
        const QString xmpDate = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'+00:00'"));
        const QString xmp =
            QStringLiteral(
                "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
                "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>\n"
                "<dc:format>application/pdf</dc:format>\n"
                "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
                "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
                "<xmp:CreateDate>%3</xmp:CreateDate><xmp:ModifyDate>%3</xmp:ModifyDate>"
                "<xmp:CreatorTool>%4</xmp:CreatorTool><pdf:Producer>%4</pdf:Producer>\n"
                "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>")
                .arg(xmlEscaped(title), xmlEscaped(author), xmpDate, creator);
        // The XMP stream is left uncompressed.
        pdf.stream(metaObj, "/Type/Metadata/Subtype/XML", xmp.toUtf8());
        QByteArray intents;
        const QByteArray profile = srgbProfile();
        // Without a profile, the catalog gets no OutputIntents.
        if (!profile.isEmpty()) {
            const int iccObj = pdf.reserve(), intentObj = pdf.reserve();
            pdf.stream(iccObj, "/N 3/Filter/FlateDecode", deflate(profile));
            pdf.object(intentObj,
                       "<</Type/OutputIntent/S/GTS_PDFA1/OutputConditionIdentifier(sRGB IEC61966-2.1)"
                       "/Info(sRGB IEC61966-2.1)/DestOutputProfile " +
                           ref(iccObj) + ">>");
            intents = "/OutputIntents[" + ref(intentObj) + "]";
        }
        pdf.object(rootObj,
                   "<</Type/Catalog/Pages " + ref(pagesObj) + "/Metadata " + ref(metaObj) + intents + ">>");
        // An MD5 of the target path and the time in upper-case hex, used for both halves of /ID.
        const QByteArray id =
            QCryptographicHash::hash(pdfPath.toUtf8() + now.toString(Qt::ISODateWithMs).toUtf8(),
                                     QCryptographicHash::Md5)
                .toHex()
                .toUpper();
        // finish has synced the data, and the rename that follows stays within the same folder, so
        // on POSIX it replaces any file at pdfPath in one step.
        pdf.finish(rootObj, infoObj, id);

        // Into place under its name, then the folder's entry onto the disk.
        if (::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(pdfPath).constData()) != 0)
            throw PdfWriteError(QStringLiteral("\"%1\" yazılamadı.").arg(pdfPath));
        // The rename lasts only once the folder's entry is synced; a folder that cannot be opened
        // skips this step.
        const int dir =
            ::open(QFile::encodeName(QFileInfo(pdfPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        // Counts the pages written; pages left out are listed in failures.
        result.written = int(pageObjs.size());
    } catch (const KardelaError &e) {
        // Reached on a KardelaError such as a PdfWriteError. The workers are stopped first, then
        // the partial file is removed, and nothing counts as written.
        stopWorkers();
        QFile::remove(partPath);
        result.error = e.message();
        result.written = 0;
    }
    return result;
}

} // namespace SearchablePdf
