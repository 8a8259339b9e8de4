/*
 * Registers the product information dialog as a floating window, then the user and log windows,
 * all on the one main window.
 */
#include "AdminWindows.h"

#include "LogWindows.h"
#include "UserWindows.h"
#include "frmGovde.h"
#include "frmHakkinda.h"

void registerAdminWindows(TfGovde &govde)
{
    govde.registerWindow(Command::Hakkinda, [](TfGovde *g) {
        auto *dialog = new TfHakkinda;
        g->showWindow(dialog, QStringLiteral("Hakkinda"), TfGovde::Placement::Floating);
        return dialog;
    });
    registerUserWindows(govde);
    registerLogWindows(govde);
}
