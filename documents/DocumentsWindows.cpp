/*
 * Opens the document entry window for a record, either inside the main window's workspace or on
 * its own. It is also registered as the main window's new document command and as the person
 * list's document opener.
 */
#include "DocumentsWindows.h"

#include "ContactsWindows.h"
#include "Globals.h"
#include "frmEvrakEkle.h"
#include "frmGovde.h"

#include <QMdiSubWindow>

namespace
{
TfEvrakEkle *showDocumentWindow(int eid)
{
    // The record id reaches the window through the global EditDocumentId, so it must be set before
    // construction; if construction throws, it is reset to 0 and the exception rethrown.
    EditDocumentId = eid;
    TfEvrakEkle *window = nullptr;
    try {
        window = new TfEvrakEkle;
    } catch (...) {
        EditDocumentId = 0;
        throw;
    }
    if (TfGovde *govde = TfGovde::instance()) {
        govde->showWindow(window, QStringLiteral("EvrakEkle"), TfGovde::Placement::Mdi);
        if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget()))
            sub->showMaximized();
    } else {
        // Without a main window, the window stands alone and deletes itself when closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(QStringLiteral("fEvrakEkle"));
        window->showMaximized();
    }
    return window;
}
} // namespace

void openDocumentWindow(int eid)
{
    showDocumentWindow(eid);
}

void registerDocumentsWindows(TfGovde &govde)
{
    govde.registerWindow(Command::YeniEvrak, [](TfGovde *) -> QWidget * { return showDocumentWindow(0); });
    // The person list's document detail opens records here.
    Contacts::setDocumentOpener(&openDocumentWindow);
}
