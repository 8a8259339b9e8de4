#pragma once
// The reference list of files (binders).

#include "LookupListWindow.h"

class TfDosyaTanim : public LookupListWindow
{
    Q_OBJECT
public:
    explicit TfDosyaTanim(QWidget *parent = nullptr) : LookupListWindow(lookupDefinition(LookupList::Files), parent)
    {
    }
};
