// The word index over recognised page text against a real server: its word characters and
// keys agree with the Turkish collation, and a search through it returns exactly the rows of
// the plain LIKE statement on random Turkish text and random patterns, also for pages changed,
// added or deleted after indexing by plain SQL, and in the folded (letter-insensitive) mode.

#include "TestSupport.h"
#include "TextIndex.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

// Latin5 byte -> the character it stands for.
QChar latin5(int byte)
{
    // Six bytes map to code points above 0xFF; every other byte maps to the code point with the
    // same number. This gives the C++ side the same character that the server produces when it
    // converts the byte with `using latin5`.
    switch (byte) {
    case 0xD0:
        return QChar(0x011E);
    case 0xDD:
        return QChar(0x0130);
    case 0xDE:
        return QChar(0x015E);
    case 0xF0:
        return QChar(0x011F);
    case 0xFD:
        return QChar(0x0131);
    case 0xFE:
        return QChar(0x015F);
    default:
        return QChar(byte);
    }
}

// The vocabulary mixes Turkish words with and without Turkish letters, digits, and tokens holding
// punctuation, a backslash, `%` and `_`. It also has non-Turkish Latin-1 letters and symbols. This
// lets random pages exercise word splitting, LIKE escaping and the collation's treatment of every
// kind of character.
const QStringList kWords{
    "evrak",    "fatura",  "tahsilat", "şirket",  "müdürlüğü", "başvuru",   "çağrı",   "ılık",    "ığdır",
    "istanbul", "izmir",   "şahin",    "öğrenci", "güneş",     "kâğıt",     "hâlâ",    "dilekçe", "sözleşme",
    "ödeme",    "tarih",   "sayı",     "konu",    "ilgi",      "ve",        "bir",     "bu",      "için",
    "ile",      "olarak",  "gereği",   "arz",     "ederim",    "vergi",     "dairesi", "no",      "tc",
    "ankara",   "çankaya", "ışık",     "iğne",    "ümit",      "örnek",     "ıspanak", "ilçe",    "2024",
    "17",       "a.ş.",    "ltd",      "şti",     "o'neil",    "c:\\arşiv", "%50",     "a_b",     "façade",
    "naïve",    "straße",  "øre",      "señor",   "ÿ",         "×",         "ªº",      "µ²"};

// Declared ahead because `spell` wraps it but is defined first.
QString spellAnyhow(const QString &w, QRandomGenerator &rng);

// Unlike `QChar::toUpper`, this maps `'i'` to U+0130 and U+0131 to plain `'I'`. Every other
// character goes through `toUpper` unchanged in count, so the result has the same length as `w`.
QString turkishUpper(const QString &w)
{
    QString out;
    for (QChar c : w) {
        if (c == QLatin1Char('i'))
            out += QChar(0x0130);
        else if (c == QChar(0x0131))
            out += QLatin1Char('I');
        else
            out += c.toUpper();
    }
    return out;
}

// A linear scan over all 256 bytes of `latin5`. It is true when some byte stands for `c`, so the
// result decides whether a character can be stored in the single-byte column at all.
bool inLatin5(QChar c)
{
    for (int b = 0; b < 256; ++b)
        if (latin5(b) == c)
            return true;
    return false;
}

// Case changes that leave the single-byte set (ÿ -> Ÿ, µ -> Μ) keep the character.
QString keepLatin5(const QString &changed, const QString &original)
{
    // Works position by position up to the shorter of the two strings. Any character of the
    // changed spelling that has no single-byte form is put back to the original character at that
    // index.
    QString out = changed;
    for (int i = 0; i < out.size() && i < original.size(); ++i)
        if (!inLatin5(out[i]))
            out[i] = original[i];
    return out;
}

// A word as OCR and typists write it: lower, Turkish upper, naive upper, or mixed.
QString spell(const QString &w, QRandomGenerator &rng)
{
    // Filtering through `keepLatin5` keeps every generated page and search text storable in the
    // single-byte column. The LIKE reference and the index then see the same text the program
    // generated.
    return keepLatin5(spellAnyhow(w, rng), w);
}

QString spellAnyhow(const QString &w, QRandomGenerator &rng)
{
    // Six outcomes: cases 0 to 3 are one each, and values 4 and 5 fall to `default`. The word
    // therefore comes back unchanged about one time in three.
    switch (rng.bounded(6)) {
    case 0:
        return turkishUpper(w);
    case 1:
        return w.toUpper(); // i -> I, ı -> I: the naive way
    // Each character has a one-in-three chance of being changed, and then an even chance of upper
    // or lower case. So "evrak" can become "eVrak", or stay the same when no character is picked.
    case 2: {
        QString out = w;
        for (QChar &c : out)
            if (rng.bounded(3) == 0)
                c = rng.bounded(2) ? c.toUpper() : c.toLower();
        return out;
    }
    case 3:
        // The folded spelling lets plain-mode searches meet text already without Turkish letters,
        // and folded-mode searches meet both forms.
        return TextIndex::fold(w);
    default:
        return w;
    }
}

// Builds a page of 3 to 42 tokens. Each token is followed by a separator drawn from `gaps`, which
// includes LIKE wildcards, quotes, a backslash and non-ASCII punctuation, so word boundaries come
// from many kinds of characters.
QString randomPage(QRandomGenerator &rng)
{
    // Plain spaces appear three times so they are drawn more often than any single punctuation
    // mark.
    static const QStringList gaps{" ",  " ",  " ", ", ", ". ", "\n", " - ", "/", "'",
                                  "\"", "\\", "%", "_",  "(",  ") ", "«",   "»", "÷"};
    QString text;
    const int n = 3 + rng.bounded(40);
    for (int i = 0; i < n; ++i) {
        // About one token in 60 is a run of `'k'` from `MaxWordLength + 1` up to `MaxWordLength +
        // 5` characters long. This makes the index meet words above its length limit, which no
        // vocabulary entry reaches.
        if (rng.bounded(60) == 0) {
            // A run longer than the vocabulary takes.
            text += QString(TextIndex::MaxWordLength + 1 + rng.bounded(5), QLatin1Char('k'));
        } else {
            text += spell(kWords[rng.bounded(kWords.size())], rng);
        }
        text += gaps[rng.bounded(gaps.size())];
    }
    return text;
}

// A search text: part of a page, changed as a user might type it, with wildcards sometimes.
QString randomSearchText(const QStringList &pages, QRandomGenerator &rng)
{
    // The search text is drawn in three ways over `bounded(5)`: a vocabulary word, one word that
    // no page holds, or, in the remaining three of five cases, a slice of a random page.
    QString t;
    switch (rng.bounded(5)) {
    case 0: // a word, maybe absent, maybe short
        t = kWords[rng.bounded(kWords.size())];
        // In one case in three the word is cut to 1 to 3 characters, which gives patterns with
        // only short pieces, as in the "short only" row below.
        if (rng.bounded(3) == 0)
            t = t.left(1 + rng.bounded(3));
        break;
    case 1:
        t = QStringLiteral("yokkelime");
        break;
    default: {
        const QString page = pages[rng.bounded(pages.size())];
        // `bounded` needs a positive bound, so the start is drawn below at least 1 even for an
        // empty page. The slice then takes 1 to 14 characters, fewer near the end of the page.
        const int from = rng.bounded(std::max<int>(1, page.size()));
        t = page.mid(from, 1 + rng.bounded(14));
    }
    }
    // The slice is spelled like a word, so its case can differ from the page's; for example a
    // slice "şahin, ö" may be searched as "ŞAHİN, Ö".
    t = spell(t, rng);
    // Wildcards, quotes and backslashes typed by the user.
    const int extras = rng.bounded(3);
    static const QStringList marks{"%", "_", "'", "\\", " "};
    // Up to two marks are inserted at random positions, but only into a non-empty text. `size() +
    // 1` allows insertion at the very end. `%` and `_` remain active wildcards, because `likeOf`
    // escapes only backslashes.
    for (int i = 0; i < extras && !t.isEmpty(); ++i)
        t.insert(rng.bounded(t.size() + 1), marks[rng.bounded(marks.size())]);
    return t;
}

// The condition is appended after `sil=0 and`, so callers pass only the search part with its own
// bind values. A set makes comparisons ignore row order and duplicate document ids.
QSet<int> eidsWhere(const QString &condition, const Binds &binds)
{
    QSet<int> out;
    // Both the LIKE reference and the indexed condition go through this same statement, so any
    // difference in results comes from the condition alone.
    QSqlQuery q = Db::exec(QStringLiteral("select eid from t_evrak where sil=0 and ") + condition, binds);
    while (q.next())
        out.insert(q.value(0).toInt());
    return out;
}

// Doubles each backslash, since backslash is LIKE's default escape, and wraps the text in `%`. For
// example, `c:\arşiv` becomes `%c:\\arşiv%`, which matches the literal text anywhere in a page.
QString likeOf(const QString &text)
{
    QString t = text;
    // Only backslashes are escaped. A user's `%` or `_` stays a wildcard in both the reference and
    // the indexed search.
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('%') + t + QLatin1Char('%');
}

// Creates one document with a single page (`sira` 1) holding `text` and returns the document's
// `eid`, not the page's `bid`.
int addPage(const QString &text)
{
    Db::exec(QStringLiteral("insert into t_evrak (baslik) values ('sayfa')"));
    // `last_insert_id()` is per connection, so this must run on the same connection as the insert
    // just above.
    const int eid = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
    Db::exec(QStringLiteral("insert into t_belge (eid, sira, ocr) values (:e, 1, :o)"),
             {{QStringLiteral(":e"), eid}, {QStringLiteral(":o"), text}});
    return eid;
}

// A word of a stored page whose list lacks the page, as "page word"; empty when none.
QString unlistedWord()
{
    // The lists are keyed by the collation key, not the stored word. Rows whose words share a key,
    // and several list rows of one word, are merged into one page set.
    QHash<QString, QSet<quint32>> lists; // collation key -> pages
    QSqlQuery q = Db::exec(QStringLiteral(
        "select k.kelime, l.sayfalar from t_ara_kelime k join t_ara_liste l on l.wid = k.wid"));
    while (q.next()) {
        std::vector<quint32> pages;
        TextIndex::decodePages(q.value(1).toByteArray(), pages);
        // `decodePages` appends to `pages`, which is declared fresh inside the loop, so each row
        // decodes only its own pages.
        QSet<quint32> &set = lists[TextIndex::collationKey(q.value(0).toString())];
        for (quint32 p : pages)
            set.insert(p);
    }
    // Every word of every stored page must appear under its key with the page's `bid`. The first
    // page and word that fail are returned, for use as a readable failure message.
    QSqlQuery pages = Db::exec(QStringLiteral("select bid, ocr from t_belge"));
    while (pages.next())
        for (const QString &w : TextIndex::words(pages.value(1).toString()))
            if (!lists.value(TextIndex::collationKey(w)).contains(pages.value(0).toUInt()))
                return pages.value(0).toString() + QLatin1Char(' ') + w;
    return {};
}

// A list entry whose page no longer holds the word (changed or deleted, and folded since), as
// "page word"; empty when none.
QString staleEntry()
{
    // For each page, the set of collation keys of the words it holds now. A deleted page has no
    // entry, so `held.value(p)` gives an empty set and each of its list entries counts as stale.
    QHash<quint32, QSet<QString>> held; // page -> collation keys of its words
    QSqlQuery pages = Db::exec(QStringLiteral("select bid, ocr from t_belge"));
    while (pages.next()) {
        QSet<QString> &keys = held[pages.value(0).toUInt()];
        for (const QString &w : TextIndex::words(pages.value(1).toString()))
            keys.insert(TextIndex::collationKey(w));
    }
    // Pages still queued for folding are skipped. Their lists may legitimately lag behind their
    // text until they are folded.
    QSet<quint32> waiting;
    QSqlQuery w = Db::exec(QStringLiteral("select bid from t_ara_bekleyen"));
    while (w.next())
        waiting.insert(w.value(0).toUInt());
    QSqlQuery q = Db::exec(QStringLiteral(
        "select k.kelime, l.sayfalar from t_ara_kelime k join t_ara_liste l on l.wid = k.wid"));
    // Returns the first listed page whose current text has no word with the same key, as "page
    // word". An empty string means every entry outside the queue is backed by page text.
    while (q.next()) {
        std::vector<quint32> listed;
        TextIndex::decodePages(q.value(1).toByteArray(), listed);
        const QString key = TextIndex::collationKey(q.value(0).toString());
        for (quint32 p : listed)
            if (!waiting.contains(p) && !held.value(p).contains(key))
                return QString::number(p) + QLatin1Char(' ') + q.value(0).toString();
    }
    return {};
}

// Forces the index plan and returns the matching document ids. Tests use it to see what the lists
// alone make findable.
QSet<int> indexedSearch(const QString &text, bool folded = false)
{
    const TextIndex::Condition c = TextIndex::documentsWithPage(likeOf(text), folded, TextIndex::Plan::Index);
    return eidsWhere(c.sql, c.binds);
}

// `foldPending` returns how many pages it folded in this call. Repeating it in batches of 97 until
// it returns 0 empties the queue, however many pages were waiting.
void foldAll()
{
    while (TextIndex::foldPending(97) > 0) {
    }
}

} // namespace

// Each test starts from empty page and index tables on one server started for the whole run. The
// tests then compare the index with the plain LIKE results, or with stated expectations.
class TestTextIndex : public QObject
{
    Q_OBJECT

private:
    // Started once in `initTestCase` and shared by every test. The spawned tool processes read its
    // host, port, user, password and database name.
    TestServer m_server;

private slots:
    // Failing to start or connect stops the whole run, since every test needs the database.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
    }

    // Clears documents, pages and every index table before each test, so a test never sees pages,
    // lists, queue entries or dirty marks left by the one before.
    void init()
    {
        failOnDbError([] {
            for (const char *table : {"t_belge", "t_evrak", "t_ara_kelime", "t_ara_liste", "t_ara_bekleyen",
                                      "t_ara_uzun", "t_ara_kirli"})
                Db::exec(QStringLiteral("delete from ") + QLatin1String(table));
        });
    }

    // Word characters only ever equal word characters under the collation, and the key of
    // two word characters is equal exactly when the collation takes them as equal.
    void wordCharactersFollowTheCollation()
    {
        failOnDbError([] {
            QSet<QPair<int, int>> equal;
            // Collects every pair of bytes 33 to 255 that the Turkish collation holds equal both
            // by `=` and by LIKE. Bytes 37, 92 and 95 are left out, being the LIKE wildcards and
            // escape that the C++ loop below skips too.
            QSqlQuery q = Db::exec(
                QStringLiteral("select a.seq, b.seq from seq_1_to_255 a join seq_1_to_255 b "
                               "on convert(char(a.seq) using latin5) collate latin5_turkish_ci = "
                               "convert(char(b.seq) using latin5) collate latin5_turkish_ci "
                               "and convert(char(a.seq) using latin5) collate latin5_turkish_ci like "
                               "convert(char(b.seq) using latin5) collate latin5_turkish_ci "
                               "where a.seq not in (37, 92, 95) and b.seq not in (37, 92, 95) and a.seq > 32 "
                               "and b.seq > 32"));
            while (q.next())
                equal.insert({q.value(0).toInt(), q.value(1).toInt()});
            // These spot checks guard against an empty or wrong result set. The second loop only
            // tests implications from `equal`, so without them it would pass vacuously.
            QVERIFY(equal.contains({'A', 0xE2}));
            QVERIFY(equal.contains({0xDD, 'i'}));
            QVERIFY(!equal.contains({'I', 'i'}));
            int words = 0;
            for (int a = 33; a < 256; ++a) {
                // Same exclusions as the SQL: `%`, backslash and `_` are not compared, because
                // LIKE would treat them as pattern syntax rather than as characters.
                if (a == '%' || a == '\\' || a == '_')
                    continue;
                // Counted once per byte `a`, so `words` ends as the number of word characters
                // among the bytes that are compared.
                words += TextIndex::isWordChar(latin5(a)) ? 1 : 0;
                for (int b = 33; b < 256; ++b) {
                    if (b == '%' || b == '\\' || b == '_')
                        continue;
                    // Two rules are checked for each pair. Equal characters must agree on being
                    // word characters, so a word never splits differently under two equal
                    // spellings. For two word characters, equal keys must occur exactly when the
                    // server holds them equal.
                    const bool same = equal.contains({a, b});
                    const QChar ca = latin5(a), cb = latin5(b);
                    if (same)
                        QVERIFY2(TextIndex::isWordChar(ca) == TextIndex::isWordChar(cb),
                                 qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
                    if (TextIndex::isWordChar(ca) && TextIndex::isWordChar(cb))
                        QVERIFY2((TextIndex::collationKey(ca) == TextIndex::collationKey(cb)) == same,
                                 qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
                }
            }
            // Pins the total number of word characters. A change to `isWordChar` that adds or
            // drops one character fails here, even if it keeps the pairwise rules above.
            QCOMPARE(words, 26 * 2 + 10 + 64 - 2);
        });
    }

    // The SQL folding and the program's folding agree on every character.
    void foldingAgreesWithTheServer()
    {
        failOnDbError([] {
            QString all;
            for (int b = 32; b < 256; ++b)
                all += latin5(b);
            // A temporary table with the server's single-byte Turkish collation holds all
            // characters from byte 32 up. `if not exists` plus the delete let the statement run
            // again on the same connection without leftovers.
            Db::exec(QStringLiteral("create temporary table if not exists harfler (t text) "
                                    "character set latin5 collate latin5_turkish_ci"));
            Db::exec(QStringLiteral("delete from harfler"));
            Db::exec(QStringLiteral("insert into harfler values (:t)"), {{QStringLiteral(":t"), all}});
            const QString server =
                Db::scalar(QStringLiteral("select ") + TextIndex::foldSql(QStringLiteral("t")) +
                           QStringLiteral(" from harfler"))
                    .toString();
            // The server's folding expression, run over the stored column, must give exactly the
            // string that `fold` gives in C++. Folded searches rely on both sides folding a
            // character the same way.
            QCOMPARE(server, TextIndex::fold(all));
            // Shows what folding does. Turkish letters become plain lowercase ASCII, so `Ç`
            // becomes `c` and `I` becomes `i`, while other letters keep their case: "ÇAĞRI"
            // becomes "cAgRi".
            QCOMPARE(TextIndex::fold(QStringLiteral("ÇAĞRI çağrı İSTANBUL ISTANBUL Şahin ÖÜ öü")),
                     QStringLiteral("cAgRi cagri iSTANBUL iSTANBUL sahin ou ou"));
        });
    }

    // Each row gives a LIKE pattern and the literal word pieces `TextIndex::pieces` should draw
    // from it. The rows show that pieces of one or two characters are dropped ("ab", "O") and
    // three-character ones kept ("abc").
    void piecesOfPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // Pieces keep the pattern's own case, as "Elektrik" shows. Folding or keying happens
        // later, not in `pieces`.
        QTest::newRow("plain") << "%fatura%" << QStringList{"fatura"};
        QTest::newRow("two words") << "%Elektrik faturası%" << QStringList{"Elektrik", "faturası"};
        // Both wildcards end a piece. "ab" before the `_` is dropped for length, leaving "cdef"
        // and "ghi".
        QTest::newRow("wildcards split") << "%ab_cdef%ghi%" << QStringList{"cdef", "ghi"};
        QTest::newRow("short only") << "%ab%" << QStringList{};
        // In C++ source this is the pattern `%c:\\arşiv%`. The doubled backslash is one literal
        // backslash, a non-word character that splits "c" (too short) from "arşiv".
        QTest::newRow("escaped backslash") << "%c:\\\\arşiv%" << QStringList{"arşiv"};
        QTest::newRow("escaped wildcard is literal, not a word character")
            << "%abc\\%def%" << QStringList{"abc", "def"};
        // An escaped letter stands for the letter itself, so it joins its neighbours into one
        // piece instead of splitting them.
        QTest::newRow("escaped letter") << "%ab\\cd%" << QStringList{"abcd"};
        // A lone backslash at the end of the pattern escapes nothing; the piece before it is still
        // taken.
        QTest::newRow("trailing escape") << "%abc\\" << QStringList{"abc"};
        QTest::newRow("quote") << "%O'Neil%" << QStringList{"Neil"};
        QTest::newRow("turkish") << "%İĞDIR ışık%" << QStringList{"İĞDIR", "ışık"};
    }

    // Compares the whole list, so order and count of pieces matter as well as their content.
    void piecesOfPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        QCOMPARE(TextIndex::pieces(pattern), expected);
    }

    // Where the first match lies, for the hint of a matching document.
    void firstMatchOfPatterns_data()
    {
        // Each row gives a text, a LIKE pattern, the mode, and the expected start and length of
        // the first match; a start of -1 means no match.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("folded");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        // "Hesabınıza " has 11 characters, so the match starts at 11 and covers the 8 letters of
        // "TAHSİLAT". The collation matches `İ` to `i`.
        QTest::newRow("turkish case") << "Hesabınıza TAHSİLAT yapıldı"
                                      << "%tahsilat%" << false << 11 << 8;
        QTest::newRow("dotless I is not i") << "ISTANBUL"
                                            << "%istanbul%" << false << -1 << 0;
        QTest::newRow("folded") << "ISTANBUL"
                                << "%istanbul%" << true << 0 << 8;
        QTest::newRow("escaped underscore") << "abc a_b"
                                            << "%a\\_b%" << false << 4 << 3;
        QTest::newRow("underscore") << "axc abc"
                                    << "%a_c%" << false << 0 << 3;
        // The match starts at "ikinci" (index 3) and ends at the first "kez", giving "ikinci yy
        // kez" = 6 + 1 + 2 + 1 + 3 = 13. The shortest match is reported, not the one reaching the
        // second "kez".
        QTest::newRow("inner percent, shortest") << "xx ikinci yy kez kez"
                                                 << "%ikinci%kez%" << false << 3 << 13;
        QTest::newRow("folded wildcard") << "bir Çağrı"
                                         << "%ca_ri%" << true << 4 << 5;
        QTest::newRow("accent the collation ignores") << "kâğıt"
                                                      << "%kağ%" << false << 0 << 3;
        // 3000 `'a'` characters against nine `%a` groups and a final `b`. There are very many ways
        // to place the `a`s and no `b` anywhere, and the expected answer is no match.
        QTest::newRow("many percents, no match")
            << QString(3000, QLatin1Char('a')) << "%a%a%a%a%a%a%a%a%a%b%" << false << -1 << 0;
    }

    // The length is compared only when a match is expected, so the length of a "no match" result
    // is left unspecified.
    void firstMatchOfPatterns()
    {
        QFETCH(QString, text);
        QFETCH(QString, pattern);
        QFETCH(bool, folded);
        QFETCH(int, start);
        QFETCH(int, length);
        const TextIndex::Match m = TextIndex::firstMatch(text, pattern, folded);
        QCOMPARE(m.start, start);
        if (start >= 0)
            QCOMPARE(m.length, length);
    }

    // The property: on random pages and random search texts, the indexed condition (forced
    // and automatic) returns the documents of the plain LIKE statement, plain and folded,
    // while pages change behind the index's back.
    void indexedSearchEqualsLike_data()
    {
        // Four fixed seeds make each row repeatable, while still covering four different random
        // corpora and search sequences.
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 4u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    // 150 random pages are built, then six phases change and fold them in different states. In
    // every phase 60 random search texts are checked, in both modes and under both plans, against
    // the plain LIKE scan read from the same tables.
    void indexedSearchEqualsLike()
    {
        QFETCH(quint32, seed);
        failOnDbError([&] {
            // The same generator feeds the pages, the edits and the search texts, so a failing
            // seed replays exactly.
            QRandomGenerator rng(seed);
            QStringList pages;
            QList<int> eids;
            // `pages` keeps the generated texts so that search texts can be cut from them. The
            // database stays the reference for expected results, even after `pages` drifts from it
            // through deletes.
            for (int i = 0; i < 150; ++i) {
                pages << randomPage(rng);
                eids << addPage(pages.last());
            }
            // Phase 0: nothing folded; 1: all folded; 2: changed by plain SQL after folding;
            // 3: part of the changes folded; 4: all folded, the lists half cleaned and pages
            // changed and folded meanwhile; 5: cleaning finished, and run again.
            TextIndex::Cleaner cleaner;
            // Phase 0 searches with every page still queued. Later phases fold all, part or none
            // of the changes and run the cleaner across them, so the search must be exact whatever
            // the index's state.
            for (int phase = 0; phase < 6; ++phase) {
                if (phase == 1)
                    foldAll();
                if (phase == 2) {
                    // 25 random pages get new text by plain SQL, bypassing the program. The same
                    // index can be drawn twice, and then only the last text counts.
                    for (int i = 0; i < 25; ++i) {
                        const int k = rng.bounded(eids.size());
                        pages[k] = randomPage(rng);
                        Db::exec(QStringLiteral("update t_belge set ocr=:o where eid=:e"),
                                 {{QStringLiteral(":o"), pages[k]}, {QStringLiteral(":e"), eids[k]}});
                    }
                    // Only the case changes: a different text for the byte-wise trigger.
                    Db::exec(QStringLiteral("update t_belge set ocr=upper(ocr) where eid=:e"),
                             {{QStringLiteral(":e"), eids[0]}});
                    // 15 new documents are added after folding. Their pages wait in the queue
                    // until phase 3 or 4.
                    for (int i = 0; i < 15; ++i) {
                        pages << randomPage(rng);
                        eids << addPage(pages.last());
                    }
                    // Five random documents lose their pages. A document can be drawn twice or be
                    // one already changed; either way the scan reference reflects the actual rows.
                    for (int i = 0; i < 5; ++i)
                        Db::exec(QStringLiteral("delete from t_belge where eid=:e"),
                                 {{QStringLiteral(":e"), eids[rng.bounded(eids.size())]}});
                    // Pages moved to another document, as a save of a new document does.
                    Db::exec(QStringLiteral("update t_belge set eid=:n where eid=:e"),
                             {{QStringLiteral(":n"), eids[1]}, {QStringLiteral(":e"), eids[2]}});
                }
                // Folds only a part of the waiting pages, so searches in this phase see a mix of
                // folded and unfolded changes.
                if (phase == 3)
                    TextIndex::foldPending(20);
                if (phase == 4) {
                    foldAll();
                    QVERIFY(!staleEntry().isEmpty());
                    // After folding, the lists still hold entries for words the changed or deleted
                    // pages lost. `begin` must therefore find work, and one step over half the
                    // lists must remove some entries.
                    QVERIFY(cleaner.begin() > 0);
                    QVERIFY(cleaner.step(int(cleaner.listsTotal() / 2)));
                    QVERIFY(cleaner.entriesRemoved() > 0);
                    // Pages changed and one deleted while the cleaner is halfway, then folded. The
                    // cleaner's later steps must not drop words that these newer texts added.
                    for (int i = 0; i < 10; ++i) {
                        const int k = rng.bounded(eids.size());
                        pages[k] = randomPage(rng);
                        Db::exec(QStringLiteral("update t_belge set ocr=:o where eid=:e"),
                                 {{QStringLiteral(":o"), pages[k]}, {QStringLiteral(":e"), eids[k]}});
                    }
                    Db::exec(QStringLiteral("delete from t_belge where eid=:e"),
                             {{QStringLiteral(":e"), eids[rng.bounded(eids.size())]}});
                    foldAll();
                }
                if (phase == 5) {
                    // Finishes the first cleaning in steps of 7 lists. A fresh cleaner then
                    // repeats rounds until `begin(4)` reports nothing, which must leave no stale
                    // entry and no row in `t_ara_kirli`.
                    while (cleaner.step(7)) {
                    }
                    TextIndex::Cleaner again;
                    while (again.begin(4) > 0)
                        while (again.step(50)) {
                        }
                    QCOMPARE(staleEntry(), QString());
                    QCOMPARE(Db::scalar(QStringLiteral("select count(*) from t_ara_kirli")).toInt(), 0);
                }
                // Counts conditions that really used the index. Without at least one per phase,
                // the comparison could pass with every search falling back to a scan.
                int indexedRuns = 0;
                for (int i = 0; i < 60; ++i) {
                    const QString text = randomSearchText(pages, rng);
                    const QString pattern = likeOf(text);
                    for (bool folded : {false, true}) {
                        // The scan condition is the plain LIKE over page text and serves as the
                        // expected answer for both plans.
                        const TextIndex::Condition scan = TextIndex::documentsWithPageScan(pattern, folded);
                        const QSet<int> expected = eidsWhere(scan.sql, scan.binds);
                        // `Plan::Auto` may choose a scan for a given pattern. `Plan::Index` is
                        // forced, though it can still report `indexed` false, for instance when
                        // the pattern has no usable piece.
                        for (auto plan : {TextIndex::Plan::Index, TextIndex::Plan::Auto}) {
                            const TextIndex::Condition c =
                                TextIndex::documentsWithPage(pattern, folded, plan);
                            indexedRuns += c.indexed ? 1 : 0;
                            QSet<int> got = eidsWhere(c.sql, c.binds);
                            // An indexed condition also exposes `documents`, a subquery of
                            // document ids. Joined to `v_evrak` with `straight_join`, it must
                            // yield the same set as the full condition.
                            if (c.indexed) {
                                // The documents' keys, read as the archive browser's statement does.
                                QSet<int> keys;
                                QSqlQuery q =
                                    Db::exec(QStringLiteral("select v.eid from (%1) as c straight_join "
                                                            "v_evrak v on v.eid = c.eid where v.sil=0")
                                                 .arg(c.documents),
                                             c.binds);
                                while (q.next())
                                    keys.insert(q.value(0).toInt());
                                QCOMPARE(keys, got);
                            }
                            // The message names the phase, mode and exact pattern, so a failing
                            // case can be rerun by hand.
                            QVERIFY2(got == expected,
                                     qPrintable(QStringLiteral(
                                                    "phase %1 folded %2 pattern [%3]: %4 rows, expected %5")
                                                    .arg(phase)
                                                    .arg(folded)
                                                    .arg(pattern)
                                                    .arg(got.size())
                                                    .arg(expected.size())));
                        }
                    }
                }
                QVERIFY(indexedRuns > 0);
            }
            // Everything folded: nothing waits, and the long words' pages are known.
            foldAll();
            // After a final fold nothing waits, and every page, long words included, appears in
            // the list of each of its words.
            QCOMPARE(TextIndex::pendingCount(), 0);
            QCOMPARE(unlistedWord(), QString());
        });
    }

    // Page lists survive packing: gaps at the edges of the 7-bit groups, the largest id.
    void pageListsPackAndUnpack_data()
    {
        // Covers the empty list, zero, values around the points where the packed size can change,
        // and the two largest `quint32` values, each for a round trip through `encodePages` and
        // `decodePages`.
        QTest::addColumn<QList<quint32>>("pages");
        QTest::newRow("none") << QList<quint32>{};
        QTest::newRow("zero") << QList<quint32>{0};
        QTest::newRow("group edges") << QList<quint32>{127, 128, 255, 16383, 16384, 2113663, 2113664};
        QTest::newRow("largest") << QList<quint32>{1, 0xFFFFFFFEu, 0xFFFFFFFFu};
        QList<quint32> many;
        QRandomGenerator rng(7);
        quint32 v = 0;
        // Strictly increasing values. Each gap is 1 to 3 or 1 to 100000 with equal chance, so 5000
        // steps stay below about 2.5e8 and mix tiny and large gaps.
        for (int i = 0; i < 5000; ++i)
            many << (v += 1 + rng.bounded(rng.bounded(2) ? 3u : 100000u));
        QTest::newRow("random gaps") << many;
    }

    void pageListsPackAndUnpack()
    {
        QFETCH(QList<quint32>, pages);
        const std::vector<quint32> in(pages.begin(), pages.end());
        // Starts with one unrelated element. This proves `decodePages` appends to `out` rather
        // than replacing it, as `unlistedWord` and `staleEntry` rely on.
        std::vector<quint32> out{42};
        TextIndex::decodePages(TextIndex::encodePages(in), out);
        QCOMPARE(out.front(), 42u); // appends
        out.erase(out.begin());
        QVERIFY(out == in);
    }

    // Words on thousands of pages: their lists are closed and new ones opened, pages folded
    // again are merged in, and every page stays listed under every word it holds.
    void largeListsStayComplete()
    {
        failOnDbError([&] {
            // 5000 documents with one page each share "ortak" and "sayfa" plus their own `eid`,
            // and every seventh also holds "yedili". This puts a few words on thousands of pages.
            Db::exec(
                QStringLiteral("insert into t_evrak (baslik) select concat('e', seq) from seq_1_to_5000"));
            Db::exec(QStringLiteral(
                "insert into t_belge (eid, sira, ocr) select eid, 1, concat('ortak sayfa ', eid, "
                "if(eid % 7 = 0, ' yedili', '')) from t_evrak"));
            // A `Folder` folds the queue in batches of 500 until a call returns 0.
            TextIndex::Folder folder;
            while (folder.fold(500) > 0) {
            }
            // Pages of every fifth document gain "sonradan", and those of every eleventh are
            // replaced with "yalnız bu". Where both apply, the second update wins. Folding these
            // again must merge them into the existing lists.
            Db::exec(QStringLiteral("update t_belge set ocr = concat(ocr, ' sonradan') where eid % 5 = 0"));
            Db::exec(QStringLiteral("update t_belge set ocr = 'yalnız bu' where eid % 11 = 0"));
            while (TextIndex::foldPending(97) > 0) {
            }
            QCOMPARE(unlistedWord(), QString());
            // More than one list row with `parca > 0` for "ortak" shows that its list was split
            // into several parts rather than kept in one row.
            QVERIFY(Db::scalar(QStringLiteral(
                                   "select count(*) from t_ara_liste l join t_ara_kelime k on k.wid = l.wid "
                                   "where k.kelime = 'ortak' and l.parca > 0"))
                        .toInt() > 1);
            // Searches for common, rare, late-added and replaced words, one with a number, and one
            // with a `_` wildcard. Each must use the index and match the LIKE scan.
            for (const char *text :
                 {"ortak", "yedili", "sonradan", "yalnız", "sayfa 12", "ortak sayfa 3_7 s"}) {
                const QString pattern = likeOf(QString::fromUtf8(text));
                const TextIndex::Condition scan = TextIndex::documentsWithPageScan(pattern, false);
                const TextIndex::Condition c =
                    TextIndex::documentsWithPage(pattern, false, TextIndex::Plan::Index);
                QVERIFY(c.indexed);
                QCOMPARE(eidsWhere(c.sql, c.binds), eidsWhere(scan.sql, scan.binds));
            }
        });
    }

    // A page changed again and folded while the lists are cleaned keeps the words of its newest
    // text, though the cleaning read an older one; the next cleaning takes out what it lost.
    void pageChangedWhileCleaningKeepsItsWords()
    {
        failOnDbError([&] {
            // The page is folded with "alfa gama" and then with "beta". Until cleaned, the lists
            // still name the page under "alfa" and "gama".
            const int eid = addPage(QStringLiteral("alfa gama"));
            foldAll();
            Db::exec(QStringLiteral("update t_belge set ocr='beta' where eid=:e"),
                     {{QStringLiteral(":e"), eid}});
            foldAll();
            QVERIFY(staleEntry().endsWith(QLatin1String(" alfa")) ||
                    staleEntry().endsWith(QLatin1String(" gama")));
            TextIndex::Cleaner cleaner;
            // One page has changed since its lists were written, so the cleaner starts with
            // exactly one page to clean.
            QCOMPARE(cleaner.begin(), 1);
            // Changed and folded after `begin`, so the cleaner works from the older text while the
            // lists already hold "ALFA" again, by key the same as "alfa".
            Db::exec(QStringLiteral("update t_belge set ocr='ALFA beta' where eid=:e"),
                     {{QStringLiteral(":e"), eid}});
            foldAll();
            while (cleaner.step(1)) {
            }
            // The cleaning kept "alfa" because the newest text has it again, and removed "gama",
            // which neither text holds any more.
            QCOMPARE(indexedSearch(QStringLiteral("alfa")), QSet<int>{eid});
            QCOMPARE(indexedSearch(QStringLiteral("beta")), QSet<int>{eid});
            QCOMPARE(indexedSearch(QStringLiteral("gama")), QSet<int>{});
            // The change made during the first cleaning left the page marked again. A second
            // cleaner still finds one page, and after it nothing is stale and nothing is left to
            // clean.
            TextIndex::Cleaner again;
            QCOMPARE(again.begin(), 1);
            while (again.step(1)) {
            }
            QCOMPARE(staleEntry(), QString());
            QCOMPARE(indexedSearch(QStringLiteral("alfa")), QSet<int>{eid});
            QCOMPARE(again.begin(), 0);
        });
    }

    // A fold that loses a deadlock to another client is rolled back whole and run again, on
    // the shared connection and on a connection of its own (as the program's folder uses).
    void foldLosingADeadlockIsRepeated_data()
    {
        // An empty name folds on the program's shared connection. "katlayici" names a clone opened
        // here, and `Folder` is given that name.
        QTest::addColumn<QString>("connection");
        QTest::newRow("shared connection") << QString();
        QTest::newRow("own connection") << QStringLiteral("katlayici");
    }

    void foldLosingADeadlockIsRepeated()
    {
        QFETCH(QString, connection);
        // The clone must be open before the fold uses it, and it is removed at the end of the
        // test.
        if (!connection.isEmpty()) {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), connection);
            QVERIFY(db.open());
        }
        failOnDbError([&] {
            // "ortak" gets a list from the first page. The second page waits, so folding it must
            // write to that same open list, the row the other client locks.
            const int first = addPage(QStringLiteral("ortak ilk"));
            foldAll();
            const int second = addPage(QStringLiteral("ortak ikinci yepyeni"));
            const qint64 wid =
                Db::scalar(QStringLiteral("select wid from t_ara_kelime where kelime = 'ortak'")).toLongLong();

            // The other client has written much, holds the open list of "ortak", and once the
            // fold waits for that list asks for the folders' lock: the server rolls back the
            // fold, which has written less.
            std::atomic<bool> ready{false};
            // Written only by the other thread and read after `join`, so no lock is needed.
            // `ready` is atomic because the main thread polls it while the thread runs.
            QString otherError;
            std::thread other([&] {
                const QString name = QStringLiteral("rakip");
                {
                    // The thread uses its own clone, since a Qt connection may only be used from
                    // the thread that opened it.
                    QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), name);
                    QSqlQuery q(db);
                    // Runs statements in order and stops at the first failure, whose statement and
                    // error are kept in `otherError`.
                    const auto run = [&](const QString &sql) {
                        if (otherError.isEmpty() && !q.exec(sql))
                            otherError = sql + QStringLiteral(": ") + q.lastError().text();
                        return otherError.isEmpty();
                    };
                    // `ready` is set on failure too, so the main thread never waits for a thread
                    // that could not connect.
                    if (!db.open()) {
                        otherError = db.lastError().text();
                        ready = true;
                    } else {
                        // Inserting 5000 rows inside the transaction makes this client the larger
                        // writer, so the server picks the fold as the deadlock victim.
                        run(QStringLiteral("create temporary table yuk (n int) engine=InnoDB"));
                        run(QStringLiteral("start transaction"));
                        run(QStringLiteral("insert into yuk select seq from seq_1_to_5000"));
                        // Locks the first part (`parca = 0`) of the "ortak" list, which the fold
                        // will need.
                        run(QStringLiteral("select sayi from t_ara_liste where wid = %1 and parca = 0 for update").arg(wid));
                        ready = true;
                        // Waits up to 400 × 25 ms = 10 s for some transaction to show a lock wait,
                        // meaning the fold now waits on this lock.
                        for (int i = 0; i < 400 && otherError.isEmpty(); ++i) {
                            run(QStringLiteral("select count(*) from information_schema.innodb_trx "
                                               "where trx_state = 'LOCK WAIT'"));
                            if (q.next() && q.value(0).toInt() > 0)
                                break;
                            QThread::msleep(25);
                        }
                        // Requests the row that the fold holds, completing the cycle, and the
                        // server rolls back the fold. After commit, the fold's retry can take both
                        // rows.
                        run(QStringLiteral("select parca from t_ara_durum where id = 1 for update"));
                        run(QStringLiteral("commit"));
                        // The query and database handles are released before `removeDatabase`. Its
                        // call sits outside the block, so no local copy of the connection is still
                        // alive then.
                        q = QSqlQuery();
                        db.close();
                    }
                }
                QSqlDatabase::removeDatabase(name);
            });
            // The fold starts only after the other client holds its lock, otherwise no deadlock
            // would form.
            while (!ready)
                QThread::msleep(5);
            int folded = -1;
            QString foldError;
            // A `KardelaError` from the fold is kept as text so the thread is still joined before
            // any check fails.
            try {
                folded = TextIndex::Folder(connection).fold(100);
            } catch (const KardelaError &e) {
                foldError = e.message();
            }
            other.join();
            QVERIFY2(otherError.isEmpty(), qPrintable(otherError));
            QVERIFY2(foldError.isEmpty(), qPrintable(foldError));
            // Exactly one page was waiting, so a fold that repeated after the rollback reports 1,
            // and the queue ends empty.
            QCOMPARE(folded, 1);
            QCOMPARE(TextIndex::pendingCount(), 0);
            QCOMPARE(unlistedWord(), QString());
            QCOMPARE(indexedSearch(QStringLiteral("yepyeni")), QSet<int>{second});
            QCOMPARE(indexedSearch(QStringLiteral("ortak")), (QSet<int>{first, second}));
        });
        // The clone opened for this row is removed once the test body is done.
        if (!connection.isEmpty())
            QSqlDatabase::removeDatabase(connection);
    }

    // kardela-index gives up on a server that stops answering instead of waiting for ever: a
    // statement of its own waiting on another client's lock fails after the tool's timeout.
    void indexToolLeavesASilentServer()
    {
        // One waiting page gives the tool work that needs the queue table.
        failOnDbError([] { addPage(QStringLiteral("bekleyen sayfa")); });
        const int timeout = 3;
        // With a 3 s timeout, `limit` is 3000 + 6000 = 9000 ms, the longest the tool may take.
        const int limit = timeout * 1000 + 6000;
        // The lock on the queue table is held for 9 + 2 = 11 s, longer than `limit`, so the tool
        // cannot finish by simply getting the lock late.
        TableLock lock(m_server, QStringLiteral("t_ara_bekleyen"), limit / 1000 + 2);
        QVERIFY(lock.held());
        QProcess tool;
        // The password is passed through the environment, and both timeouts are set to 3 s.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), m_server.password());
        env.insert(QStringLiteral("KARDELA_DB_TIMEOUT"), QString::number(timeout));
        env.insert(QStringLiteral("KARDELA_DB_LONG_TIMEOUT"), QString::number(timeout));
        tool.setProcessEnvironment(env);
        QElapsedTimer clock;
        clock.start();
        tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kardela-index"),
                   {QStringLiteral("--host"), m_server.host(), QStringLiteral("--port"),
                    QString::number(m_server.port()), QStringLiteral("--user"), m_server.user(),
                    QStringLiteral("--database"), m_server.database()});
        // The wait allows 20 s beyond `limit`, so a tool that hangs is killed instead of blocking
        // the run. The elapsed time then decides the outcome.
        const bool finished = tool.waitForFinished(limit + 20000);
        const qint64 took = clock.elapsed();
        if (!finished) {
            tool.kill();
            tool.waitForFinished(5000);
        }
        QVERIFY(finished);
        // Finishing at all is not enough. It must give up before `limit` and exit with a failure
        // code.
        QVERIFY2(took < limit, qPrintable(QStringLiteral("gave up only after %1 ms").arg(took)));
        QVERIFY(tool.exitCode() != 0);
    }

    // A database from before the index: loading the schema again adds it and queues every
    // stored page, kardela-index folds them with progress output, and searches stay exact on
    // the way.
    void indexAddedToAnExistingDatabase()
    {
        failOnDbError([&] {
            QRandomGenerator rng(99);
            QStringList pages;
            for (int i = 0; i < 60; ++i) {
                pages << randomPage(rng);
                addPage(pages.last());
            }
            // Dropping the triggers and every index table leaves a database without the index,
            // holding 60 pages.
            for (const char *drop :
                 {"drop trigger t_belge_ara_ekle", "drop trigger t_belge_ara_degis",
                  "drop trigger t_belge_ara_sil", "drop table t_ara_kelime", "drop table t_ara_liste",
                  "drop table t_ara_bekleyen", "drop table t_ara_uzun", "drop table t_ara_durum",
                  "drop table t_ara_kirli"})
                Db::exec(QString::fromLatin1(drop));
            // These 40 pages are written with no triggers in place, so nothing records them. The
            // schema load must still queue them.
            for (int i = 0; i < 40; ++i) {
                pages << randomPage(rng);
                addPage(pages.last());
            }
            QFile schema(QStringLiteral(KARDELA_SOURCE_DIR "/db/schema.sql"));
            QVERIFY(schema.open(QIODevice::ReadOnly));
            bool ok = false;
            m_server.sql(QString::fromUtf8(schema.readAll()), &ok);
            QVERIFY2(ok, qPrintable(m_server.error()));
            // Reloading the schema queues all 100 stored pages, with and without the earlier
            // queue.
            QCOMPARE(TextIndex::pendingCount(), 100);

            // Checks 30 random searches under the forced index plan against the LIKE scan. It runs
            // with every page waiting, after the tool's folding, and after cleaning.
            const auto exact = [&] {
                for (int i = 0; i < 30; ++i) {
                    const QString pattern = likeOf(randomSearchText(pages, rng));
                    const TextIndex::Condition scan = TextIndex::documentsWithPageScan(pattern, false);
                    const TextIndex::Condition c =
                        TextIndex::documentsWithPage(pattern, false, TextIndex::Plan::Index);
                    QCOMPARE(eidsWhere(c.sql, c.binds), eidsWhere(scan.sql, scan.binds));
                }
            };
            exact();
            QProcess tool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("MYSQL_PWD"), m_server.password());
            tool.setProcessEnvironment(env);
            // `--batch 7` makes the tool fold in many small batches. Its output must show a start,
            // progress and a final count of 100.
            tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kardela-index"),
                       {QStringLiteral("--host"), m_server.host(), QStringLiteral("--port"),
                        QString::number(m_server.port()), QStringLiteral("--user"), m_server.user(),
                        QStringLiteral("--database"), m_server.database(), QStringLiteral("--batch"),
                        QStringLiteral("7")});
            QVERIFY(tool.waitForFinished(120000));
            const QString out = QString::fromUtf8(tool.readAllStandardOutput());
            QCOMPARE(tool.exitCode(), 0);
            QVERIFY2(out.contains(QStringLiteral("Indexing the text of about 100 pages")), qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("pages indexed")), qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("Text index is up to date: 100 pages")), qPrintable(out));
            QCOMPARE(TextIndex::pendingCount(), 0);
            QCOMPARE(unlistedWord(), QString());
            exact();
            // A second load changes nothing; a page written afterwards waits for folding again.
            schema.seek(0);
            // A second load of the same schema must not requeue already folded pages. A page added
            // afterwards is queued again.
            m_server.sql(QString::fromUtf8(schema.readAll()), &ok);
            QVERIFY(ok);
            QCOMPARE(TextIndex::pendingCount(), 0);
            addPage(QStringLiteral("sonradan eklenen sayfa"));
            QCOMPARE(TextIndex::pendingCount(), 1);

            // Pages changed and deleted, then the lists cleaned by the tool with its progress.
            for (int i = 0; i < 12; ++i) {
                pages << randomPage(rng);
                // Changes the pages at `bid` min+0 to min+11 with new random texts.
                Db::exec(
                    QStringLiteral("update t_belge set ocr=:o where bid=(select min(bid) + :i from t_belge)"),
                    {{QStringLiteral(":o"), pages.last()}, {QStringLiteral(":i"), i}});
            }
            // Deletes the pages with the five highest `bid` values, including the page just added.
            Db::exec(QStringLiteral("delete from t_belge where bid > (select max(bid) - 5 from t_belge)"));
            foldAll();
            // After folding, the lists still name changed or deleted pages under their old words,
            // so the tool's `--clean` run has work to do.
            QVERIFY(!staleEntry().isEmpty());
            // Reruns the same program with its previous arguments plus `--clean`.
            tool.start(tool.program(), tool.arguments() << QStringLiteral("--clean"));
            QVERIFY(tool.waitForFinished(120000));
            const QString cleaned = QString::fromUtf8(tool.readAllStandardOutput());
            QCOMPARE(tool.exitCode(), 0);
            // The cleaning output must report its start and a final page count. Afterwards no
            // stale entry remains and searches stay exact.
            QVERIFY2(cleaned.contains(QStringLiteral("Cleaning the lists of 7 changed or deleted pages")),
                     qPrintable(cleaned));
            QVERIFY2(cleaned.contains(QStringLiteral("Lists are clean: 17 pages")), qPrintable(cleaned));
            QCOMPARE(staleEntry(), QString());
            exact();
        });
    }

    // The folded mode finds what people type without Turkish letters, and nothing else.
    void foldedSearchFindsWhatPeopleType_data()
    {
        // Each row gives a search text and the stored pages that folded mode must return.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sahin") << "sahin" << QStringList{"Şahin Bey", "ŞAHİN LTD", "SAHIN"};
        QTest::newRow("istanbul") << "istanbul" << QStringList{"İSTANBUL", "ISTANBUL", "istanbul'da"};
        QTest::newRow("cagri") << "cagri" << QStringList{"Çağrı merkezi"};
        QTest::newRow("ogrenci") << "OGRENCI" << QStringList{"öğrenci belgesi"};
        QTest::newRow("turkish typed finds plain") << "ümit" << QStringList{"umit"};
        QTest::newRow("wildcard") << "ca_ri" << QStringList{"Çağrı merkezi"};
        // A single `ş` folds to `s`. Every page with an `s` or `ş` in any case matches, including
        // "öğrenci belgesi", while pages without one do not.
        QTest::newRow("short") << "ş" << QStringList{"Şahin Bey", "ŞAHİN LTD",   "SAHIN",          "ISTANBUL",
                                                     "İSTANBUL",  "istanbul'da", "öğrenci belgesi"};
        QTest::newRow("absent") << "kagit" << QStringList{};
    }

    void foldedSearchFindsWhatPeopleType()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        failOnDbError([&] {
            // Maps each document id back to its page text, so results compare as sorted text
            // lists.
            QHash<int, QString> byEid;
            for (const char *t : {"Şahin Bey", "ŞAHİN LTD", "SAHIN", "İSTANBUL", "ISTANBUL", "istanbul'da",
                                  "Çağrı merkezi", "öğrenci belgesi", "umit", "kâtip"})
                byEid.insert(addPage(QString::fromUtf8(t)), QString::fromUtf8(t));
            // Searches run before any folding, with all ten pages queued, and again after folding.
            // Both plans must give the same folded results in both states.
            for (int folds : {0, 1}) {
                if (folds)
                    foldAll();
                for (auto plan : {TextIndex::Plan::Index, TextIndex::Plan::Auto}) {
                    const TextIndex::Condition c = TextIndex::documentsWithPage(likeOf(text), true, plan);
                    QStringList got;
                    for (int eid : eidsWhere(c.sql, c.binds))
                        got << byEid.value(eid);
                    got.sort();
                    QStringList want = expected;
                    want.sort();
                    QCOMPARE(got, want);
                }
            }
        });
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestTextIndex)
#include "tst_textindex.moc"
