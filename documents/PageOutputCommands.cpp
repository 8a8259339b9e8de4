/*
 * Builds the page toolbar's four output actions, keyed by PageCommand, and connects each to a
 * PageOutput function or to the page-saving window. The callbacks for the document key, the page
 * files and the displayed file are called only when a command runs, so every run sees the values
 * of that moment. "Kaydet" carries a submenu with one entry per file format, and only those
 * entries save. addTo places the actions on a toolbar, and updateEnabled switches them by whether
 * work is running, an image is shown and pages are listed.
 */
#include "PageOutputCommands.h"

#include "PageOutput.h"
#include "PageViewer.h"
#include "frmBelgeKaydet.h"

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

// Parented to dialogParent, so this object and the actions it owns are destroyed with that widget.
PageOutputCommands::PageOutputCommands(PageViewer *viewer, QWidget *dialogParent,
                                       std::function<int()> documentKey,
                                       std::function<QStringList()> pageFiles,
                                       std::function<QString()> displayedFile)
    : QObject(dialogParent), m_viewer(viewer), m_dialogParent(dialogParent),
      m_documentKey(std::move(documentKey)), m_pageFiles(std::move(pageFiles)),
      m_displayedFile(std::move(displayedFile))
{
    QAction *saveAs =
        addAction(PageCommand::SaveAs, QStringLiteral("Kaydet"), QStringLiteral("Geçerli belgeyi kaydet"));
    auto *formats = new QMenu(dialogParent);
    for (const PageOutput::FileFormat &f : PageOutput::fileFormats()) {
        // Each entry captures its own format by value; the viewer's modified flag is passed as
        // `edited`, so an untouched page saved as JPG can be written from the stored file's bytes.
        connect(formats->addAction(f.caption), &QAction::triggered, this, [this, format = f.format] {
            const auto shown =
                PageOutput::saveDisplayedPage(m_dialogParent, m_viewer->image(), format, m_documentKey(),
                                              m_displayedFile(), m_viewer->isModified());
            // The viewer shows what a black-and-white TIFF really holds.
            // It is a change of the page like any other: storing an edit writes it.
            if (shown && format == PageImageIO::OutputFormat::Tif)
                m_viewer->replaceImage(*shown);
        });
    }
    // SaveAs has no triggered handler of its own; it only holds the format menu, so saving always
    // goes through one of the menu entries.
    saveAs->setMenu(formats);
    connect(addAction(PageCommand::SaveAll, QStringLiteral("Tümünü Kaydet"),
                      QStringLiteral("Tüm belgeleri kaydet")),
            &QAction::triggered, this, [this] { openPageSavingWindow(m_documentKey()); });
    connect(addAction(PageCommand::ExternalView, QStringLiteral("Görüntüle"),
                      QStringLiteral("Belgeyi harici programa görüntüle")),
            &QAction::triggered, this, [this] { PageOutput::openInExternalViewer(m_viewer->image()); });
    connect(addAction(PageCommand::Print, QStringLiteral("Yazdır"), QStringLiteral("Yazdır")),
            &QAction::triggered, this,
            [this] { PageOutput::openPrintPreview(m_dialogParent, m_pageFiles()); });
}

QAction *PageOutputCommands::addAction(PageCommand command, const QString &text, const QString &hint)
{
    auto *a = new QAction(text, this);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    m_actions.insert(command, a);
    return a;
}

void PageOutputCommands::addTo(QToolBar *bar)
{
    for (PageCommand c :
         {PageCommand::SaveAs, PageCommand::SaveAll, PageCommand::ExternalView, PageCommand::Print})
        bar->addAction(action(c));
    // The toolbar creates a button for the action; InstantPopup makes a plain click open the
    // format menu, which is needed because the action itself does nothing when triggered.
    if (auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(action(PageCommand::SaveAs))))
        button->setPopupMode(QToolButton::InstantPopup);
}

// With `free` false all four are off. The save and view commands need an image in the viewer,
// while print and save-all need listed pages; with an image shown but `pages` false, only save and
// view are on.
void PageOutputCommands::updateEnabled(bool free, bool pages)
{
    const bool image = m_viewer->hasImage();
    action(PageCommand::SaveAs)->setEnabled(free && image);
    action(PageCommand::ExternalView)->setEnabled(free && image);
    action(PageCommand::Print)->setEnabled(free && pages);
    action(PageCommand::SaveAll)->setEnabled(free && pages);
}
