#include "PageViewer.h"

#include "PageImageIO.h"

#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent>
#include <QtEndian>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int MaxUndo = 8; // each step holds a whole page in memory

// Bits of a byte spread into 16-bit counters, four to a word: adding a byte of a black-and-white
// line to the column counters is two additions.
struct BitSpread {
    quint64 low[256];  // columns 0-3 of the byte
    quint64 high[256]; // columns 4-7
};

const BitSpread &bitSpread(bool lsbFirst)
{
    static const auto make = [](bool lsb) {
        BitSpread t{};
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i) {
                const quint64 bit = lsb ? (b >> i) & 1 : (b >> (7 - i)) & 1;
                (i < 4 ? t.low[b] : t.high[b]) |= bit << (16 * (i % 4));
            }
        return t;
    };
    static const BitSpread msb = make(false), lsb = make(true);
    return lsbFirst ? lsb : msb;
}

// The first source pixel of each output pixel along one axis of `n` pixels reduced by `scale`
// (blocks of whole pixels); one more entry holds `n`.
std::vector<int> blockStarts(int n, int out, qreal scale)
{
    std::vector<int> starts(size_t(out) + 1);
    for (int i = 0; i < out; ++i)
        starts[size_t(i)] = qMin(n - 1, int(i / scale));
    starts[size_t(out)] = n;
    return starts;
}

// The reduction of a black-and-white page (Format_Mono) for the screen, done band by band as its
// rows arrive: the reading worker's decoder and this reduction can run side by side. Each output
// pixel is the mean grey of its block, counted with popcount over the block's bits in each row;
// blocks of a band without ink (the OR of its rows) are written white without counting.
class MonoReduction
{
public:
    // `table`: the image's colour table (empty: 0 white, 1 black).
    MonoReduction(const QSize &size, const QList<QRgb> &table, qreal scale)
        : m_w(size.width()), m_h(size.height())
    {
        if (size.isEmpty() || scale <= 0 || scale >= 1)
            return;
        const int ow = qMax(1, int(std::ceil(m_w * scale))), oh = qMax(1, int(std::ceil(m_h * scale)));
        m_xs = blockStarts(m_w, ow, scale);
        m_ys = blockStarts(m_h, oh, scale);
        int maxW = 1, maxH = 1;
        for (int i = 0; i < ow; ++i)
            maxW = qMax(maxW, m_xs[size_t(i) + 1] - m_xs[size_t(i)]);
        for (int i = 0; i < oh; ++i)
            maxH = qMax(maxH, m_ys[size_t(i) + 1] - m_ys[size_t(i)]);
        // A block's bits of one row must fit one 64-bit load from its first byte.
        if (maxW > 56)
            return;
        m_g0 = table.size() > 0 ? quint32(qGray(table[0])) : 255;
        m_g1 = table.size() > 1 ? quint32(qGray(table[1])) : 0;
        m_bytes = (m_w + 7) / 8;
        m_words = (m_bytes + 7) / 8;
        m_rows.assign(size_t(maxH) * size_t(m_words + 1), 0);
        m_any.assign(size_t(m_words + 1), 0);
        // The first output pixel whose block reaches into each 64-bit word of a row.
        m_firstInWord.assign(size_t(m_words), ow);
        for (int ox = ow - 1; ox >= 0; --ox) {
            const int x1 = qMax(m_xs[size_t(ox)] + 1, m_xs[size_t(ox) + 1]);
            for (int k = m_xs[size_t(ox)] / 64; k <= (x1 - 1) / 64 && k < m_words; ++k)
                m_firstInWord[size_t(k)] = ox;
        }
        const int maxArea = maxW * maxH;
        m_inverse.resize(size_t(maxArea) + 1);
        for (int a = 1; a <= maxArea; ++a)
            m_inverse[size_t(a)] = ((quint64(1) << 24) + quint64(a) / 2) / quint64(a);
        m_out = QImage(ow, oh, QImage::Format_RGB32);
    }

    bool isValid() const { return !m_out.isNull(); }

    // Reduces the output rows whose source rows all lie above `available` (`bits` and
    // `bytesPerLine` of the page; its rows above `available` stay as they are). False when
    // `stopped` said so.
    bool reduceRows(const uchar *bits, qsizetype bytesPerLine, int available,
                    const std::function<bool()> &stopped = {})
    {
        const int oh = m_out.height(), ow = m_out.width();
        const QRgb white = qRgb(int(m_g0), int(m_g0), int(m_g0));
        for (; m_next < oh && m_ys[size_t(m_next) + 1] <= available; ++m_next) {
            if (stopped && m_next % 64 == 0 && stopped())
                return false;
            const int y0 = m_ys[size_t(m_next)], y1 = qMax(y0 + 1, m_ys[size_t(m_next) + 1]);
            const int rows = y1 - y0;
            auto *dst = reinterpret_cast<QRgb *>(m_out.scanLine(m_next));
            if (white == 0xFFFFFFFF)
                std::memset(dst, 0xFF, size_t(ow) * sizeof(QRgb));
            else
                std::fill(dst, dst + ow, white);
            // The band's rows copied into words with zero padding, and their OR.
            std::fill(m_any.begin(), m_any.end(), 0);
            const size_t stride = size_t(m_words + 1);
            for (int r = 0; r < rows; ++r) {
                quint64 *row = m_rows.data() + size_t(r) * stride;
                row[m_words - 1] = 0;
                std::memcpy(row, bits + qsizetype(y0 + r) * bytesPerLine, size_t(m_bytes));
                for (int k = 0; k < m_words; ++k)
                    m_any[size_t(k)] |= row[k];
            }
            const auto *anyBytes = reinterpret_cast<const uchar *>(m_any.data());
            int done = -1;
            for (int k = 0; k < m_words; ++k) {
                if (!m_any[size_t(k)])
                    continue; // no ink under these 64 pixels: most of a typed page
                for (int ox = qMax(done + 1, m_firstInWord[size_t(k)]);
                     ox < ow && m_xs[size_t(ox)] < (k + 1) * 64; ++ox) {
                    done = ox;
                    const int x0 = m_xs[size_t(ox)], x1 = qMax(x0 + 1, m_xs[size_t(ox) + 1]);
                    const int width = x1 - x0;
                    if (!bitsAt(anyBytes, x0, width))
                        continue;
                    quint32 ink = 0;
                    for (int r = 0; r < rows; ++r)
                        ink += ones(bitsAt(
                            reinterpret_cast<const uchar *>(m_rows.data() + size_t(r) * stride), x0, width));
                    const quint32 area = quint32(rows * width);
                    const quint64 sum = quint64(ink) * m_g1 + quint64(area - ink) * m_g0;
                    const int g = int((sum * m_inverse[area] + (quint64(1) << 23)) >> 24);
                    dst[ox] = qRgb(g, g, g);
                }
            }
        }
        return true;
    }

    bool isComplete() const { return m_next >= m_out.height(); }
    QImage result() const { return m_out; }

private:
    // Set bits; without a popcount instruction in the baseline x86-64 set, a block of a byte or
    // less (blocks are two or three pixels wide at a third of the size) is looked up.
    static quint32 ones(quint64 v)
    {
        static const auto table = [] {
            std::array<quint8, 256> t{};
            for (int i = 0; i < 256; ++i)
                t[size_t(i)] = quint8((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) +
                                      ((i >> 4) & 1) + ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
            return t;
        }();
        if (v < 256)
            return table[size_t(v)];
        v = v - ((v >> 1) & 0x5555555555555555ULL);
        v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
        v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        return quint32((v * 0x0101010101010101ULL) >> 56);
    }

    // `width` bits from bit `x` on, in the low bits (the first bit highest).
    static quint64 bitsAt(const uchar *bytes, int x, int width)
    {
        quint64 v;
        std::memcpy(&v, bytes + x / 8, sizeof v);
        v = qFromBigEndian(v) << (x % 8);
        return v >> (64 - width);
    }

    int m_w = 0, m_h = 0, m_bytes = 0, m_words = 0, m_next = 0;
    std::vector<int> m_xs, m_ys, m_firstInWord;
    std::vector<quint64> m_rows, m_any, m_inverse;
    quint32 m_g0 = 255, m_g1 = 0;
    QImage m_out;
};

// The reduction of a fax-coded black-and-white page for the screen from the runs its decoder
// finds, row by row on the decoding thread: each black run adds its length to the block columns
// it crosses, so the cost follows the ink, not the pixels, and no bit is read twice.
class RunsReduction
{
public:
    RunsReduction(const QSize &size, qreal scale) : m_w(size.width()), m_h(size.height())
    {
        if (size.isEmpty() || scale <= 0 || scale >= 1)
            return;
        const int ow = qMax(1, int(std::ceil(m_w * scale))), oh = qMax(1, int(std::ceil(m_h * scale)));
        m_xs = blockStarts(m_w, ow, scale);
        m_ys = blockStarts(m_h, oh, scale);
        m_column.resize(size_t(m_w));
        int maxW = 1, maxH = 1;
        for (int ox = 0; ox < ow; ++ox) {
            maxW = qMax(maxW, m_xs[size_t(ox) + 1] - m_xs[size_t(ox)]);
            for (int x = m_xs[size_t(ox)]; x < m_xs[size_t(ox) + 1]; ++x)
                m_column[size_t(x)] = ox;
        }
        for (int oy = 0; oy < oh; ++oy)
            maxH = qMax(maxH, m_ys[size_t(oy) + 1] - m_ys[size_t(oy)]);
        m_ink.assign(size_t(ow), 0);
        m_touched.assign(size_t(ow) + 1, 0); // one spare slot: the branch-free note writes ahead
        const int maxArea = maxW * maxH;
        m_inverse.resize(size_t(maxArea) + 1);
        for (int a = 1; a <= maxArea; ++a)
            m_inverse[size_t(a)] = ((quint64(1) << 24) + quint64(a) / 2) / quint64(a);
        m_out = QImage(ow, oh, QImage::Format_RGB32);
    }

    bool isValid() const { return !m_out.isNull(); }

    // Rows come in order, each once; a row out of order ends the reduction (the whole page is
    // reduced afterwards instead).
    void addRow(int row, const uint32_t *runs, int count)
    {
        if (m_failed || row != m_nextRow || m_outRow >= m_out.height()) {
            m_failed = true;
            return;
        }
        ++m_nextRow;
        const int *column = m_column.data();
        const int *starts = m_xs.data();
        quint32 *ink = m_ink.data();
        int *touched = m_touched.data();
        int touchedCount = m_touchedCount;
        // A block is noted the first time ink falls into it, without a branch (a page's runs
        // are many and short: a branch here is guessed wrong too often).
        const auto add = [ink, touched, &touchedCount](int ox, quint32 n) {
            touched[touchedCount] = ox;
            touchedCount += ink[ox] == 0;
            ink[ox] += n;
        };
        qint64 x = 0;
        for (int i = 0; i + 1 < count; i += 2) {
            x += runs[i]; // white
            const qint64 end = qMin<qint64>(m_w, x + runs[i + 1]);
            if (x >= end) {
                if (x >= m_w)
                    break;
                continue;
            }
            const int first = column[x], last = column[end - 1];
            if (first == last) { // most runs of a page lie inside one block
                add(first, quint32(end - x));
            } else {
                add(first, quint32(starts[first + 1] - x));
                for (int ox = first + 1; ox < last; ++ox)
                    add(ox, quint32(starts[ox + 1] - starts[ox]));
                add(last, quint32(end - starts[last]));
            }
            x = end;
        }
        m_touchedCount = touchedCount;
        if (row + 1 == m_ys[size_t(m_outRow) + 1])
            finishOutputRow();
    }

    bool isComplete() const { return !m_failed && isValid() && m_outRow == m_out.height(); }
    QImage result() const { return m_out; }

private:
    void finishOutputRow()
    {
        auto *dst = reinterpret_cast<QRgb *>(m_out.scanLine(m_outRow));
        std::memset(dst, 0xFF, size_t(m_out.width()) * sizeof(QRgb));
        const int rows = m_ys[size_t(m_outRow) + 1] - m_ys[size_t(m_outRow)];
        for (int i = 0; i < m_touchedCount; ++i) {
            const int ox = m_touched[size_t(i)];
            const quint32 area = quint32(rows * (m_xs[size_t(ox) + 1] - m_xs[size_t(ox)]));
            const quint64 white = quint64(area - m_ink[size_t(ox)]) * 255;
            const int g = int((white * m_inverse[area] + (quint64(1) << 23)) >> 24);
            dst[ox] = qRgb(g, g, g);
            m_ink[size_t(ox)] = 0;
        }
        m_touchedCount = 0;
        ++m_outRow;
    }

    int m_w = 0, m_h = 0, m_nextRow = 0, m_outRow = 0, m_touchedCount = 0;
    bool m_failed = false;
    std::vector<int> m_xs, m_ys, m_column, m_touched;
    std::vector<quint32> m_ink;
    std::vector<quint64> m_inverse;
    QImage m_out;
};

// A black-and-white page reduced for the screen while it is being decoded: on a second pool
// thread band by band as rows arrive, so that the copy is ready about when the decode ends
// (inline with the decode when no thread is free). Other pages are left to reducedForScreen.
class BandedReduction
{
public:
    explicit BandedReduction(std::function<qreal(const QSize &)> scaleFor) : m_scaleFor(std::move(scaleFor))
    {
    }
    ~BandedReduction() { stopHelper(); }

    // On the decoding thread (PageImageIO::RunsDecoded): a fax-coded page is reduced from its runs.
    void onRuns(const QSize &page, int row, const uint32_t *runs, int count)
    {
        if (!m_started) {
            m_started = true;
            m_scale = m_scaleFor(page);
            auto reduction = std::make_unique<RunsReduction>(page, m_scale);
            if (reduction->isValid())
                m_runs = std::move(reduction);
        }
        if (m_runs)
            m_runs->addRow(row, runs, count);
    }

    // On the decoding thread (PageImageIO::RowsDecoded).
    void onRows(const QImage &image, int rows)
    {
        if (rows < 0) {
            stopHelper(); // the page is going
            return;
        }
        if (m_runs)
            return;
        if (!m_started) {
            m_started = true;
            m_scale = m_scaleFor(image.size());
            if (image.format() != QImage::Format_Mono)
                return;
            // Rows are read as the decoder wrote them: 0 white, 1 black.
            auto mono = std::make_unique<MonoReduction>(image.size(), QList<QRgb>(), m_scale);
            if (!mono->isValid())
                return;
            m_mono = std::move(mono);
            m_bits = image.constBits();
            m_bytesPerLine = image.bytesPerLine();
            m_helperDone = false;
            m_onHelper = QThreadPool::globalInstance()->tryStart([this] { helper(); });
            if (!m_onHelper)
                m_helperDone = true;
        }
        if (!m_mono)
            return;
        if (m_onHelper) {
            m_rows.store(rows, std::memory_order_release);
            m_rows.notify_one();
        } else {
            m_mono->reduceRows(m_bits, m_bytesPerLine, rows);
        }
    }

    // After the read: the copy, once the helper is through (null when none was made).
    QImage result()
    {
        if (m_runs)
            return m_runs->isComplete() ? m_runs->result() : QImage();
        waitForHelper();
        return m_mono && m_mono->isComplete() ? m_mono->result() : QImage();
    }
    qreal scale() const { return m_scale; }

    BandedReduction(const BandedReduction &) = delete;
    BandedReduction &operator=(const BandedReduction &) = delete;

private:
    void helper()
    {
        int seen = 0;
        for (;;) {
            const int rows = m_rows.load(std::memory_order_acquire);
            if (rows < 0)
                break;
            if (rows == seen) {
                m_rows.wait(rows, std::memory_order_acquire);
                continue;
            }
            seen = rows;
            m_mono->reduceRows(m_bits, m_bytesPerLine, rows);
            if (m_mono->isComplete())
                break;
        }
        m_helperDone.store(true, std::memory_order_release);
        m_helperDone.notify_one();
    }
    void waitForHelper()
    {
        while (!m_helperDone.load(std::memory_order_acquire))
            m_helperDone.wait(false, std::memory_order_acquire);
    }
    // A read that ended early (failed, stopped) releases the helper before the page goes.
    void stopHelper()
    {
        if (!m_onHelper || m_helperDone.load(std::memory_order_acquire))
            return;
        m_rows.store(-1, std::memory_order_release);
        m_rows.notify_one();
        waitForHelper();
    }

    std::function<qreal(const QSize &)> m_scaleFor;
    bool m_started = false;
    bool m_onHelper = false;
    qreal m_scale = 0;
    std::unique_ptr<RunsReduction> m_runs;
    std::unique_ptr<MonoReduction> m_mono;
    const uchar *m_bits = nullptr;
    qsizetype m_bytesPerLine = 0;
    std::atomic<int> m_rows{0};
    std::atomic<bool> m_helperDone{true};
};

// A copy of `image` for the screen at `scale` (< 1), each of its pixels the mean of the block of
// source pixels it covers (blocks of whole pixels, two or three wide at a third of the size), in
// the pixmap's own format so that it reaches the screen without another conversion. One pass
// over the page; a black-and-white page adds up only the bytes that hold ink.
QImage reducedForScreen(const QImage &image, qreal scale, const std::function<bool()> &stopped = {})
{
    if (image.isNull() || scale <= 0 || scale >= 1)
        return {};
    if (image.format() == QImage::Format_Mono) {
        MonoReduction mono(image.size(), image.colorTable(), scale);
        if (mono.isValid()) {
            if (!mono.reduceRows(image.constBits(), image.bytesPerLine(), image.height(), stopped))
                return {};
            QImage out = mono.result();
            out.setDotsPerMeterX(int(image.dotsPerMeterX() * scale));
            out.setDotsPerMeterY(int(image.dotsPerMeterY() * scale));
            return out;
        }
    }
    const int w = image.width(), h = image.height();
    const int ow = qMax(1, int(std::ceil(w * scale))), oh = qMax(1, int(std::ceil(h * scale)));
    std::vector<int> xs(size_t(ow) + 1), ys(size_t(oh) + 1);
    for (int i = 0; i < ow; ++i)
        xs[size_t(i)] = qMin(w - 1, int(i / scale));
    xs[size_t(ow)] = w;
    for (int i = 0; i < oh; ++i)
        ys[size_t(i)] = qMin(h - 1, int(i / scale));
    ys[size_t(oh)] = h;

    const bool mono = image.depth() == 1;
    QImage source = image;
    if (!mono && source.format() != QImage::Format_Grayscale8 && source.format() != QImage::Format_RGB32 &&
        source.format() != QImage::Format_ARGB32)
        source =
            image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const int channels = mono || source.format() == QImage::Format_Grayscale8 ? 1 : 4;
    QImage out(ow, oh,
               source.format() == QImage::Format_ARGB32 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull())
        return out;

    // Black-and-white: the grey of "0" and "1" bits, whatever the colour table says.
    const QList<QRgb> table = mono ? image.colorTable() : QList<QRgb>();
    const quint32 g0 = table.size() > 0 ? quint32(qGray(table[0])) : 255;
    const quint32 g1 = table.size() > 1 ? quint32(qGray(table[1])) : 0;
    const BitSpread &spread = bitSpread(image.format() == QImage::Format_MonoLSB);
    const int bytes = (w + 7) / 8;
    // Means by multiplication: 2^24 / area for every block size (a division per pixel would cost
    // as much as all the rest).
    int maxArea = 1;
    {
        int maxW = 1, maxH = 1;
        for (int i = 0; i < ow; ++i)
            maxW = qMax(maxW, xs[size_t(i) + 1] - xs[size_t(i)]);
        for (int i = 0; i < oh; ++i)
            maxH = qMax(maxH, ys[size_t(i) + 1] - ys[size_t(i)]);
        maxArea = maxW * maxH;
    }
    std::vector<quint64> inverse(size_t(maxArea) + 1);
    for (int a = 1; a <= maxArea; ++a)
        inverse[size_t(a)] = ((quint64(1) << 24) + quint64(a) / 2) / quint64(a);
    const auto mean = [&inverse](quint64 sum, int area) {
        return int((sum * inverse[size_t(area)] + (quint64(1) << 23)) >> 24);
    };

    // Sums of the band of source rows under one output row, per source column (and channel).
    std::vector<quint16> ink(mono ? size_t(bytes) * 8 : 0);
    std::vector<quint32> sums(mono ? 0 : size_t(w) * channels);
    for (int oy = 0; oy < oh; ++oy) {
        if (stopped && oy % 64 == 0 && stopped())
            return {};
        const int y0 = ys[size_t(oy)], y1 = qMax(y0 + 1, ys[size_t(oy) + 1]);
        const int rows = y1 - y0;
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(oy));
        if (mono && rows <= 0xFFFF) {
            std::fill(ink.begin(), ink.end(), 0);
            bool any = false;
            for (int y = y0; y < y1; ++y) {
                const uchar *row = source.constScanLine(y);
                for (int bx = 0; bx < bytes; ++bx) {
                    const uchar b = row[bx];
                    if (!b)
                        continue; // no ink: most of a typed page
                    any = true;
                    quint64 lanes[2];
                    std::memcpy(lanes, &ink[size_t(bx) * 8], sizeof lanes);
                    lanes[0] += spread.low[b];
                    lanes[1] += spread.high[b];
                    std::memcpy(&ink[size_t(bx) * 8], lanes, sizeof lanes);
                }
            }
            if (!any) {
                std::fill(dst, dst + ow, qRgb(int(g0), int(g0), int(g0)));
                continue;
            }
            for (int ox = 0; ox < ow; ++ox) {
                const int x0 = xs[size_t(ox)], x1 = qMax(x0 + 1, xs[size_t(ox) + 1]);
                quint32 n = 0;
                for (int x = x0; x < x1; ++x)
                    n += ink[size_t(x)];
                const quint32 area = quint32(rows * (x1 - x0));
                const int g = mean(n * g1 + (area - n) * g0, int(area));
                dst[ox] = qRgb(g, g, g);
            }
            continue;
        }
        if (mono) { // a band taller than the counters hold: bit by bit
            for (int ox = 0; ox < ow; ++ox) {
                const int x0 = xs[size_t(ox)], x1 = qMax(x0 + 1, xs[size_t(ox) + 1]);
                quint64 n = 0;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x)
                        n += source.pixelIndex(x, y) == 1;
                const quint64 area = quint64(rows) * quint64(x1 - x0);
                const int g = int((n * g1 + (area - n) * g0) / area);
                dst[ox] = qRgb(g, g, g);
            }
            continue;
        }
        std::fill(sums.begin(), sums.end(), 0);
        const int n = w * channels;
        for (int y = y0; y < y1; ++y) {
            const uchar *__restrict row = source.constScanLine(y);
            quint32 *__restrict c = sums.data();
            for (int i = 0; i < n; ++i)
                c[i] += row[i];
        }
        for (int ox = 0; ox < ow; ++ox) {
            const int x0 = xs[size_t(ox)], x1 = qMax(x0 + 1, xs[size_t(ox) + 1]);
            const int area = rows * (x1 - x0);
            if (channels == 1) {
                quint32 sum = 0;
                for (int x = x0; x < x1; ++x)
                    sum += sums[size_t(x)];
                const int g = mean(sum, area);
                dst[ox] = qRgb(g, g, g);
            } else {
                quint32 c[4] = {0, 0, 0, 0};
                for (int x = x0; x < x1; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        c[ch] += sums[size_t(x) * 4 + ch];
                // Bytes in memory are B, G, R, A for both 32-bit formats.
                auto *px = reinterpret_cast<uchar *>(dst + ox);
                for (int ch = 0; ch < 4; ++ch)
                    px[ch] = uchar(mean(c[ch], area));
                if (source.format() == QImage::Format_RGB32)
                    px[3] = 0xFF;
            }
        }
    }
    out.setDotsPerMeterX(int(image.dotsPerMeterX() * scale));
    out.setDotsPerMeterY(int(image.dotsPerMeterY() * scale));
    return out;
}

// The scale fitInView() gives an image of `image` pixels in a viewport of `viewport` (it keeps
// two pixels of margin on each side).
qreal fitScaleFor(const QSize &viewport, const QSize &image)
{
    const qreal w = viewport.width() - 4, h = viewport.height() - 4;
    if (w <= 0 || h <= 0 || image.isEmpty())
        return 0;
    return qMin(w / image.width(), h / image.height());
}

const QString UnreadableFileText = QStringLiteral("Sayfa dosyası okunamadı");

// The size reducedForScreen makes for `scale`.
QSize reducedSize(const QSize &size, qreal scale)
{
    return QSize(qMax(1, int(std::ceil(size.width() * scale))),
                 qMax(1, int(std::ceil(size.height() * scale))));
}

// The source pixels under each output pixel of one axis and how much of each it covers, in
// 1/256: output i covers source [i * n / out, (i + 1) * n / out).
struct AreaTaps {
    std::vector<int> first, count;
    std::vector<quint32> weights; // count[i] of them for output i, in order
};

AreaTaps areaTaps(int n, int out)
{
    AreaTaps t;
    t.first.resize(size_t(out));
    t.count.resize(size_t(out));
    const double step = double(n) / out;
    for (int i = 0; i < out; ++i) {
        const double a = i * step, b = qMin(double(n), (i + 1) * step);
        const int j0 = qMin(n - 1, int(a)), j1 = qMax(j0 + 1, qMin(n, int(std::ceil(b - 1e-9))));
        t.first[size_t(i)] = j0;
        t.count[size_t(i)] = j1 - j0;
        const size_t at = t.weights.size();
        quint32 sum = 0;
        for (int j = j0; j < j1; ++j) {
            const double cover = qMin(b, j + 1.0) - qMax(a, double(j));
            const auto w = quint32(std::lround(qMax(0.0, cover) / step * 256));
            t.weights.push_back(w);
            sum += w;
        }
        // Rounding may leave the weights a little off 256: the largest takes the difference.
        auto largest = std::max_element(t.weights.begin() + qsizetype(at), t.weights.end());
        *largest = quint32(qint64(*largest) + 256 - qint64(sum));
    }
    return t;
}

// A small decode brought to `size` (not larger) by averaging the area under each output pixel,
// in the pixmap's format (RGB32). Grey and 32-bit images; others are converted first.
QImage smoothReduced(const QImage &image, const QSize &size)
{
    QImage source = image;
    if (source.format() != QImage::Format_Grayscale8 && source.format() != QImage::Format_RGB32)
        source = source.convertToFormat(QImage::Format_RGB32);
    const int w = source.width(), h = source.height();
    const int ow = qMin(w, size.width()), oh = qMin(h, size.height());
    QImage out(ow, oh, QImage::Format_RGB32);
    if (out.isNull() || source.isNull())
        return {};
    const int channels = source.format() == QImage::Format_Grayscale8 ? 1 : 4;
    const AreaTaps across = areaTaps(w, ow), down = areaTaps(h, oh);
    std::vector<quint32> rows(size_t(w) * channels);
    std::vector<size_t> weightAt(static_cast<size_t>(ow));
    for (size_t i = 0, at = 0; i < size_t(ow); at += size_t(across.count[i]), ++i)
        weightAt[i] = at;
    size_t vAt = 0;
    for (int oy = 0; oy < oh; ++oy) {
        // The source rows under this output row, weighted (sums up to 255 * 256).
        std::fill(rows.begin(), rows.end(), 0);
        const int n = w * channels;
        for (int k = 0; k < down.count[size_t(oy)]; ++k) {
            const quint32 wv = down.weights[vAt + size_t(k)];
            const uchar *__restrict src = source.constScanLine(down.first[size_t(oy)] + k);
            quint32 *__restrict acc = rows.data();
            for (int i = 0; i < n; ++i)
                acc[i] += wv * src[i];
        }
        vAt += size_t(down.count[size_t(oy)]);
        auto *dst = reinterpret_cast<QRgb *>(out.scanLine(oy));
        for (int ox = 0; ox < ow; ++ox) {
            const quint32 *wh = across.weights.data() + weightAt[size_t(ox)];
            const int x0 = across.first[size_t(ox)], cnt = across.count[size_t(ox)];
            if (channels == 1) {
                quint32 sum = 0;
                for (int k = 0; k < cnt; ++k)
                    sum += wh[k] * rows[size_t(x0 + k)];
                const int g = int((sum + 32768) >> 16);
                dst[ox] = qRgb(g, g, g);
            } else {
                quint32 c[3] = {0, 0, 0};
                for (int k = 0; k < cnt; ++k)
                    for (int ch = 0; ch < 3; ++ch)
                        c[ch] += wh[k] * rows[size_t(x0 + k) * 4 + size_t(ch)];
                // Bytes in memory are B, G, R, X.
                dst[ox] =
                    qRgb(int((c[2] + 32768) >> 16), int((c[1] + 32768) >> 16), int((c[0] + 32768) >> 16));
            }
        }
    }
    return out;
}

// What a read hands to the screen: first, for a JPEG, a copy for the screen decoded at about the
// shown size (no image yet); then the page itself with its copy for the screen.
struct LoadedPage {
    QImage image;
    QImage reduced;
    qreal scale = 0;
    QSize pageSize;
    bool failed = false;
};

// `zoomScale` 0: fit to `viewport`.
void readPage(QPromise<LoadedPage> &promise, const QString &path, const QSize &viewport, qreal zoomScale,
              const std::shared_ptr<std::atomic<quint64>> &current, quint64 generation)
{
    // Stepping quickly through pages queues reads nobody waits for any more; leaving the page
    // stops a long decode where it is.
    const std::function<bool()> stale = [&current, generation] { return *current != generation; };
    if (stale())
        return;
    LoadedPage page;
    try {
        // A JPEG is on screen after a fraction of its decode; the whole page follows on this worker.
        const PageImageIO::ScaledJpeg small = PageImageIO::readJpegScaled(
            path,
            [&](const QSize &full) {
                page.scale = zoomScale > 0 ? zoomScale : fitScaleFor(viewport, full);
                return page.scale > 0 ? page.scale : 1.0; // no viewport yet: the whole image
            },
            stale);
        if (!small.image.isNull() && small.image.size() != small.fullSize) {
            LoadedPage ahead;
            ahead.pageSize = small.fullSize;
            ahead.scale = page.scale;
            ahead.reduced = smoothReduced(small.image, reducedSize(small.fullSize, page.scale));
            page.reduced = ahead.reduced;
            promise.addResult(std::move(ahead));
            page.image = PageImageIO::readImage(path, stale);
        } else if (!small.image.isNull()) {
            page.image = small.image; // shown at its own size or larger: decoded whole already
        } else {
            // A black-and-white page is reduced for the screen while it is decoded.
            BandedReduction banded(
                [&](const QSize &size) { return zoomScale > 0 ? zoomScale : fitScaleFor(viewport, size); });
            page.image = PageImageIO::readImage(
                path, stale, [&banded](const QImage &image, int rows) { banded.onRows(image, rows); },
                [&banded](const QSize &size, int row, const uint32_t *runs, int count) {
                    banded.onRuns(size, row, runs, count);
                });
            page.reduced = banded.result();
            page.scale = banded.scale();
        }
    } catch (const PageReadCancelled &) {
        return;
    } catch (const PageImageError &) {
        page.failed = true;
        promise.addResult(std::move(page));
        return;
    }
    if (stale())
        return;
    page.pageSize = page.image.size();
    if (page.reduced.isNull()) {
        page.scale = zoomScale > 0 ? zoomScale : fitScaleFor(viewport, page.pageSize);
        page.reduced = reducedForScreen(page.image, page.scale, stale);
    }
    if (!stale())
        promise.addResult(std::move(page));
}

// Turns keep a black-and-white page black and white.
QImage keepFormat(const QImage &changed, const QImage &original)
{
    if (original.depth() == 1 && changed.depth() != 1)
        return changed.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    return changed;
}
} // namespace

PageViewer::PageViewer(QWidget *parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(palette().dark());
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    m_pixmap = scene()->addPixmap(QPixmap());
    m_pixmap->setTransformationMode(Qt::SmoothTransformation);
    m_selectionItem =
        scene()->addRect(QRectF(), QPen(Qt::red, 0, Qt::DashLine), QBrush(QColor(255, 0, 0, 40)));
    m_selectionItem->setZValue(1);
    m_selectionItem->hide();
    m_text = scene()->addSimpleText(QString());
    QFont f = font();
    f.setBold(true);
    f.setPointSize(14);
    m_text->setFont(f);
    m_text->setBrush(palette().brightText());
    m_text->hide();
    m_loadingNote = new QLabel(QStringLiteral("Yükleniyor..."), this);
    m_loadingNote->setFont(f);
    m_loadingNote->setAlignment(Qt::AlignCenter);
    m_loadingNote->setAutoFillBackground(true);
    m_loadingNote->setMargin(12);
    m_loadingNote->adjustSize();
    m_loadingNote->hide();
    connect(this, &QGraphicsView::rubberBandChanged, this, [this](QRect, QPointF from, QPointF to) {
        if (from.isNull() && to.isNull())
            return; // the drag ended; the last rectangle stays selected
        m_dragging = QRectF(from, to).normalized().toAlignedRect();
    });
    setTool(Tool::Pan);
}

PageViewer::~PageViewer()
{
    // Reads and reductions still running stop at their next check.
    ++*m_generation;
    ++*m_displayRequest;
}

void PageViewer::load(const QString &path)
{
    const quint64 generation = ++*m_generation;
    ++*m_displayRequest;
    m_undo.clear();
    m_loaded = QImage();
    m_image = QImage();
    // The previous picture stays on screen under the note, but nothing is drawn from its copies.
    m_pageSize = QSize();
    m_displays.clear();
    m_displayScale = 0;
    setSelection(QRect());
    m_text->hide();
    m_loading = true;
    m_pageVisible = false;
    m_screenCopyKey = 0;
    m_loadingNote->move((width() - m_loadingNote->width()) / 2, (height() - m_loadingNote->height()) / 2);
    m_loadingNote->show();
    m_loadingNote->raise();

    auto *watcher = new QFutureWatcher<LoadedPage>(this);
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    connect(watcher, &QFutureWatcherBase::resultReadyAt, this, [this, watcher, generation](int index) {
        if (*m_generation != generation)
            return; // another page was asked for meanwhile
        const LoadedPage page = watcher->resultAt(index);
        if (page.failed) {
            clear(UnreadableFileText);
            emit loadFinished();
        } else if (page.image.isNull()) {
            showScreenCopy(page.reduced, page.scale, page.pageSize);
        } else {
            m_undo.clear();
            m_loaded = page.image;
            show(page.image, page.reduced, page.scale);
            emit loadFinished();
        }
    });
    watcher->setFuture(QtConcurrent::run(readPage, path, viewport()->size(), m_fit ? 0.0 : transform().m11(),
                                         m_generation, generation));
    emit imageChanged();
}

void PageViewer::showScreenCopy(const QImage &reduced, qreal scale, const QSize &pageSize)
{
    // The page is there to look at; whatever needs its pixels still waits for the whole image.
    m_loadingNote->hide();
    m_text->hide();
    m_pageSize = pageSize;
    m_displayScale = 0;
    m_displays.clear();
    m_displays.append({scale, QPixmap::fromImage(reduced)});
    m_screenCopyKey = reduced.cacheKey();
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(pageSize)));
    if (m_fit)
        applyFit();
    else
        updateDisplay();
    m_pageVisible = true;
    emit pageShown();
}

void PageViewer::endLoading()
{
    ++*m_generation;
    m_loading = false;
    m_loadingNote->hide();
}

void PageViewer::setImage(const QImage &image)
{
    m_undo.clear();
    m_loaded = image;
    show(image);
}

void PageViewer::replaceImage(const QImage &image)
{
    if (m_image.isNull() || image.isNull())
        return;
    const QList<QImage> undo = m_undo;
    const QImage loaded = m_loaded;
    show(image);
    m_undo = undo;
    m_loaded = loaded;
    emit imageChanged();
}

bool PageViewer::isModified() const
{
    if (m_image.isNull())
        return false;
    if (m_image.cacheKey() == m_loaded.cacheKey())
        return false;
    // Undone back to the loaded page, or turned full circle: the same pixels are no change.
    return m_image != m_loaded;
}

void PageViewer::clear(const QString &text)
{
    m_undo.clear();
    m_loaded = QImage();
    show(QImage());
    m_pageVisible = false;
    m_text->setText(text);
    m_text->setVisible(!text.isEmpty());
    if (!text.isEmpty()) {
        scene()->setSceneRect(m_text->boundingRect());
        resetTransform();
        centerOn(m_text);
    }
}

QString PageViewer::emptyText() const
{
    return m_text->isVisible() ? m_text->text() : QString();
}

void PageViewer::show(const QImage &image, const QImage &reduced, qreal reducedScale)
{
    // The copy sent ahead of a JPEG was made for this image: it stays on screen as it is.
    const QList<QPair<qreal, QPixmap>> ahead =
        m_loading && m_pageVisible && !reduced.isNull() && reduced.cacheKey() == m_screenCopyKey
            ? m_displays
            : QList<QPair<qreal, QPixmap>>();
    endLoading();
    ++*m_displayRequest; // copies being made of the image shown before are not wanted
    m_image = image;
    m_pageSize = image.size();
    m_text->hide();
    m_displayScale = 0; // the pixmap is built for the scale it is shown at
    m_displays = ahead;
    if (ahead.isEmpty()) {
        m_pixmap->setPixmap(QPixmap());
        if (!reduced.isNull())
            m_displays.append({reducedScale, QPixmap::fromImage(reduced)});
    }
    setSelection(QRect());
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(image.size())));
    if (m_fit)
        applyFit();
    else
        updateDisplay();
    const bool firstSight = !m_pageVisible && !image.isNull();
    m_pageVisible = !image.isNull();
    if (firstSight)
        emit pageShown();
    emit imageChanged();
}

void PageViewer::drawBackground(QPainter *painter, const QRectF &rect)
{
    // An opaque page covers most of the view: only the margins around it are filled (a page's
    // worth of background drawn under it would double the cost of painting it).
    const QPixmap &pixmap = m_pixmap->pixmap();
    if (pixmap.isNull() || pixmap.hasAlphaChannel() || !m_pixmap->isVisible()) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    // A device pixel inside the page's edge is filled too: no seam where the edge is rounded.
    const qreal inset = 1.0 / qMax(transform().m11(), 1e-6);
    const QRectF page = m_pixmap->sceneBoundingRect().adjusted(inset, inset, -inset, -inset);
    if (!page.isValid() || !page.intersects(rect)) {
        QGraphicsView::drawBackground(painter, rect);
        return;
    }
    const QBrush brush = backgroundBrush();
    const QRectF covered = page.intersected(rect);
    painter->fillRect(QRectF(rect.left(), rect.top(), rect.width(), covered.top() - rect.top()), brush);
    painter->fillRect(QRectF(rect.left(), covered.bottom(), rect.width(), rect.bottom() - covered.bottom()),
                      brush);
    painter->fillRect(QRectF(rect.left(), covered.top(), covered.left() - rect.left(), covered.height()),
                      brush);
    painter->fillRect(
        QRectF(covered.right(), covered.top(), rect.right() - covered.right(), covered.height()), brush);
}

void PageViewer::setTool(Tool tool)
{
    m_tool = tool;
    if (tool == Tool::Pan) {
        setDragMode(QGraphicsView::ScrollHandDrag);
        viewport()->unsetCursor();
        setSelection(QRect());
    } else {
        setDragMode(QGraphicsView::RubberBandDrag);
        viewport()->setCursor(Qt::CrossCursor);
    }
}

void PageViewer::setSelection(const QRect &rect)
{
    m_selection = rect.intersected(m_image.rect());
    m_selectionItem->setRect(QRectF(m_selection));
    m_selectionItem->setVisible(!m_selection.isEmpty());
}

void PageViewer::setFitToWindow(bool on)
{
    m_fit = on;
    if (on)
        applyFit();
}

void PageViewer::applyFit()
{
    if (m_pageSize.isEmpty())
        return;
    fitInView(QRectF(QPointF(0, 0), QSizeF(m_pageSize)), Qt::KeepAspectRatio);
    updateDisplay();
    emit zoomChanged(zoom());
}

void PageViewer::updateDisplay()
{
    if (m_pageSize.isEmpty()) {
        m_displayScale = 0;
        return;
    }
    const qreal scale = transform().m11();
    if (scale <= 0 || (m_displayScale > 0 && qAbs(scale - m_displayScale) <= scale * 1e-6))
        return;
    m_displayScale = scale;
    // Shown at its own size or larger: the image's own pixels (kept under the key 0).
    const qreal key = scale >= 1 ? 0 : scale;
    for (const auto &[s, pixmap] : std::as_const(m_displays))
        if (qAbs(s - key) <= key * 1e-6) {
            setDisplay(pixmap, s);
            return;
        }
    if (!m_image.isNull() && (key == 0 || m_displays.isEmpty())) {
        // The image's own pixels, or the first copy of a new image (nothing to show meanwhile).
        const QPixmap shown = QPixmap::fromImage(key == 0 ? m_image : reducedForScreen(m_image, scale));
        cacheDisplay(key, shown);
        setDisplay(shown, key);
        return;
    }
    // Another zoom or window size: the nearest copy drawn scaled until the right one is made on a
    // worker (a large page takes a while to reduce).
    if (!m_displays.isEmpty()) {
        // Scales compare by their ratio; the key 0 stands for the image's own size.
        const auto distance = [key](qreal s) {
            return qAbs(std::log((s > 0 ? s : 1.0) / (key > 0 ? key : 1.0)));
        };
        const auto nearest = std::min_element(
            m_displays.cbegin(), m_displays.cend(),
            [&distance](const auto &a, const auto &b) { return distance(a.first) < distance(b.first); });
        setDisplay(nearest->second, nearest->first);
    }
    if (!m_image.isNull())
        requestDisplay(key);
}

void PageViewer::setDisplay(const QPixmap &pixmap, qreal key)
{
    const qreal scale = transform().m11();
    const qreal drawn = key == 0 ? 1.0 : key;
    m_pixmap->setPixmap(pixmap);
    // The view scales by `scale`; a reduced copy is drawn back up by its inverse, so the two
    // cancel out and painting copies pixels.
    m_pixmap->setScale(1.0 / drawn);
    // Smooth drawing only where pixels are really scaled: a copy made for this scale is copied
    // as it is.
    const bool exact = key > 0 && qAbs(scale - key) <= key * 1e-6;
    m_pixmap->setTransformationMode(exact ? Qt::FastTransformation : Qt::SmoothTransformation);
}

void PageViewer::cacheDisplay(qreal key, const QPixmap &pixmap)
{
    m_displays.append({key, pixmap});
    if (m_displays.size() > 4)
        m_displays.removeFirst();
}

void PageViewer::requestDisplay(qreal key)
{
    const quint64 request = ++*m_displayRequest;
    const qint64 imageKey = m_image.cacheKey();
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, request, imageKey, key] {
        watcher->deleteLater();
        // Only the copy asked for last, of the image still shown.
        if (*m_displayRequest != request || m_image.cacheKey() != imageKey)
            return;
        const QImage reduced = watcher->result();
        if (reduced.isNull())
            return;
        const QPixmap shown = QPixmap::fromImage(reduced);
        cacheDisplay(key, shown);
        if (qAbs(transform().m11() - key) <= key * 1e-6)
            setDisplay(shown, key);
    });
    watcher->setFuture(QtConcurrent::run([image = m_image, key, counter = m_displayRequest, request] {
        return reducedForScreen(image, key, [&counter, request] { return *counter != request; });
    }));
}

void PageViewer::setZoom(int percent)
{
    if (percent <= 0)
        return;
    m_fit = false;
    setTransform(QTransform::fromScale(percent / 100.0, percent / 100.0));
    updateDisplay();
}

int PageViewer::zoom() const
{
    return int(std::lround(transform().m11() * 100));
}

void PageViewer::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    m_loadingNote->move((width() - m_loadingNote->width()) / 2, (height() - m_loadingNote->height()) / 2);
    if (m_fit)
        applyFit();
}

void PageViewer::wheelEvent(QWheelEvent *event)
{
    if (m_image.isNull())
        return;
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    const int next = qBound(5, int(zoom() * std::pow(1.25, steps)), 1000);
    if (m_fit) {
        m_fit = false;
        emit fitSwitchedOff();
    }
    setZoom(next);
    emit zoomChanged(zoom());
    event->accept();
}

void PageViewer::mousePressEvent(QMouseEvent *event)
{
    if (m_fit && hasImage()) {
        m_fit = false;
        emit fitSwitchedOff();
    }
    if (m_tool == Tool::Select)
        m_dragging = QRect();
    QGraphicsView::mousePressEvent(event);
}

void PageViewer::mouseReleaseEvent(QMouseEvent *event)
{
    QGraphicsView::mouseReleaseEvent(event);
    if (m_tool == Tool::Select && !m_dragging.isEmpty())
        setSelection(m_dragging);
}

void PageViewer::apply(const QImage &changed)
{
    if (m_image.isNull() || changed.isNull())
        return;
    m_undo << m_image;
    if (m_undo.size() > MaxUndo)
        m_undo.removeFirst();
    const QList<QImage> undo = m_undo;
    show(changed);
    m_undo = undo;
}

bool PageViewer::crop()
{
    const QRect area = m_selection.intersected(m_image.rect());
    if (area.isEmpty())
        return false;
    apply(m_image.copy(area));
    return true;
}

void PageViewer::rotate90(bool clockwise)
{
    apply(keepFormat(m_image.transformed(QTransform().rotate(clockwise ? 90 : -90)), m_image));
}

void PageViewer::rotate180()
{
    apply(keepFormat(m_image.transformed(QTransform().rotate(180)), m_image));
}

void PageViewer::rotateDegrees(int counterClockwise)
{
    if (m_image.isNull() || counterClockwise % 360 == 0)
        return;
    // Screen y runs down, so a positive Qt angle turns clockwise.
    const QTransform turn = QTransform().rotate(-counterClockwise);
    const QRect bounds = turn.mapRect(QRectF(m_image.rect())).toAlignedRect();
    QImage out(bounds.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    out.setDotsPerMeterX(m_image.dotsPerMeterX());
    out.setDotsPerMeterY(m_image.dotsPerMeterY());
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.translate(-bounds.topLeft());
    p.setTransform(turn, true);
    p.drawImage(0, 0, m_image.depth() == 1 ? m_image.convertToFormat(QImage::Format_RGB32) : m_image);
    p.end();
    apply(keepFormat(out, m_image));
}

void PageViewer::toGrey()
{
    if (m_image.isNull())
        return;
    QImage grey = m_image.convertToFormat(QImage::Format_Grayscale8);
    grey.setDotsPerMeterX(m_image.dotsPerMeterX());
    grey.setDotsPerMeterY(m_image.dotsPerMeterY());
    apply(grey);
}

void PageViewer::undo()
{
    if (m_undo.isEmpty())
        return;
    const QImage previous = m_undo.takeLast();
    const QList<QImage> undo = m_undo;
    show(previous);
    m_undo = undo;
}
