#pragma once
// A date-only edit that can also be empty: Delete or Backspace clears it, and an empty edit
// gives a null date. F4 or Alt+Down opens its calendar, as in a drop-down list.

#include <QDateEdit>

class DateBox : public QDateEdit
{
    Q_OBJECT
public:
    explicit DateBox(QWidget *parent = nullptr);

    QDate value() const; // null when empty
    void setValue(const QDate &date);
    bool isEmpty() const { return date() == minimumDate(); }
    void clear() override;
    void openCalendar();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};
