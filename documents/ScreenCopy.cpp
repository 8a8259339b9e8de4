#include "ScreenCopy.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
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

// The blocks of a copy at `scale`: `xs` and `ys` hold the first source pixel of each output column
// and row (and one more entry, the page's width or height). Means are taken by multiplication with
// 2^24 / area for every block size: a division per pixel would cost as much as all the rest.
struct BlockGrid {
    BlockGrid() = default;
    BlockGrid(const QSize &size, qreal scale)
    {
        const QSize out = ScreenCopy::reducedSize(size, scale);
        xs = blockStarts(size.width(), out.width(), scale);
        ys = blockStarts(size.height(), out.height(), scale);
        for (int i = 0; i < out.width(); ++i)
            maxW = qMax(maxW, xs[size_t(i) + 1] - xs[size_t(i)]);
        for (int i = 0; i < out.height(); ++i)
            maxH = qMax(maxH, ys[size_t(i) + 1] - ys[size_t(i)]);
        const int maxArea = maxW * maxH;
        inverse.resize(size_t(maxArea) + 1);
        for (int a = 1; a <= maxArea; ++a)
            inverse[size_t(a)] = ((quint64(1) << 24) + quint64(a) / 2) / quint64(a);
    }
    int width() const { return int(xs.size()) - 1; }
    int height() const { return int(ys.size()) - 1; }
    // The mean of `sum` over a block of `area` pixels, rounded.
    int mean(quint64 sum, int area) const
    {
        return int((sum * inverse[size_t(area)] + (quint64(1) << 23)) >> 24);
    }

    std::vector<int> xs, ys;
    int maxW = 1, maxH = 1;
    std::vector<quint64> inverse;
};

// The grey a black-and-white page's colour table gives bit value `index` (no table: 0 white,
// 1 black).
quint32 tableGrey(const QList<QRgb> &table, int index)
{
    return table.size() > index ? quint32(qGray(table[index])) : index == 0 ? 255 : 0;
}
} // namespace

namespace ScreenCopy
{

// The reduction of a black-and-white page (Format_Mono) for the screen, done band by band as its
// rows arrive: the reading worker's decoder and this reduction can run side by side. Each output
// pixel is the mean grey of its block, counted with popcount over the block's bits in each row;
// blocks of a band without ink (the OR of its rows) are written white without counting.
class MonoReduction
{
public:
    // `table`: the image's colour table (empty: 0 white, 1 black).
    MonoReduction(const QSize &size, const QList<QRgb> &table, qreal scale) : m_w(size.width())
    {
        if (size.isEmpty() || scale <= 0 || scale >= 1)
            return;
        m_grid = BlockGrid(size, scale);
        const int ow = m_grid.width(), oh = m_grid.height();
        // A block's bits of one row must fit one 64-bit load from its first byte.
        if (m_grid.maxW > 56)
            return;
        m_g0 = tableGrey(table, 0);
        m_g1 = tableGrey(table, 1);
        m_bytes = (m_w + 7) / 8;
        m_words = (m_bytes + 7) / 8;
        // The first output pixel whose block reaches into each 64-bit word of a row.
        m_firstInWord.assign(size_t(m_words), ow);
        for (int ox = ow - 1; ox >= 0; --ox) {
            const int x1 = qMax(m_grid.xs[size_t(ox)] + 1, m_grid.xs[size_t(ox) + 1]);
            for (int k = m_grid.xs[size_t(ox)] / 64; k <= (x1 - 1) / 64 && k < m_words; ++k)
                m_firstInWord[size_t(k)] = ox;
        }
        m_out = QImage(ow, oh, QImage::Format_RGB32);
        if (m_out.isNull())
            return;
        // Rows are written through one pointer: threads reducing bands never detach the image.
        m_outBits = m_out.bits();
        m_outStride = m_out.bytesPerLine();
        m_scratch = scratch();
    }

    bool isValid() const { return !m_out.isNull(); }

    // Room for the rows of one band; one per thread reducing.
    struct Scratch {
        std::vector<quint64> rows, any;
    };
    Scratch scratch() const
    {
        return {std::vector<quint64>(size_t(m_grid.maxH) * size_t(m_words + 1), 0),
                std::vector<quint64>(size_t(m_words + 1), 0)};
    }

    // Reduces the output rows whose source rows all lie above `available` (`bits` and
    // `bytesPerLine` of the page; its rows above `available` stay as they are). False when
    // `stopped` said so.
    bool reduceRows(const uchar *bits, qsizetype bytesPerLine, int available,
                    const std::function<bool()> &stopped = {})
    {
        const int oh = m_out.height();
        for (; m_next < oh && m_grid.ys[size_t(m_next) + 1] <= available; ++m_next) {
            if (stopped && m_next % 64 == 0 && stopped())
                return false;
            reduceRow(bits, bytesPerLine, m_next, m_scratch);
        }
        return true;
    }

    // Reduces the output rows whose source rows all lie in [first, end), marking each in `done`
    // (one entry per output row). Threads may reduce disjoint bands at once, each with its own
    // scratch.
    void reduceBand(const uchar *bits, qsizetype bytesPerLine, int first, int end, Scratch &scratch,
                    char *done) const
    {
        const auto &ys = m_grid.ys;
        int row = int(std::lower_bound(ys.begin(), ys.end() - 1, first) - ys.begin());
        for (; row < m_out.height() && qMax(ys[size_t(row)] + 1, ys[size_t(row) + 1]) <= end; ++row) {
            reduceRow(bits, bytesPerLine, row, scratch);
            done[row] = 1;
        }
    }

    // Reduces output row `row` from its source rows.
    void reduceRow(const uchar *bits, qsizetype bytesPerLine, int row, Scratch &scratch) const
    {
        const int ow = m_out.width();
        const QRgb white = qRgb(int(m_g0), int(m_g0), int(m_g0));
        const int y0 = m_grid.ys[size_t(row)], y1 = qMax(y0 + 1, m_grid.ys[size_t(row) + 1]);
        const int rows = y1 - y0;
        auto *dst = reinterpret_cast<QRgb *>(m_outBits + qsizetype(row) * m_outStride);
        if (white == 0xFFFFFFFF)
            std::memset(dst, 0xFF, size_t(ow) * sizeof(QRgb));
        else
            std::fill(dst, dst + ow, white);
        // The band's rows copied into words with zero padding, and their OR.
        std::fill(scratch.any.begin(), scratch.any.end(), 0);
        const size_t stride = size_t(m_words + 1);
        for (int r = 0; r < rows; ++r) {
            quint64 *words = scratch.rows.data() + size_t(r) * stride;
            words[m_words - 1] = 0;
            std::memcpy(words, bits + qsizetype(y0 + r) * bytesPerLine, size_t(m_bytes));
            for (int k = 0; k < m_words; ++k)
                scratch.any[size_t(k)] |= words[k];
        }
        if (rows <= 3) {
            // Up to three rows (the usual fit to a window): the ink of each pixel column as a
            // two-bit count, held in two bit planes, so that a block is counted from two loads
            // whatever its height. Bitwise, so the bytes keep their order.
            quint64 *ones1 = scratch.rows.data(), *twos = ones1 + stride;
            const quint64 *third = rows == 3 ? ones1 + 2 * stride : nullptr;
            for (int k = 0; k < m_words; ++k) {
                const quint64 a = ones1[k], b = rows >= 2 ? twos[k] : 0, c = third ? third[k] : 0;
                ones1[k] = a ^ b ^ c;
                twos[k] = (a & b) | (c & (a ^ b));
            }
            const auto *onesBytes = reinterpret_cast<const uchar *>(ones1);
            const auto *twosBytes = reinterpret_cast<const uchar *>(twos);
            writeBlocks(dst, scratch.any.data(), rows, [&](int x0, int width) {
                return ones(bitsAt(onesBytes, x0, width)) + 2 * ones(bitsAt(twosBytes, x0, width));
            });
            return;
        }
        const auto *anyBytes = reinterpret_cast<const uchar *>(scratch.any.data());
        writeBlocks(dst, scratch.any.data(), rows, [&](int x0, int width) {
            quint32 ink = 0;
            if (!bitsAt(anyBytes, x0, width))
                return ink;
            for (int r = 0; r < rows; ++r)
                ink += ones(bitsAt(reinterpret_cast<const uchar *>(scratch.rows.data() + size_t(r) * stride),
                                   x0, width));
            return ink;
        });
    }

    // Writes the grey of each block of an output row that has ink: `inkOf(x0, width)` counts the
    // black pixels of the block starting at source column x0 over the row's `rows` source rows.
    // Words of `any` (the OR of those rows) without ink are passed over: most of a typed page.
    template <typename InkOf> void writeBlocks(QRgb *dst, const quint64 *any, int rows, InkOf inkOf) const
    {
        const int ow = m_out.width();
        int done = -1;
        for (int k = 0; k < m_words; ++k) {
            if (!any[k])
                continue;
            for (int ox = qMax(done + 1, m_firstInWord[size_t(k)]);
                 ox < ow && m_grid.xs[size_t(ox)] < (k + 1) * 64; ++ox) {
                done = ox;
                const int x0 = m_grid.xs[size_t(ox)], x1 = qMax(x0 + 1, m_grid.xs[size_t(ox) + 1]);
                const int width = x1 - x0;
                const quint32 ink = inkOf(x0, width);
                if (!ink)
                    continue; // white already
                const quint32 area = quint32(rows * width);
                const quint64 sum = quint64(ink) * m_g1 + quint64(area - ink) * m_g0;
                const int g = m_grid.mean(sum, int(area));
                dst[ox] = qRgb(g, g, g);
            }
        }
    }

    int height() const { return m_out.height(); }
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

    int m_w = 0, m_bytes = 0, m_words = 0, m_next = 0;
    BlockGrid m_grid;
    std::vector<int> m_firstInWord;
    Scratch m_scratch;
    quint32 m_g0 = 255, m_g1 = 0;
    QImage m_out;
    uchar *m_outBits = nullptr;
    qsizetype m_outStride = 0;
};

// The reduction of a fax-coded black-and-white page for the screen from the runs its decoder
// finds, row by row on the decoding thread: each black run adds its length to the block columns
// it crosses, so the cost follows the ink, not the pixels, and no bit is read twice.
class RunsReduction
{
public:
    RunsReduction(const QSize &size, qreal scale) : m_w(size.width())
    {
        if (size.isEmpty() || scale <= 0 || scale >= 1)
            return;
        m_grid = BlockGrid(size, scale);
        const int ow = m_grid.width(), oh = m_grid.height();
        m_column.resize(size_t(m_w));
        for (int ox = 0; ox < ow; ++ox)
            for (int x = m_grid.xs[size_t(ox)]; x < m_grid.xs[size_t(ox) + 1]; ++x)
                m_column[size_t(x)] = ox;
        m_ink.assign(size_t(ow), 0);
        m_touched.assign(size_t(ow) + 1, 0); // one spare slot: the branch-free note writes ahead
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
        const int *starts = m_grid.xs.data();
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
        if (row + 1 == m_grid.ys[size_t(m_outRow) + 1])
            finishOutputRow();
    }

    bool isComplete() const { return !m_failed && isValid() && m_outRow == m_out.height(); }
    QImage result() const { return m_out; }

private:
    void finishOutputRow()
    {
        auto *dst = reinterpret_cast<QRgb *>(m_out.scanLine(m_outRow));
        std::memset(dst, 0xFF, size_t(m_out.width()) * sizeof(QRgb));
        const int rows = m_grid.ys[size_t(m_outRow) + 1] - m_grid.ys[size_t(m_outRow)];
        for (int i = 0; i < m_touchedCount; ++i) {
            const int ox = m_touched[size_t(i)];
            const quint32 area = quint32(rows * (m_grid.xs[size_t(ox) + 1] - m_grid.xs[size_t(ox)]));
            const quint64 white = quint64(area - m_ink[size_t(ox)]) * 255;
            const int g = m_grid.mean(white, int(area));
            dst[ox] = qRgb(g, g, g);
            m_ink[size_t(ox)] = 0;
        }
        m_touchedCount = 0;
        ++m_outRow;
    }

    int m_w = 0, m_nextRow = 0, m_outRow = 0, m_touchedCount = 0;
    bool m_failed = false;
    BlockGrid m_grid;
    std::vector<int> m_column, m_touched;
    std::vector<quint32> m_ink;
    QImage m_out;
};

BandedReduction::BandedReduction(std::function<qreal(const QSize &)> scaleFor)
    : m_scaleFor(std::move(scaleFor))
{
}

BandedReduction::~BandedReduction()
{
    stopHelper();
}

void BandedReduction::onRuns(const QSize &page, int row, const uint32_t *runs, int count)
{
    if (!m_started) {
        m_started = true;
        m_scale = m_scaleFor(page);
        // With a second thread free, the bits are reduced there band by band alongside the
        // decode (onRows), which costs the decode least; on the decoding thread itself, adding
        // up the runs is cheaper than reading the bits again.
        auto mono = std::make_unique<MonoReduction>(page, QList<QRgb>(), m_scale);
        if (mono->isValid()) {
            m_mono = std::move(mono);
            if (m_helper.tryStart([this] { helper(); }))
                return;
            m_mono.reset();
        }
        auto reduction = std::make_unique<RunsReduction>(page, m_scale);
        if (reduction->isValid())
            m_runs = std::move(reduction);
    }
    if (m_runs)
        m_runs->addRow(row, runs, count);
}

void BandedReduction::onRows(const QImage &image, int rows)
{
    if (rows < 0) {
        stopHelper(); // the page is going
        return;
    }
    if (m_runs)
        return;
    if (!m_started) {
        m_started = true;
        if (!startMono(image))
            return;
        m_helper.tryStart([this] { helper(); });
    }
    if (!m_mono)
        return;
    if (!m_bits) { // the helper was started from the runs of a fax-coded page
        m_bits = image.constBits();
        m_bytesPerLine = image.bytesPerLine();
    }
    if (m_helper.isStarted()) {
        m_rows.store(rows, std::memory_order_release);
        m_rows.notify_one();
    } else {
        m_mono->reduceRows(m_bits, m_bytesPerLine, rows);
    }
}

bool BandedReduction::startMono(const QImage &image)
{
    m_scale = m_scaleFor(image.size());
    if (image.format() != QImage::Format_Mono)
        return false;
    // Rows are read as the decoder wrote them: 0 white, 1 black.
    auto mono = std::make_unique<MonoReduction>(image.size(), QList<QRgb>(), m_scale);
    if (!mono->isValid())
        return false;
    m_mono = std::move(mono);
    m_bits = image.constBits();
    m_bytesPerLine = image.bytesPerLine();
    return true;
}

void BandedReduction::onBand(const QImage &image, int first, int count)
{
    std::call_once(m_bandsStarted, [&] {
        if (startMono(image))
            m_bandRowsDone.assign(size_t(m_mono->height()), 0);
    });
    if (!m_mono)
        return;
    MonoReduction::Scratch scratch = m_mono->scratch();
    m_mono->reduceBand(m_bits, m_bytesPerLine, first, first + count, scratch, m_bandRowsDone.data());
}

QImage BandedReduction::result()
{
    if (!m_bandRowsDone.empty()) {
        // The rows reaching across two bands, now that all are decoded.
        MonoReduction::Scratch scratch = m_mono->scratch();
        for (int row = 0; row < m_mono->height(); ++row)
            if (!m_bandRowsDone[size_t(row)])
                m_mono->reduceRow(m_bits, m_bytesPerLine, row, scratch);
        m_bandRowsDone.clear();
        return m_mono->result();
    }
    if (m_runs)
        return m_runs->isComplete() ? m_runs->result() : QImage();
    m_helper.wait();
    return m_mono && m_mono->isComplete() ? m_mono->result() : QImage();
}

void BandedReduction::helper()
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
}

void BandedReduction::stopHelper()
{
    if (m_helper.isDone())
        return;
    m_rows.store(-1, std::memory_order_release);
    m_rows.notify_one();
    m_helper.wait();
}

QImage reducedForScreen(const QImage &image, qreal scale, const std::function<bool()> &stopped)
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
    const int w = image.width();
    const BlockGrid grid(image.size(), scale);
    const int ow = grid.width(), oh = grid.height();
    const std::vector<int> &xs = grid.xs, &ys = grid.ys;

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
    const quint32 g0 = tableGrey(table, 0), g1 = tableGrey(table, 1);
    const BitSpread &spread = bitSpread(image.format() == QImage::Format_MonoLSB);
    const int bytes = (w + 7) / 8;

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
                const int g = grid.mean(n * g1 + (area - n) * g0, int(area));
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
                const int g = grid.mean(sum, area);
                dst[ox] = qRgb(g, g, g);
            } else {
                quint32 c[4] = {0, 0, 0, 0};
                for (int x = x0; x < x1; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        c[ch] += sums[size_t(x) * 4 + ch];
                // Bytes in memory are B, G, R, A for both 32-bit formats.
                auto *px = reinterpret_cast<uchar *>(dst + ox);
                for (int ch = 0; ch < 4; ++ch)
                    px[ch] = uchar(grid.mean(c[ch], area));
                if (source.format() == QImage::Format_RGB32)
                    px[3] = 0xFF;
            }
        }
    }
    out.setDotsPerMeterX(int(image.dotsPerMeterX() * scale));
    out.setDotsPerMeterY(int(image.dotsPerMeterY() * scale));
    return out;
}

qreal fitScaleFor(const QSize &viewport, const QSize &image)
{
    const qreal w = viewport.width() - 4, h = viewport.height() - 4;
    if (w <= 0 || h <= 0 || image.isEmpty())
        return 0;
    return qMin(w / image.width(), h / image.height());
}

QSize reducedSize(const QSize &size, qreal scale)
{
    return QSize(qMax(1, int(std::ceil(size.width() * scale))),
                 qMax(1, int(std::ceil(size.height() * scale))));
}

namespace
{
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
} // namespace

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

} // namespace ScreenCopy
