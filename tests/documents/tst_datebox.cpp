// The date edit of the document window: empty when cleared, and its calendar reachable from the
// keyboard as a drop-down list's is.

#include <QApplication>
#include <QCalendarWidget>
#include <QTest>

#include "DateBox.h"

class TestDateBox : public QObject
{
    Q_OBJECT
private slots:
    void keysOpenTheCalendar_data();
    void keysOpenTheCalendar();
    void deleteEmptiesAndTypingStartsFromToday();
};

// F4 and Alt+Down open the calendar popup, as they would on a drop-down list. Down without a
// modifier is left to the date edit and does not open it.
void TestDateBox::keysOpenTheCalendar_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("opens");
    QTest::newRow("F4") << int(Qt::Key_F4) << int(Qt::NoModifier) << true;
    QTest::newRow("Alt+Down") << int(Qt::Key_Down) << int(Qt::AltModifier) << true;
    QTest::newRow("Down alone steps the date") << int(Qt::Key_Down) << int(Qt::NoModifier) << false;
}

void TestDateBox::keysOpenTheCalendar()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, opens);
    DateBox date;
    date.setValue(QDate(2026, 12, 14));
    date.show();
    QVERIFY(QTest::qWaitForWindowExposed(&date));
    date.setFocus();
    QTest::keyClick(&date, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QWidget *popup = QApplication::activePopupWidget();
    // A popup counts only if it contains this box's calendar. When it opens, the calendar must
    // show the set date, and the popup is closed so it does not outlive the row.
    QCOMPARE(popup != nullptr && popup->isAncestorOf(date.calendarWidget()), opens);
    if (popup) {
        QCOMPARE(date.calendarWidget()->selectedDate(), QDate(2026, 12, 14));
        popup->close();
    }
}

// Delete leaves the box empty with a null value. A typed digit then fills in a date whose year is
// the current one.
void TestDateBox::deleteEmptiesAndTypingStartsFromToday()
{
    DateBox date;
    date.setValue(QDate(2026, 12, 14));
    date.show();
    date.setFocus();
    QTest::keyClick(&date, Qt::Key_Delete);
    QVERIFY(date.isEmpty());
    QCOMPARE(date.value(), QDate());
    QTest::keyClick(&date, Qt::Key_1);
    QVERIFY(!date.isEmpty());
    QCOMPARE(date.value().year(), QDate::currentDate().year());
}

QTEST_MAIN(TestDateBox)
#include "tst_datebox.moc"
