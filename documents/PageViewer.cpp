#include "PageViewer.h"
#include "WorkPool.h"

#include "PageEdits.h"
#include "PageImageIO.h"
#include "ScreenCopy.h"

#include <QFutureWatcher>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <QtConcurrent>
#include <cmath>

namespace
{
constexpr int MaxUndo = 8; // each step holds a whole page in memory
const QString UnreadableFileText = QStringLiteral("Sayfa dosyası okunamadı");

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
                page.scale = zoomScale > 0 ? zoomScale : ScreenCopy::fitScaleFor(viewport, full);
                return page.scale > 0 ? page.scale : 1.0; // no viewport yet: the whole image
            },
            stale);
        if (!small.image.isNull() && small.image.size() != small.fullSize) {
            LoadedPage ahead;
            ahead.pageSize = small.fullSize;
            ahead.scale = page.scale;
            ahead.reduced =
                ScreenCopy::smoothReduced(small.image, ScreenCopy::reducedSize(small.fullSize, page.scale));
            page.reduced = ahead.reduced;
            promise.addResult(std::move(ahead));
            page.image = PageImageIO::readImage(path, stale);
        } else if (!small.image.isNull()) {
            page.image = small.image; // shown at its own size or larger: decoded whole already
        } else {
            // A black-and-white page is reduced for the screen while it is decoded (by two threads
            // when it has several strips).
            ScreenCopy::BandedReduction banded([&](const QSize &size) {
                return zoomScale > 0 ? zoomScale : ScreenCopy::fitScaleFor(viewport, size);
            });
            page.image = PageImageIO::readImage(
                path, stale, [&banded](const QImage &image, int rows) { banded.onRows(image, rows); },
                [&banded](const QSize &size, int row, const uint32_t *runs, int count) {
                    banded.onRuns(size, row, runs, count);
                },
                [&banded](const QImage &image, int first, int count) { banded.onBand(image, first, count); });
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
        page.scale = zoomScale > 0 ? zoomScale : ScreenCopy::fitScaleFor(viewport, page.pageSize);
        page.reduced = ScreenCopy::reducedForScreen(page.image, page.scale, stale);
    }
    if (!stale())
        promise.addResult(std::move(page));
}

} // namespace

// The page on screen: a copy made for the screen (the pixmap), or, shown at its own size or
// larger, the image itself, of which only the part being painted is converted for the screen. A
// large page is thus never copied whole for the screen on the window's thread.
class PageViewer::PageItem : public QGraphicsPixmapItem
{
public:
    PageItem() { setFlag(QGraphicsItem::ItemUsesExtendedStyleOption); }

    void showPixmap(const QPixmap &pixmap)
    {
        if (!m_image.isNull()) {
            prepareGeometryChange();
            m_image = QImage();
        }
        setPixmap(pixmap);
    }
    void showImage(const QImage &image)
    {
        prepareGeometryChange();
        m_image = image;
        setPixmap(QPixmap());
        update();
    }
    // Whether the page covers its place opaquely (what is under it need not be drawn).
    bool isOpaquePage() const
    {
        if (!isVisible())
            return false;
        if (!m_image.isNull())
            return !m_image.hasAlphaChannel();
        return !pixmap().isNull() && !pixmap().hasAlphaChannel();
    }

    QRectF boundingRect() const override
    {
        return m_image.isNull() ? QGraphicsPixmapItem::boundingRect() : QRectF(QPointF(0, 0), m_image.size());
    }
    QPainterPath shape() const override
    {
        QPainterPath path;
        path.addRect(boundingRect());
        return path;
    }
    bool contains(const QPointF &point) const override { return boundingRect().contains(point); }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override
    {
        if (m_image.isNull()) {
            QGraphicsPixmapItem::paint(painter, option, widget);
            return;
        }
        // One pixel more on each side: smooth drawing blends in the neighbours of the edge.
        const QRect area =
            option->exposedRect.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(m_image.rect());
        if (area.isEmpty())
            return;
        painter->setRenderHint(QPainter::SmoothPixmapTransform,
                               transformationMode() == Qt::SmoothTransformation);
        painter->drawImage(area.topLeft(), m_image.copy(area));
    }

private:
    QImage m_image;
};

// What an edit hands to the screen: the changed page with its copy for the screen.
struct PageViewer::EditedPage {
    Edit::Kind kind = Edit::Kind::Change;
    QImage image;
    QImage reduced;
    qreal scale = 0;
};

PageViewer::PageViewer(QWidget *parent) : QGraphicsView(parent)
{
    setScene(new QGraphicsScene(this));
    setBackgroundBrush(palette().dark());
    // drawBackground covers every pixel the page does not: the viewport need not be cleared first
    // (a page's worth of memory written for nothing on every paint).
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    m_pixmap = new PageItem;
    scene()->addItem(m_pixmap);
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
    // A page read or an edit made within a moment shows no note: the note would only flicker.
    m_noteDelay = new QTimer(this);
    m_noteDelay->setSingleShot(true);
    m_noteDelay->setInterval(250);
    connect(m_noteDelay, &QTimer::timeout, this, &PageViewer::showNote);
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
    dropEdits();
}

void PageViewer::load(const QString &path)
{
    const quint64 generation = ++*m_generation;
    ++*m_displayRequest;
    dropEdits();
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
    updateNote();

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
    watcher->setFuture(QtConcurrent::run(WorkPool::instance(), readPage, path, viewport()->size(),
                                         m_fit ? 0.0 : transform().m11(), m_generation, generation));
    emit imageChanged();
}

void PageViewer::showScreenCopy(const QImage &reduced, qreal scale, const QSize &pageSize)
{
    // The page is there to look at; whatever needs its pixels still waits for the whole image.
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
    updateNote();
    emit pageShown();
}

void PageViewer::endLoading()
{
    ++*m_generation;
    m_loading = false;
    updateNote();
}

void PageViewer::updateNote()
{
    if (!(m_loading && !m_pageVisible) && !isEditing()) {
        m_noteDelay->stop();
        m_loadingNote->hide();
    } else if (m_loadingNote->isVisible()) {
        showNote();
    } else if (!m_noteDelay->isActive()) {
        m_noteDelay->start();
    }
}

void PageViewer::showNote()
{
    const bool reading = m_loading && !m_pageVisible;
    if (!reading && !isEditing())
        return;
    m_loadingNote->setText(reading ? QStringLiteral("Yükleniyor...") : QStringLiteral("İşleniyor..."));
    m_loadingNote->adjustSize();
    m_loadingNote->move((width() - m_loadingNote->width()) / 2, (height() - m_loadingNote->height()) / 2);
    m_loadingNote->show();
    m_loadingNote->raise();
}

void PageViewer::setImage(const QImage &image)
{
    dropEdits();
    m_undo.clear();
    m_loaded = image;
    if (!image.isNull() && image.cacheKey() == m_image.cacheKey() && !m_loading) {
        // The page shown, now stored: its copies for the screen stay.
        emit imageChanged();
        return;
    }
    show(image);
}

void PageViewer::replaceImage(const QImage &image)
{
    if (m_image.isNull() || image.isNull())
        return;
    queueEdit({Edit::Kind::Replace, [image](const QImage &) { return image; }});
}

const QImage &PageViewer::image() const
{
    settleEdits();
    return m_image;
}

bool PageViewer::isModified() const
{
    settleEdits();
    if (m_image.isNull())
        return false;
    if (m_image.cacheKey() == m_loaded.cacheKey())
        return false;
    // Undone back to the loaded page, or turned full circle: the same pixels are no change.
    return m_image != m_loaded;
}

void PageViewer::clear(const QString &text)
{
    dropEdits();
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
        m_pixmap->showPixmap(QPixmap());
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
    if (!m_pixmap->isOpaquePage()) {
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
    if (!m_image.isNull() && key == 0) {
        // The image's own pixels, drawn from the image itself.
        m_pixmap->showImage(m_image);
        placeDisplay(0);
        return;
    }
    if (!m_image.isNull() && m_displays.isEmpty()) {
        // The first copy of a new image given from outside: nothing to show meanwhile.
        const QPixmap shown = QPixmap::fromImage(ScreenCopy::reducedForScreen(m_image, scale));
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
    m_pixmap->showPixmap(pixmap);
    placeDisplay(key);
}

void PageViewer::placeDisplay(qreal key)
{
    const qreal scale = transform().m11();
    const qreal drawn = key == 0 ? 1.0 : key;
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
    watcher->setFuture(QtConcurrent::run(WorkPool::instance(), [image = m_image, key,
                                                                counter = m_displayRequest, request] {
        return ScreenCopy::reducedForScreen(image, key, [&counter, request] { return *counter != request; });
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

void PageViewer::queueEdit(Edit edit)
{
    if (m_image.isNull())
        return;
    m_edits.append(std::move(edit));
    if (!isEditing())
        startNextEdit();
    emit editQueued();
}

void PageViewer::startNextEdit()
{
    const Edit edit = m_edits.takeFirst();
    if (edit.kind == Edit::Kind::Undo && m_undo.isEmpty()) {
        if (!m_edits.isEmpty())
            startNextEdit();
        return;
    }
    // An undo steps back to the image before the last edit made; the worker makes its copy for
    // the screen.
    const QImage from = edit.kind == Edit::Kind::Undo ? m_undo.last() : m_image;
    const QSize viewport = this->viewport()->size();
    const qreal zoomScale = m_fit ? 0.0 : transform().m11();
    m_editWatcher = new QFutureWatcher<EditedPage>(this);
    connect(m_editWatcher, &QFutureWatcherBase::finished, this, &PageViewer::finishEdit);
    m_editWatcher->setFuture(QtConcurrent::run(
        WorkPool::instance(), [from, kind = edit.kind, change = edit.change, viewport, zoomScale] {
            EditedPage page;
            page.kind = kind;
            page.image = change ? change(from) : from;
            if (page.image.isNull())
                return page;
            page.scale = zoomScale > 0 ? zoomScale : ScreenCopy::fitScaleFor(viewport, page.image.size());
            if (page.scale > 0 && page.scale < 1)
                page.reduced = ScreenCopy::reducedForScreen(page.image, page.scale);
            return page;
        }));
    updateNote();
}

void PageViewer::finishEdit()
{
    QFutureWatcher<EditedPage> *watcher = std::exchange(m_editWatcher, nullptr);
    watcher->disconnect(this);
    watcher->waitForFinished();
    const EditedPage page = watcher->result();
    watcher->deleteLater();
    if (!page.image.isNull()) {
        switch (page.kind) {
        case Edit::Kind::Change:
            m_undo << m_image;
            if (m_undo.size() > MaxUndo)
                m_undo.removeFirst();
            break;
        case Edit::Kind::Undo:
            m_undo.removeLast();
            break;
        case Edit::Kind::Replace:
            break;
        }
        // Handlers of the signals see this step; the edits after it follow.
        m_showingEdit = true;
        show(page.image, page.reduced, page.scale);
        if (page.kind == Edit::Kind::Replace)
            emit imageChanged();
        m_showingEdit = false;
    }
    if (!m_edits.isEmpty()) {
        startNextEdit();
        if (isEditing())
            return;
    }
    updateNote();
}

void PageViewer::settleEdits() const
{
    // Whoever reads the pixels gets every edit given before: the rare read in the middle of an
    // edit waits for it here.
    auto *self = const_cast<PageViewer *>(this);
    if (self->m_showingEdit)
        return;
    while (self->m_editWatcher)
        self->finishEdit();
}

void PageViewer::dropEdits()
{
    m_edits.clear();
    if (!m_editWatcher)
        return;
    // The worker ends on its own; what it makes is never shown.
    QFutureWatcher<EditedPage> *watcher = std::exchange(m_editWatcher, nullptr);
    watcher->disconnect(this);
    if (watcher->isFinished())
        watcher->deleteLater();
    else
        connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    updateNote();
}

bool PageViewer::crop()
{
    // The selection was drawn on the picture shown; an edit still being made would move it.
    settleEdits();
    const QRect area = m_selection.intersected(m_image.rect());
    if (area.isEmpty())
        return false;
    change([area](const QImage &image) { return image.copy(area); });
    return true;
}

void PageViewer::rotate90(bool clockwise)
{
    change([clockwise](const QImage &image) { return PageEdits::rotated90(image, clockwise); });
}

void PageViewer::rotate180()
{
    change(PageEdits::rotated180);
}

void PageViewer::rotateDegrees(int counterClockwise)
{
    if (m_image.isNull() || counterClockwise % 360 == 0)
        return;
    change([counterClockwise](const QImage &image) {
        return PageEdits::rotatedDegrees(image, counterClockwise);
    });
}

void PageViewer::toGrey()
{
    change(PageEdits::toGrey);
}

void PageViewer::undo()
{
    // An undo given beyond the steps held is skipped when its turn comes.
    if (m_undo.isEmpty() && !isEditing())
        return;
    queueEdit({Edit::Kind::Undo, {}});
}
