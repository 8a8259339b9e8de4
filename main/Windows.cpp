#include "Windows.h"

#include "AdminWindows.h"

void registerAllWindows(TfGovde &govde)
{
    registerAdminWindows(govde);
}
