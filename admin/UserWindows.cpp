#include "UserWindows.h"

#include "frmGovde.h"

void registerUserWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
