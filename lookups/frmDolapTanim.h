/*
 * A lookup list window fixed to the cabinet definition, adding no behaviour of its own.
 */
#pragma once
// The reference list of cabinets.

#include "LookupListWindow.h"

class TfDolapTanim : public LookupListWindow
{
    Q_OBJECT
public:
    explicit TfDolapTanim(QWidget *parent = nullptr)
        : LookupListWindow(lookupDefinition(LookupList::Cabinets), parent)
    {
    }
};
