#pragma once
// Registers the reference list windows with the main window's commands, and opens them for
// other windows (the document entry window's field labels open them without a rights test).

#include "LookupListWindow.h"

class TfGovde;
void registerLookupsWindows(TfGovde &govde);

// Creates and shows a reference list window, named and placed as the main window's command
// would; returns it.
LookupListWindow *openLookupWindow(LookupList which);
