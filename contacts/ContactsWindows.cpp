#include "ContactsWindows.h"

#include "frmGovde.h"

void registerContactsWindows(TfGovde &govde)
{
    Q_UNUSED(govde)
}
