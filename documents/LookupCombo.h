#pragma once
// A drop-down list over the rows of a reference statement that remembers the stored key it
// shows: re-reading its rows keeps the key, and a key without a row shows empty but is kept
// until the user picks another entry. Delete clears the choice.

#include <QComboBox>
#include <QVariant>

#include "Database.h"

class LookupCombo : public QComboBox
{
    Q_OBJECT
public:
    LookupCombo(const QString &sql, const QString &keyColumn, const QString &textColumn,
                QWidget *parent = nullptr);

    // Re-reads the rows, keeping the current key.
    void reload();
    QVariant value() const { return m_value; } // invalid when none
    void setValue(const QVariant &key);
    void clearValue() { setValue(QVariant()); }

signals:
    void valuePicked(const QVariant &key);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showValue();
    QString m_sql;
    QString m_keyColumn;
    QString m_textColumn;
    QVariant m_value;
};
