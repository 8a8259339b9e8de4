#include "DateBox.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace
{
// The lowest date stands for "no date" and is shown blank.
const QDate Empty(1753, 1, 1);
} // namespace

DateBox::DateBox(QWidget *parent) : QDateEdit(parent)
{
    setCalendarPopup(true);
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setMinimumDate(Empty);
    setSpecialValueText(QStringLiteral(" "));
    setDate(Empty);
}

QDate DateBox::value() const
{
    return isEmpty() ? QDate() : date();
}

void DateBox::setValue(const QDate &d)
{
    if (d.isValid() && d > Empty)
        setDate(d);
    else
        setDate(Empty);
}

void DateBox::clear()
{
    setDate(Empty);
}

void DateBox::openCalendar()
{
    // The edit opens its calendar only from a press on its arrow.
    QStyleOptionComboBox option;
    option.initFrom(this);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    const QPoint arrow =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this).center();
    QMouseEvent press(QEvent::MouseButtonPress, arrow, mapToGlobal(arrow), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    mousePressEvent(&press);
}

void DateBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F4 ||
        (event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier))) {
        openCalendar();
        return;
    }
    if (event->key() == Qt::Key_Delete || (event->key() == Qt::Key_Backspace && isEmpty())) {
        clear();
        return;
    }
    // Typing into an empty edit starts from today rather than from the blank marker date.
    if (isEmpty() && !event->text().isEmpty() && event->text().at(0).isDigit())
        setDate(QDate::currentDate());
    QDateEdit::keyPressEvent(event);
}

void DateBox::mousePressEvent(QMouseEvent *event)
{
    // The calendar of an empty edit opens at today.
    if (isEmpty())
        calendarWidget()->setSelectedDate(QDate::currentDate());
    QDateEdit::mousePressEvent(event);
}
