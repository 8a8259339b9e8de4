#pragma once
// The page image viewer: fit to window or a zoom in percent, panning with the mouse, a
// rubber-band selection for cropping, rotations, grey conversion and undo of those changes.
// It shows a centred text instead of an image when there is none (a missing page file).

#include <QFutureWatcher>
#include <QGraphicsView>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <atomic>
#include <functional>
#include <memory>

class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class QLabel;
class QTimer;

class PageViewer : public QGraphicsView
{
    Q_OBJECT
public:
    enum class Tool { Pan, Select };

    explicit PageViewer(QWidget *parent = nullptr);
    ~PageViewer() override;

    // Reads a stored page file on a worker and shows it when it is there, drawn from a copy
    // reduced to the screen in the same pass. Meanwhile the previous picture stays (under a
    // loading note once the read takes a moment), with no image (nothing acts on the wrong
    // page). A later load(), setImage() or clear() drops a read still running: only the page
    // asked for last is ever shown.
    // A JPEG is decoded at about the shown size first and is on screen (pageShown) before its
    // whole image is: until then the viewer is still loading and has no image, so that zoom,
    // edits, output and recognition wait for the page's full pixels (loadFinished).
    void load(const QString &path);
    bool isLoading() const { return m_loading; }
    // True once the page asked for last is on screen, perhaps from a copy for the screen only.
    bool isPageVisible() const { return m_pageVisible; }
    // The size of the page on screen in its own pixels (known from a JPEG's screen copy before
    // its image is there); empty when none is.
    QSize pageSize() const { return m_pageSize; }

    // Shows an image as loaded or stored (not a change: undo starts empty, not modified).
    void setImage(const QImage &image);
    // Shows `image` in place of the displayed one as what the page now is (a TIF export shows
    // what it wrote): a change, without an undo step.
    void replaceImage(const QImage &image);
    // Shows no image, with `text` in its place (may be empty).
    void clear(const QString &text = QString());
    // The page's pixels, with every edit given so far (waits for edits still being made).
    const QImage &image() const;
    bool hasImage() const { return !m_image.isNull(); }
    QString emptyText() const;
    // True while the displayed image differs from the one last loaded or stored, however many
    // steps undo still holds (waits for edits still being made).
    bool isModified() const;
    bool canUndo() const { return !m_undo.isEmpty() || isEditing(); }
    // True while an edit is being made on a worker; the picture shown is the one before it.
    bool isEditing() const { return m_editWatcher != nullptr; }

    void setTool(Tool tool);
    Tool tool() const { return m_tool; }
    // The selection in image pixels (empty when nothing is selected).
    QRect selection() const { return m_selection; }
    void setSelection(const QRect &rect);

    void setFitToWindow(bool on);
    bool fitToWindow() const { return m_fit; }
    // Zoom in percent of the image's pixels.
    void setZoom(int percent);
    int zoom() const;

    // Image operations; each can be undone. They are made on a worker one after another, in the
    // order given, each on the result of the one before; the window's thread never waits for them
    // unless something asks for the pixels (image(), isModified()) meanwhile. A new page shown
    // (load(), setImage(), clear()) drops edits not made yet.
    bool crop(); // to the selection; false when nothing is selected
    void rotate90(bool clockwise);
    void rotate180();
    void rotateDegrees(int counterClockwise); // without smoothing, corners white
    void toGrey();
    void undo();

signals:
    void imageChanged();           // loaded, cleared or changed by an operation
    void pageShown();              // a loaded page is on screen, perhaps before its image is
    void loadFinished();           // the page asked for last is shown, or why not
    void zoomChanged(int percent); // by the wheel or by fitting
    void fitSwitchedOff();
    void editQueued(); // an edit is on its way (the picture shown changes when it is made)

protected:
    void drawBackground(QPainter *painter, const QRectF &rect) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // An edit waiting its turn: a change made to the image (an undo step), an undo (the image
    // before the last change comes back), or a replacement (no undo step).
    struct Edit {
        enum class Kind { Change, Undo, Replace };
        Kind kind = Kind::Change;
        std::function<QImage(const QImage &)> change;
    };
    struct EditedPage;
    void queueEdit(Edit edit);
    void change(const std::function<QImage(const QImage &)> &how) { queueEdit({Edit::Kind::Change, how}); }
    void startNextEdit();
    void finishEdit();
    // Waits for the edits given so far and shows their result.
    void settleEdits() const;
    void dropEdits();
    // `reduced` is a copy of `image` made for the screen at `reducedScale` (null: none yet).
    void show(const QImage &image, const QImage &reduced = QImage(), qreal reducedScale = 0);
    void applyFit();
    void showScreenCopy(const QImage &reduced, qreal scale, const QSize &pageSize);
    // Draws the page at the current scale, from a reduced copy when it is shown smaller. A copy
    // for a new scale is made on a worker; the nearest one at hand is drawn scaled meanwhile.
    void updateDisplay();
    // `key`: the scale `pixmap` was made for, 0 for the image's own pixels.
    void setDisplay(const QPixmap &pixmap, qreal key);
    // Scales the page item for a picture made for `key`.
    void placeDisplay(qreal key);
    void cacheDisplay(qreal key, const QPixmap &pixmap);
    void requestDisplay(qreal key);
    void endLoading();
    // The note over the page while it is read or edited, shown once that takes a moment.
    void updateNote();
    void showNote();

    QImage m_image;
    QImage m_loaded; // as last loaded or stored
    QList<QImage> m_undo;
    class PageItem;
    PageItem *m_pixmap = nullptr;
    QGraphicsRectItem *m_selectionItem = nullptr;
    QGraphicsSimpleTextItem *m_text = nullptr;
    QRect m_selection;
    QRect m_dragging;
    Tool m_tool = Tool::Pan;
    bool m_fit = true;
    QSize m_pageSize;         // of the page on screen
    qreal m_displayScale = 0; // the scale the shown pixmap was made for (0: none yet)
    // Reduced copies of the image by scale, newest last: zooming back and forth redraws at once.
    QList<QPair<qreal, QPixmap>> m_displays;
    // Counts what was asked to be shown; a read whose number is no longer current is dropped.
    std::shared_ptr<std::atomic<quint64>> m_generation = std::make_shared<std::atomic<quint64>>(0);
    // Counts the screen copies asked for; a reduction no longer wanted stops and is dropped.
    std::shared_ptr<std::atomic<quint64>> m_displayRequest = std::make_shared<std::atomic<quint64>>(0);
    bool m_loading = false;
    bool m_pageVisible = false;
    qint64 m_screenCopyKey = 0; // of the copy a JPEG was shown from before its image came
    QLabel *m_loadingNote = nullptr;
    QList<Edit> m_edits; // waiting behind the one being made
    QFutureWatcher<EditedPage> *m_editWatcher = nullptr;
    QTimer *m_noteDelay = nullptr; // a long read or edit shows a note after a moment
    bool m_showingEdit = false;
};
