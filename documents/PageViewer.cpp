#include "PageViewer.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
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
    connect(this, &QGraphicsView::rubberBandChanged, this, [this](QRect, QPointF from, QPointF to) {
        if (from.isNull() && to.isNull())
            return; // the drag ended; the last rectangle stays selected
        m_dragging = QRectF(from, to).normalized().toAlignedRect();
    });
    setTool(Tool::Pan);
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

void PageViewer::show(const QImage &image)
{
    m_image = image;
    m_text->hide();
    m_displayFactor = 0; // the pixmap is built for the scale it is shown at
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
        m_displayFactor = 0;
        return;
    }
    // A black-and-white page shown smaller than its pixels is reduced to grey first: 1, 2, 4 or 8.
    int k = 1;
    const qreal scale = transform().m11();
    if (m_image.depth() == 1 && scale > 0)
        while (k < 8 && scale * k * 2 <= 1.0)
            k *= 2;
    if (k == m_displayFactor)
        return;
    m_displayFactor = k;
    m_pixmap->setPixmap(QPixmap::fromImage(k == 1 ? m_image : reducedBlackAndWhite(m_image, k)));
    m_pixmap->setScale(k);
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
