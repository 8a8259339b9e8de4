#include "DocumentsWindows.h"

#include "frmGovde.h"

void registerDocumentsWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
