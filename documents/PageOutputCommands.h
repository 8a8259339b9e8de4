#pragma once
// The page toolbar's ways out: the displayed page written to a file ("Geçerli belgeyi kaydet"
// with its five formats), all pages through the page-saving window, the displayed page in the
// system's image program, and the document's pages printed.

#include "PageCommand.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <functional>

class PageViewer;
class QAction;
class QToolBar;
class QWidget;

class PageOutputCommands : public QObject
{
    Q_OBJECT
public:
    // `documentKey`, `pageFiles` and `displayedFile` (the stored file of the page in the viewer,
    // empty for none) are asked when a command runs: the key changes at the document's save, the
    // pages with every import.
    PageOutputCommands(PageViewer *viewer, QWidget *dialogParent, std::function<int()> documentKey,
                       std::function<QStringList()> pageFiles, std::function<QString()> displayedFile);

    void addTo(QToolBar *bar);
    QAction *action(PageCommand command) const { return m_actions.value(command); }
    const QMap<PageCommand, QAction *> &actions() const { return m_actions; }

    // `free`: no long work runs; `pages`: the list is shown (not changing) and has rows.
    void updateEnabled(bool free, bool pages);

private:
    QAction *addAction(PageCommand command, const QString &text, const QString &hint);

    PageViewer *m_viewer;
    QWidget *m_dialogParent;
    std::function<int()> m_documentKey;
    std::function<QStringList()> m_pageFiles;
    std::function<QString()> m_displayedFile;
    QMap<PageCommand, QAction *> m_actions;
};
