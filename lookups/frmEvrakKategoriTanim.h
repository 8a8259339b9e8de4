#pragma once
// The reference list of document categories.

#include "LookupListWindow.h"

class TfEvrakKategoriTanim : public LookupListWindow
{
    Q_OBJECT
public:
    explicit TfEvrakKategoriTanim(QWidget *parent = nullptr)
        : LookupListWindow(lookupDefinition(LookupList::Categories), parent)
    {
    }
};
