#pragma once
// The reference list of labels; renames and deletes one row, deletes for good.

#include "LookupListWindow.h"

class TfEtiketTanim : public LookupListWindow
{
    Q_OBJECT
public:
    explicit TfEtiketTanim(QWidget *parent = nullptr)
        : LookupListWindow(lookupDefinition(LookupList::Labels), parent)
    {
    }
};
