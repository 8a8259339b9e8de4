/*
 * Converts text to and from the single-byte Turkish code page through a swap table laid over
 * Latin-1, replaces typographic punctuation both in strings and in live editors, and checks text
 * against a database column before it is stored. firstForeignCharacter and storable rest on the
 * encode–decode round trip, and refusal combines a column's cached schema with that check.
 */
#include "Latin5.h"

#include "Database.h"

#include <QHash>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

namespace {
// ISO-8859-9 is Latin-1 except for six positions.
struct Swap {
    unsigned char byte;
    char16_t unicode;
};
constexpr Swap kSwaps[] = {{0xD0, u'Ğ'}, {0xDD, u'İ'}, {0xDE, u'Ş'}, {0xF0, u'ğ'}, {0xFD, u'ı'}, {0xFE, u'ş'}};

struct Plain {
    char16_t typographic;
    const char *plain;
};
// Each typographic character with its ASCII replacement; plainOf, plainForm and convertDocument
// all walk this table, so an entry added here is converted everywhere.
constexpr Plain kPlain[] = {{u'\u2013', "-"},  {u'\u2014', "-"},  {u'\u2018', "'"},   {u'\u2019', "'"},
                            {u'\u201C', "\""}, {u'\u201D', "\""}, {u'\u2026', "..."}, {u'\u00A0', " "}};

const char *plainOf(QChar c)
{
    for (const Plain &p : kPlain)
        if (p.typographic == c.unicode())
            return p.plain;
    return nullptr;
}

bool hasTypographic(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return plainOf(c) != nullptr; });
}

void convertLine(QLineEdit *edit)
{
    const QString text = edit->text();
    if (!hasTypographic(text))
        return;
    // The cursor moves by what the conversion adds before it: with "a…b" and the cursor after the
    // ellipsis at 2, the plain prefix "a..." puts it at 4.
    const int cursor = int(Latin5::plainForm(text.left(edit->cursorPosition())).size());
    // setText does not emit textEdited, so this cannot call itself again through the connection
    // made in convertAsTyped.
    edit->setText(Latin5::plainForm(text));
    edit->setCursorPosition(cursor);
}

// Replaces in place, so the undo history and the cursor stay with the user's edit.
void convertDocument(QTextDocument *document)
{
    // Each replacement is itself a change of the document.
    static bool busy = false;
    // One flag for every document: insertText below fires textChanged, whose handler comes back
    // here, and the flag turns that nested call away.
    if (busy)
        return;
    busy = true;
    for (const Plain &p : kPlain) {
        // find returns a cursor with the match selected, so insertText replaces exactly that
        // character, and the next search starts from that cursor, past the inserted text.
        QTextCursor found = document->find(QString(QChar(p.typographic)));
        while (!found.isNull()) {
            found.insertText(QString::fromLatin1(p.plain));
            found = document->find(QString(QChar(p.typographic)), found);
        }
    }
    busy = false;
}
} // namespace

namespace Latin5 {

QByteArray encode(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        char byte = u < 0x100 ? char(u) : '?';
        // A Turkish letter takes its byte, while a Latin-1 character whose code equals a swapped
        // byte becomes '?', because that byte would decode to the Turkish letter instead.
        for (const Swap &s : kSwaps) {
            if (s.unicode == u)
                byte = char(s.byte);
            else if (s.byte == u) // a Latin-1 letter whose place the Turkish letters took
                byte = '?';
        }
        out.append(byte);
    }
    return out;
}

QString decode(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        char16_t u = byte;
        for (const Swap &s : kSwaps) {
            if (s.byte == byte)
                u = s.unicode;
        }
        out.append(QChar(u));
    }
    return out;
}

QString firstForeignCharacter(const QString &text)
{
    if (decode(encode(text)) == text)
        return {};
    for (int i = 0; i < text.size(); ++i) {
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString one = text.mid(i, width);
        if (decode(encode(one)) != one)
            return one;
        i += width - 1;
    }
    return {};
}

QString plainForm(const QString &text)
{
    if (!hasTypographic(text))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (const char *plain = plainOf(c))
            out += QLatin1String(plain);
        else
            out += c;
    }
    return out;
}

QString storable(const QString &text)
{
    return decode(encode(plainForm(text)));
}

void convertAsTyped(QWidget *editor)
{
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        QObject::connect(line, &QLineEdit::textEdited, line, [line] { convertLine(line); });
    } else if (auto *plain = qobject_cast<QPlainTextEdit *>(editor)) {
        QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [plain] {
            if (hasTypographic(plain->toPlainText()))
                convertDocument(plain->document());
        });
    } else if (auto *rich = qobject_cast<QTextEdit *>(editor)) {
        QObject::connect(rich, &QTextEdit::textChanged, rich, [rich] {
            if (hasTypographic(rich->toPlainText()))
                convertDocument(rich->document());
        });
    }
}

void convertAsTypedIn(QWidget *window)
{
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (auto *line = qobject_cast<QLineEdit *>(w)) {
            // A password is taken as typed; the line edit of a spin or combo box edits no text.
            const QWidget *owner = line->parentWidget();
            if (line->echoMode() != QLineEdit::Normal ||
                (owner && (owner->inherits("QAbstractSpinBox") || owner->inherits("QComboBox"))))
                continue;
        }
        convertAsTyped(w);
    }
}

Column column(const QString &table, const QString &name)
{
    // The schema does not change while the program runs.
    static QHash<QString, QHash<QString, Column>> tables;
    // The cache is keyed by the table name as given, while column names are lowercased when stored
    // and looked up, so a column's case does not matter but a table's does.
    auto found = tables.constFind(table);
    if (found == tables.constEnd()) {
        QHash<QString, Column> columns;
        QSqlQuery q = Db::exec(
            QStringLiteral("select column_name, character_maximum_length, is_nullable, character_set_name "
                           "from information_schema.columns where table_schema=database() and table_name=:t"),
            {{QStringLiteral(":t"), table}});
        while (q.next()) {
            Column c;
            c.maxLength = q.value(1).isNull() ? -1 : q.value(1).toLongLong();
            c.nullable = q.value(2).toString() == QLatin1String("YES");
            c.singleByteTurkish = q.value(3).toString() == QLatin1String("latin5");
            columns.insert(q.value(0).toString().toLower(), c);
        }
        if (columns.isEmpty()) // not cached: an unknown table or a failed read says nothing
            return {};
        found = tables.insert(table, columns);
    }
    // An unknown column yields a default Column (no length limit, nullable, not single-byte), so
    // refusal lets any text through.
    return found->value(name.toLower());
}

QString refusal(const QString &caption, const QString &text, const Column &column, bool secret)
{
    // The length is counted in UTF-16 units, so an emoji counts as two: with a limit of 10, a
    // 12-unit text is refused here before any character check.
    if (column.maxLength >= 0 && text.size() > column.maxLength)
        return QStringLiteral("\"%1\" en fazla %2 karakter olabilir; girilen metin %3 karakter.")
            .arg(caption)
            .arg(column.maxLength)
            .arg(text.size());
    if (column.singleByteTurkish) {
        const QString foreign = firstForeignCharacter(text);
        if (!foreign.isEmpty() && secret)
            return QStringLiteral("\"%1\" alanında kaydedilemeyen bir karakter var; lütfen değiştirin.")
                .arg(caption);
        if (!foreign.isEmpty())
            return QStringLiteral("\"%1\" alanındaki \"%2\" karakteri kaydedilemez; lütfen bu karakteri "
                                  "değiştirin.")
                .arg(caption, foreign);
    }
    return {};
}

QString refusal(const QString &caption, const QString &text, const QString &table, const QString &name)
{
    return refusal(caption, text, column(table, name));
}

} // namespace Latin5
