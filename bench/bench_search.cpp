// Searching the recognised page text through the word index against the plain LIKE scan, on
// generated Turkish page text (word list with Zipf frequencies, about 1.5 KB a page).
// Reports per pattern the indexed and the scan time, their ratio and both result counts; the
// index size against the text; the time to fold 100,000 new pages into the index; and what a
// page insert pays for the change-recording trigger.
//
// Run by hand:  build/bin/bench_search [pages]          (default 1,000,000; seeding by the
// server itself takes a few minutes at 3,000,000)
// It starts a throwaway server unless KARDELA_BENCH_PORT names a running one (user root,
// password in MYSQL_PWD, database kardela2 with the schema loaded); a server with a buffer
// pool that holds the text measures the cached scan.

#include "BenchSupport.h"
#include "Database.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TextIndex.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>

namespace
{

const char *const kRoots[] = {
    "evrak", "fatura", "tahsil", "şirket", "müdür", "başvur", "çağr", "dilekç", "sözleşm", "ödem",
    "tarih", "sayı", "konu", "ilgi", "vergi", "daire", "ankara", "istanbul", "izmir", "çankaya",
    "belediye", "bakanlık", "genel", "hizmet", "kurum", "personel", "maaş", "bordro", "kira", "tapu",
    "senet", "banka", "hesap", "dekont", "sipariş", "teklif", "ihale", "mahkeme", "dava", "karar",
    "tebliğ", "yazı", "cevap", "talep", "onay", "imza", "müşteri", "ürün", "teslim", "iade",
    "sigorta", "poliçe", "hasar", "araç", "plaka", "ruhsat", "fatur", "borç", "alacak", "ceza",
    "öğrenci", "okul", "sınav", "diploma", "sağlık", "rapor", "hastane", "ilaç", "reçete", "doktor",
    "işçi", "işveren", "izin", "rapor", "tutanak", "toplantı", "gündem", "üye", "dernek", "vakıf",
    "gümrük", "ithalat", "ihracat", "döviz", "kur", "faiz", "kredi", "taksit", "makbuz", "fiş"};
const char *const kSuffixes[] = {"", "", "", "lar", "ler", "ı", "i", "u", "ü", "a", "e", "da", "de",
                                 "dan", "den", "ın", "in", "ımız", "imiz", "ları", "leri", "sı", "si",
                                 "ya", "ye", "yla", "yle", "ndan", "nden", "lık", "lik", "cı", "ci"};
const char *const kCommon[] = {"ve", "bir", "bu", "için", "ile", "olarak", "de", "da", "gereği", "arz",
                               "ederim", "olan", "tarihli", "sayılı", "no", "tc", "ilgili", "göre",
                               "kadar", "ancak", "ayrıca", "hakkında", "gibi", "her", "daha"};

struct Corpus {
    QStringList words;
    std::vector<double> cumulative;
    QString pick(QRandomGenerator &rng) const
    {
        const double u = rng.generateDouble() * cumulative.back();
        const auto it = std::lower_bound(cumulative.begin(), cumulative.end(), u);
        return words[int(it - cumulative.begin())];
    }
};

Corpus makeCorpus()
{
    Corpus c;
    for (const char *w : kCommon)
        c.words << QString::fromUtf8(w);
    for (const char *r : kRoots)
        for (const char *s : kSuffixes)
            c.words << QString::fromUtf8(r) + QString::fromUtf8(s);
    // Numbers and codes: the long tail of real office text.
    for (int i = 0; i < 20000; ++i)
        c.words << QString::number(1000 + i * 7919 % 900000);
    c.words.removeDuplicates();
    double sum = 0;
    for (int r = 1; r <= c.words.size(); ++r) {
        sum += 1.0 / r;
        c.cumulative.push_back(sum);
    }
    return c;
}

QString page(const Corpus &c, QRandomGenerator &rng)
{
    QString t;
    t.reserve(1600);
    int inLine = 0;
    while (t.size() < 1500) {
        QString w = c.pick(rng);
        if (inLine == 0 || rng.bounded(25) == 0)
            w[0] = w[0].toUpper();
        t += w;
        ++inLine;
        if (rng.bounded(12) == 0) {
            t += QStringLiteral(".\n");
            inLine = 0;
        } else {
            t += rng.bounded(10) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
        }
    }
    return t;
}

using Bench::medianMs;

const QString kBase = QStringLiteral("select * from v_evrak where sil=0 and ");

int rows(const QString &sql, const Binds &binds)
{
    QSqlQuery q = Db::exec(sql, binds);
    int n = 0;
    while (q.next())
        ++n;
    return n;
}

// Lines of generated text that the server puts pages together from.
constexpr int kPoolLines = 100000;
constexpr int kLinesPerPage = 14;

// The generator's words by rank (for titles and notes) and a pool of lines of page text, each
// of Zipf-distributed words as page() writes them; made once per database.
void makePool(const Corpus &c, QRandomGenerator &rng)
{
    Db::exec(QStringLiteral("create table if not exists bench_kelime (n int primary key, k varchar(64) not null) "
                            "engine=InnoDB default charset=latin5 collate=latin5_turkish_ci"));
    Db::exec(QStringLiteral("create table if not exists bench_satir (n int primary key, t varchar(1000) not null) "
                            "engine=InnoDB default charset=latin5 collate=latin5_turkish_ci"));
    if (Db::scalar(QStringLiteral("select count(*) from bench_satir")).toInt() == kPoolLines)
        return;
    Db::exec(QStringLiteral("delete from bench_kelime"));
    Db::exec(QStringLiteral("delete from bench_satir"));
    const auto insertRows = [](const QString &table, const QStringList &texts) {
        for (int from = 0; from < texts.size(); from += 2000) {
            QStringList rows;
            Binds binds;
            for (int i = from; i < std::min<int>(texts.size(), from + 2000); ++i) {
                rows << QStringLiteral("(%1, :t%1)").arg(i);
                binds.push_back({QStringLiteral(":t%1").arg(i), texts[i]});
            }
            Db::exec(QStringLiteral("insert into %1 (n, %2) values ").arg(table, table == QLatin1String("bench_kelime") ? QStringLiteral("k") : QStringLiteral("t")) +
                         rows.join(QLatin1Char(',')),
                     binds);
        }
    };
    insertRows(QStringLiteral("bench_kelime"), c.words);
    QStringList lines;
    lines.reserve(kPoolLines);
    for (int i = 0; i < kPoolLines; ++i) {
        QString t;
        const int n = 8 + rng.bounded(12);
        for (int k = 0; k < n; ++k) {
            QString w = c.pick(rng);
            if (k == 0 || rng.bounded(25) == 0)
                w[0] = w[0].toUpper();
            t += w;
            t += k + 1 == n ? QStringLiteral(".\n") : rng.bounded(10) == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
        }
        lines << t;
    }
    insertRows(QStringLiteral("bench_satir"), lines);
}

// A word of rank about 1/r likely, picked by the server from a hash of `seed`.
QString zipfWord(const Corpus &c, const QString &seed)
{
    return QStringLiteral("(select k from bench_kelime where n = floor(exp(crc32(%1) / 4294967296 * ln(%2))) - 1)")
        .arg(seed)
        .arg(c.words.size() + 1);
}

// Adds `count` pages, three to a document, put together by the server from the pool of lines
// (about 1.5 KB a page); every 20,000th page, title and note carries the rare word. The
// triggers queue the pages for the index, as for pages any program writes.
void seed(const Corpus &c, QRandomGenerator &rng, int count, int *rareSoFar)
{
    makePool(c, rng);
    QElapsedTimer clock;
    clock.start();
    constexpr int chunk = 60000; // pages per statement
    for (int done = 0; done < count; done += chunk) {
        const int n = std::min(chunk, count - done);
        const int docs = (n + 2) / 3;
        const qint64 base = Db::scalar(QStringLiteral("select coalesce(max(eid), 0) from t_evrak")).toLongLong();
        const qint64 firstPage = Db::scalar(QStringLiteral("select count(*) from t_belge")).toLongLong();
        Db::exec(QStringLiteral("insert into t_evrak (eid, baslik, evrakno, notlar, kid, kzaman) "
                                "select %1 + s.seq, concat(%2, ' ', %3, if((%1 + s.seq) %% 20000 = 11, ' zebercetli', '')), "
                                "concat(2020 + s.seq %% 7, '/', (s.seq * 7919) %% 100000), "
                                "if(s.seq %% 3 = 0, null, concat(%4, ' ', %5, ' ', %6, "
                                "if((%1 + s.seq) %% 20000 = 11, ' zebercetli', ''))), 1, now() "
                                "from seq_1_to_%7 s")
                     .replace(QLatin1String("%%"), QLatin1String("%"))
                     .arg(base)
                     .arg(zipfWord(c, QStringLiteral("concat(s.seq, 'b', %1)").arg(base)),
                          zipfWord(c, QStringLiteral("concat(s.seq, 'c', %1)").arg(base)),
                          zipfWord(c, QStringLiteral("concat(s.seq, 'd', %1)").arg(base)),
                          zipfWord(c, QStringLiteral("concat(s.seq, 'e', %1)").arg(base)),
                          zipfWord(c, QStringLiteral("concat(s.seq, 'f', %1)").arg(base)))
                     .arg(docs));
        QStringList parts, joins;
        for (int k = 0; k < kLinesPerPage; ++k) {
            parts << QStringLiteral("l%1.t").arg(k);
            joins << QStringLiteral("join bench_satir l%1 on l%1.n = crc32(concat(%2 + s.seq, 'l%1')) %% %3")
                         .arg(k)
                         .arg(firstPage)
                         .arg(kPoolLines);
        }
        Db::exec(QStringLiteral("insert into t_belge (eid, sira, ocr) "
                                "select straight_join %1 + (s.seq - 1) div 3 + 1, (s.seq - 1) %% 3 + 1, "
                                "concat(if((%2 + s.seq - 1) %% 20000 = 7, 'zebercetli ', ''), %3) "
                                "from seq_1_to_%4 s %5")
                     .arg(base)
                     .arg(firstPage)
                     .arg(parts.join(QStringLiteral(", ")))
                     .arg(n)
                     .arg(joins.join(QLatin1Char(' ')))
                     .replace(QLatin1String("%%"), QLatin1String("%")));
        for (qint64 p = firstPage; p < firstPage + n; ++p)
            if (p % 20000 == 7)
                ++*rareSoFar;
        std::fprintf(stderr, "  seeded %d pages, %.0f s\n", done + n, clock.elapsed() / 1000.0);
    }
}

// Seconds to fold everything waiting, as kardela-index does.
double foldAll()
{
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    // As kardela-index does: a connection of its own, without compression.
    if (!QSqlDatabase::contains(QStringLiteral("dizin"))) {
        QSqlError failure;
        if (!Db::openOwnConnection(QStringLiteral("dizin"), &failure, Db::Budget::Long, false))
            throw KardelaError(failure.text());
    }
    TextIndex::Folder folder(QStringLiteral("dizin"));
    while (const int n = folder.fold(20000)) {
        done += n;
        if (done % 100000 < 20000)
            std::fprintf(stderr, "  indexed %d pages, %.0f s\n", done, clock.elapsed() / 1000.0);
    }
    return clock.elapsed() / 1000.0;
}

double tableMb(const QString &like)
{
    return Db::scalar(QStringLiteral("select sum(data_length + index_length) / 1048576 from information_schema.tables "
                                     "where table_schema = database() and table_name like :t"),
                      {{QStringLiteral(":t"), like}})
        .toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    std::unique_ptr<TestServer> server;
    ConnectionSettings settings;
    if (qEnvironmentVariableIsSet("KARDELA_BENCH_PORT")) {
        settings = {QStringLiteral("127.0.0.1"), qEnvironmentVariableIntValue("KARDELA_BENCH_PORT"),
                    QStringLiteral("root"), qEnvironmentVariable("MYSQL_PWD"), QStringLiteral("kardela2")};
    } else {
        server = std::make_unique<TestServer>();
        // A buffer pool as a server for millions of pages would have.
        server->setServerOptions({QStringLiteral("--innodb-buffer-pool-size=1G"),
                                  QStringLiteral("--innodb-log-file-size=512M")});
        if (!server->start()) {
            std::fprintf(stderr, "server: %s\n", qPrintable(server->error()));
            return 1;
        }
        settings = settingsOf(*server);
    }
    QString error;
    if (!Db::open(settings, &error)) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(error));
        return 1;
    }
    try {
        const Corpus corpus = makeCorpus();
        QRandomGenerator rng(20261212);
        int rare = 0;
        const int fresh = std::min(100000, pages / 2);
        // A database seeded by an earlier run is measured again as it is.
        const bool seeded = Db::scalar(QStringLiteral("select count(*) from t_belge")).toInt() >= pages;
        double build = 0, foldFresh = 0;
        if (!seeded) {
            std::fprintf(stderr, "seeding %d pages\n", pages - fresh);
            seed(corpus, rng, pages - fresh, &rare);
            std::fprintf(stderr, "building the index\n");
            build = foldAll();
            std::fprintf(stderr, "seeding %d more pages\n", fresh);
            seed(corpus, rng, fresh, &rare);
            foldFresh = foldAll();
            Db::exec(QStringLiteral("analyze table t_belge, t_ara_liste, t_ara_kelime"));
        }

        std::printf("Pages: %d (%d documents), text %.0f MB\n", pages,
                    Db::scalar(QStringLiteral("select count(*) from t_evrak")).toInt(), tableMb(QStringLiteral("t_belge")));
        std::printf("Index: %.0f MB (words %d, lists %lld holding %lld pages)\n", tableMb(QStringLiteral("t\\_ara\\_%")),
                    Db::scalar(QStringLiteral("select count(*) from t_ara_kelime")).toInt(),
                    Db::scalar(QStringLiteral("select count(*) from t_ara_liste")).toLongLong(),
                    Db::scalar(QStringLiteral("select sum(sayi) from t_ara_liste")).toLongLong());
        if (!seeded)
            std::printf("Index build for %d pages: %.1f s (%.0f pages/s); folding %d new pages: %.1f s (%.0f pages/s)\n",
                        pages - fresh, build, (pages - fresh) / build, fresh, foldFresh, fresh / foldFresh);

        // What a page insert pays: the same inserts into a copy of the table without triggers.
        Db::exec(QStringLiteral("create table if not exists t_belge_yalin like t_belge"));
        const QString sample = page(corpus, rng);
        const auto insertInto = [&](const QString &table) {
            return medianMs(5, [&] {
                for (int i = 0; i < 200; ++i)
                    Db::exec(QStringLiteral("insert into %1 (eid, sira, ocr) values (-5, 1, :o)").arg(table),
                             {{QStringLiteral(":o"), sample}});
            }) / 200;
        };
        // Alternating, so that both see the same load on the machine.
        double plainInsert = 0, triggeredInsert = 0;
        for (int round = 0; round < 3; ++round) {
            plainInsert += insertInto(QStringLiteral("t_belge_yalin")) / 3;
            triggeredInsert += insertInto(QStringLiteral("t_belge")) / 3;
        }
        std::printf("Page insert: %.3f ms with the trigger, %.3f ms without\n", triggeredInsert, plainInsert);
        Db::exec(QStringLiteral("delete from t_belge where eid = -5"));
        Db::exec(QStringLiteral("drop table t_belge_yalin"));
        // The pages inserted and deleted again are folded, and the lists cleaned of them: a walk
        // over every list, as kardela-index --clean does.
        foldAll();
        {
            QElapsedTimer clock;
            clock.start();
            TextIndex::Cleaner cleaner(QStringLiteral("dizin"));
            int cleanedPages = 0;
            qint64 lists = 0;
            while (const int n = cleaner.begin()) {
                cleanedPages += n;
                while (cleaner.step()) {
                }
                lists += cleaner.listsDone();
            }
            std::printf("Cleaning the lists of %d deleted pages: %.1f s (%lld lists)\n", cleanedPages,
                        clock.elapsed() / 1000.0, lists);
        }

        const QList<std::pair<const char *, QString>> patterns{
            {"rare word", QStringLiteral("zebercet")},   {"common word", QStringLiteral("olarak")},
            {"absent word", QStringLiteral("qxzvykl")},   {"two letters", QStringLiteral("ka")},
            {"with _", QStringLiteral("poli_e")},       {"rare, folded", QStringLiteral("ZEBERCET")}};
        std::printf("\n%-14s %12s %12s %8s %9s %9s %s\n", "pattern", "indexed ms", "scan ms", "scan/idx", "rows idx",
                    "rows scan", "plan");
        for (const auto &[name, text] : patterns) {
            const bool folded = QString::fromLatin1(name).contains(QLatin1String("folded"));
            const QString like = QLatin1Char('%') + text + QLatin1Char('%');
            // Planning (its look-ups in the vocabulary) is part of the indexed time.
            int indexedRows = 0;
            bool indexed = false;
            rows(kBase + TextIndex::documentsWithPageScan(like, folded).sql,
                 TextIndex::documentsWithPageScan(like, folded).binds); // warm the cache
            // Indexed and scan runs alternate, so that both see the same load on the machine.
            std::vector<double> indexedTimes, scanTimes;
            int scanRows = 0;
            for (int run = 0; run < 5; ++run) {
                indexedTimes.push_back(medianMs(1, [&] {
                    // As the archive browser runs a search: plan and statement in one snapshot.
                    Db::ReadSnapshot snapshot;
                    const TextIndex::Condition c = TextIndex::documentsWithPage(like, folded);
                    indexed = c.indexed;
                    // The statement the archive browser runs.
                    indexedRows = c.indexed ? rows(QStringLiteral("select v.* from (%1) as c straight_join "
                                                                  "v_evrak v on v.eid = c.eid where v.sil=0")
                                                       .arg(c.documents),
                                                   c.binds)
                                            : rows(kBase + c.sql, c.binds);
                }));
                scanTimes.push_back(medianMs(1, [&] {
                    Db::ReadSnapshot snapshot;
                    const TextIndex::Condition c = TextIndex::documentsWithPageScan(like, folded);
                    scanRows = rows(kBase + c.sql, c.binds);
                }));
            }
            std::sort(indexedTimes.begin(), indexedTimes.end());
            std::sort(scanTimes.begin(), scanTimes.end());
            const double indexedMs = indexedTimes[2], scanMs = scanTimes[2];
            std::printf("%-14s %12.1f %12.1f %8.2f %9d %9d %s\n", name, indexedMs, scanMs, scanMs / indexedMs,
                        indexedRows, scanRows, indexed ? "index" : "scan");
            std::fflush(stdout);
        }
        if (!seeded)
            std::printf("(rare word on %d pages)\n", rare);

        // Titles, numbers and senders (mode 0) and notes (mode 1): the browser's scan of the
        // document rows, against the page text's size.
        std::printf("\nDocuments: %d rows, %.0f MB\n", Db::scalar(QStringLiteral("select count(*) from t_evrak")).toInt(),
                    tableMb(QStringLiteral("t\\_evrak")));
        std::printf("%-22s %10s %8s\n", "mode 0/1 scan", "ms", "rows");
        const QString mode0 = kBase + QStringLiteral("(baslik like :t0 or evrakno like :t1 or firma like :t2)");
        const QString mode1 = kBase + QStringLiteral("(notlar like :t0)");
        for (const auto &[name, sql, text, folded] :
             std::initializer_list<std::tuple<const char *, QString, QString, bool>>{
                 {"title, rare word", mode0, QStringLiteral("zebercet"), false},
                 {"title, common word", mode0, QStringLiteral("olarak"), false},
                 {"title, rare, folded", mode0, QStringLiteral("ZEBERCET"), true},
                 {"notes, rare word", mode1, QStringLiteral("zebercet"), false},
                 {"notes, common word", mode1, QStringLiteral("olarak"), false}}) {
            QString statement = sql;
            if (folded)
                for (const QString &column : {QStringLiteral("baslik"), QStringLiteral("evrakno"), QStringLiteral("firma")})
                    statement.replace(column + QStringLiteral(" like"), TextIndex::foldSql(column) + QStringLiteral(" like"));
            const QString pattern = QLatin1Char('%') + (folded ? TextIndex::fold(text) : text) + QLatin1Char('%');
            const Binds binds{{QStringLiteral(":t0"), pattern}, {QStringLiteral(":t1"), pattern}, {QStringLiteral(":t2"), pattern}};
            int n = 0;
            Binds used;
            for (const auto &b : binds)
                if (statement.contains(b.first))
                    used.push_back(b);
            rows(statement, used); // warm the cache
            const double ms = medianMs(5, [&] { n = rows(statement, used); });
            std::printf("%-22s %10.1f %8d\n", name, ms, n);
        }
    } catch (const KardelaError &e) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
