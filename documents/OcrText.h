#pragma once
// Cleaning the text the OCR tool leaves behind before it is stored as a page's `ocr` text.

#include <QString>

namespace OcrText
{

// Characters kept from the tool's output: line feed, carriage return, space, the digits "0" to
// "9", every character from "A" to "z" (so "[", "\", "]", "^", "_" and "`" too) and the Turkish
// letters ÇĞİÖŞÜçğıöşü.
bool isAllowed(QChar c);

// Lines joined with CR LF, both ends trimmed of spaces and control characters, every character
// that is not allowed dropped, both ends trimmed again.
QString clean(const QString &toolOutput);

// Reads the tool's UTF-8 output file and cleans it. Returns false when the file cannot be read.
bool readOutputFile(const QString &path, QString *text);

} // namespace OcrText
