#pragma once
// The reference list of document types.

#include "LookupListWindow.h"

class TfEvrakTipTanim : public LookupListWindow
{
    Q_OBJECT
public:
    explicit TfEvrakTipTanim(QWidget *parent = nullptr)
        : LookupListWindow(lookupDefinition(LookupList::Types), parent)
    {
    }
};
