#include "LibraryWindows.h"

#include "frmGovde.h"

void registerLibraryWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
