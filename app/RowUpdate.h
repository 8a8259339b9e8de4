#pragma once
// Saving one row that another client may have changed since this window read it: only the
// columns this window changed are written, and those another client changed meanwhile are
// found first so that the user can choose.

#include <QList>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

class QWidget;

namespace RowUpdate
{

// Whether two values of one column mean the same: an empty text and NULL do.
bool sameValue(const QVariant &a, const QVariant &b);

struct Column {
    QString name;    // column of the table
    QString caption; // the field's caption, for the question
    QVariant value;  // what the window holds now
};

enum class Outcome { Written, RowGone, Conflict };

struct Result {
    Outcome outcome = Outcome::Written;
    QStringList conflicts; // captions of the columns both this window and another client changed
    QStringList conflictColumns;
    QSqlRecord stored; // the row as it is stored now (RowGone: empty)
};

// Inside the caller's transaction: locks the row (RowGone when it is missing or its `sil` flag
// marks it deleted), and when no column this window changed
// (its value differs from `loaded`) was changed by another client, writes the changed
// columns. `loaded` is the row as the window read it.
Result write(const QString &table, const QString &keyColumn, const QVariant &key, const QSqlRecord &loaded,
             const QList<Column> &columns);

// The question after a conflict: true to write this window's values over the other client's.
bool askOverwrite(QWidget *parent, const QStringList &captions);

} // namespace RowUpdate
