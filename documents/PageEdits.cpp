#include "PageEdits.h"

#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace
{

// Turns keep a black-and-white page black and white.
QImage keepFormat(const QImage &changed, const QImage &original)
{
    if (original.depth() == 1 && changed.depth() != 1)
        return changed.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return changed;
}

// The 8 x 8 bits of `x` transposed: its bytes are rows from the most significant one, its bits
// columns from the most significant one.
inline quint64 transposed8x8(quint64 x)
{
    quint64 t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
    x = x ^ t ^ (t << 28);
    return x;
}

// A page of the most significant bit first turned a quarter, eight rows by eight columns at a
// time: the eight page rows that make one byte column of the turned page are read byte by byte.
QImage monoRotated90(const QImage &in, bool clockwise)
{
    const int w = in.width();
    const int h = in.height();
    QImage out(h, w, QImage::Format_Mono);
    if (out.isNull())
        return out;
    out.setColorTable(in.colorTable());
    const int inBytes = (w + 7) / 8;
    const int outBytes = (h + 7) / 8;
    std::array<const uchar *, 8> rows{};
    for (int bc = 0; bc < outBytes; ++bc) {
        // Turned clockwise, the page's last row is the first column; otherwise its first row.
        for (int k = 0; k < 8; ++k) {
            const int c = 8 * bc + k; // column of the turned page
            rows[size_t(k)] = c < h ? in.constScanLine(clockwise ? h - 1 - c : c) : nullptr;
        }
        for (int bx = 0; bx < inBytes; ++bx) {
            quint64 block = 0;
            for (int k = 0; k < 8; ++k)
                block = block << 8 | (rows[size_t(k)] ? rows[size_t(k)][bx] : 0);
            block = transposed8x8(block);
            // Byte j of the result, from the most significant, is page column 8 bx + j.
            for (int j = 0; j < 8; ++j) {
                const int x = 8 * bx + j;
                if (x >= w)
                    break;
                const int row = clockwise ? x : w - 1 - x;
                out.scanLine(row)[bc] = uchar(block >> (56 - 8 * j));
            }
        }
    }
    return out;
}

// A page of the most significant bit first turned by `turn` into `bounds`: each pixel takes the
// page pixel under its centre (no smoothing), white where no page lies under it. Straight from
// bit to bit: no full-colour copy of a large scan is made.
QImage monoTurned(const QImage &in, const QTransform &turn, const QRect &bounds)
{
    QImage out(bounds.size(), QImage::Format_Mono);
    if (out.isNull())
        return out;
    const QList<QRgb> table = in.colorTable();
    out.setColorTable(table);
    // The lighter of the two colours is the page's white (no table: 0 is white, as Qt reads it).
    const int white = table.size() == 2 && qGray(table.at(1)) > qGray(table.at(0)) ? 1 : 0;
    out.fill(uint(white));
    const QTransform back = turn.inverted();
    const int w = in.width(), h = in.height();
    // Page coordinates in 32.32 fixed point, stepped along each row of the turned page.
    constexpr double One = 4294967296.0;
    const auto fixed = [](double v) { return qint64(std::llround(v * One)); };
    const qint64 stepX = fixed(back.m11()), stepY = fixed(back.m12());
    const qint64 width = qint64(w) << 32, height = qint64(h) << 32;
    for (int y = 0; y < out.height(); ++y) {
        const QPointF first = back.map(QPointF(bounds.left() + 0.5, bounds.top() + y + 0.5));
        qint64 sx = fixed(first.x()), sy = fixed(first.y());
        uchar *line = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x, sx += stepX, sy += stepY) {
            if (sx < 0 || sy < 0 || sx >= width || sy >= height)
                continue;
            const int ix = int(sx >> 32), iy = int(sy >> 32);
            const int bit = (in.constScanLine(iy)[ix >> 3] >> (7 - (ix & 7))) & 1;
            if (bit != white)
                line[x >> 3] ^= uchar(0x80 >> (x & 7));
        }
    }
    return out;
}

bool isBlackAndWhite(const QImage &image)
{
    return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
}

// `change` made on the bits of a black-and-white page in the most significant bit first order,
// its result handed back in the page's own bit order.
template <typename Change> QImage onMsbBits(const QImage &image, Change change)
{
    if (image.format() != QImage::Format_MonoLSB)
        return change(image);
    return change(image.convertToFormat(QImage::Format_Mono)).convertToFormat(QImage::Format_MonoLSB);
}

} // namespace

namespace PageEdits
{

QImage rotated90(const QImage &image, bool clockwise)
{
    QImage out;
    if (isBlackAndWhite(image)) {
        out = onMsbBits(image, [clockwise](const QImage &msb) { return monoRotated90(msb, clockwise); });
    } else {
        out = keepFormat(image.transformed(QTransform().rotate(clockwise ? 90 : -90)), image);
    }
    out.setDotsPerMeterX(image.dotsPerMeterY());
    out.setDotsPerMeterY(image.dotsPerMeterX());
    return out;
}

QImage rotated180(const QImage &image)
{
    return keepFormat(image.transformed(QTransform().rotate(180)), image);
}

QImage rotatedDegrees(const QImage &image, int counterClockwise)
{
    // Screen y runs down, so a positive Qt angle turns clockwise.
    const QTransform turn = QTransform().rotate(-counterClockwise);
    const QRect bounds = turn.mapRect(QRectF(image.rect())).toAlignedRect();
    if (isBlackAndWhite(image)) {
        QImage out = onMsbBits(image, [&](const QImage &msb) { return monoTurned(msb, turn, bounds); });
        out.setDotsPerMeterX(image.dotsPerMeterX());
        out.setDotsPerMeterY(image.dotsPerMeterY());
        return out;
    }
    QImage out(bounds.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(-bounds.topLeft());
    p.setTransform(turn, true);
    p.drawImage(0, 0, image.depth() == 1 ? image.convertToFormat(QImage::Format_RGB32) : image);
    p.end();
    return keepFormat(out, image);
}

QImage toGrey(const QImage &image)
{
    QImage grey;
    const QList<QRgb> table = image.colorTable();
    const bool greyTable = table.size() == 2 && std::all_of(table.cbegin(), table.cend(), [](QRgb c) {
                               return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qAlpha(c) == 255;
                           });
    if (isBlackAndWhite(image) && greyTable) {
        // Eight grey bytes for each byte of bits, from a table of the 256 bytes.
        const bool lsb = image.format() == QImage::Format_MonoLSB;
        std::array<std::array<uchar, 8>, 256> spread{};
        for (int b = 0; b < 256; ++b)
            for (int j = 0; j < 8; ++j) {
                const int bit = lsb ? (b >> j) & 1 : (b >> (7 - j)) & 1;
                spread[size_t(b)][size_t(j)] = uchar(qRed(table.at(bit)));
            }
        grey = QImage(image.size(), QImage::Format_Grayscale8);
        if (grey.isNull())
            return grey;
        const int w = image.width();
        const int whole = w / 8;
        for (int y = 0; y < image.height(); ++y) {
            const uchar *bits = image.constScanLine(y);
            uchar *line = grey.scanLine(y);
            for (int bx = 0; bx < whole; ++bx)
                std::memcpy(line + 8 * bx, spread[bits[bx]].data(), 8);
            if (whole * 8 < w)
                std::memcpy(line + 8 * whole, spread[bits[whole]].data(), size_t(w - whole * 8));
        }
    } else {
        grey = image.convertToFormat(QImage::Format_Grayscale8);
    }
    grey.setDotsPerMeterX(image.dotsPerMeterX());
    grey.setDotsPerMeterY(image.dotsPerMeterY());
    return grey;
}

} // namespace PageEdits
