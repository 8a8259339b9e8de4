#include "LookupsWindows.h"

#include "frmGovde.h"

void registerLookupsWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
