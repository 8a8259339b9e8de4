#pragma once
class TfGovde;
// Registers the notification and e-mail queue windows and starts the queue processor on the
// main window's queue timer.
void registerMessagingWindows(TfGovde &govde);
