#pragma once
class TfGovde;
// Registers the lookups windows with the main window's commands.
void registerLookupsWindows(TfGovde &govde);
