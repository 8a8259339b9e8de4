#pragma once
// TfHata: the error log, newest first. An administrator sees and clears every user's records;
// anyone else only their own.

#include "ListWindow.h"

class TfHata : public ListWindow
{
    Q_OBJECT
public:
    enum Column { Hata, Zaman, Kullanici, AdSoyad };

    explicit TfHata(QWidget *parent = nullptr);

    QPushButton *clearButton() const { return m_clear; }
    bool ownRecordsOnly() const { return m_ownOnly; }

    // Removes the records this window shows (no question asked) and reads the list again.
    void clearRecords();

protected:
    Statement allStatement() const override;

private:
    // Decided once, when the window opens.
    bool m_ownOnly = true;
    int m_kid = 0;
    QPushButton *m_clear = nullptr;
};
