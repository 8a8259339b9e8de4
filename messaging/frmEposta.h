#pragma once
// TfEposta: the signed-in user's e-mail queue, newest first, with each row's kind, due date,
// document, attachment flag and status; statuses follow the sending results as they arrive.

#include "ListWindow.h"

#include <QTimer>

class QueueProcessor;

class TfEposta : public ListWindow
{
    Q_OBJECT
public:
    enum Column { Tip, Tarih, Evrak, Ek, Durum };

    explicit TfEposta(QueueProcessor *processor, QWidget *parent = nullptr);

    QPushButton *clearButton() const { return m_clear; }
    QPushButton *sendNowButton() const { return m_sendNow; }
    void onClearClicked();
    void onSendNowClicked();

protected:
    Statement allStatement() const override;
    void rowActivated(const QSqlRecord &row) override;
    void showEvent(QShowEvent *event) override;

private:
    QueueProcessor *m_processor = nullptr;
    int m_kid = 0;
    bool m_shownOnce = false;
    QPushButton *m_clear = nullptr;
    QPushButton *m_sendNow = nullptr;
    QTimer m_refresh; // many results in a row give one re-read
};
