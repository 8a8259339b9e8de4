/*
 * Binds the library command to a factory that creates the document window and shows it as an MDI
 * child.
 */
#include "LibraryWindows.h"

#include "frmDokuman.h"
#include "frmGovde.h"

void registerLibraryWindows(TfGovde &govde)
{
    govde.registerWindow(Command::DokumanKutuphanesi, [](TfGovde *g) -> QWidget * {
        auto *window = new TfDokuman;
        g->showWindow(window, QStringLiteral("Dokuman"), TfGovde::Placement::Mdi);
        return window;
    });
}
