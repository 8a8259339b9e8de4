#pragma once
// TfHakkinda: product name, version, maker and the agreement text beside the program.

#include <QDialog>

class QLabel;
class QPlainTextEdit;

class TfHakkinda : public QDialog
{
    Q_OBJECT
public:
    explicit TfHakkinda(QWidget *parent = nullptr);

    QLabel *captionLabel() const { return m_caption; }
    QLabel *webLabel() const { return m_web; }
    QLabel *emailLabel() const { return m_email; }
    QPlainTextEdit *agreement() const { return m_agreement; }

private:
    QLabel *m_caption = nullptr;
    QLabel *m_web = nullptr;
    QLabel *m_email = nullptr;
    QPlainTextEdit *m_agreement = nullptr;
};
