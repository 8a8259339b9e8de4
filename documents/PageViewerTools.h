#pragma once
// The viewer's tools on the page toolbar: pan and crop, the rotations, grey conversion, undo,
// fit to window and the zoom box. They change only the image in the viewer; storing an edited
// page is the section's business.

#include "PageCommand.h"

#include <QMap>
#include <QObject>

class PageViewer;
class QAction;
class QComboBox;
class QToolBar;
class QWidget;

class PageViewerTools : public QObject
{
    Q_OBJECT
public:
    // `dialogParent` carries the questions and prompts.
    PageViewerTools(PageViewer *viewer, QWidget *dialogParent);

    // Puts the tools on `bar` in toolbar order.
    void addTo(QToolBar *bar);
    QAction *action(PageCommand command) const { return m_actions.value(command); }
    const QMap<PageCommand, QAction *> &actions() const { return m_actions; }
    QComboBox *zoomBox() const { return m_zoom; }

    void usePanTool();
    void onCropTool();
    void rotateLeft();
    void rotateRight();
    void rotate180();
    void fineRotation();
    void toGrey();
    void undo();
    // Fit to window on, as every newly shown page starts.
    void fitAgain();

    // `free`: no long work runs; `changing`: the current row is being changed and has an image.
    void updateEnabled(bool free, bool changing);

private:
    QAction *addAction(PageCommand command, const QString &text, const QString &hint);
    void onZoomEdited(const QString &text);

    PageViewer *m_viewer;
    QWidget *m_dialogParent;
    QMap<PageCommand, QAction *> m_actions;
    QComboBox *m_zoom = nullptr;
    bool m_updatingZoom = false;
};
