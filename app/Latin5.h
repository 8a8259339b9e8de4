#pragma once
// The Turkish single-byte code page (ISO-8859-9) of the settings files.

#include <QByteArray>
#include <QString>

namespace Latin5 {
QByteArray encode(const QString &text); // characters outside the code page become '?'
QString decode(const QByteArray &bytes);
// The first character of `text` the code page cannot hold, or empty text when it holds all.
QString firstForeignCharacter(const QString &text);
} // namespace Latin5
