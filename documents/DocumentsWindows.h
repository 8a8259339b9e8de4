#pragma once
class TfGovde;
// Registers the documents windows with the main window's commands.
void registerDocumentsWindows(TfGovde &govde);
