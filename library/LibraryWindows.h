#pragma once
class TfGovde;
// Registers the library windows with the main window's commands.
void registerLibraryWindows(TfGovde &govde);
