/*
 * Data-driven Qt tests for the MailText helpers: list splitting, placeholder expansion against a
 * fixed table, value formatting, control-character removal, header encoding and folding, mailbox
 * quoting and recipient cleaning. Each check pairs a _data slot that adds named rows with a slot
 * that fetches one row and compares the helper's result. QTEST_GUILESS_MAIN runs the whole class
 * without a GUI. The values() helper turns a few name and value pairs into the full positional
 * list that expand takes.
 */
#include "MailText.h"

#include <QDate>
#include <QDateTime>
#include <QTest>

using namespace MailText;

namespace
{
// Values indexed like the placeholder table.
QStringList values(std::initializer_list<std::pair<const char *, QString>> given)
{
    // Walks placeholders() in order and emits one entry per name, empty unless given, so the
    // result always has the table's length. A later pair with the same key wins, and a key missing
    // from the table is dropped. For example, only firma set gives a list of 16 whose element 11
    // is that value.
    QStringList out;
    for (const QString &name : placeholders()) {
        QString v;
        for (const auto &[key, value] : given) {
            if (name == QLatin1String(key))
                v = value;
        }
        out << v;
    }
    return out;
}
} // namespace

class TestMailText : public QObject
{
    Q_OBJECT
private slots:
    void splitList_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("items");
        // A trailing delimiter closes the last item without adding an empty one, while an empty
        // item between two delimiters is kept and an empty source yields no items.
        QTest::newRow("trailing delimiter") << "a;b;" << QStringList{"a", "b"};
        QTest::newRow("empty middle item") << "a;;b" << QStringList{"a", "", "b"};
        QTest::newRow("empty source") << "" << QStringList{};
        QTest::newRow("no delimiter") << "a" << QStringList{"a"};
    }
    void splitList()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, items);
        QCOMPARE(SplitList(QStringLiteral(";"), source), items);
    }

    void expand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("html");
        QTest::addColumn<QString>("expected");
        // Only baslik and firma are set, so every other placeholder expands to an empty string.
        const QStringList plain = values({{"baslik", "Kira"}, {"firma", "Acar Ltd"}});
        QTest::newRow("kind and title") << "Bildirim{baslik}" << plain << false << "BildirimKira";
        QTest::newRow("capitals") << "Bildirim{BASLIK}" << plain << false << "BildirimKira";
        // Case is ignored letter by letter, not only for all-capital spellings.
        QTest::newRow("mixed case") << "{Baslik} / {FiRmA}" << plain << false << "Kira / Acar Ltd";
        // Substitution walks the table in order, so text inserted for baslik (index 0) is still
        // searched for firma (index 11) afterwards. The next row shows that a name already
        // replaced is not searched again inside its own value.
        QTest::newRow("later placeholder inside an earlier value")
            << "{baslik}" << values({{"baslik", "Sözleşme {firma}"}, {"firma", "Acar"}}) << false
            << QStringLiteral("Sözleşme Acar");
        QTest::newRow("same placeholder not searched again")
            << "{baslik}" << values({{"baslik", "x{baslik}y"}}) << false << "x{baslik}y";
        // Braced words absent from the table stay exactly as written.
        QTest::newRow("unknown braced word stays")
            << "{bilinmeyen} {baslik}" << plain << false << "{bilinmeyen} Kira";
        QTest::newRow("every occurrence") << "{raf}-{raf}" << values({{"raf", "3"}}) << false << "3-3";
        // Only the values are escaped in HTML, never the template's own markup: <, >, & and the
        // double quote become entities.
        QTest::newRow("HTML body escapes values")
            << "<b>{baslik}</b>" << values({{"baslik", "<script>&\"x\""}}) << true
            << "<b>&lt;script&gt;&amp;&quot;x&quot;</b>";
        QTest::newRow("subject does not escape")
            << "{baslik}" << values({{"baslik", "A & B"}}) << false << "A & B";
    }
    void expand()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QFETCH(bool, html);
        QFETCH(QString, expected);
        QCOMPARE(MailText::expand(text, values, html), expected);
    }

    void placeholderOrder()
    {
        // Callers build value lists by position, as values() does, so the table's size and these
        // positions must not move.
        QCOMPARE(placeholders().size(), 16);
        QCOMPARE(placeholders().first(), QStringLiteral("baslik"));
        QCOMPARE(placeholders().indexOf(QStringLiteral("firma")), 11);
        QCOMPARE(placeholders().last(), QStringLiteral("adsoyad"));
    }

    void valueText_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        // A null variant gives an empty string rather than an error.
        QTest::newRow("null") << QVariant() << "";
        QTest::newRow("number") << QVariant(42) << "42";
        // Dates print as an unpadded day, a two-digit month and a four-digit year. A date-time at
        // exactly midnight prints like a plain date, and any other time appends hh:mm:ss.
        QTest::newRow("date") << QVariant(QDate(2026, 3, 5)) << "5.03.2026";
        QTest::newRow("midnight") << QVariant(QDateTime(QDate(2026, 3, 5), QTime(0, 0))) << "5.03.2026";
        QTest::newRow("with time") << QVariant(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)))
                                   << "5.03.2026 14:07:09";
    }
    void valueText()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        QCOMPARE(MailText::valueText(value), text);
    }

    void controlCharactersRemoved()
    {
        // CR, LF, tab, DEL and U+0085 are removed while the text between them is kept, so an
        // injected header survives only as inline text.
        QCOMPARE(withoutControls(QStringLiteral("a\r\nBcc: x@y.z\tb\x7f\u0085c")),
                 QStringLiteral("aBcc: x@y.zbc"));
        // The injected CRLF must not start a real Bcc header; any newline left must be folding,
        // that is CRLF followed by a blank.
        const QByteArray header = encodeHeaderText(QStringLiteral("Başlık\r\nBcc: kotu@ornek.com"));
        QVERIFY(!header.contains("\r\nBcc"));
        QVERIFY(!header.contains('\n') || header.contains("\r\n ")); // only folding
    }

    void headerEncoding_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("charset");
        // An empty charset marks text expected back unchanged. The others name the charset of the
        // encoded words: ISO-8859-9 when every character fits it, UTF-8 when one does not. The 60
        // repeats force several words.
        QTest::newRow("ASCII stays") << "Bildirim Kira" << QByteArray();
        QTest::newRow("Turkish in ISO-8859-9")
            << QStringLiteral("Çağrı İşlem ğüşıöç") << QByteArray("ISO-8859-9");
        QTest::newRow("beyond ISO-8859-9 in UTF-8") << QStringLiteral("Fiyat 5 € Ω") << QByteArray("UTF-8");
        QTest::newRow("long Turkish text folds")
            << QString(QStringLiteral("Şğü ")).repeated(60) << QByteArray("ISO-8859-9");
    }
    void headerEncoding()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, charset);
        const QByteArray header = encodeHeaderText(text);
        if (charset.isEmpty()) {
            QCOMPARE(header, text.toLatin1());
            return;
        }
        QVERIFY(header.startsWith("=?" + charset + "?B?"));
        // Every encoded word stays within 75 characters, separated by folding only.
        QString decoded;
        for (const QByteArray &word : header.split('\n')) {
            const QByteArray w = word.trimmed();
            QVERIFY2(w.size() <= 75, w.constData());
            QVERIFY(w.startsWith("=?" + charset + "?B?") && w.endsWith("?="));
            // An encoded word opens with =?charset?B?, which is charset size plus 5 characters,
            // and closes with ?=, so mid() takes the Base64 between them. For UTF-8 (5 bytes) the
            // payload starts at offset 10 and is 12 shorter than the word.
            const QByteArray bytes =
                QByteArray::fromBase64(w.mid(charset.size() + 5, w.size() - charset.size() - 7));
            // ISO-8859-9 bytes are read as Latin-1 here, which keeps one character per byte but
            // not every Turkish letter, so for that charset only the lengths are compared.
            decoded += charset == "UTF-8" ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        }
        if (charset == "UTF-8")
            QCOMPARE(decoded, text);
        else
            QCOMPARE(decoded.size(), text.size());
    }

    void headerLinesFold_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("short") << QByteArray("Bildirim Kira");
        // These rows each offer a different place to break: many ordinary words, runs of double
        // blanks, comma-separated addresses with no inner blanks, and words that are already
        // encoded.
        QTest::newRow("1,509 characters of words")
            << QByteArray("Kira sozlesmesi yenileme ").repeated(61).left(1509);
        QTest::newRow("double blanks") << QByteArray("a  b ").repeated(40) + "son";
        QTest::newRow("addresses")
            << QByteArray("<alici.numara@uzun-bir-alan-adi.ornek.com.tr>, ").repeated(21) + "<x@y.z>";
        QTest::newRow("encoded words") << encodeHeaderText(QString(QStringLiteral("Şğü ")).repeated(60));
    }
    void headerLinesFold()
    {
        QFETCH(QByteArray, value);
        const QByteArray line = headerLine("Subject", value);
        for (QByteArray piece : line.split('\n')) {
            // Lines are measured without their CR; none may exceed 78 characters or consist only
            // of blanks.
            piece.chop(piece.endsWith('\r') ? 1 : 0);
            QVERIFY2(piece.size() <= 78, piece.constData());
            QVERIFY(!piece.trimmed().isEmpty());
        }
        // Unfolding (removing each CRLF) gives the value back, blanks included.
        QByteArray unfolded = value;
        // Folding only inserts CRLF before existing whitespace, so deleting every CRLF must give
        // back "Subject: " plus the value. The value's own folds, present in the encoded row, are
        // removed first so both sides compare alike.
        unfolded.replace("\r\n", "");
        QCOMPARE(QByteArray(line).replace("\r\n", ""), "Subject: " + unfolded);
    }

    void mailboxQuotesName()
    {
        // A plain ASCII name is quoted and inner quotes get backslashes. A name with non-ASCII or
        // control characters becomes an encoded word instead, so its CRLF cannot end the header.
        QCOMPARE(mailbox(QStringLiteral("Ayse Yilmaz"), QStringLiteral("a@b.cd")),
                 QByteArray("\"Ayse Yilmaz\" <a@b.cd>"));
        QCOMPARE(mailbox(QStringLiteral("A \"B\""), QStringLiteral("a@b.cd")),
                 QByteArray("\"A \\\"B\\\"\" <a@b.cd>"));
        QVERIFY(mailbox(QStringLiteral("Ayşe\r\nBcc: x"), QStringLiteral("a@b.cd"))
                    .startsWith("=?ISO-8859-9?B?"));
    }

    void recipients_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("refused");
        // Items are trimmed, empty ones skipped and duplicates matched ignoring case, keeping the
        // first spelling. A refused item is reported with its control characters already removed,
        // as the CR row shows.
        QTest::newRow("blanks and empty item")
            << " a@b.cd ;; e@f.gh ;" << QStringList{"a@b.cd", "e@f.gh"} << QStringList{};
        QTest::newRow("duplicates dropped ignoring case")
            << "a@b.cd;A@B.CD;c@d.ef;" << QStringList{"a@b.cd", "c@d.ef"} << QStringList{};
        QTest::newRow("several at signs refused")
            << "a@b@c.de;x@y.zz;" << QStringList{"x@y.zz"} << QStringList{"a@b@c.de"};
        QTest::newRow("control character refused") << QStringLiteral("a@b.cd\rRCPT TO:<x@y.z>;")
                                                   << QStringList{} << QStringList{"a@b.cdRCPT TO:<x@y.z>"};
        QTest::newRow("angle brackets refused") << "a@b.cd>;" << QStringList{} << QStringList{"a@b.cd>"};
        QTest::newRow("no at sign refused") << "abc;" << QStringList{} << QStringList{"abc"};
        QTest::newRow("empty list") << "" << QStringList{} << QStringList{};
    }
    void recipients()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, refused);
        QStringList gotRefused;
        // Kept addresses come back as the return value, while refused ones are appended to the
        // list passed by pointer.
        QCOMPARE(cleanRecipients(list, &gotRefused), kept);
        QCOMPARE(gotRefused, refused);
    }
};

QTEST_GUILESS_MAIN(TestMailText)
#include "tst_mailtext.moc"
