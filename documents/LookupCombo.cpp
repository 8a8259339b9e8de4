/*
 * Fills the list from the statement, with each row's text shown and its key stored as whole-number
 * item data, and keeps the chosen key in m_value apart from the current index. Every index change
 * made in code runs under a signal blocker, so only a user's pick or Delete emits valuePicked.
 */
#include "LookupCombo.h"

#include <QKeyEvent>
#include <QSignalBlocker>
#include <QSqlRecord>

LookupCombo::LookupCombo(const QString &sql, const QString &keyColumn, const QString &textColumn,
                         QWidget *parent)
    : QComboBox(parent), m_sql(sql), m_keyColumn(keyColumn), m_textColumn(textColumn)
{
    setMaxVisibleItems(20);
    connect(this, &QComboBox::activated, this, [this](int index) {
        m_value = itemData(index);
        emit valuePicked(m_value);
    });
}

void LookupCombo::reload()
{
    QSqlQuery q = Db::exec(m_sql);
    const int key = q.record().indexOf(m_keyColumn);
    const int text = q.record().indexOf(m_textColumn);
    const QSignalBlocker block(this);
    QComboBox::clear();
    while (q.next())
        addItem(q.value(text).toString(), q.value(key).toInt());
    showValue();
}

void LookupCombo::setValue(const QVariant &key)
{
    // Keys are whole numbers; one type keeps findData exact.
    m_value = key.isNull() || !key.isValid() ? QVariant() : QVariant(key.toInt());
    showValue();
}

void LookupCombo::showValue()
{
    const QSignalBlocker block(this);
    // A key without a row makes findData return -1, so the list shows empty while m_value keeps
    // the key.
    setCurrentIndex(m_value.isValid() ? findData(m_value) : -1);
}

void LookupCombo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete) {
        clearValue();
        emit valuePicked(m_value);
        return;
    }
    QComboBox::keyPressEvent(event);
}
