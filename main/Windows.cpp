/*
 * Passes the main window to each subsystem's registration in a fixed order, so every subsystem
 * binds its commands to the windows they open.
 */
#include "Windows.h"

#include "AdminWindows.h"
#include "ContactsWindows.h"
#include "DocumentsWindows.h"
#include "frmEvrakYonetim.h"
#include "LibraryWindows.h"
#include "LookupsWindows.h"
#include "MessagingWindows.h"

void registerAllWindows(TfGovde &govde)
{
    registerDocumentsWindows(govde);
    registerContactsWindows(govde);
    registerLookupsWindows(govde);
    registerAdminWindows(govde);
    registerLibraryWindows(govde);
    registerArchiveWindows(govde);
    registerMessagingWindows(govde);
}
