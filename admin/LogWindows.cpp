#include "LogWindows.h"

#include "frmGovde.h"

void registerLogWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
