#include "PageViewer.h"

#include "PageImageIO.h"

#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QWheelEvent>
#include <QtConcurrent>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr int MaxUndo = 8; // each step holds a whole page in memory

// A black-and-white page reduced by `k` (1, 2, 4 or 8) in each direction to grey levels: each
// output pixel is the share of white in its k x k block. Showing a 300 dpi page at a third of
// its size this way costs a fraction of turning every bit into a full-colour pixel.
QImage reducedBlackAndWhite(const QImage &mono, int k)
{
    const int w = mono.width(), h = mono.height();
    const int ow = (w + k - 1) / k, oh = (h + k - 1) / k;
    QImage out(ow, oh, QImage::Format_Grayscale8);
    if (out.isNull())
        return out;
    const QList<QRgb> table = mono.colorTable();
    const int g0 = table.size() > 0 ? qGray(table[0]) : 255;
    const int g1 = table.size() > 1 ? qGray(table[1]) : 0;
    const bool lsb = mono.format() == QImage::Format_MonoLSB;
    // Set bits of each group of k bits in a byte, for k = 1, 2, 4, 8 (most significant first).
    static const auto groups = [] {
        std::array<std::array<std::array<uchar, 8>, 256>, 4> t{};
        for (int shift = 0; shift < 4; ++shift) {
            const int size = 1 << shift;
            for (int b = 0; b < 256; ++b)
                for (int g = 0; g < 8 / size; ++g) {
                    int n = 0;
                    for (int i = 0; i < size; ++i)
                        n += (b >> (7 - (g * size + i))) & 1;
                    t[shift][b][g] = uchar(n);
                }
        }
        return t;
    }();
    const int shift = k == 1 ? 0 : k == 2 ? 1 : k == 4 ? 2 : 3;
    const int perByte = 8 / k;
    std::vector<int> ones(size_t(ow) + 8);
    const int bytes = (w + 7) / 8;
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(ones.begin(), ones.end(), 0);
        const int y0 = oy * k, y1 = qMin(h, y0 + k);
        for (int y = y0; y < y1; ++y) {
            const uchar *row = mono.constScanLine(y);
            for (int bx = 0; bx < bytes; ++bx) {
                uchar b = row[bx];
                if (lsb) // bit order reversed
                    b = uchar(((b * 0x0802u & 0x22110u) | (b * 0x8020u & 0x88440u)) * 0x10101u >> 16);
                const auto &g = groups[shift][b];
                for (int i = 0; i < perByte; ++i)
                    ones[size_t(bx * perByte + i)] += g[i];
            }
        }
        uchar *dst = out.scanLine(oy);
        const int rows = y1 - y0;
        for (int ox = 0; ox < ow; ++ox) {
            const int cols = qMin(k, w - ox * k);
            const int area = rows * cols;
            // Padding bits past the line's end are not pixels.
            const int n = qMin(ones[size_t(ox)], area);
            dst[ox] = uchar((n * g1 + (area - n) * g0) / area);
        }
    }
    out.setDotsPerMeterX(mono.dotsPerMeterX() / k);
    out.setDotsPerMeterY(mono.dotsPerMeterY() / k);
    return out;
}

// Grey or 32-bit colour reduced by `k` in each direction: each output pixel is the mean of its
// k x k block (the blocks at the right and bottom edges may be smaller).
QImage boxReduced(const QImage &image, int k)
{
    const bool grey = image.format() == QImage::Format_Grayscale8;
    const int channels = grey ? 1 : 4;
    const int w = image.width(), h = image.height();
    const int ow = (w + k - 1) / k, oh = (h + k - 1) / k;
    QImage out(ow, oh, image.format());
    if (out.isNull())
        return out;
    std::vector<quint32> sums(size_t(ow) * channels);
    for (int oy = 0; oy < oh; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int y0 = oy * k, y1 = qMin(h, y0 + k);
        for (int y = y0; y < y1; ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < w; ++x) {
                quint32 *sum = &sums[size_t(x / k) * channels];
                const uchar *px = row + size_t(x) * channels;
                for (int c = 0; c < channels; ++c)
                    sum[c] += px[c];
            }
        }
        uchar *dst = out.scanLine(oy);
        for (int ox = 0; ox < ow; ++ox) {
            const quint32 area = quint32((y1 - y0) * (qMin(w, ox * k + k) - ox * k));
            for (int c = 0; c < channels; ++c)
                dst[size_t(ox) * channels + c] = uchar(sums[size_t(ox) * channels + c] / area);
        }
    }
    out.setDotsPerMeterX(image.dotsPerMeterX() / k);
    out.setDotsPerMeterY(image.dotsPerMeterY() / k);
    return out;
}

// A copy of `image` for the screen at `scale` (< 1): reduced by whole blocks first, the rest by
// one smooth scaling of the much smaller copy. Drawing it then needs no scaling at all.
QImage reducedForScreen(const QImage &image, qreal scale)
{
    if (image.isNull() || scale <= 0 || scale >= 1)
        return {};
    const QSize size(qMax(1, int(std::ceil(image.width() * scale))),
                     qMax(1, int(std::ceil(image.height() * scale))));
    int k = 1;
    while (k < 8 && scale * k * 2 <= 1.0)
        k *= 2;
    QImage base;
    if (image.depth() == 1) {
        base = reducedBlackAndWhite(image, k);
    } else {
        QImage source = image;
        if (source.format() != QImage::Format_Grayscale8 && source.format() != QImage::Format_RGB32 &&
            source.format() != QImage::Format_ARGB32)
            source = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                   : QImage::Format_RGB32);
        base = k > 1 ? boxReduced(source, k) : source;
    }
    if (base.isNull() || base.size() == size)
        return base;
    return base.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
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

// A stored page as read on the worker: the image and its copy for the screen.
struct LoadedPage {
    QImage image;
    QImage reduced;
    qreal scale = 0;
    bool failed = false;
};

// `zoomScale` 0: fit to `viewport`.
LoadedPage readForScreen(const QString &path, const QSize &viewport, qreal zoomScale,
                         const std::shared_ptr<std::atomic<quint64>> &current, quint64 generation)
{
    LoadedPage page;
    // Stepping quickly through pages queues reads nobody waits for any more.
    if (*current != generation)
        return page;
    try {
        page.image = PageImageIO::readImage(path);
    } catch (const PageImageError &) {
        page.failed = true;
        return page;
    }
    if (*current != generation)
        return page;
    page.scale = zoomScale > 0 ? zoomScale : fitScaleFor(viewport, page.image.size());
    page.reduced = reducedForScreen(page.image, page.scale);
    return page;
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

void PageViewer::load(const QString &path)
{
    const quint64 generation = ++*m_generation;
    m_undo.clear();
    m_loaded = QImage();
    m_image = QImage();
    setSelection(QRect());
    m_text->hide();
    m_loading = true;
    m_loadingNote->move((width() - m_loadingNote->width()) / 2, (height() - m_loadingNote->height()) / 2);
    m_loadingNote->show();
    m_loadingNote->raise();

    auto *watcher = new QFutureWatcher<LoadedPage>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (*m_generation != generation)
            return; // another page was asked for meanwhile
        const LoadedPage page = watcher->result();
        if (page.failed) {
            clear(UnreadableFileText);
        } else {
            m_undo.clear();
            m_loaded = page.image;
            show(page.image, page.reduced, page.scale);
        }
        emit loadFinished();
    });
    watcher->setFuture(QtConcurrent::run(readForScreen, path, viewport()->size(),
                                         m_fit ? 0.0 : transform().m11(), m_generation, generation));
    emit imageChanged();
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
    endLoading();
    m_image = image;
    m_text->hide();
    m_displayScale = 0; // the pixmap is built for the scale it is shown at
    m_displays.clear();
    if (!reduced.isNull())
        m_displays.append({reducedScale, QPixmap::fromImage(reduced)});
    m_pixmap->setPixmap(QPixmap());
    setSelection(QRect());
    scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(image.size())));
    if (m_fit)
        applyFit();
    else
        updateDisplay();
    emit imageChanged();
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
    if (m_image.isNull())
        return;
    fitInView(QRectF(QPointF(0, 0), QSizeF(m_image.size())), Qt::KeepAspectRatio);
    updateDisplay();
    emit zoomChanged(zoom());
}

void PageViewer::updateDisplay()
{
    if (m_image.isNull()) {
        m_displayScale = 0;
        return;
    }
    const qreal scale = transform().m11();
    if (scale <= 0 || (m_displayScale > 0 && qAbs(scale - m_displayScale) <= scale * 1e-6))
        return;
    m_displayScale = scale;
    // Shown at its own size or larger: the image's own pixels (kept under the key 0).
    const qreal key = scale >= 1 ? 0 : scale;
    QPixmap shown;
    for (const auto &[s, pixmap] : std::as_const(m_displays))
        if (qAbs(s - key) <= key * 1e-6) {
            shown = pixmap;
            break;
        }
    if (shown.isNull()) {
        shown = QPixmap::fromImage(key == 0 ? m_image : reducedForScreen(m_image, scale));
        m_displays.append({key, shown});
        if (m_displays.size() > 4)
            m_displays.removeFirst();
    }
    m_pixmap->setPixmap(shown);
    // The view scales by `scale`; a reduced copy is drawn back up by its inverse, so the two
    // cancel out and painting copies pixels.
    m_pixmap->setScale(key == 0 ? 1.0 : 1.0 / scale);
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
