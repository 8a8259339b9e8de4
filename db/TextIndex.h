#pragma once
// The word index over the recognised page text (t_belge.ocr): a vocabulary of the words the
// pages hold and, per word, the pages holding it. It only narrows down which pages a
// "ocr like :pattern" test must read; the test itself always runs, so a search through the
// index returns exactly the rows of the plain LIKE statement.
//
// Why that is exact: a word is a maximal run of word characters (letters and digits the
// Turkish single-byte columns hold). Under the Turkish collation a word character only ever
// matches a word character, so each run of word characters of the pattern's literal parts
// matches inside one word of any page it matches. Pages whose changes are not folded into the
// index yet (t_ara_bekleyen, filled by triggers on t_belge) and pages holding a word too long
// for the vocabulary (t_ara_uzun) are always tested.
//
// A word's pages are kept as compressed lists (t_ara_liste). A page that changed is folded
// again and added to the lists of its new words, while the lists of words it lost keep it: such
// a page is read and tested in vain, never missed, until a Cleaner takes it out.

#include "Database.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace TextIndex {

// Longest word the vocabulary holds; a page with a longer word is always tested.
inline constexpr int MaxWordLength = 64;
// Shortest run of word characters of a pattern that the index is asked about.
inline constexpr int MinPieceLength = 3;

bool isWordChar(QChar c);
// Equal for two characters exactly when the Turkish collation takes them as equal
// (case and the accents the collation ignores).
QChar collationKey(QChar c);
QString collationKey(const QString &word);
// Turkish letters folded to their plain Latin ones, on top of the collation's own rules:
// ç/c, ğ/g, ı/i/İ/I, ö/o, ş/s, ü/u.
QString fold(const QString &text);
// The same folding in SQL, applied to an expression holding latin5 text.
QString foldSql(const QString &expression);

// Distinct words of a text (one spelling per collation key), and whether a word was longer
// than MaxWordLength.
QStringList words(const QString &text, bool *overlong = nullptr);
// The runs of word characters of a LIKE pattern (escape character backslash) of at least
// MinPieceLength characters: every text matching the pattern holds each inside one word.
QStringList pieces(const QString &likePattern);

// A condition on a document key column (`eid`) holding for the documents having a page whose
// text is LIKE the pattern (folded: whose folded text is LIKE the folded pattern). Uses the
// index when one of the pattern's pieces is rare enough, otherwise the plain scan. Bind names
// start with `prefix`.
struct Condition {
    QString sql;
    Binds binds;
    bool indexed = false;
    // Indexed only: a select of the matching documents' keys (`eid`, each once), for a
    // statement that starts from them instead of testing every document.
    QString documents;
};
// Auto: the index when it pays. Index: the index whenever the pattern has a piece (tests).
// The plan reads the index and the statement tests the pages it picked: run both in one
// Db::ReadSnapshot, or a page changed and folded in between is judged by a mix of two moments.
enum class Plan { Auto, Index };
Condition documentsWithPage(const QString &likePattern, bool folded, Plan plan = Plan::Auto,
                            const QString &prefix = QStringLiteral(":o"));
// For tests: runs after each plan of documentsWithPage, before its statement can run.
void setPlannedHook(std::function<void()> hook);
// The plain scan form of the same condition.
Condition documentsWithPageScan(const QString &likePattern, bool folded, const QString &prefix = QStringLiteral(":o"));

// Where a LIKE pattern first matches in a text under the Turkish collation (folded: after
// folding both): the start and length of the match, or start -1.
struct Match {
    int start = -1;
    int length = 0;
};
Match firstMatch(const QString &text, const QString &likePattern, bool folded);

// Why a document matched: the first of its pages (in page id order, as the document window shows
// them) whose text matches, counted from 1, and the text around the first match on it.
struct Hit {
    int page = 0; // 0: no page matches
    QString before, match, after;
};
Hit firstHit(int eid, const QString &likePattern, bool folded, int context = 40);

// Folds changed pages into the index. A folder remembers the word ids it has met, so a long
// run (kardela-index) asks the server about each word once; make a new one for each run,
// since it trusts that vocabulary rows are never removed while it lives.
class Folder
{
public:
    // Works on baglan1, or on the named connection, which the calling thread owns.
    explicit Folder(const QString &connectionName = {});
    // Folds up to `maxPages` changed pages in one transaction; returns how many were folded
    // (0: nothing waiting). Safe beside other clients: one folds at a time.
    int fold(int maxPages);

private:
    int foldBatch(int maxPages);
    QString m_connection;
    QHash<QString, qint64> m_wordIds; // collation key -> wid
};

// Takes pages that were updated or deleted out of the lists of the words they no longer hold
// (the folder records them in t_ara_kirli). Walks all lists in short transactions beside
// running clients and folders; searches stay exact at every step.
class Cleaner
{
public:
    explicit Cleaner(const QString &connectionName = {});
    // Takes up to `maxPages` recorded pages with their words as they are now; returns how many
    // (0: nothing to clean).
    int begin(int maxPages = 20000);
    // Cleans the next `lists` lists in one transaction; false once every list is done and the
    // pages taken by begin() are no longer recorded.
    bool step(int lists = 5000);
    qint64 listsDone() const { return m_done; }
    qint64 listsTotal() const { return m_total; }
    qint64 entriesRemoved() const { return m_removed; }

private:
    QString m_connection;
    qint64 m_last = 0; // t_ara_kirli.sira of the last page taken
    qint64 m_wid = -1; // position: the last list cleaned
    qint64 m_parca = 0;
    qint64 m_done = 0, m_total = 0, m_removed = 0;
    // Page -> hashes of the collation keys of its words, sorted; no words for a deleted page.
    QHash<quint32, std::vector<quint64>> m_pages;
};

// Folder().fold(maxPages) on baglan1.
int foldPending(int maxPages = 500);
// Number of page changes waiting to be folded.
int pendingCount();

// The page lists of the index: ascending page ids, each stored as the gap to the one before in
// 7-bit groups (low first, high bit set on all but the last group).
QByteArray encodePages(const std::vector<quint32> &ascending);
void decodePages(const QByteArray &packed, std::vector<quint32> &out);

} // namespace TextIndex
