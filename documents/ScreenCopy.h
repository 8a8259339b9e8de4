#pragma once
// Copies of a page made for the screen: a page shown smaller than its pixels is drawn from a copy
// reduced to the shown size, each of its pixels the mean of the source pixels it covers. A
// black-and-white page can be reduced while it decodes (BandedReduction).

#include "SideTask.h"
#include <QImage>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ScreenCopy
{
class MonoReduction;
class RunsReduction;

// The scale fitInView() gives an image of `image` pixels in a viewport of `viewport` (it keeps
// two pixels of margin on each side).
qreal fitScaleFor(const QSize &viewport, const QSize &image);

// The size reducedForScreen makes for `scale`.
QSize reducedSize(const QSize &size, qreal scale);

// A copy of `image` for the screen at `scale` (< 1), each of its pixels the mean of the block of
// source pixels it covers (blocks of whole pixels, two or three wide at a third of the size), in
// the pixmap's own format so that it reaches the screen without another conversion. One pass
// over the page; a black-and-white page adds up only the bytes that hold ink. Null when
// `stopped` says so before the end.
QImage reducedForScreen(const QImage &image, qreal scale, const std::function<bool()> &stopped = {});

// A small decode brought to `size` (not larger) by averaging the area under each output pixel,
// in the pixmap's format (RGB32). Grey and 32-bit images; others are converted first.
QImage smoothReduced(const QImage &image, const QSize &size);

// A black-and-white page reduced for the screen while it is being decoded: on a second pool
// thread band by band as rows arrive, so that the copy is ready about when the decode ends
// (inline with the decode when no thread is free); a page decoded by two threads in bands is
// reduced by each of them band by band. Other pages are left to reducedForScreen.
class BandedReduction
{
public:
    explicit BandedReduction(std::function<qreal(const QSize &)> scaleFor);
    ~BandedReduction();

    // On the decoding thread (PageImageIO::RunsDecoded): a fax-coded page is reduced from its
    // runs when no second thread is free, otherwise from its rows like any other, so a read that
    // tells runs must tell rows too.
    void onRuns(const QSize &page, int row, const uint32_t *runs, int count);
    // On the decoding thread (PageImageIO::RowsDecoded).
    void onRows(const QImage &image, int rows);
    // On any of the threads decoding a page by bands (PageImageIO::BandDecoded): the band's rows
    // are reduced there and then. A read tells either rows or bands.
    void onBand(const QImage &image, int first, int count);

    // After the read: the copy, once the helper is through (null when none was made).
    QImage result();
    qreal scale() const { return m_scale; }

    BandedReduction(const BandedReduction &) = delete;
    BandedReduction &operator=(const BandedReduction &) = delete;

private:
    // The reduction of a black-and-white page from its bits, at the scale asked for its size;
    // false for other pages.
    bool startMono(const QImage &image);
    void helper();
    // A read that ended early (failed, stopped) releases the helper before the page goes.
    void stopHelper();

    std::function<qreal(const QSize &)> m_scaleFor;
    bool m_started = false;
    qreal m_scale = 0;
    std::unique_ptr<RunsReduction> m_runs;
    std::unique_ptr<MonoReduction> m_mono;
    const uchar *m_bits = nullptr;
    qsizetype m_bytesPerLine = 0;
    std::atomic<int> m_rows{0};
    std::once_flag m_bandsStarted;
    std::vector<char> m_bandRowsDone; // per output row, of a page told by bands
    SideTask m_helper;
};

} // namespace ScreenCopy
