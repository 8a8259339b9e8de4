/*
 * Declares the registration of the activity and error-log windows.
 */
#pragma once
class TfGovde;
void registerLogWindows(TfGovde &govde);
