#pragma once
class TfGovde;
// Registers the contacts windows with the main window's commands.
void registerContactsWindows(TfGovde &govde);
