#include "TextIndex.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QSqlRecord>
#include <QtEndian>
#include <algorithm>
#include <map>

Q_LOGGING_CATEGORY(lcTextIndex, "kardela.textindex")

namespace TextIndex {

namespace
{

// The Turkish letters of latin5 that Latin-1 does not have.
constexpr char16_t GBreve = 0x011E, gBreve = 0x011F, IDot = 0x0130, iDotless = 0x0131, SCedilla = 0x015E,
                   sCedilla = 0x015F;

bool between(char16_t u, char16_t low, char16_t high) { return u >= low && u <= high; }

QString joinInts(const QList<qint64> &values)
{
    QStringList out;
    out.reserve(values.size());
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(','));
}

QByteArray packIds(const QList<qint64> &ids)
{
    QByteArray out(ids.size() * 4, Qt::Uninitialized);
    for (int i = 0; i < ids.size(); ++i)
        qToLittleEndian<quint32>(quint32(ids[i]), out.data() + 4 * i);
    return out;
}

QList<qint64> unpackIds(const QByteArray &packed)
{
    QList<qint64> out;
    for (int i = 0; i + 4 <= packed.size(); i += 4)
        out << qFromLittleEndian<quint32>(packed.constData() + i);
    return out;
}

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

QChar collationKey(QChar c)
{
    const char16_t u = c.unicode();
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
    if (between(u, 'A', 'Z'))
        return QChar(u + 32);
    return c;
}

QString collationKey(const QString &word)
{
    QString out = word;
    for (QChar &c : out)
        c = collationKey(c);
    return out;
}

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
    QString sql = expression;
    for (const auto &[code, plain] : pairs)
        sql = QStringLiteral("replace(%1, _latin5 X'%2', _latin5 '%3')")
                  .arg(sql, QLatin1String(code), QChar(QLatin1Char(plain)));
    return sql;
}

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

Condition documentsWithPageScan(const QString &likePattern, bool folded, const QString &prefix)
{
    const QString text = folded ? foldSql(QStringLiteral("b.ocr")) : QStringLiteral("b.ocr");
    const QString p = prefix + QStringLiteral("p");
    return {QStringLiteral("eid in (select b.eid from t_belge b where %1 like %2)").arg(text, p),
            {{p, folded ? fold(likePattern) : likePattern}},
            false,
            {}};
}

Condition documentsWithPage(const QString &likePattern, bool folded, Plan plan, const QString &prefix)
{
    const Condition scan = documentsWithPageScan(likePattern, folded, prefix);
    const QString pattern = folded ? fold(likePattern) : likePattern;
    QStringList found = pieces(pattern);
    if (found.isEmpty())
        return scan;
    // Longer pieces are rarer; the index is asked about the rarest.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    const QString wordColumn = folded ? QStringLiteral("k.duz") : QStringLiteral("k.kelime");
    // Words first, then their postings: the vocabulary is small, the postings are not.
    const QString postings =
        QStringLiteral("select straight_join p.bid from t_ara_kelime k join t_ara_dizin p on p.wid = k.wid "
                       "where %1 like :piece")
            .arg(wordColumn);

    QString best = found.first();
    if (plan == Plan::Auto) {
        // The index pays while the pages it leaves to test are a small share of all pages.
        const qint64 pages =
            Db::scalar(QStringLiteral("select table_rows from information_schema.tables "
                                      "where table_schema = database() and table_name = 't_belge'"))
                .toLongLong();
        const qint64 limit = std::max<qint64>(2000, pages / 10);
        if (boundedCount(QStringLiteral("select 1 from t_ara_bekleyen"), {}, limit) >= limit)
            return scan;
        qint64 bestCount = limit;
        for (const QString &piece : std::as_const(found)) {
            const qint64 n = boundedCount(postings, {{QStringLiteral(":piece"), QLatin1Char('%') + piece + QLatin1Char('%')}},
                                          bestCount);
            if (n < bestCount) {
                bestCount = n;
                best = piece;
            }
            if (bestCount < 200)
                break;
        }
        if (bestCount >= limit)
            return scan;
    }

    const QString text = folded ? foldSql(QStringLiteral("b.ocr")) : QStringLiteral("b.ocr");
    const QString k = prefix + QStringLiteral("k");
    const QString p1 = prefix + QStringLiteral("p1"), p2 = prefix + QStringLiteral("p2"),
                  p3 = prefix + QStringLiteral("p3");
    Condition c;
    c.indexed = true;
    // One derived table, read once: the candidate pages of the rarest piece, the pages not
    // folded yet and the pages with overlong words, each tested with the real pattern.
    c.documents = QStringLiteral("select distinct m.eid from ("
                           "select straight_join b.eid from t_ara_kelime k join t_ara_dizin p on p.wid = k.wid "
                           "join t_belge b on b.bid = p.bid where %1 like %2 and %3 like %4"
                           " union all select straight_join b.eid from t_ara_bekleyen d join t_belge b on b.bid = d.bid "
                           "where %3 like %5"
                           " union all select straight_join b.eid from t_ara_uzun u join t_belge b on b.bid = u.bid "
                           "where %3 like %6) as m")
                      .arg(wordColumn, k, text, p1, p2, p3);
    c.sql = QStringLiteral("eid in (%1)").arg(c.documents);
    c.binds = {{k, QLatin1Char('%') + best + QLatin1Char('%')}, {p1, pattern}, {p2, pattern}, {p3, pattern}};
    return c;
}

namespace
{

struct Token {
    enum Kind { Literal, One, Many } kind;
    QChar key;
};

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
    while (t < tokens.size()) {
        const Token &token = tokens[t];
        if (token.kind == Token::Many) {
            while (t < tokens.size() && tokens[t].kind == Token::Many)
                ++t;
            if (t == tokens.size())
                return pos;
            for (int k = pos; k <= keys.size(); ++k) {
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

QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.isSpace())
            c = QLatin1Char(' ');
    return text;
}

} // namespace

Match firstMatch(const QString &text, const QString &likePattern, bool folded)
{
    QList<Token> tokens = tokenize(folded ? fold(likePattern) : likePattern);
    // The match starts where the first token other than "%" matches.
    while (!tokens.isEmpty() && tokens.first().kind == Token::Many)
        tokens.removeFirst();
    const QString keys = collationKey(folded ? fold(text) : text);
    QSet<qint64> failed;
    for (int start = 0; start <= keys.size(); ++start) {
        const int end = matchFrom(tokens, 0, keys, start, failed);
        if (end >= 0)
            return {start, end - start};
    }
    return {};
}

Hit firstHit(int eid, const QString &likePattern, bool folded, int context)
{
    const QString text = folded ? foldSql(QStringLiteral("ocr")) : QStringLiteral("ocr");
    QSqlQuery q = Db::exec(QStringLiteral("select case when %1 like :p then ocr end from t_belge where eid = :e "
                                          "order by sira, bid")
                               .arg(text),
                           {{QStringLiteral(":p"), folded ? fold(likePattern) : likePattern}, {QStringLiteral(":e"), eid}});
    Hit hit;
    int page = 0;
    while (q.next()) {
        ++page;
        if (q.value(0).isNull())
            continue;
        const QString ocr = q.value(0).toString();
        const Match m = firstMatch(ocr, likePattern, folded);
        hit.page = page;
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
        break;
    }
    return hit;
}

int pendingCount()
{
    return Db::scalar(QStringLiteral("select count(*) from t_ara_bekleyen")).toInt();
}

int foldPending(int maxPages)
{
    Db::Transaction transaction;
    // One folder at a time; the read view starts after the lock, so it sees the last
    // folder's work.
    Db::exec(QStringLiteral("select id from t_ara_durum where id = 1 for update"));

    QList<qint64> changes;
    QList<qint64> bids;
    {
        QSqlQuery q = Db::exec(QStringLiteral("select sira, bid from t_ara_bekleyen order by sira limit %1")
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
        }
    }
    if (bids.isEmpty()) {
        transaction.commit();
        return 0;
    }
    const QString bidList = joinInts(bids);

    // The words each page had when it was last folded: their postings go, the postings of
    // several pages in one statement (each a list of keys the primary key finds directly;
    // kept short, so the server never turns them into a scan).
    {
        QSqlQuery q = Db::exec(QStringLiteral("select bid, kelimeler from t_ara_sayfa where bid in (%1)").arg(bidList));
        QStringList terms;
        int keys = 0;
        const auto flush = [&] {
            if (!terms.isEmpty())
                Db::exec(QStringLiteral("delete from t_ara_dizin where ") + terms.join(QStringLiteral(" or ")));
            terms.clear();
            keys = 0;
        };
        while (q.next()) {
            const qint64 bid = q.value(0).toLongLong();
            for (const QList<qint64> &part : chunks(unpackIds(q.value(1).toByteArray()), 1000)) {
                if (keys + part.size() > 2000)
                    flush();
                terms << QStringLiteral("(bid = %1 and wid in (%2))").arg(bid).arg(joinInts(part));
                keys += int(part.size());
            }
        }
        flush();
    }
    Db::exec(QStringLiteral("delete from t_ara_sayfa where bid in (%1)").arg(bidList));
    Db::exec(QStringLiteral("delete from t_ara_uzun where bid in (%1)").arg(bidList));

    // The pages as they are now (a page deleted since has no row).
    std::map<qint64, QStringList> pageWords;
    QList<qint64> overlong;
    QHash<QString, QString> spelling; // collation key -> a spelling
    {
        QSqlQuery q = Db::exec(QStringLiteral("select bid, ocr from t_belge where bid in (%1)").arg(bidList));
        while (q.next()) {
            bool tooLong = false;
            const QStringList w = words(q.value(1).toString(), &tooLong);
            const qint64 bid = q.value(0).toLongLong();
            pageWords[bid] = w;
            if (tooLong)
                overlong << bid;
            for (const QString &word : w)
                spelling.insert(collationKey(word), word);
        }
    }

    // Word ids, adding the words the vocabulary lacks.
    QHash<QString, qint64> ids;
    const auto lookUp = [&ids](const QStringList &wanted) {
        for (const QStringList &part : chunks(wanted, 1000)) {
            QStringList marks;
            Binds binds;
            for (int i = 0; i < part.size(); ++i) {
                marks << QStringLiteral(":w%1").arg(i);
                binds.push_back({marks.last(), part[i]});
            }
            QSqlQuery q = Db::exec(
                QStringLiteral("select wid, kelime from t_ara_kelime where kelime in (%1)").arg(marks.join(QLatin1Char(','))),
                binds);
            while (q.next())
                ids.insert(collationKey(q.value(1).toString()), q.value(0).toLongLong());
        }
    };
    lookUp(spelling.values());
    QStringList missing;
    for (auto it = spelling.cbegin(); it != spelling.cend(); ++it)
        if (!ids.contains(it.key()))
            missing << it.value();
    for (const QStringList &part : chunks(missing, 1000)) {
        QStringList rows;
        Binds binds;
        for (int i = 0; i < part.size(); ++i) {
            rows << QStringLiteral("(:w%1, :d%1)").arg(i);
            binds.push_back({QStringLiteral(":w%1").arg(i), part[i]});
            binds.push_back({QStringLiteral(":d%1").arg(i), fold(part[i])});
        }
        Db::exec(QStringLiteral("insert ignore into t_ara_kelime (kelime, duz) values ") + rows.join(QLatin1Char(',')),
                 binds);
    }
    if (!missing.isEmpty())
        lookUp(missing);

    QList<std::pair<qint64, qint64>> postings;
    QStringList pageRows;
    Binds pageBinds;
    const auto writePages = [&] {
        if (!pageRows.isEmpty())
            Db::exec(QStringLiteral("insert into t_ara_sayfa (bid, kelimeler) values ") + pageRows.join(QLatin1Char(',')),
                     pageBinds);
        pageRows.clear();
        pageBinds.clear();
    };
    for (const auto &[bid, w] : pageWords) {
        QList<qint64> wids;
        for (const QString &word : w) {
            const qint64 wid = ids.value(collationKey(word), -1);
            if (wid < 0)
                continue; // cannot happen: every word was just looked up or added
            wids << wid;
            postings.push_back({wid, bid});
        }
        const QString mark = QStringLiteral(":k%1").arg(pageRows.size());
        pageRows << QStringLiteral("(%1, %2)").arg(bid).arg(mark);
        pageBinds.push_back({mark, packIds(wids)});
        if (pageRows.size() >= 200)
            writePages();
    }
    writePages();
    // In key order, so that each statement touches neighbouring index pages.
    std::sort(postings.begin(), postings.end());
    for (const auto &part : chunks(postings, 5000)) {
        QString sql = QStringLiteral("insert ignore into t_ara_dizin (wid, bid) values ");
        for (int i = 0; i < part.size(); ++i)
            sql += QStringLiteral("%1(%2,%3)").arg(i ? QStringLiteral(",") : QString()).arg(part[i].first).arg(part[i].second);
        Db::exec(sql);
    }
    if (!overlong.isEmpty())
        Db::exec(QStringLiteral("insert ignore into t_ara_uzun (bid) values (%1)")
                     .arg(joinInts(overlong).replace(QLatin1Char(','), QStringLiteral("),("))));
    for (const QList<qint64> &part : chunks(changes, 5000))
        Db::exec(QStringLiteral("delete from t_ara_bekleyen where sira in (%1)").arg(joinInts(part)));
    transaction.commit();
    qCDebug(lcTextIndex) << "folded" << bids.size() << "pages";
    return int(bids.size());
}

} // namespace TextIndex
