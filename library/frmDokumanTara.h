#pragma once
// TfDokumanTara: the progress window of a library scan, with the button that cancels it.

#include <QWidget>

class QLabel;
class QPushButton;

class TfDokumanTara : public QWidget
{
    Q_OBJECT
public:
    explicit TfDokumanTara(QWidget *parent = nullptr);

    QPushButton *cancelButton() const { return m_cancel; }
    void setRegistered(int count);
    // Closes the window at the end of a scan that was not cancelled.
    void finish();

signals:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_count = nullptr;
    QPushButton *m_cancel = nullptr;
    bool m_done = false;
};
