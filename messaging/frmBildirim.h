#pragma once
// TfBildirim: the notifications addressed to the signed-in user, newest first. A double click
// opens the document; "Tüm Bildirimleri Temizle" deletes the notifications the list shows.

#include "ListWindow.h"

class TfBildirim : public ListWindow
{
    Q_OBJECT
public:
    enum Column { Gonderen, Evrak, Not };

    explicit TfBildirim(QWidget *parent = nullptr);

    QPushButton *clearButton() const { return m_clear; }
    void onClearClicked();

protected:
    Statement allStatement() const override;
    void rowActivated(const QSqlRecord &row) override;
    void showEvent(QShowEvent *event) override;

private:
    int m_kid = 0;
    bool m_shownOnce = false;
    QPushButton *m_clear = nullptr;
};
