#pragma once
// The Turkish single-byte code page (ISO-8859-9) of the settings files and of every text column
// of the database, and the one check of text before it is stored.

#include <QByteArray>
#include <QString>

class QWidget;

namespace Latin5 {
QByteArray encode(const QString &text); // characters outside the code page become '?'
QString decode(const QByteArray &bytes);
// The first character of `text` the code page cannot hold, or empty text when it holds all.
QString firstForeignCharacter(const QString &text);

// Word processors' punctuation in its plain form: dashes to "-", curly quotes to "'" and "\"",
// the ellipsis to "...", a non-breaking space to a space. Nothing else changes.
QString plainForm(const QString &text);
// What the code page can hold of `text`: the plain form, every other foreign character as '?'.
QString storable(const QString &text);

// Converts typographic punctuation to its plain form as it is typed or pasted into a
// QLineEdit, QPlainTextEdit or QTextEdit; other widgets are left alone.
void convertAsTyped(QWidget *editor);
// The same for every such editor inside `window`.
void convertAsTypedIn(QWidget *window);

// What a column of the database holds, read from the server once per table.
struct Column {
    qint64 maxLength = -1; // characters; -1 when not a text column or unknown
    bool nullable = true;
    bool singleByteTurkish = false;
};
Column column(const QString &table, const QString &name);

// Why `text` cannot be stored in the column, as a message naming the field `caption`; empty
// when it can. The message of a `secret` field never repeats a character of it.
QString refusal(const QString &caption, const QString &text, const Column &column, bool secret = false);
QString refusal(const QString &caption, const QString &text, const QString &table, const QString &name);
} // namespace Latin5
