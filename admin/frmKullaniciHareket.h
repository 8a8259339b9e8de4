#pragma once
// TfKullaniciHareket: the activity log of every user (newest first), exportable and clearable
// by an administrator.

#include "ListWindow.h"

class TfKullaniciHareket : public ListWindow
{
    Q_OBJECT
public:
    enum Column { AdSoyad, Kullanici, Islem, Baslik, Tarih };

    explicit TfKullaniciHareket(QWidget *parent = nullptr);

    QPushButton *clearButton() const { return m_clear; }

    // Asks first; on Yes removes every user's activity records.
    void clearRecords();

protected:
    Statement allStatement() const override;

private:
    QPushButton *m_clear = nullptr;
};
