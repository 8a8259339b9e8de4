/*
 * Declares the registration of the user account windows.
 */
#pragma once
class TfGovde;
void registerUserWindows(TfGovde &govde);
