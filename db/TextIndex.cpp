/*
 * Builds and searches a word index over the OCR text of pages (t_belge). Folder takes pages queued
 * in t_ara_bekleyen and merges them into per-word page lists: t_ara_kelime holds the words and
 * t_ara_liste the lists, stored as delta-encoded varints. Pages with overlong words go to
 * t_ara_uzun, and changed pages go to t_ara_kirli. Cleaner then removes stale entries in a begin()
 * call followed by repeated step() calls. documentsWithPage turns a LIKE pattern into a Condition
 * that either scans every page or narrows the pages to the candidates the lists give; firstMatch
 * and firstHit find where a match lies in one text. Folders and cleaners take turns by locking row
 * 1 of t_ara_durum, whose parca column also counts the keys given to closed lists.
 */
#include "TextIndex.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlRecord>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <map>
#include <limits>
#include <optional>

Q_LOGGING_CATEGORY(lcTextIndex, "kardela.textindex")

namespace TextIndex {

namespace
{

// The Turkish letters of latin5 that Latin-1 does not have.
constexpr char16_t GBreve = 0x011E, gBreve = 0x011F, IDot = 0x0130, iDotless = 0x0131, SCedilla = 0x015E,
                   sCedilla = 0x015F;

// Inclusive at both ends.
bool between(char16_t u, char16_t low, char16_t high) { return u >= low && u <= high; }

// Comma-separated numbers pasted into "in (...)" lists; an empty list would give an empty string,
// so every caller passes a non-empty one.
QString joinInts(const QList<qint64> &values)
{
    QStringList out;
    out.reserve(values.size());
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(','));
}

// Statements on baglan1 or on a connection of the calling thread.
class Runner
{
public:
    // An empty name means baglan1 through Db::exec, which reconnects; any other name runs through
    // Db::execOn on that thread-owned connection, with no reconnecting.
    explicit Runner(const QString &connection) : m_connection(connection) {}

    QSqlQuery exec(const QString &sql, const Binds &binds = {})
    {
        return m_connection.isEmpty() ? Db::exec(sql, binds) : Db::execOn(m_connection, sql, binds);
    }

    // Runs `work` as one transaction, again when it loses a conflict with another writer.
    void transaction(const std::function<void()> &work)
    {
        if (m_connection.isEmpty())
            Db::runTransaction(work);
        else
            Db::runTransactionOn(m_connection, work);
    }

private:
    QString m_connection;
};

// Consecutive slices of at most `size` items: 2500 items in slices of 1000 give 1000, 1000 and
// 500. An empty input gives no slice, so a loop over it runs no statement.
template <typename T> QList<QList<T>> chunks(const QList<T> &all, int size)
{
    QList<QList<T>> out;
    for (int i = 0; i < all.size(); i += size)
        out << all.mid(i, size);
    return out;
}

// At most `limit` rows of a statement, counted without reading further.
qint64 boundedCount(const QString &select, const Binds &binds, qint64 limit)
{
    // The limit sits inside the derived table, so the server stops after `limit` rows rather than
    // counting the whole table; with limit 2000 the result is never above 2000.
    return Db::scalar(QStringLiteral("select count(*) from (%1 limit %2) as n").arg(select).arg(limit), binds)
        .toLongLong();
}

} // namespace

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    if (between(u, '0', '9') || between(u, 'A', 'Z') || between(u, 'a', 'z'))
        return true;
    if (between(u, 0xC0, 0xFF))
        // ×, ÷ and the Latin-1 letters latin5 replaced by Turkish ones.
        return u != 0xD7 && u != 0xF7 && u != 0xD0 && u != 0xDD && u != 0xDE && u != 0xF0 && u != 0xFD &&
               u != 0xFE;
    return u == GBreve || u == gBreve || u == IDot || u == iDotless || u == SCedilla || u == sCedilla;
}

// One key per letter class: case and Latin-1 accents are dropped, but ç, ğ, ö, ş and ü keep keys
// of their own, and dotless ı stays apart from i. For example, "KIRMIZI" gives "kırmızı" and
// "İSTANBUL" gives "istanbul".
QChar collationKey(QChar c)
{
    const char16_t u = c.unicode();
    // Both 'I' and ı map to ı, while 'i' and İ map to i, so the Turkish dotted and dotless i never
    // match each other.
    if (u == 'I' || u == iDotless)
        return QChar(iDotless);
    if (u == 'i' || u == IDot || between(u, 0xCC, 0xCF) || between(u, 0xEC, 0xEF))
        return QChar('i');
    if (u == 'A' || u == 'a' || between(u, 0xC0, 0xC6) || between(u, 0xE0, 0xE6))
        return QChar('a');
    if (u == 'E' || u == 'e' || between(u, 0xC8, 0xCB) || between(u, 0xE8, 0xEB))
        return QChar('e');
    if (u == 'N' || u == 'n' || u == 0xD1 || u == 0xF1)
        return QChar('n');
    if (u == 'O' || u == 'o' || between(u, 0xD2, 0xD5) || u == 0xD8 || between(u, 0xF2, 0xF5) || u == 0xF8)
        return QChar('o');
    if (u == 'S' || u == 's' || u == 0xDF)
        return QChar('s');
    if (u == 'U' || u == 'u' || between(u, 0xD9, 0xDB) || between(u, 0xF9, 0xFB))
        return QChar('u');
    if (u == 'Y' || u == 'y' || u == 0xFF)
        return QChar('y');
    if (u == 0xC7 || u == 0xE7)
        return QChar(0xE7);
    if (u == GBreve || u == gBreve)
        return QChar(gBreve);
    if (u == 0xD6 || u == 0xF6)
        return QChar(0xF6);
    if (u == 0xDC || u == 0xFC)
        return QChar(0xFC);
    if (u == SCedilla || u == sCedilla)
        return QChar(sCedilla);
    // Any ASCII capital not handled above is lowered by 32 ('B' gives 'b'); every other character
    // is its own key.
    if (between(u, 'A', 'Z'))
        return QChar(u + 32);
    return c;
}

// Maps each character on its own, so the key has the word's length; firstMatch relies on this to
// give offsets into the original text.
QString collationKey(const QString &word)
{
    QString out = word;
    for (QChar &c : out)
        c = collationKey(c);
    return out;
}

// Turns the Turkish letters, and ASCII 'I', into their plain Latin letters and leaves every other
// character alone, keeping the length. "Işık" becomes "isik". The cases must stay in step with
// foldSql's pairs, or the server and this code would fold differently.
QString fold(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        switch (c.unicode()) {
        case 0xC7:
        case 0xE7:
            c = QLatin1Char('c');
            break;
        case GBreve:
        case gBreve:
            c = QLatin1Char('g');
            break;
        case IDot:
        case iDotless:
        case 'I':
            c = QLatin1Char('i');
            break;
        case 0xD6:
        case 0xF6:
            c = QLatin1Char('o');
            break;
        case SCedilla:
        case sCedilla:
            c = QLatin1Char('s');
            break;
        case 0xDC:
        case 0xFC:
            c = QLatin1Char('u');
            break;
        default:
            break;
        }
    }
    return out;
}

QString foldSql(const QString &expression)
{
    // REPLACE compares bytes, so each case is replaced on its own; the latin5 codes are given
    // as hex so the statement's own character set does not matter.
    static const std::pair<const char *, char> pairs[] = {
        {"C7", 'c'}, {"E7", 'c'}, {"D0", 'g'}, {"F0", 'g'}, {"DD", 'i'}, {"FD", 'i'}, {"49", 'i'},
        {"D6", 'o'}, {"F6", 'o'}, {"DE", 's'}, {"FE", 's'}, {"DC", 'u'}, {"FC", 'u'}};
    // Each pass wraps the expression built so far, giving 13 nested replace calls with the first
    // pair innermost. The expression is pasted in as text, and the callers pass a column name.
    QString sql = expression;
    for (const auto &[code, plain] : pairs)
        sql = QStringLiteral("replace(%1, _latin5 X'%2', _latin5 '%3')")
                  .arg(sql, QLatin1String(code), QChar(QLatin1Char(plain)));
    return sql;
}

// The distinct words of a text, in order of first appearance, with duplicates judged by collation
// key and the first spelling kept. "Kitap kitap KİTAP" gives only "Kitap".
QStringList words(const QString &text, bool *overlong)
{
    QStringList out;
    QSet<QString> seen;
    bool tooLong = false;
    const QChar *data = text.constData();
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        if (!isWordChar(data[i])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && isWordChar(data[j]))
            ++j;
        // A run longer than MaxWordLength is skipped whole, not cut, and only raises the flag.
        if (j - i > MaxWordLength) {
            tooLong = true;
        } else {
            const QString word(data + i, j - i);
            QString key = collationKey(word);
            if (!seen.contains(key)) {
                seen.insert(std::move(key));
                out << word;
            }
        }
        i = j;
    }
    if (overlong)
        *overlong = tooLong;
    return out;
}

// The literal runs of word characters in a LIKE pattern, split at the wildcards and at non-word
// characters. Runs shorter than MinPieceLength are dropped, so "%a%" may give no piece at all.
QStringList pieces(const QString &likePattern)
{
    QStringList out;
    QString run;
    const auto flush = [&] {
        if (run.size() >= MinPieceLength)
            out << run;
        run.clear();
    };
    const int n = int(likePattern.size());
    for (int i = 0; i < n; ++i) {
        QChar c = likePattern[i];
        if (c == QLatin1Char('%') || c == QLatin1Char('_')) {
            flush();
            continue;
        }
        // The escape character makes the next one literal; a trailing one is itself.
        if (c == QLatin1Char('\\') && i + 1 < n)
            c = likePattern[++i];
        if (isWordChar(c))
            run += c;
        else
            flush();
    }
    flush();
    return out;
}

// The fallback condition: every page's text is tested with LIKE. The parameter name starts with
// `prefix` so several conditions can share one statement. The indexed flag stays false.
Condition documentsWithPageScan(const QString &likePattern, bool folded, const QString &prefix)
{
    const QString text = folded ? foldSql(QStringLiteral("b.ocr")) : QStringLiteral("b.ocr");
    const QString p = prefix + QStringLiteral("p");
    return {QStringLiteral("eid in (select b.eid from t_belge b where %1 like %2)").arg(text, p),
            {{p, folded ? fold(likePattern) : likePattern}},
            false,
            {}};
}

// Needs ascending input: each value is stored as its gap from the previous one (the first from 0),
// seven bits per byte, low bits first, with the high bit set on every byte but the last. For
// example, [5, 300] gives gaps 5 and 295, which encode as 05, A7, 02. An equal value gives a zero
// gap.
QByteArray encodePages(const std::vector<quint32> &ascending)
{
    QByteArray out;
    out.reserve(int(ascending.size()) * 2);
    quint32 previous = 0;
    for (quint32 v : ascending) {
        // A smaller value than the one before would wrap this unsigned gap.
        quint32 gap = v - previous;
        previous = v;
        while (gap >= 0x80) {
            out.append(char(gap | 0x80));
            gap >>= 7;
        }
        out.append(char(gap));
    }
    return out;
}

// Appends to `out` without clearing it, so several lists can be gathered into one vector;
// planned() relies on this.
void decodePages(const QByteArray &packed, std::vector<quint32> &out)
{
    const auto *p = reinterpret_cast<const uchar *>(packed.constData());
    const auto *end = p + packed.size();
    quint32 previous = 0;
    while (p < end) {
        quint32 gap = 0;
        int shift = 0;
        while (p < end && (*p & 0x80)) {
            gap |= quint32(*p++ & 0x7F) << shift;
            shift += 7;
        }
        if (p < end)
            gap |= quint32(*p++) << shift;
        previous += gap;
        out.push_back(previous);
    }
}

namespace
{
// Called after every planning by documentsWithPage; set by setPlannedHook.
std::function<void()> g_plannedHook;

Condition planned(const QString &likePattern, bool folded, Plan plan, const QString &prefix);
} // namespace

void setPlannedHook(std::function<void()> hook)
{
    g_plannedHook = std::move(hook);
}

Condition documentsWithPage(const QString &likePattern, bool folded, Plan plan, const QString &prefix)
{
    Condition c = planned(likePattern, folded, plan, prefix);
    if (g_plannedHook)
        g_plannedHook();
    return c;
}

namespace
{
// Uses the index only when it leaves few pages to test; otherwise it returns the scan. For any
// plan other than Auto, limit and cap stay at the maximum, so the index is used whenever the
// pattern has a piece.
Condition planned(const QString &likePattern, bool folded, Plan plan, const QString &prefix)
{
    const Condition scan = documentsWithPageScan(likePattern, folded, prefix);
    const QString pattern = folded ? fold(likePattern) : likePattern;
    QStringList found = pieces(pattern);
    // Without a piece of word characters the lists have nothing to look up, so every page is
    // tested.
    if (found.isEmpty())
        return scan;
    // Longer pieces are rarer; the index is asked about the rarest.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    const QString wordColumn = folded ? QStringLiteral("k.duz") : QStringLiteral("k.kelime");
    const QString piece = QStringLiteral(":piece");

    QString best = found.first();
    // The index pays while the pages it leaves to test are a small share of all pages.
    qint64 limit = std::numeric_limits<qint64>::max();
    // table_rows from information_schema is the server's estimate, so the limit is only rough.
    // With 50,000 pages the limit is 5,000; with 8,000 pages it is the floor of 2,000.
    if (plan == Plan::Auto) {
        const qint64 pages =
            Db::scalar(QStringLiteral("select table_rows from information_schema.tables "
                                      "where table_schema = database() and table_name = 't_belge'"))
                .toLongLong();
        // When the queue of waiting pages alone reaches the limit, those pages would all be
        // candidates anyway, so the index cannot pay.
        limit = std::max<qint64>(2000, pages / 10);
        if (boundedCount(QStringLiteral("select 1 from t_ara_bekleyen"), {}, limit) >= limit)
            return scan;
        // Pages per piece from the lists' counts, reading a bounded number of lists.
        constexpr int maxLists = 5000;
        qint64 bestCount = limit;
        // A word matching the piece whose lists reach maxLists counts as too common, at `limit`.
        // bestCount starts at `limit`, so a piece is chosen only when it stays below that. Below
        // 200 pages the search stops, since a rarer piece would save little.
        for (const QString &candidate : std::as_const(found)) {
            QSqlQuery q = Db::exec(QStringLiteral("select coalesce(sum(n.sayi), 0), count(*) from ("
                                                  "select straight_join l.sayi from t_ara_kelime k join t_ara_liste l "
                                                  "on l.wid = k.wid where %1 like :piece limit %2) as n")
                                       .arg(wordColumn)
                                       .arg(maxLists),
                                   {{piece, QLatin1Char('%') + candidate + QLatin1Char('%')}});
            q.next();
            const qint64 n = q.value(1).toInt() >= maxLists ? limit : q.value(0).toLongLong();
            if (n < bestCount) {
                bestCount = n;
                best = candidate;
            }
            if (bestCount < 200)
                break;
        }
        if (bestCount >= limit)
            return scan;
    }

    // The candidate pages, read in one statement so that the lists and the waiting pages are
    // seen at one moment: the lists of the words holding the piece, the pages waiting to be
    // folded and the pages with overlong words.
    std::vector<quint32> pages;
    // Four times the limit bounds the raw entries, duplicates included, that are read before
    // giving up. With a limit of 2,000 the cap is 8,000.
    const qint64 cap = plan == Plan::Auto ? 4 * limit : std::numeric_limits<qint64>::max();
    {
        // Waiting pages may not be in any list yet, and pages with overlong words never are, so
        // both are added as candidates whatever their words. A null in the second column marks a
        // list row.
        QSqlQuery q = Db::exec(QStringLiteral("select straight_join l.sayfalar, null from t_ara_kelime k join t_ara_liste l "
                                              "on l.wid = k.wid where %1 like :piece"
                                              " union all select null, bid from t_ara_bekleyen"
                                              " union all select null, bid from t_ara_uzun")
                                   .arg(wordColumn),
                               {{piece, QLatin1Char('%') + best + QLatin1Char('%')}});
        while (q.next()) {
            if (q.value(1).isNull())
                decodePages(q.value(0).toByteArray(), pages);
            else
                pages.push_back(quint32(q.value(1).toLongLong()));
            if (qint64(pages.size()) >= cap)
                return scan;
        }
    }
    // Pages from several lists and queues overlap, so they are sorted and deduplicated before the
    // real count is judged against the limit.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    if (qint64(pages.size()) >= limit)
        return scan;

    // The candidates go to the server as a single bound JSON array such as "[3,17,42]", which
    // json_table unpacks into rows.
    QString ids;
    ids.reserve(int(pages.size()) * 8 + 2);
    ids += QLatin1Char('[');
    for (size_t i = 0; i < pages.size(); ++i) {
        if (i)
            ids += QLatin1Char(',');
        ids += QString::number(qint32(pages[i]));
    }
    ids += QLatin1Char(']');

    const QString text = folded ? foldSql(QStringLiteral("b.ocr")) : QStringLiteral("b.ocr");
    const QString k = prefix + QStringLiteral("k");
    const QString p1 = prefix + QStringLiteral("p1"), p2 = prefix + QStringLiteral("p2");
    Condition c;
    // The pattern is bound under two names, one for each of its uses in the statement. When
    // `folded` is set it is the folded pattern, matching the folded text expression.
    c.indexed = true;
    // The candidates, and the pages waiting when the statement runs (written since the
    // candidates were read), each tested with the real pattern.
    c.documents = QStringLiteral("select distinct m.eid from ("
                                 "select straight_join b.eid from json_table(%1, '$[*]' columns (bid int path '$')) as j "
                                 "join t_belge b on b.bid = j.bid where %2 like %3"
                                 " union all select straight_join b.eid from t_ara_bekleyen d join t_belge b on b.bid = d.bid "
                                 "where %2 like %4) as m")
                      .arg(k, text, p1, p2);
    c.sql = QStringLiteral("eid in (%1)").arg(c.documents);
    c.binds = {{k, ids}, {p1, pattern}, {p2, pattern}};
    return c;
}
} // namespace

namespace
{

// One element of a LIKE pattern: a literal, which holds its collation key, '_' (One) or '%'
// (Many).
struct Token {
    enum Kind { Literal, One, Many } kind;
    QChar key;
};

// Uses the same escape handling as pieces(). Literals carry collation keys, so they compare with
// the keys of the text the way collationKey groups letters.
QList<Token> tokenize(const QString &likePattern)
{
    QList<Token> out;
    const int n = int(likePattern.size());
    for (int i = 0; i < n; ++i) {
        QChar c = likePattern[i];
        if (c == QLatin1Char('%')) {
            out << Token{Token::Many, {}};
            continue;
        }
        if (c == QLatin1Char('_')) {
            out << Token{Token::One, {}};
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < n)
            c = likePattern[++i];
        out << Token{Token::Literal, collationKey(c)};
    }
    return out;
}

// End of a match of tokens[t..] starting at `pos`, the shortest one; -1 when none. `failed`
// remembers the (token, position) pairs known not to match, so many "%" stay cheap.
int matchFrom(const QList<Token> &tokens, int t, const QString &keys, int pos, QSet<qint64> &failed)
{
    // Tokens are consumed left to right. A literal or '_' needs one more key and a literal needs
    // it to be equal; otherwise the attempt fails with -1.
    while (t < tokens.size()) {
        const Token &token = tokens[t];
        if (token.kind == Token::Many) {
            // Several '%' in a row act as one. A trailing '%' matches nothing more, which keeps
            // the match shortest.
            while (t < tokens.size() && tokens[t].kind == Token::Many)
                ++t;
            if (t == tokens.size())
                return pos;
            for (int k = pos; k <= keys.size(); ++k) {
                // A state stands for "tokens from t, keys from k": with 10 keys, t 2 and k 3 give
                // 2×11+3 = 25. The result depends only on that pair, so a failure is remembered
                // and never tried again.
                const qint64 state = qint64(t) * (keys.size() + 1) + k;
                if (failed.contains(state))
                    continue;
                const int end = matchFrom(tokens, t, keys, k, failed);
                if (end >= 0)
                    return end;
                failed.insert(state);
            }
            return -1;
        }
        if (pos >= keys.size())
            return -1;
        if (token.kind == Token::Literal && keys[pos] != token.key)
            return -1;
        ++pos;
        ++t;
    }
    return pos;
}

// Whitespace such as newlines and tabs becomes spaces, so a snippet shows on one line; the length
// is unchanged.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.isSpace())
            c = QLatin1Char(' ');
    return text;
}

} // namespace

// Leading '%' are dropped, so a match starts at its first real token; then start positions are
// tried from the left, and the first one that matches returns its shortest end. With no match the
// default Match is returned.
Match firstMatch(const QString &text, const QString &likePattern, bool folded)
{
    QList<Token> tokens = tokenize(folded ? fold(likePattern) : likePattern);
    // The match starts where the first token other than "%" matches.
    while (!tokens.isEmpty() && tokens.first().kind == Token::Many)
        tokens.removeFirst();
    // The keys have the text's length, so start and length index the original text. For "Büyük
    // Ankara" and "%ankara%" the result is start 6, length 6.
    const QString keys = collationKey(folded ? fold(text) : text);
    QSet<qint64> failed;
    for (int start = 0; start <= keys.size(); ++start) {
        const int end = matchFrom(tokens, 0, keys, start, failed);
        if (end >= 0)
            return {start, end - start};
    }
    return {};
}

// Finds the first page of the document, in bid order, that matches, and shows the match with
// `context` characters on each side.
Hit firstHit(int eid, const QString &likePattern, bool folded, int context)
{
    const QString text = folded ? foldSql(QStringLiteral("ocr")) : QStringLiteral("ocr");
    // The server returns the text only for pages that match and a null for the rest, so
    // non-matching texts are not transferred.
    QSqlQuery q = Db::exec(QStringLiteral("select case when %1 like :p then ocr end from t_belge where eid = :e "
                                          "order by bid")
                               .arg(text),
                           {{QStringLiteral(":p"), folded ? fold(likePattern) : likePattern}, {QStringLiteral(":e"), eid}});
    Hit hit;
    int page = 0;
    while (q.next()) {
        // Every row is counted, so the page number is the 1-based position within the document.
        ++page;
        if (q.value(0).isNull())
            continue;
        const QString ocr = q.value(0).toString();
        const Match m = firstMatch(ocr, likePattern, folded);
        hit.page = page;
        // If the server's LIKE matched but this code's match did not, the page number is still set
        // and the snippet stays empty.
        if (m.start >= 0) {
            const int from = std::max(0, m.start - context);
            const int to = std::min(int(ocr.size()), m.start + m.length + context);
            hit.before = oneLine(ocr.mid(from, m.start - from));
            hit.match = oneLine(ocr.mid(m.start, m.length));
            hit.after = oneLine(ocr.mid(m.start + m.length, to - m.start - m.length));
            if (from > 0)
                hit.before.prepend(QChar(0x2026));
            if (to < ocr.size())
                hit.after.append(QChar(0x2026));
        }
        // Only the first matching page is used.
        break;
    }
    return hit;
}

int pendingCount()
{
    return Db::scalar(QStringLiteral("select count(*) from t_ara_bekleyen")).toInt();
}

// Folds one batch with a fresh Folder, so no word ids are carried over between calls.
int foldPending(int maxPages)
{
    return Folder().fold(maxPages);
}

Folder::Folder(const QString &connectionName) : m_connection(connectionName) {}

namespace
{

// A list is closed (kept as it is) once it holds this many bytes; later pages of the word go
// into its open list (parca 0), which is rewritten as it grows. Small, since every batch
// rewrites the open lists of all its words: a fold costs little more than its own pages.
constexpr int ClosedListBytes = 256;
// Rough size of one statement of many rows.
constexpr int StatementBytes = 2 << 20;

// Collation key of each character the single-byte columns can hold, 0 for characters that
// are not word characters (the Turkish letters all lie below U+0200).
const std::array<char16_t, 0x200> &keyTable()
{
    // Indexed by UTF-16 code below 0x200, where all the Turkish letters lie; a non-zero entry is
    // both the word-character test and the key. A collation key is never 0, so the table agrees
    // with isWordChar.
    static const std::array<char16_t, 0x200> table = [] {
        std::array<char16_t, 0x200> t{};
        for (int u = 0; u < 0x200; ++u)
            t[u] = isWordChar(QChar(u)) ? collationKey(QChar(u)).unicode() : 0;
        return t;
    }();
    return table;
}

// The words of a batch of pages: each distinct word (by collation key) once, with one of
// its spellings and the pages holding it, in the order the pages were added.
class BatchWords
{
public:
    // Adds a page; returns whether it has a word longer than the vocabulary takes.
    bool addPage(quint32 bid, const QString &text)
    {
        // Pages must come in ascending bid, as foldBatch reads them, so each word's page vector
        // stays sorted. m_page numbers the pages added, so a word is recorded once per page
        // however often it occurs.
        const std::array<char16_t, 0x200> &table = keyTable();
        const QChar *data = text.constData();
        const int n = int(text.size());
        bool overlong = false;
        ++m_page;
        // Only the first MaxWordLength keys are stored; a longer run still hashes to its end but
        // is marked as not fitting, so the buffer is never overrun.
        char16_t key[MaxWordLength];
        int i = 0;
        while (i < n) {
            const char16_t u = data[i].unicode();
            if (u >= 0x200 || !table[u]) {
                ++i;
                continue;
            }
            int j = i;
            // 64-bit FNV-1a over the keys, the same as keyHash below, which hashes the whole key
            // string.
            quint64 hash = 14695981039346656037ull;
            bool fits = true;
            for (; j < n; ++j) {
                const char16_t c = data[j].unicode();
                const char16_t k = c < 0x200 ? table[c] : 0;
                if (!k)
                    break;
                if (j - i < MaxWordLength)
                    key[j - i] = k;
                else
                    fits = false;
                hash = (hash ^ k) * 1099511628211ull;
            }
            if (!fits) {
                overlong = true;
            } else {
                Word &w = m_words[find(key, j - i, hash, data + i)];
                // lastPage starts at 0 and m_page at 1 for the first page. A new word therefore
                // always takes its page, so no Word has an empty page list.
                if (w.lastPage != m_page) {
                    w.lastPage = m_page;
                    w.pages.push_back(bid);
                }
            }
            i = j;
        }
        return overlong;
    }

    struct Word {
        QString key;
        QString spelling;
        std::vector<quint32> pages;
        int lastPage;
    };
    std::vector<Word> &words() { return m_words; }

private:
    // The word of a key, added when new. Open addressing over a table kept at most half full.
    int find(const char16_t *key, int length, quint64 hash, const QChar *spelling)
    {
        // Linear probing over a power-of-two table: the table grows before an insert that would
        // make it more than half full, so the probe always finds a free slot. The first call grows
        // it to 1024 slots; it grows to 2048 when the 513th word arrives.
        if (2 * (m_words.size() + 1) > m_slots.size())
            grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t s = size_t(hash) & mask;; s = (s + 1) & mask) {
            const int at = m_slots[s];
            if (at < 0) {
                m_slots[s] = int(m_words.size());
                m_hashes.push_back(hash);
                // Indexes into m_words stay valid because words are only appended.
                m_words.push_back({QString(reinterpret_cast<const QChar *>(key), length), QString(spelling, length), {}, 0});
                return m_slots[s];
            }
            const Word &w = m_words[at];
            if (m_hashes[at] == hash && w.key.size() == length &&
                std::equal(key, key + length, reinterpret_cast<const char16_t *>(w.key.constData())))
                return at;
        }
    }

    void grow()
    {
        // Rehashing uses the stored hashes, so no key needs hashing again.
        m_slots.assign(std::max<size_t>(1024, m_slots.size() * 2), -1);
        const size_t mask = m_slots.size() - 1;
        for (int at = 0; at < int(m_words.size()); ++at) {
            size_t s = size_t(m_hashes[at]) & mask;
            while (m_slots[s] >= 0)
                s = (s + 1) & mask;
            m_slots[s] = at;
        }
    }

    std::vector<int> m_slots;
    std::vector<quint64> m_hashes;
    std::vector<Word> m_words;
    int m_page = 0;
};

// Binary page lists go into the statement text as hex literals instead of bound values.
QString hex(const QByteArray &bytes)
{
    return QStringLiteral("X'") + QString::fromLatin1(bytes.toHex()) + QLatin1Char('\'');
}

} // namespace

// Folds one batch in one transaction, which runs again when it loses a conflict with another
// writer. Returns the pages folded by the last run.
int Folder::fold(int maxPages)
{
    int folded = 0;
    int attempts = 0;
    try {
        // m_wordIds caches word ids across batches; ids inserted by a run that was rolled back no
        // longer exist.
        Runner(m_connection).transaction([&] {
            // Words added by a rolled-back try are gone again.
            if (++attempts > 1)
                m_wordIds.clear();
            folded = foldBatch(maxPages);
        });
    } catch (...) {
        // After any failure the cache may hold ids of rolled-back words, so it is emptied before
        // rethrowing.
        m_wordIds.clear();
        throw;
    }
    return folded;
}

int Folder::foldBatch(int maxPages)
{
    Runner run(m_connection);
    // One folder at a time; the read view starts after the lock, so it sees the last
    // folder's work.
    QSqlQuery lock = run.exec(QStringLiteral("select parca from t_ara_durum where id = 1 for update"));
    // parca of the state row is the last key handed to a closed list; new closed lists count up
    // from it.
    const qint64 serial = lock.next() ? lock.value(0).toLongLong() : 0;

    QList<qint64> changes;
    QList<qint64> bids;
    QSet<qint64> changed; // updated or deleted: may stay in lists of words they lost
    {
        // Up to twice maxPages queue entries are read, since one page may be queued several times.
        // The first maxPages distinct pages are taken, with all their entries among those rows.
        // For example, with maxPages 2 and entries (1,a), (2,b), (3,a), (4,c), pages a and b are
        // taken, entries 1, 2 and 3 are removed, and c waits. A maxPages of 0 or less takes no
        // page.
        QSqlQuery q =
            run.exec(QStringLiteral("select sira, bid, degisti from t_ara_bekleyen order by sira limit %1")
                         .arg(std::max(1, maxPages) * 2));
        QSet<qint64> seen;
        while (q.next()) {
            const qint64 bid = q.value(1).toLongLong();
            if (!seen.contains(bid)) {
                if (seen.size() >= maxPages)
                    continue;
                seen.insert(bid);
                bids << bid;
            }
            changes << q.value(0).toLongLong();
            if (q.value(2).toInt() != 0)
                changed.insert(bid);
        }
    }
    // Nothing is waiting, so the call returns 0 after taking the lock.
    if (bids.isEmpty())
        return 0;
    const QString bidList = joinInts(bids);
    // The old overlong marks of these pages are removed; pages that are still overlong are marked
    // again below.
    run.exec(QStringLiteral("delete from t_ara_uzun where bid in (%1)").arg(bidList));

    // The words of the pages as they are now (a page deleted since has no row), read in page
    // order so that each word's pages come sorted.
    BatchWords batch;
    QList<qint64> overlong;
    {
        // A page deleted since it was queued has no row and adds no word; its old list entries
        // stay until a Cleaner removes them, if it was marked as changed.
        QSqlQuery q =
            run.exec(QStringLiteral("select bid, ocr from t_belge where bid in (%1) order by bid").arg(bidList));
        while (q.next()) {
            const qint64 bid = q.value(0).toLongLong();
            if (batch.addPage(quint32(bid), q.value(1).toString()))
                overlong << bid;
        }
    }
    std::vector<BatchWords::Word> &found = batch.words();

    // Word ids, adding the words the vocabulary lacks.
    const auto unknown = [&] {
        QStringList out;
        for (const BatchWords::Word &w : found)
            if (!m_wordIds.contains(w.key))
                out << w.spelling;
        return out;
    };
    // Looks words up by spelling, in slices of 1000 bound names, and caches each id under the
    // collation key of the stored spelling.
    const auto lookUp = [&](const QStringList &wanted) {
        for (const QStringList &part : chunks(wanted, 1000)) {
            QStringList marks;
            Binds binds;
            for (int i = 0; i < part.size(); ++i) {
                marks << QStringLiteral(":w%1").arg(i);
                binds.push_back({marks.last(), part[i]});
            }
            QSqlQuery q = run.exec(
                QStringLiteral("select wid, kelime from t_ara_kelime where kelime in (%1)").arg(marks.join(QLatin1Char(','))),
                binds);
            while (q.next())
                m_wordIds.insert(collationKey(q.value(1).toString()), q.value(0).toLongLong());
        }
    };
    // A second call to unknown() after the lookup leaves only the words the vocabulary really
    // lacks.
    lookUp(unknown());
    const QStringList missing = unknown();
    for (const QStringList &part : chunks(missing, 1000)) {
        QStringList rows;
        Binds binds;
        for (int i = 0; i < part.size(); ++i) {
            rows << QStringLiteral("(:w%1, :d%1)").arg(i);
            binds.push_back({QStringLiteral(":w%1").arg(i), part[i]});
            binds.push_back({QStringLiteral(":d%1").arg(i), TextIndex::fold(part[i])});
        }
        // insert ignore skips a word whose row already exists, for example one another client
        // added meanwhile; the lookup that follows fetches its id either way. duz holds the folded
        // spelling that folded searches match.
        run.exec(QStringLiteral("insert ignore into t_ara_kelime (kelime, duz) values ") + rows.join(QLatin1Char(',')),
                 binds);
    }
    if (!missing.isEmpty())
        lookUp(missing);

    // The new pages of each word, in page order.
    QHash<qint64, std::vector<quint32> *> added;
    // The pointers into `found` stay valid because `found` is not resized after this point.
    for (BatchWords::Word &w : found) {
        const qint64 wid = m_wordIds.value(w.key, -1);
        if (wid >= 0) // always: every word was just looked up or added
            added.insert(wid, &w.pages);
    }
    // Word ids are sorted so lists are read and written in key order.
    QList<qint64> wids = added.keys();
    std::sort(wids.begin(), wids.end());

    // Merged into the words' open lists; a list grown large enough is closed under a new key.
    QHash<qint64, QByteArray> open;
    // Open lists (parca 0) of the batch's words, read in slices of 5000 ids.
    for (const QList<qint64> &part : chunks(wids, 5000)) {
        QSqlQuery q = run.exec(QStringLiteral("select wid, sayfalar from t_ara_liste where parca = 0 and wid in (%1)")
                                   .arg(joinInts(part)));
        while (q.next())
            open.insert(q.value(0).toLongLong(), q.value(1).toByteArray());
    }
    // Rows are gathered as text and sent once a statement grows past StatementBytes (2 << 20,
    // about two million characters), and again at the end.
    QString openRows, closedRows;
    QList<qint64> emptied;
    // Open rows replace any existing open row through the upsert; closed rows always get a new
    // key, so a plain insert is used for them.
    const auto flush = [&run](QString &rows, const QString &head, const QString &tail) {
        if (!rows.isEmpty())
            run.exec(head + rows + tail);
        rows.clear();
    };
    const QString head = QStringLiteral("insert into t_ara_liste (wid, parca, sayi, sayfalar) values ");
    const QString upsert = QStringLiteral(" on duplicate key update sayi = values(sayi), sayfalar = values(sayfalar)");
    // Each closed list takes the next key. With serial 41, the first list closed in this batch
    // gets parca 42.
    qint64 nextKey = serial;
    std::vector<quint32> list;
    for (qint64 wid : std::as_const(wids)) {
        list.clear();
        const auto old = open.constFind(wid);
        if (old != open.cend())
            decodePages(*old, list);
        // `fresh` is never empty and is ascending, since pages were added in bid order.
        const std::vector<quint32> &fresh = *added.value(wid);
        const size_t before = list.size();
        list.insert(list.end(), fresh.begin(), fresh.end());
        // A merge is needed only when the new pages do not all come after the old ones, which
        // happens when a page is folded again.
        if (before > 0 && list[before - 1] >= fresh.front()) // a page folded again
            std::inplace_merge(list.begin(), list.begin() + before, list.end());
        // A page that is both in the open list and in the batch is kept once.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        const QByteArray packed = encodePages(list);
        QString row = QStringLiteral("(%1,%2,%3,%4)");
        // A list that reaches ClosedListBytes is written under its own key and leaves parca 0
        // empty for the word's later pages.
        if (packed.size() >= ClosedListBytes) {
            row = row.arg(wid).arg(++nextKey).arg(list.size()).arg(hex(packed));
            closedRows += (closedRows.isEmpty() ? QString() : QStringLiteral(",")) + row;
            // The open row whose pages went into the closed list is deleted below; a word without
            // an old open row has nothing to delete.
            if (old != open.cend())
                emptied << wid;
        } else {
            row = row.arg(wid).arg(0).arg(list.size()).arg(hex(packed));
            openRows += (openRows.isEmpty() ? QString() : QStringLiteral(",")) + row;
        }
        if (openRows.size() > StatementBytes)
            flush(openRows, head, upsert);
        if (closedRows.size() > StatementBytes)
            flush(closedRows, head, {});
    }
    flush(openRows, head, upsert);
    flush(closedRows, head, {});
    for (const QList<qint64> &part : chunks(emptied, 5000))
        run.exec(QStringLiteral("delete from t_ara_liste where parca = 0 and wid in (%1)").arg(joinInts(part)));
    // The counter is written only when a key was taken, so later batches continue after the last
    // key used.
    if (nextKey != serial)
        run.exec(QStringLiteral("update t_ara_durum set parca = %1 where id = 1").arg(nextKey));

    // Comma replacement turns "4,9" into "4),(9", so the statement reads "values (4),(9)".
    if (!overlong.isEmpty())
        run.exec(QStringLiteral("insert ignore into t_ara_uzun (bid) values (%1)")
                     .arg(joinInts(overlong).replace(QLatin1Char(','), QStringLiteral("),("))));
    // Updated or deleted pages may still be listed under words they lost; they are queued in
    // t_ara_kirli for a Cleaner.
    if (!changed.isEmpty()) {
        QList<qint64> dirty(changed.begin(), changed.end());
        std::sort(dirty.begin(), dirty.end());
        for (const QList<qint64> &part : chunks(dirty, 5000))
            run.exec(QStringLiteral("insert into t_ara_kirli (bid) values (%1)")
                         .arg(joinInts(part).replace(QLatin1Char(','), QStringLiteral("),("))));
    }
    // Entries are deleted by sira rather than by bid, so a page queued again after the read keeps
    // its newer entry and is folded again.
    for (const QList<qint64> &part : chunks(changes, 5000))
        run.exec(QStringLiteral("delete from t_ara_bekleyen where sira in (%1)").arg(joinInts(part)));
    qCDebug(lcTextIndex) << "folded" << bids.size() << "pages";
    return int(bids.size());
}

namespace
{
// 64-bit FNV-1a over the characters, giving the hash that step() looks up in each page's sorted
// key hashes.
quint64 keyHash(const QString &key)
{
    quint64 h = 14695981039346656037ull;
    for (QChar c : key)
        h = (h ^ c.unicode()) * 1099511628211ull;
    return h;
}
} // namespace

Cleaner::Cleaner(const QString &connectionName) : m_connection(connectionName) {}

// Takes up to maxPages entries of t_ara_kirli, each page once, and records each page's current
// words as sorted key hashes. Returns the number of distinct pages taken, 0 when none.
int Cleaner::begin(int maxPages)
{
    int taken = 0;
    Runner run(m_connection);
    run.transaction([&] {
        // The state is reset inside the transaction because the work may run more than once.
        m_pages.clear();
        m_wid = -1;
        m_parca = 0;
        m_done = m_removed = m_total = 0;
        // Under the folders' lock, so that no fold is half done: every page a fold records
        // from now on gets a later sira, and its text as read here is the one the lists were
        // made from or a newer one still waiting to be folded.
        run.exec(QStringLiteral("select parca from t_ara_durum where id = 1 for update"));
        QList<qint64> bids;
        {
            QSqlQuery q = run.exec(QStringLiteral("select sira, bid from t_ara_kirli order by sira limit %1")
                                       .arg(std::max(1, maxPages)));
            QSet<qint64> seen;
            while (q.next()) {
                // Rows come in sira order, so m_last ends as the largest sira taken; step()
                // deletes up to it and treats later entries as refolded pages.
                m_last = q.value(0).toLongLong();
                const qint64 bid = q.value(1).toLongLong();
                if (!seen.contains(bid)) {
                    seen.insert(bid);
                    bids << bid;
                    m_pages.insert(quint32(bid), {});
                }
            }
        }
        for (const QList<qint64> &part : chunks(bids, 1000)) {
            QSqlQuery q =
                run.exec(QStringLiteral("select bid, ocr from t_belge where bid in (%1)").arg(joinInts(part)));
            while (q.next()) {
                // A page deleted since it was queued has no row; its hash vector stays empty, so
                // step() removes it from every list.
                std::vector<quint64> &keys = m_pages[quint32(q.value(0).toLongLong())];
                for (const QString &w : words(q.value(1).toString()))
                    keys.push_back(keyHash(collationKey(w)));
                std::sort(keys.begin(), keys.end());
            }
        }
        // The number of all lists, the total against which m_done measures progress.
        if (!bids.isEmpty()) {
            QSqlQuery q = run.exec(QStringLiteral("select count(*) from t_ara_liste"));
            m_total = q.next() ? q.value(0).toLongLong() : 0;
        }
        taken = int(bids.size());
    });
    return taken;
}

// Visits up to `lists` page lists in (wid, parca) order, starting after the last one visited. Each
// page begin() took is dropped from a list when its current words lack the list's word. Returns
// true while lists remain, and false when the walk has ended or no pages were taken.
bool Cleaner::step(int lists)
{
    if (m_pages.isEmpty())
        return false;
    Runner run(m_connection);
    int seen = 0;
    qint64 removed = 0;
    // The position is advanced only after the transaction commits, so a failed step repeats the
    // same lists.
    qint64 lastWid = m_wid, lastParca = m_parca;
    run.transaction([&] {
        // The locals are reset because the transaction may run again after a conflict.
        seen = 0;
        removed = 0;
        lastWid = m_wid;
        lastParca = m_parca;
        run.exec(QStringLiteral("select parca from t_ara_durum where id = 1 for update"));
        // Pages folded again since begin(): their lists hold what their newer text holds,
        // which the words read by begin() may lack. They stay recorded for the next cleaning.
        QSet<quint32> refolded;
        {
            // Queue entries newer than those begin() took name pages folded again since then.
            QSqlQuery q = run.exec(QStringLiteral("select bid from t_ara_kirli where sira > %1").arg(m_last));
            while (q.next())
                refolded.insert(quint32(q.value(0).toLongLong()));
        }
        QSqlQuery q = run.exec(
            QStringLiteral("select straight_join l.wid, l.parca, l.sayfalar, k.kelime from t_ara_liste l "
                           "join t_ara_kelime k on k.wid = l.wid where l.wid > %1 or (l.wid = %1 and l.parca > %2) "
                           "order by l.wid, l.parca limit %3")
                .arg(m_wid)
                .arg(m_parca)
                .arg(std::max(1, lists)));
        struct Rewrite {
            qint64 wid, parca;
            std::vector<quint32> pages;
        };
        std::vector<Rewrite> rewrites;
        std::vector<quint32> pages;
        while (q.next()) {
            ++seen;
            lastWid = q.value(0).toLongLong();
            lastParca = q.value(1).toLongLong();
            pages.clear();
            decodePages(q.value(2).toByteArray(), pages);
            std::optional<quint64> key;
            // A page kept in a list is one not taken by begin(), one folded again, or one whose
            // words still include this list's word. The word's hash is computed at most once per
            // list.
            const auto holds = [&](quint32 bid) {
                const auto page = m_pages.constFind(bid);
                if (page == m_pages.cend() || refolded.contains(bid))
                    return true;
                if (!key)
                    key = keyHash(collationKey(q.value(3).toString()));
                return std::binary_search(page->begin(), page->end(), *key);
            };
            // stable_partition keeps the kept pages in ascending order, as encodePages needs.
            const auto kept = std::stable_partition(pages.begin(), pages.end(), holds);
            // A list whose pages all stay is not rewritten.
            if (kept == pages.end())
                continue;
            removed += pages.end() - kept;
            pages.erase(kept, pages.end());
            rewrites.push_back({lastWid, lastParca, pages});
        }
        // Changes are collected first and written after the read loop; a list left with no page is
        // deleted.
        for (const Rewrite &r : rewrites) {
            const QString where = QStringLiteral(" where wid = %1 and parca = %2").arg(r.wid).arg(r.parca);
            if (r.pages.empty())
                run.exec(QStringLiteral("delete from t_ara_liste") + where);
            else
                run.exec(QStringLiteral("update t_ara_liste set sayi = %1, sayfalar = %2")
                             .arg(r.pages.size())
                             .arg(hex(encodePages(r.pages))) +
                         where);
        }
        // Fewer rows than asked means the walk reached the last list, so the entries begin() took
        // are done.
        if (seen < lists)
            run.exec(QStringLiteral("delete from t_ara_kirli where sira <= %1").arg(m_last));
    });
    m_wid = lastWid;
    m_parca = lastParca;
    m_done += seen;
    m_removed += removed;
    // Progress is raised to at least the total, since lists added during the walk can make the
    // count differ; the taken pages are dropped, so further calls return false until begin() runs
    // again.
    if (seen < lists) {
        m_done = std::max(m_done, m_total);
        m_pages.clear();
        return false;
    }
    return true;
}

} // namespace TextIndex
