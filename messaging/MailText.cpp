/*
 * Prepares the text of queued messages: splits lists, fills template placeholders from database
 * values and builds header bytes. Header text loses its control characters, passes through as
 * ASCII when it can, or is cut into base64 encoded words, and headerLine then folds the result at
 * blanks. Addresses are checked by character and position, and recipient lists are split, checked
 * and de-duplicated through SplitList and isUsableAddress.
 */
#include "MailText.h"

#include "Latin5.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSet>
#include <QTime>

namespace MailText
{

QStringList SplitList(const QString &delimiter, const QString &source, int limit)
{
    QStringList items;
    QString rest = source;
    // With limit 2, "a;b;c" gives "a" and then "b;c": once the next item is the last the limit
    // allows, the rest is taken whole.
    while (!rest.isEmpty()) {
        // An empty delimiter never matches, so the whole source is one item; an empty source gives
        // an empty list.
        const int at = delimiter.isEmpty() ? -1 : rest.indexOf(delimiter);
        if (at < 0 || (limit > 0 && items.size() + 1 >= limit)) {
            items << rest;
            break;
        }
        items << rest.left(at);
        rest = rest.mid(at + delimiter.size());
    }
    return items;
}

const QStringList &placeholders()
{
    static const QStringList names = {
        QStringLiteral("baslik"), QStringLiteral("evrakno"),  QStringLiteral("ezaman"),
        QStringLiteral("kzaman"), QStringLiteral("enotlar"),  QStringLiteral("raf"),
        QStringLiteral("sira"),   QStringLiteral("kategori"), QStringLiteral("etip"),
        QStringLiteral("dosya"),  QStringLiteral("dolap"),    QStringLiteral("firma"),
        QStringLiteral("vade"),   QStringLiteral("govde"),    QStringLiteral("icerik"),
        QStringLiteral("adsoyad")};
    return names;
}

QString valueText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    switch (value.typeId()) {
    case QMetaType::QDate:
        return turkish.toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly 00:00:00 counts as none, so such a value prints as the date alone.
        if (dt.time() == QTime(0, 0))
            return turkish.toString(dt.date(), QLocale::ShortFormat);
        return turkish.toString(dt.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
               dt.time().toString(QStringLiteral("HH:mm:ss"));
    }
    default:
        return value.toString();
    }
}

QString expand(const QString &text, const QStringList &values, bool escapeHtml)
{
    QString out = text;
    const QStringList &names = placeholders();
    for (int i = 0; i < names.size(); ++i) {
        const QString key = QLatin1Char('{') + names.at(i) + QLatin1Char('}');
        // A missing index reads as an empty string, so a shorter list blanks the remaining
        // placeholders.
        const QString value = escapeHtml ? values.value(i).toHtmlEscaped() : values.value(i);
        // One pass: inserted text is not searched again for the same placeholder.
        QString result;
        int from = 0;
        for (;;) {
            const int at = out.indexOf(key, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            result += QStringView(out).mid(from, at - from);
            result += value;
            from = at + key.size();
        }
        result += QStringView(out).mid(from);
        out = result;
    }
    return out;
}

QString withoutControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, line feed and carriage return fall under the C0 test; U+2028 and U+2029 are dropped
        // as line and paragraph separators.
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029)
            continue;
        out.append(c);
    }
    return out;
}

QByteArray encodeText(const QString &text, QByteArray *charset)
{
    if (Latin5::firstForeignCharacter(text).isEmpty()) {
        *charset = "ISO-8859-9";
        return Latin5::encode(text);
    }
    *charset = "UTF-8";
    return text.toUtf8();
}

namespace
{
bool plainAscii(const QString &text)
{
    for (QChar c : text) {
        // Tab and every character outside 0x20 to 0x7E fail; an empty text passes.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    // A literal "=?" would be taken for an encoded word.
    return !text.contains(QLatin1String("=?"));
}

constexpr int FoldWidth = 78;

// Whether every word can stand on a folded line of its own.
bool wordsFit(const QString &text)
{
    for (QStringView word : QStringView(text).split(QLatin1Char(' '))) {
        // One below FoldWidth because a folded line begins with a blank: a 77-character word fits,
        // a 78-character one forces encoding.
        if (word.size() > FoldWidth - 1)
            return false;
    }
    return true;
}
} // namespace

QByteArray headerLine(const QByteArray &name, const QByteArray &value)
{
    QByteArray unfolded = value;
    unfolded.replace("\r\n", "");
    QByteArray out = name + ':';
    qsizetype lineStart = 0;
    bool first = true;
    for (const QByteArray &word : unfolded.split(' ')) {
        // A fold goes before a blank, never before an empty word: a folded line of blanks alone
        // is not allowed. The first word stays beside the name, where readers expect the value.
        if (!first && !word.isEmpty() && out.size() - lineStart + 1 + word.size() > FoldWidth &&
            out.size() > lineStart + 1) {
            // Example: on a line already 70 bytes long, a 10-byte word needs 70 + 1 + 10 = 81 >
            // 78, so it starts a new line; the last test keeps a line holding only the blank of an
            // empty word from being ended.
            out += "\r\n";
            lineStart = out.size();
        }
        out += ' ' + word;
        first = false;
    }
    return out;
}

QByteArray encodeHeaderText(const QString &raw)
{
    const QString text = withoutControls(raw);
    if (plainAscii(text) && wordsFit(text))
        return text.toLatin1();
    QByteArray charset;
    // Only the charset is used here; the text is then encoded one character at a time so that
    // chunks end on character boundaries.
    encodeText(text, &charset);
    const QByteArray prefix = "=?" + charset + "?B?";
    // Encoded words stay within 66 characters, so that even the first, beside a header's name,
    // keeps its line within the 76 that encoded words allow; a word never splits a character.
    const int maxBytes = (66 - prefix.size() - 2) / 4 * 3;
    // For UTF-8 the prefix is 10 characters, so maxBytes is (66 - 10 - 2) / 4 * 3 = 39 bytes,
    // whose 52 base64 characters make a 64-character word.
    QList<QByteArray> words;
    QByteArray chunk;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair is taken as one piece so its four UTF-8 bytes never split across two
        // words.
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray piece =
            charset == "UTF-8" ? text.mid(i, width).toUtf8() : Latin5::encode(text.mid(i, width));
        i += width - 1;
        if (chunk.size() + piece.size() > maxBytes) {
            words << prefix + chunk.toBase64() + "?=";
            chunk.clear();
        }
        chunk += piece;
    }
    if (!chunk.isEmpty())
        words << prefix + chunk.toBase64() + "?=";
    // Each encoded word after the first starts a folded line of its own.
    return words.join("\r\n ");
}

QByteArray mailbox(const QString &displayName, const QString &address)
{
    const QString name = withoutControls(displayName).trimmed();
    const QByteArray angle = "<" + withoutControls(address).toLatin1() + ">";
    if (name.isEmpty())
        return angle;
    if (plainAscii(name)) {
        QString quoted = name;
        // Backslashes are doubled before quotes are escaped, or the backslashes added for the
        // quotes would be doubled again.
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
            .replace(QLatin1Char('"'), QLatin1String("\\\""));
        return "\"" + quoted.toLatin1() + "\" " + angle;
    }
    return encodeHeaderText(name) + " " + angle;
}

bool isUsableAddress(const QString &address)
{
    if (address.count(QLatin1Char('@')) != 1)
        return false;
    const int at = address.indexOf(QLatin1Char('@'));
    if (at == 0 || at == address.size() - 1)
        return false;
    for (QChar c : address) {
        const char16_t u = c.unicode();
        // Any character above 0x7E fails, so an address with non-ASCII letters is refused.
        if (u <= 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) || u > 0x7E)
            return false;
        if (QStringLiteral("<>,;\"\\()[]").contains(c))
            return false;
    }
    return true;
}

QStringList cleanRecipients(const QString &list, QStringList *refused)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &piece : SplitList(QStringLiteral(";"), list)) {
        const QString address = piece.trimmed();
        if (address.isEmpty())
            continue;
        if (!isUsableAddress(address)) {
            if (refused)
                *refused << withoutControls(address);
            continue;
        }
        // Duplicates are compared in lower case but the first spelling is kept, so of two
        // addresses differing only in case the earlier one stays.
        const QString key = address.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out << address;
    }
    return out;
}

} // namespace MailText
