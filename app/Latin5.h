#pragma once
// The Turkish single-byte code page (ISO-8859-9) of the settings files.

#include <QByteArray>
#include <QString>

namespace Latin5 {
QByteArray encode(const QString &text); // characters outside the code page become '?'
QString decode(const QByteArray &bytes);
} // namespace Latin5
