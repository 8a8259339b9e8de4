#pragma once
class TfGovde;
// Registers the documents windows with the main window's commands.
void registerDocumentsWindows(TfGovde &govde);
// Opens the document entry window for the record `eid` (0: a new record), maximized.
void openDocumentWindow(int eid);
