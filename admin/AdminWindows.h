#pragma once
class TfGovde;
// Registers the administration windows with the main window's commands.
void registerAdminWindows(TfGovde &govde);
