#pragma once
class TfGovde;
// Wires every subsystem's windows to the main window's commands.
void registerAllWindows(TfGovde &govde);
