#pragma once
// Text work of a queued message: list splitting, template placeholders, header encoding and the
// checks on addresses, kept apart from the network so they can be tested on their own.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace MailText
{

// Splits `source` at `delimiter`; a trailing delimiter adds no empty item, "a;;b" gives an
// empty middle item. With a positive `limit` the last item takes the rest.
QStringList SplitList(const QString &delimiter, const QString &source, int limit = 0);

// The 16 template placeholders in the order they are replaced, without braces.
const QStringList &placeholders();

// A database value as the templates show it: empty for NULL, dates in the short form, with the
// time when there is one.
QString valueText(const QVariant &value);

// Replaces every placeholder of the table in order, ignoring case; `values` is indexed like
// placeholders(). With `escapeHtml` the inserted values are HTML-escaped.
QString expand(const QString &text, const QStringList &values, bool escapeHtml);

// Removes control characters (C0, DEL, C1) so a value cannot open a new header line.
QString withoutControls(const QString &text);

// A header value as RFC 2047 encoded words (ISO-8859-9, or UTF-8 when that cannot hold it),
// or the text itself when it is plain printable ASCII whose words each fit on a folded line.
// Control characters are removed first.
QByteArray encodeHeaderText(const QString &text);

// "Name: value" folded at its blanks so that its lines stay within 78 bytes where the words
// allow (servers refuse lines over 998); folds already in `value` are redone.
QByteArray headerLine(const QByteArray &name, const QByteArray &value);

// `"Ad Soyad" <adres>` with the name encoded when it is not plain ASCII.
QByteArray mailbox(const QString &displayName, const QString &address);

// True for an address fit for the envelope: one "@" with text on both sides, no blanks, no
// control characters and none of <>,;"\ .
bool isUsableAddress(const QString &address);

// The recipient list split at ";", trimmed, unusable addresses left out (into `refused`),
// duplicates (ignoring case) dropped, in list order.
QStringList cleanRecipients(const QString &list, QStringList *refused = nullptr);

// The text in ISO-8859-9 when that holds every character, otherwise UTF-8; `charset` receives
// the name used.
QByteArray encodeText(const QString &text, QByteArray *charset);

} // namespace MailText
