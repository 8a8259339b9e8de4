#pragma once
// The "OCR Çıktısı" memo of a page: a fixed-width font, and Enter does not break the line, so the
// text stays one recognised page.

#include <QPlainTextEdit>

class OcrTextEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit OcrTextEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
