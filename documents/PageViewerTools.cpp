/*
 * Builds the page toolbar's actions, keyed by PageCommand in m_actions, and turns their clicks
 * into calls on the PageViewer. Pan and crop form one exclusive pair, and crop works in two
 * presses: the first picks the selection tool, a later one crops the selection after a question.
 * The fit action and the editable zoom box follow the viewer both ways, and m_updatingZoom keeps
 * the viewer's own zoom reports from counting as user edits. addTo puts everything on a toolbar,
 * and updateEnabled decides what can be used from the caller's two flags and the viewer's state.
 */
#include "PageViewerTools.h"

#include "Globals.h"
#include "PageViewer.h"
#include "Prompts.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QToolBar>

PageViewerTools::PageViewerTools(PageViewer *viewer, QWidget *dialogParent)
    : QObject(dialogParent), m_viewer(viewer), m_dialogParent(dialogParent)
{
    // A QActionGroup is exclusive by default, so checking crop unchecks pan and the reverse.
    auto *group = new QActionGroup(this);
    QAction *pan =
        addAction(PageCommand::Pan, QStringLiteral("Kaydır"), QStringLiteral("Belge kaydırma aracı"));
    QAction *crop = addAction(PageCommand::Crop, QStringLiteral("Kes"), QStringLiteral("Belge kesme aracı"));
    for (QAction *a : {pan, crop}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    pan->setChecked(true);
    connect(pan, &QAction::triggered, this, &PageViewerTools::usePanTool);
    // Crop goes to onCropTool, which only switches tools on the first press and crops on a later
    // one.
    connect(crop, &QAction::triggered, this, &PageViewerTools::onCropTool);
    connect(addAction(PageCommand::RotateLeft, QStringLiteral("↶"),
                      QStringLiteral("Belgeyi 90 derece sola döndür")),
            &QAction::triggered, this, &PageViewerTools::rotateLeft);
    connect(addAction(PageCommand::RotateRight, QStringLiteral("↷"),
                      QStringLiteral("Belgeyi 90 derece sağa döndür")),
            &QAction::triggered, this, &PageViewerTools::rotateRight);
    connect(addAction(PageCommand::Rotate180, QStringLiteral("180°"),
                      QStringLiteral("Belgeyi 180 derece döndür")),
            &QAction::triggered, this, &PageViewerTools::rotate180);
    connect(addAction(PageCommand::FineRotation, QStringLiteral("°"),
                      QStringLiteral("Hassas döndürme:\n\nSol: Pozitif (+) Değer\nSağ: Negatif (-) Değer")),
            &QAction::triggered, this, &PageViewerTools::fineRotation);
    connect(addAction(PageCommand::Grey, QStringLiteral("Gri"),
                      QStringLiteral("Belgeyi siyah-beyaz renk biçimine dönüştür")),
            &QAction::triggered, this, &PageViewerTools::toGrey);
    connect(
        addAction(PageCommand::Undo, QStringLiteral("Geri Al"), QStringLiteral("Son yapılan işlemi geri al")),
        &QAction::triggered, this, &PageViewerTools::undo);
    QAction *fit = addAction(PageCommand::Fit, QStringLiteral("Sığdır"), QStringLiteral("Pencereye sığdır"));
    fit->setCheckable(true);
    fit->setChecked(true);
    // toggled fires for setChecked calls from code as well as for clicks, so fitAgain and the
    // fitSwitchedOff handler also reach setFitToWindow through this lambda.
    connect(fit, &QAction::toggled, this, [this](bool on) { m_viewer->setFitToWindow(on); });

    // Created without a parent; QToolBar::addWidget in addTo takes it over.
    m_zoom = new QComboBox;
    m_zoom->setEditable(true);
    m_zoom->addItems({QStringLiteral("10"), QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("75"),
                      QStringLiteral("100"), QStringLiteral("125"), QStringLiteral("150"),
                      QStringLiteral("175"), QStringLiteral("200")});
    m_zoom->setCurrentText(QStringLiteral("100"));
    // Typing is limited to whole numbers from 1 to 1000, and the preset percentages lie inside
    // that range.
    m_zoom->setValidator(new QIntValidator(1, 1000, m_zoom));
    // A typed percentage does not grow the preset list.
    m_zoom->setInsertPolicy(QComboBox::NoInsert);
    connect(m_zoom, &QComboBox::currentTextChanged, this, &PageViewerTools::onZoomEdited);

    // setEditText emits currentTextChanged, so without this flag every zoom the viewer reports
    // would reach onZoomEdited and switch fit to window off.
    connect(m_viewer, &PageViewer::zoomChanged, this, [this](int percent) {
        m_updatingZoom = true;
        m_zoom->setEditText(QString::number(percent));
        m_updatingZoom = false;
    });
    connect(m_viewer, &PageViewer::fitSwitchedOff, this,
            [this] { action(PageCommand::Fit)->setChecked(false); });
}

// Each action is owned by this object and stored under its command; a second action for the same
// command would replace the first in the map.
QAction *PageViewerTools::addAction(PageCommand command, const QString &text, const QString &hint)
{
    auto *a = new QAction(text, this);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    m_actions.insert(command, a);
    return a;
}

void PageViewerTools::addTo(QToolBar *bar)
{
    for (PageCommand c :
         {PageCommand::Pan, PageCommand::Crop, PageCommand::RotateLeft, PageCommand::RotateRight,
          PageCommand::Rotate180, PageCommand::FineRotation, PageCommand::Grey, PageCommand::Undo})
        bar->addAction(action(c));
    bar->addSeparator();
    bar->addAction(action(PageCommand::Fit));
    bar->addWidget(new QLabel(QStringLiteral("%")));
    bar->addWidget(m_zoom);
}

// Also checks the pan action, because code such as onCropTool calls this directly and the group
// must still show the right tool.
void PageViewerTools::usePanTool()
{
    m_viewer->setTool(PageViewer::Tool::Pan);
    action(PageCommand::Pan)->setChecked(true);
}

void PageViewerTools::onCropTool()
{
    // First press while panning: only the selection tool is chosen, and nothing is cut yet.
    if (m_viewer->tool() == PageViewer::Tool::Pan) {
        m_viewer->setTool(PageViewer::Tool::Select);
        action(PageCommand::Crop)->setChecked(true);
        return;
    }
    action(PageCommand::Crop)->setChecked(true);
    // With no selection drawn, a press only keeps the selection tool.
    if (m_viewer->selection().isEmpty())
        return;
    // On a "no", the selection tool and the selection stay as they were.
    if (!Prompts::ask(m_dialogParent, QStringLiteral("Seçilen alanı kesmek istiyor musunuz?")))
        return;
    m_viewer->crop();
    // After a crop the viewer goes back to panning.
    usePanTool();
}

void PageViewerTools::rotateLeft()
{
    m_viewer->rotate90(false);
}

void PageViewerTools::rotateRight()
{
    m_viewer->rotate90(true);
}

void PageViewerTools::rotate180()
{
    m_viewer->rotate180();
}

void PageViewerTools::fineRotation()
{
    // No prompt is shown when there is no image to rotate.
    if (!m_viewer->hasImage())
        return;
    QString value = QStringLiteral("0");
    if (!Prompts::input(m_dialogParent, Program.AppCaption, QStringLiteral("Döndürme Derecesi"), &value))
        return;
    bool ok = false;
    // Only a whole number is accepted: " 15 " gives 15 and "-5" gives -5, while "1.5" or an empty
    // text ends in the message below.
    const int degrees = value.trimmed().toInt(&ok);
    if (!ok) {
        Prompts::inform(m_dialogParent, QStringLiteral("Döndürme derecesi bir tam sayı olmalıdır."));
        return;
    }
    m_viewer->rotateDegrees(degrees);
}

void PageViewerTools::toGrey()
{
    m_viewer->toGrey();
}

void PageViewerTools::undo()
{
    m_viewer->undo();
}

void PageViewerTools::fitAgain()
{
    // Also sent through the fit action's toggled lambda when the check state changes.
    m_viewer->setFitToWindow(true);
    action(PageCommand::Fit)->setChecked(true);
}

void PageViewerTools::onZoomEdited(const QString &text)
{
    // Skips the text changes that the viewer's own zoom report causes.
    if (m_updatingZoom)
        return;
    // Any edit leaves fit mode, even one that gives no usable number.
    action(PageCommand::Fit)->setChecked(false);
    m_viewer->setFitToWindow(false);
    bool ok = false;
    // An empty or partly typed text fails toInt and leaves the zoom as it is; a valid number such
    // as "150" zooms to 150%.
    const int percent = text.trimmed().toInt(&ok);
    if (ok && percent > 0)
        m_viewer->setZoom(percent);
}

void PageViewerTools::updateEnabled(bool free, bool changing)
{
    // Pan, fit and zoom only change the view, so they need an image and no long work; the editing
    // tools follow `changing` alone, and undo also needs the viewer to have a step to undo.
    const bool image = m_viewer->hasImage();
    action(PageCommand::Pan)->setEnabled(free && image);
    for (PageCommand c : {PageCommand::Crop, PageCommand::RotateLeft, PageCommand::RotateRight,
                          PageCommand::Rotate180, PageCommand::FineRotation, PageCommand::Grey})
        action(c)->setEnabled(changing);
    action(PageCommand::Undo)->setEnabled(changing && m_viewer->canUndo());
    action(PageCommand::Fit)->setEnabled(free && image);
    m_zoom->setEnabled(free && image);
}
