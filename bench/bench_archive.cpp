// The archive browser over a large archive: 1,000,000 documents (or the number given) with
// three pages of recognised text each on average. Measured as the user waits, from the action
// to the rows painted, side by side with the same statement run bare on the same connection:
// opening the browser (the 30 newest), "Tüm Kayıtları Göster" (first rows, responsiveness while
// scrolling to the end, memory) and the three search modes. Prints the statements the window
// sent and their EXPLAIN.
// Run by hand: build/bin/bench_archive [documents]     (e.g. bench_archive 100000)

#include "BenchSupport.h"
#include "Database.h"
#include "Globals.h"
#include "KardelaApplication.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "TextIndex.h"
#include "frmEvrakYonetim.h"
#include "frmGovde.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSqlDriver>
#include <QSqlField>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <malloc.h>
#include <memory>

namespace
{

// Every statement timed below wraps or extends this text, so the window and each baseline read the
// same rows: only those with sil = 0.
const QString Base = QStringLiteral("select * from v_evrak where sil=0");
constexpr int PlainRows = 40; // rows the bare grid fills before it paints: a screenful

// Nanoseconds are scaled to fractional milliseconds, so a wait of 1,500,000 ns reads as 1.5 ms
// instead of being cut to whole milliseconds.
double msSince(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

using Bench::median;
using Bench::resetPeak;
using Bench::statusKb;

// Gives freed memory back so that the next reading starts from what is really held.
void trim()
{
    QCoreApplication::processEvents();
    // malloc_trim(0) returns free heap pages to the system, so the VmRSS read after it counts only
    // memory that is still allocated and not memory the allocator is merely keeping.
    malloc_trim(0);
}

// 1048576 bytes are one MB, so for example 3145728 bytes print as 3.0.
double mb(qint64 bytes) { return bytes / 1048576.0; }

void ratio(const char *what, double windowMs, double bareMs, const char *aim)
{
    // The ratio is window time over bare time: 60 ms against 40 ms prints 1.50. A bare time of
    // zero prints 0.00 instead of dividing by zero.
    std::printf("%-44s window %9.1f ms   bare %9.1f ms   ratio %5.2f   (aim %s)\n", what, windowMs, bareMs,
                bareMs > 0 ? windowMs / bareMs : 0.0, aim);
}

// ---------------------------------------------------------------------------------------------
// Streaming baseline: the client library's own unbuffered read (mysql_use_result) on the same
// connection, which shows when the server can hand over its first row. The Qt driver buffers
// the whole result before its first row, so its "first row" is the whole result.
struct ClientLibrary {
    using Query = int (*)(void *, const char *, unsigned long);
    using UseResult = void *(*)(void *);
    using FetchRow = char **(*)(void *);
    using FetchLengths = unsigned long *(*)(void *);
    using NumFields = unsigned int (*)(void *);
    using FreeResult = void (*)(void *);
    using Error = const char *(*)(void *);
    using FieldDirect = void *(*)(void *, unsigned int);
    // Each pointer is looked up by name in the client library. A symbol that dlsym cannot find
    // leaves its pointer null, and load() then reports failure.
    Query query = nullptr;
    UseResult useResult = nullptr;
    FetchRow fetchRow = nullptr;
    FetchLengths fetchLengths = nullptr;
    NumFields numFields = nullptr;
    FreeResult freeResult = nullptr;
    Error error = nullptr;
    FieldDirect fieldDirect = nullptr;
    // The MYSQL handle taken from the Qt connection, so streamed statements run on the same
    // connection and session the window uses.
    void *mysql = nullptr;

    bool load()
    {
        // RTLD_NOLOAD first asks for the copy the Qt driver already loaded, so the functions come
        // from the same library instance that owns the handle. Only when no copy is loaded is the
        // library opened afresh.
        void *lib = dlopen("libmariadb.so.3", RTLD_NOW | RTLD_NOLOAD);
        if (!lib)
            lib = dlopen("libmariadb.so.3", RTLD_NOW);
        if (!lib) {
            std::printf("libmariadb: %s\n", dlerror());
            return false;
        }
        query = reinterpret_cast<Query>(dlsym(lib, "mysql_real_query"));
        useResult = reinterpret_cast<UseResult>(dlsym(lib, "mysql_use_result"));
        fetchRow = reinterpret_cast<FetchRow>(dlsym(lib, "mysql_fetch_row"));
        fetchLengths = reinterpret_cast<FetchLengths>(dlsym(lib, "mysql_fetch_lengths"));
        numFields = reinterpret_cast<NumFields>(dlsym(lib, "mysql_num_fields"));
        freeResult = reinterpret_cast<FreeResult>(dlsym(lib, "mysql_free_result"));
        error = reinterpret_cast<Error>(dlsym(lib, "mysql_error"));
        fieldDirect = reinterpret_cast<FieldDirect>(dlsym(lib, "mysql_fetch_field_direct"));
        // The driver exposes its native handle as a QVariant. Its type name is checked against
        // both spellings the pointer type may carry before the pointer inside is taken; any other
        // type is printed and the handle stays null.
        const QVariant handle = Db::connection().driver()->handle();
        if (handle.isValid() && (qstrcmp(handle.typeName(), "MYSQL*") == 0 || qstrcmp(handle.typeName(), "st_mysql*") == 0))
            mysql = *static_cast<void *const *>(handle.constData());
        else
            std::printf("driver handle: %s\n", handle.typeName());
        // True only when all eight functions and the handle were found. Otherwise HaveClient stays
        // false and every streamed() call returns a Stream with ok false.
        return query && useResult && fetchRow && fetchLengths && numFields && freeResult && error && fieldDirect && mysql;
    }
};
// Filled once in main after the connection is open. HaveClient gates every streamed() call.
ClientLibrary Client;
bool HaveClient = false;

// ---------------------------------------------------------------------------------------------
// Bare baseline through Qt: the statement through QSqlQuery, the first screenful put into a
// plain QTableView over a QStandardItemModel and painted; then the rest of the rows read.
struct PlainGrid {
    QTableView view;
    QStandardItemModel model;
    // The grid is shown and pending events are handled here, so the cost of making and showing a
    // view is paid in the constructor. main times that cost apart from bareQt.
    PlainGrid()
    {
        view.setModel(&model);
        // A fixed size and row height give the bare grid the same screenful on every run.
        view.resize(1100, 640);
        view.verticalHeader()->setDefaultSectionSize(22);
        view.show();
        QCoreApplication::processEvents();
    }
};

struct Stream {
    bool ok = false;
    // All three times are counted from sending the statement: to the first row, to the screenful
    // painted (stays 0 without a grid) and to the last row read.
    double firstMs = 0, paintedMs = 0, allMs = 0;
    qint64 rows = 0, bytes = 0; // bytes: the value bytes of the whole result
};

// The statement with its bound values written in (the benchmark's own values hold no quote).
QString inlined(const Statement &s)
{
    QString sql = s.sql;
    Binds binds = s.binds;
    // Longer names are replaced first. ":t10" must go before ":t1", or replacing ":t1" would leave
    // a quoted value followed by "0" where ":t10" stood.
    std::sort(binds.begin(), binds.end(), [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[name, value] : binds) {
        QString v = value.toString();
        // Backslashes are doubled first, then single quotes. Doubling quotes adds no backslash, so
        // nothing is escaped twice: it's becomes 'it''s'.
        v.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("''"));
        sql.replace(name, QLatin1Char('\'') + v + QLatin1Char('\''));
    }
    return sql;
}

// With a grid: the first screenful goes into it and is painted before the rest is read.
Stream streamed(const QString &sql, PlainGrid *grid = nullptr)
{
    Stream s;
    // Without the client library the returned Stream has ok false and all times zero. Callers
    // still take its times into their medians.
    if (!HaveClient)
        return s;
    const QByteArray text = sql.toUtf8();
    QElapsedTimer t;
    t.start();
    // mysql_real_query is given the byte length, so the text needs no terminator. It returns
    // nonzero on failure, and the server's message is printed.
    if (Client.query(Client.mysql, text.constData(), text.size()) != 0) {
        std::printf("  streamed statement failed: %s\n", Client.error(Client.mysql));
        return s;
    }
    // mysql_use_result leaves the rows on the server and hands them over one per fetch. This is
    // why firstMs here can be far below allMs, unlike the Qt driver's buffered read.
    void *result = Client.useResult(Client.mysql);
    if (!result)
        return s;
    const unsigned fields = Client.numFields(result);
    // Static, so the column list is built once per run of the program and not on every call.
    static const QList<ListColumn> columns = TfEvrakYonetim::documentColumns();
    // at[c] is the result field that feeds grid column c, or -1 when no field has the column's
    // name. Such cells get an empty value.
    QVector<int> at(columns.size(), -1);
    if (grid) {
        QStringList captions;
        for (int c = 0; c < columns.size(); ++c) {
            captions << columns[c].caption;
            for (unsigned i = 0; i < fields; ++i) {
                // MYSQL_FIELD starts with the column's name.
                const char *name = *static_cast<char **>(Client.fieldDirect(result, i));
                if (columns[c].field == QLatin1String(name))
                    at[c] = int(i);
            }
        }
        // Rows and headers from an earlier run are dropped, so each run fills an empty grid.
        grid->model.clear();
        grid->model.setHorizontalHeaderLabels(captions);
    }
    // Handles pending events, then repaints at once so the rows are really on screen when the time
    // is taken. The paintedMs == 0 guard makes it take effect once, at whichever call comes first.
    const auto paint = [&] {
        if (grid && s.paintedMs == 0) {
            QCoreApplication::processEvents();
            grid->view.viewport()->repaint();
            s.paintedMs = msSince(t);
        }
    };
    // mysql_fetch_row returns null after the last row, which ends the loop.
    while (char **row = Client.fetchRow(result)) {
        if (s.rows == 0)
            s.firstMs = msSince(t);
        // Rows 0 to 39 go into the grid. Row 40, the 41st, triggers the paint, so the painted time
        // includes reading one row past the screenful. Later rows are only counted.
        if (grid && s.rows < PlainRows) {
            QList<QStandardItem *> items;
            for (int c = 0; c < columns.size(); ++c) {
                const QVariant v = at[c] >= 0 && row[at[c]] ? QVariant(QString::fromUtf8(row[at[c]])) : QVariant();
                items << new QStandardItem(SqlListModel::formatValue(v, columns[c].kind));
            }
            grid->model.appendRow(items);
        } else if (grid && s.rows == PlainRows) {
            paint();
        }
        // Lengths of the current row's values. NULL fields are skipped, so fields of 4 bytes, NULL
        // and 10 bytes add 14.
        const unsigned long *lengths = Client.fetchLengths(result);
        for (unsigned i = 0; i < fields; ++i)
            if (row[i])
                s.bytes += qint64(lengths[i]);
        ++s.rows;
    }
    // For a result of 40 rows or fewer the rows-40 branch never ran, so the paint happens here
    // after the last row.
    paint();
    s.allMs = msSince(t);
    // With an empty result, the first-row time is the time until the server said there were no
    // rows.
    if (s.rows == 0)
        s.firstMs = s.allMs;
    Client.freeResult(result);
    s.ok = true;
    return s;
}

struct Bare {
    double firstRowMs = 0, paintedMs = 0, allMs = 0;
    qint64 rows = 0;
};

Bare bareQt(const Statement &s, PlainGrid &grid)
{
    static const QList<ListColumn> columns = TfEvrakYonetim::documentColumns();
    Bare b;
    QElapsedTimer t;
    t.start();
    // The Qt driver buffers the whole result before the first row, so the first-row time below
    // already includes moving every row.
    QSqlQuery q = Db::exec(s.sql, s.binds);
    const QSqlRecord rec = q.record();
    QVector<int> at;
    QStringList captions;
    for (const ListColumn &c : columns) {
        at << rec.indexOf(c.field);
        captions << c.caption;
    }
    grid.model.clear();
    grid.model.setHorizontalHeaderLabels(captions);
    // The first next() closes the first-row time. more stays false for an empty result, and then
    // nothing is put into the grid.
    bool more = q.next();
    b.firstRowMs = msSince(t);
    while (more && b.rows < PlainRows) {
        QList<QStandardItem *> items;
        for (int i = 0; i < columns.size(); ++i)
            items << new QStandardItem(SqlListModel::formatValue(q.value(at[i]), columns[i].kind));
        grid.model.appendRow(items);
        ++b.rows;
        more = q.next();
    }
    QCoreApplication::processEvents();
    grid.view.viewport()->repaint();
    b.paintedMs = msSince(t);
    // The remaining rows are read by converting each value to text and summing its length into
    // sink. This way every value is really fetched, and the time is comparable with the streamed
    // read.
    const int width = rec.count();
    qint64 sink = 0;
    while (more) {
        for (int i = 0; i < width; ++i)
            sink += q.value(i).toString().size();
        ++b.rows;
        more = q.next();
    }
    Q_UNUSED(sink)
    b.allMs = msSince(t);
    return b;
}

// ---------------------------------------------------------------------------------------------
// The window side.
void paintNow(ListWindow *w)
{
    // Pending events run first so that queued model and layout updates reach the view. Then a
    // synchronous repaint ends the timing with the rows drawn.
    QCoreApplication::processEvents();
    w->view()->viewport()->repaint();
}

std::unique_ptr<TfEvrakYonetim> openWindow()
{
    // A fixed window size keeps the number of visible rows the same on every run.
    auto w = std::make_unique<TfEvrakYonetim>();
    w->resize(1280, 800);
    w->show();
    paintNow(w.get());
    return w;
}

// Runs an action with the server's general log on and returns the statements it sent.
QStringList captured(const std::function<void()> &action)
{
    // The server writes its general log into the table mysql.general_log, which is emptied first.
    // Only statements from this action then remain in it.
    Db::exec(QStringLiteral("set global log_output='TABLE'"));
    Db::exec(QStringLiteral("truncate table mysql.general_log"));
    Db::exec(QStringLiteral("set global general_log=1"));
    action();
    Db::exec(QStringLiteral("set global general_log=0"));
    // thread_id = connection_id() keeps only this connection's statements. The types 'Query' and
    // 'Execute' cover both plain and prepared statements, in the order they arrived.
    QSqlQuery q = Db::exec(QStringLiteral("select argument from mysql.general_log where thread_id=connection_id() "
                                          "and command_type in ('Query','Execute') order by event_time"));
    QStringList out;
    while (q.next()) {
        const QString s = QString::fromUtf8(q.value(0).toByteArray());
        // The statements that switch the log itself, and "select 1", are left out of the list.
        if (!s.contains(QLatin1String("general_log")) && s.compare(QLatin1String("select 1"), Qt::CaseInsensitive) != 0)
            out << s;
    }
    return out;
}

// Prints the EXPLAIN rows of a statement under their column names, with NULL values written as
// NULL.
void explain(const QString &sql)
{
    std::printf("  EXPLAIN %s\n", qPrintable(sql));
    QSqlQuery q = Db::exec(QStringLiteral("explain ") + sql);
    const QSqlRecord r = q.record();
    QStringList head;
    for (int i = 0; i < r.count(); ++i)
        head << r.fieldName(i);
    std::printf("    %s\n", qPrintable(head.join(QStringLiteral(" | "))));
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < r.count(); ++i)
            cells << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
        std::printf("    %s\n", qPrintable(cells.join(QStringLiteral(" | "))));
    }
}

void printStatements(const char *what, const QStringList &statements, bool withExplain)
{
    std::printf("\nstatements sent by the window for %s:\n", what);
    for (const QString &s : statements) {
        // Only statements that begin with select get an EXPLAIN. Others, such as session settings,
        // are printed as sent.
        if (withExplain && s.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive))
            explain(s);
        else
            std::printf("  %s\n", qPrintable(s));
    }
}

// Wall time of one call of work, in milliseconds.
double timed(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return msSince(t);
}

// One page as the window reads it while scrolling, continuing below key `last`: its time
// (prepared, as the window sends it), the index entries the server stepped over and its plan.
void pageProbe(int last)
{
    // The keyset page: rows below the last key read, newest first, up to 2048 rows. last is bound
    // as :liste_k exactly as the window binds it.
    const QString page = QStringLiteral("select * from (%1) as liste where `eid` < :liste_k order by `eid` desc limit 2048")
                             .arg(Base);
    const Binds binds{{QStringLiteral(":liste_k"), last}};
    // flush status zeroes the session counters, so the Handler_read_* values below count only this
    // page's reads.
    Db::exec(QStringLiteral("flush status"));
    int rows = 0;
    const double ms = timed([&] {
        QSqlQuery q = Db::exec(page, binds);
        while (q.next())
            ++rows;
    });
    QStringList handler;
    QSqlQuery st = Db::exec(QStringLiteral("show session status where variable_name in "
                                           "('Handler_read_key','Handler_read_prev','Handler_read_next','Handler_read_rnd_next')"));
    while (st.next())
        handler << st.value(0).toString().mid(13) + QLatin1Char('=') + st.value(1).toString();
    std::printf("  page below eid %d: %d rows in %.1f ms, handler reads %s\n", last, rows, ms,
                qPrintable(handler.join(QLatin1Char(' '))));
    // Runs with the same bind. Columns 2, 3, 5, 6, 8 and 9 are picked as table, type, key,
    // key_len, rows and the last column, in the order EXPLAIN returns them.
    QSqlQuery e = Db::exec(QStringLiteral("explain ") + page, binds);
    while (e.next())
        std::printf("    plan: table %s type %s key %s key_len %s rows %s %s\n", qPrintable(e.value(2).toString()),
                    qPrintable(e.value(3).toString()), qPrintable(e.value(5).toString()),
                    qPrintable(e.value(6).toString()), qPrintable(e.value(8).toString()),
                    qPrintable(e.value(9).toString()));
}

// ---------------------------------------------------------------------------------------------
// Seeding: references first, then documents and pages in chunks with INSERT ... SELECT over the
// sequence engine. Names, numbers, notes and text vary so searches find a realistic share.

// Fills $NAME tokens (QString::arg would also take the "%10" of "seq%10" for a placeholder).
QString sub(QString text, std::initializer_list<std::pair<const char *, QString>> values)
{
    // Tokens are replaced in the order listed, so a token that begins another must come after it.
    // In the related-persons statement, $NP and $NOTE are listed before $N; replacing $N first
    // would leave "$NP" as the number followed by "P".
    for (const auto &[token, value] : values)
        text.replace(QLatin1String(token), value);
    return text;
}

// elt(i, ...) returns the i-th quoted item, counted from 1. This is why indexes are written as
// 1+seq%10, which runs 1 to 10 over ten items.
QString eltOf(const QString &index, const QStringList &items)
{
    QStringList quoted;
    for (const QString &i : items)
        quoted << QLatin1Char('\'') + i + QLatin1Char('\'');
    return QStringLiteral("elt(") + index + QLatin1Char(',') + quoted.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Splits a '|'-separated UTF-8 list into its items.
QStringList words(const char *list) { return QString::fromUtf8(list).split(QLatin1Char('|')); }

const QStringList Sentences = words(
    "Yukarıda belirtilen hususların incelenerek gereğinin yapılmasını ve sonucundan bilgi verilmesini arz ederim.|"
    "İlgi yazınızda talep edilen belgeler ekte sunulmuş olup eksik evrakın en kısa sürede tamamlanması rica olunur.|"
    "Sözleşmenin üçüncü maddesi uyarınca ödemeler fatura tarihinden itibaren otuz gün içinde banka havalesiyle yapılır.|"
    "Teslim edilen malzemelerin sayım ve kontrolü yapılmış, irsaliye ile uyumlu olduğu tutanak altına alınmıştır.|"
    "Şirketimiz adına düzenlenen faturada katma değer vergisi oranının hatalı uygulandığı tespit edilmiştir.|"
    "Toplantıya katılan yönetim kurulu üyeleri gündem maddelerini oy birliğiyle kabul etmiş ve karar defterine işlemiştir.|"
    "Çalışanlarımızın yıllık izin planlamasının insan kaynakları birimine ay sonuna kadar bildirilmesi gerekmektedir.|"
    "Gümrük beyannamesinin aslı ile menşe şahadetnamesi ve çeki listesi kargo ile tarafınıza gönderilmiştir.|"
    "Denetim sırasında gözlenen eksikliklerin giderilmesi için düzeltici faaliyet planının hazırlanması istenmiştir.|"
    "Ödeme planında yapılan değişiklik nedeniyle ikinci taksit tutarı bir sonraki döneme aktarılmıştır.|"
    "Yazışmalarda dosya numarasının belirtilmesi ve tüm ekleri ile birlikte kayıtlı elektronik posta ile iletilmesi önemlidir.|"
    "Kira bedelinin tüketici fiyat endeksindeki değişim oranında artırılacağı taraflarca karşılıklı olarak kabul edilmiştir.|"
    "Ürünlerin garanti süresi teslim tarihinden başlar ve kullanıcı hatasından doğan arızalar kapsam dışındadır.|"
    "Bu belge elektronik ortamda imzalanmış olup doğrulama kodu ile ilgili kurumun internet sitesinden sorgulanabilir.|"
    "Mahkemenin ara kararı gereğince bilirkişi raporunun iki hafta içinde dosyaya sunulması gerekmektedir.|"
    "Satın alma talebi bütçe kalemine uygun bulunmuş, üç ayrı tedarikçiden fiyat teklifi alınması uygun görülmüştür.|"
    "Personelin fazla mesai ücretleri bordroya eklenmiş ve sosyal güvenlik kurumuna bildirimi yapılmıştır.|"
    "Arşivde saklanan özgün nüshanın bir örneği noter onaylı olarak talep eden birime teslim edilmiştir.|"
    "Tesisin yangın güvenliği denetimi tamamlanmış, acil çıkış levhalarının yenilenmesi gerektiği raporlanmıştır.|"
    "Vergi dairesinden alınan borcu yoktur yazısı ihale dosyasına eklenmek üzere satın alma birimine iletilmiştir.|"
    "Müşteri şikâyeti kayıt altına alınmış, çağrı merkezi tarafından üç iş günü içinde geri dönüş yapılacaktır.|"
    "Ekte gönderilen numune ürünlerin laboratuvar analiz sonuçları ilgili standartlara uygun çıkmıştır.|"
    "Sigorta poliçesinin yenileme tarihi yaklaştığından teminat tutarlarının güncellenmesi önerilmektedir.|"
    "Şantiyedeki iş güvenliği eğitimine katılan işçilerin imzalı katılım listesi ekte yer almaktadır.");

// Company name of company `seq`: region (seq%10), trade (seq/10 %8), form (seq/80 %4), number.
// "Trakya Gıda" is region 5 with trade 3 and "Fırat Enerji" region 8 with trade 6: 1 company in 80.
QString companyName()
{
    // For example, seq 53 gives region item 1+3 = 4, trade item 1+(5%8) = 6, form item 1+0 = 1,
    // then the number 53.
    return QStringLiteral("concat(") +
           eltOf(QStringLiteral("1+seq%10"), words("Anadolu|Ege|Marmara|Karadeniz|Çukurova|Trakya|Toros|Kapadokya|Fırat|Dicle")) +
           QStringLiteral(",' ',") +
           eltOf(QStringLiteral("1+(seq div 10)%8"), words("Ticaret|Lojistik|İnşaat|Gıda|Tekstil|Otomotiv|Enerji|Danışmanlık")) +
           QStringLiteral(",' ',") +
           eltOf(QStringLiteral("1+(seq div 80)%4"), words("A.Ş.|Ltd. Şti.|Koll. Şti.|San. ve Tic. A.Ş.")) +
           QStringLiteral(",' ',seq)");
}

// Each batch runs through the server's SQL call with the database chosen, unique_checks off for
// the session and the connection collation set. It prints its wall time in seconds and marks a
// failure.
bool run(const TestServer &server, const QString &what, const QString &sql)
{
    QElapsedTimer t;
    t.start();
    bool ok = false;
    // Literals in the columns' own character set: a UTF-8 literal beside a latin5 column in
    // concat() is an "illegal mix of collations".
    server.sql(QStringLiteral("use kardela2; set session unique_checks=0; "
                              "set session collation_connection=latin5_turkish_ci; ") +
                   sql,
               &ok);
    // A failed batch prints FAILED on its line and the server's error on stderr. The caller then
    // stops seeding.
    std::printf("  %-52s %7.1f s%s\n", qPrintable(what), t.elapsed() / 1000.0, ok ? "" : "  FAILED");
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(server.error()));
    std::fflush(stdout);
    return ok;
}

bool seed(const TestServer &server, int documents)
{
    // 1,000,000 documents give 5000 companies and 20000 persons. 100,000 documents fall back to
    // the minimums, 1000 and 2000.
    const int companies = std::max(1000, documents / 200);
    const int persons = std::max(2000, documents / 50);
    // At most 100,000 documents or their pages go into one INSERT ... SELECT.
    const int chunk = 100000;
    const QString N = QString::number(documents);
    const QString NF = QString::number(companies);
    const QString NP = QString::number(persons);
    const QString firstName = eltOf(QStringLiteral("1+seq%8"), words("Ayşe|Mehmet|Fatma|Mustafa|Zeynep|Hüseyin|Elif|Ömer"));
    const QString lastName = eltOf(QStringLiteral("1+seq%5"), words("Yıldız|Aydın|Öztürk|Arslan|Doğan"));

    if (!run(server, QStringLiteral("%1 companies").arg(companies),
             sub(QStringLiteral("insert into t_firma(firma,ulkeid,sehir,telefon,eposta,web,adres,notlar) "
                                "select $NAME, 964, $CITY, concat('0212 ',lpad(seq,7,'0')), "
                                "concat('bilgi',seq,'@firma.com.tr'), concat('www.firma',seq,'.com.tr'), "
                                "concat('Atatürk Cad. No ',seq%300), 'Tedarikçi' from seq_1_to_$NF;"),
                 {{"$NAME", companyName()},
                  {"$CITY", eltOf(QStringLiteral("1+seq%6"), words("İstanbul|Ankara|İzmir|Bursa|Adana|Trabzon"))},
                  {"$NF", NF}})))
        return false;
    // Each person's firm is 1+(seq*7)%companies, spreading persons over the firms. The 11 extra
    // users get kid 2 to 12 from seq+1.
    if (!run(server, QStringLiteral("%1 persons, 11 more users").arg(persons),
             sub(QStringLiteral("insert into t_kisi(adsoyad,firmaid,telefon1,gsm1,eposta,notlar) "
                                "select concat($FIRST,' ',$LAST,' ',seq), 1+(seq*7)%$NF, concat('0216 ',lpad(seq,7,'0')), "
                                "concat('0532 ',lpad(seq,7,'0')), concat('kisi',seq,'@ornek.com.tr'), 'Görüşme notu' "
                                "from seq_1_to_$NP;"
                                "insert into t_kullanici(kid,kullanici,adsoyad,dizin,hak_evrak_ekle,hak_evrak_goruntule) "
                                "select seq+1, concat('kullanici',seq), concat($FIRST,' ',$LAST), '/tmp/', 1, 1 "
                                "from seq_1_to_11;"),
                 {{"$FIRST", firstName}, {"$LAST", lastName}, {"$NF", NF}, {"$NP", NP}})))
        return false;

    // Documents: 1 in 100 deleted; 1 in 50 without a sender; notes on 4 in 5.
    const QString title =
        QStringLiteral("concat(") +
        eltOf(QStringLiteral("1+seq%12"),
              words("Fatura|Sözleşme|Fiyat Teklifi|Sipariş Formu|İrsaliye|Dilekçe|Resmi Yazı|Toplantı Tutanağı|"
                    "Denetim Raporu|Maaş Bordrosu|Tahsilat Makbuzu|Genelge")) +
        QStringLiteral(",' - ',") +
        eltOf(QStringLiteral("1+(seq div 12)%12"),
              words("Ocak|Şubat|Mart|Nisan|Mayıs|Haziran|Temmuz|Ağustos|Eylül|Ekim|Kasım|Aralık")) +
        QStringLiteral(",' ',2015+(seq div 144)%10)");
    const QString number = QStringLiteral("concat(") +
                           eltOf(QStringLiteral("1+seq%12"), words("FT|SZ|TK|SP|İR|DL|RY|TT|DR|MB|TM|GN")) +
                           QStringLiteral(",'-',2015+(seq div 144)%10,'/',lpad(seq,7,'0'))");
    const QString notes =
        QStringLiteral("if(seq%5=0, null, concat(") +
        eltOf(QStringLiteral("1+(seq div 5)%15"),
              words("Ödeme vadesi uzatıldı|Müşteri ile telefonda görüşüldü|İmza bekleniyor|Aslı arşive kaldırıldı|"
                    "Muhasebeye iletildi|Genel müdür onayı alındı|Eksik evrak tamamlanacak|İtiraz süresi başladı|"
                    "Kargo ile gönderildi|Noter onaylı suret|Fotokopisi hukuk birimine verildi|"
                    "Islak imzalı nüsha bekleniyor|Şube müdürlüğüne havale edildi|Vergi dairesine bildirildi|"
                    "Çağrı merkezi kaydı açıldı")) +
        QStringLiteral(",'. ',") +
        eltOf(QStringLiteral("1+(seq div 75)%9"),
              words("Takip edilecek|Acil|Dosyası kapatıldı|Bilgi için|Yanıt yazıldı|Süresi doluyor|Gizli|"
                    "Tekrar aranacak|Önemli")) +
        QStringLiteral("))");
    // Registration times rise with the key, about 5 minutes apart at full scale.
    const QString minutes = QString::number(std::max(1, 5000000 / documents));
    // Registration minutes apart come from 5,000,000 divided by the count: 1,000,000 gives 5 and
    // 100,000 gives 50, never below 1. Chunks for 250,000 documents are 1..100000, 100001..200000
    // and 200001..250000.
    for (int from = 1; from <= documents; from += chunk) {
        const int to = std::min(documents, from + chunk - 1);
        // Each chunk is one statement over the sequence table seq_FROM_to_TO, with eid equal to
        // the sequence number, so keys rise with the registration time.
        if (!run(server, QStringLiteral("documents %1..%2").arg(from).arg(to),
                 sub(QStringLiteral(
                         "insert into t_evrak(eid,baslik,evrakno,tipid,katid,kimden,ezaman,vade,dolapid,dosyaid,"
                         "raf,sira,notlar,kid,kzaman,sil) "
                         "select seq, $TITLE, $NUMBER, if(seq%40=0,null,1+seq%6), if(seq%25=0,null,1+(seq div 7)%5),"
                         " if(seq%50=0,null,1+(seq*7919)%$NF), date_add('2015-01-01', interval (seq*37)%3650 day),"
                         " if(seq%3=0, date_add('2015-01-01', interval (seq*37)%3650+30 day), null),"
                         " 1+seq%3, 1+(seq div 3)%4, concat('R',1+seq%20), 1+seq%200, $NOTES, 1+seq%12,"
                         " date_add('2015-01-01 08:00:00', interval seq*$MINUTES minute), if(seq%100=0,1,0) "
                         "from seq_$FROM_to_$TO;"),
                     {{"$TITLE", title},
                      {"$NUMBER", number},
                      {"$NOTES", notes},
                      {"$NF", NF},
                      {"$MINUTES", minutes},
                      {"$FROM", QString::number(from)},
                      {"$TO", QString::number(to)}})))
            return false;
    }
    // seq_3_to_N_step_3 yields 3, 6, 9 and so on, so every third document gets one related person.
    if (!run(server, QStringLiteral("related persons (1 document in 3)"),
             sub(QStringLiteral("insert into t_ilgili(eid,kid,inot) select seq, 1+(seq*31)%$NP, $NOTE "
                                "from seq_3_to_$N_step_3;"),
                 {{"$NP", NP},
                  {"$NOTE", eltOf(QStringLiteral("1+seq%4"), words("Bilgi|İmza yetkilisi|Muhatap|Görüşülen kişi"))},
                  {"$N", N}})))
        return false;

    // Pages: 1 to 5 per document (3 on average), ~1.5 KB of text each: a heading naming the
    // sender, number, date and amount, then 12 sentences picked by the document and page number.
    QStringList parts{QStringLiteral("'Gönderen: '"),
                      QStringLiteral("ifnull(f.firma,'-')"),
                      QStringLiteral("' Evrak No: '"),
                      QStringLiteral("e.evrakno"),
                      QStringLiteral("' Tarih: '"),
                      QStringLiteral("date_format(e.ezaman,'%d.%m.%Y')"),
                      QStringLiteral("' Tutar: '"),
                      QStringLiteral("(e.eid*137)%100000"),
                      QStringLiteral("','"),
                      QStringLiteral("lpad(e.eid%100,2,'0')"),
                      QStringLiteral("' TL  Sayfa '"),
                      QStringLiteral("p.seq"),
                      QStringLiteral("'\\n'")};
    // Slot k picks sentence 1+(eid*k + page*(k+2))%24, one of all 24 Sentences. For eid 1, page 1
    // and k 1 that is 1+(1+3)%24 = 5, the fifth sentence. Each of the twelve multipliers gives
    // another sentence for the same page.
    for (int k : {1, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41}) {
        parts << eltOf(QStringLiteral("1+(e.eid*") + QString::number(k) + QStringLiteral("+p.seq*") +
                           QString::number(k + 2) + QStringLiteral(")%24"),
                       Sentences)
              << QStringLiteral("' '");
    }
    // The heading and twelve sentence slots, separated by spaces, joined into one concat()
    // expression.
    const QString ocr = QStringLiteral("concat(") + parts.join(QLatin1Char(',')) + QLatin1Char(')');
    for (int from = 1; from <= documents; from += chunk) {
        const int to = std::min(documents, from + chunk - 1);
        // A document gets pages 1 to 1+eid%5: eid 7 gets 3 pages and eid 10 gets 1. The left join
        // prints '-' for documents without a sender, and the order keeps inserts in key order.
        if (!run(server, QStringLiteral("pages of documents %1..%2").arg(from).arg(to),
                 sub(QStringLiteral("insert into t_belge(eid,sira,ocr) select e.eid, p.seq, $OCR "
                                    "from t_evrak e join seq_1_to_5 p on p.seq <= 1+e.eid%5 "
                                    "left join t_firma f on f.fid=e.kimden where e.eid between $FROM and $TO "
                                    "order by e.eid, p.seq;"),
                     {{"$OCR", ocr}, {"$FROM", QString::number(from)}, {"$TO", QString::number(to)}})))
            return false;
    }
    // Refreshes the tables' statistics after the bulk load, so the EXPLAIN output reflects the
    // seeded rows.
    return run(server, QStringLiteral("analyze"),
               QStringLiteral("analyze table t_evrak, t_belge, t_firma, t_kisi, t_ilgili, t_kullanici;"));
}


// "Tüm Kayıtları Göster", then scrolling to the end while a probe timer measures the longest
// stall of the event loop; memory against the raw result.
void scrollToEnd(bool big, const Stream &stream)
{
    // The window is opened and "Tüm Kayıtları Göster" is painted before the memory baseline.
    // Trimming and resetting the peak make the figures count the scrolling alone.
    auto window = openWindow();
    trim();
    window->showAll();
    paintNow(window.get());
    trim();
    resetPeak();
    const long rssBefore = statusKb("VmRSS:");
    {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        int over100 = 0, over250 = 0, ticks = 0;
        QTimer probe;
        // The probe should tick every 5 ms. A longer gap between ticks is how long the event loop
        // was blocked. The first gap is counted from the clock's start.
        probe.setInterval(5);
        std::vector<std::pair<int, qint64>> gaps; // rows read when the stall ended, its length
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const qint64 gap = now - last;
            // Each tick records how many rows the model held when the stall ended, for the
            // breakdown by tenths.
            gaps.emplace_back(window->model()->rowCount(), gap);
            worst = std::max(worst, gap);
            over100 += gap > 100;
            over250 += gap > 250;
            ++ticks;
            last = now;
        });
        QEventLoop loop;
        QTimer driver;
        driver.setInterval(15);
        int stuck = 0;
        // Every 15 ms the scroll bar is pushed to the bottom. The loop ends once the model can
        // fetch no more and the bar is at the bottom.
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QScrollBar *bar = window->view()->verticalScrollBar();
            if (!window->model()->canFetchMore()) {
                if (bar->value() == bar->maximum())
                    loop.quit();
            } else if (bar->value() == bar->maximum() && ++stuck > 3) {
                stuck = 0;
                window->proxy()->fetchMore({}); // the view did not ask: ask as it would
            }
            bar->setValue(bar->maximum());
        });
        // A cap of 900 s for a large archive and 300 s otherwise. When it fires, the loop quits
        // and the figures cover only the rows read so far.
        QTimer::singleShot(big ? 900000 : 300000, &loop, &QEventLoop::quit);
        probe.start();
        driver.start();
        loop.exec();
        const double scrollMs = clock.elapsed();
        // Bytes the model reports holding, printed beside the raw result's value bytes from the
        // streamed read.
        const qint64 held = window->model()->heldBytes();
        const long rssAfter = statusKb("VmRSS:");
        const long hwm = statusKb("VmHWM:");
        std::printf("  scrolled to the end: %d rows read in %.1f s; longest event-loop stall %lld ms; "
                    "stalls > 100 ms: %d, > 250 ms: %d (of %d probe ticks)\n",
                    window->model()->rowCount(), scrollMs / 1000.0, worst, over100, over250, ticks);
        // The window/raw ratio is resident growth in bytes over raw bytes. For example, a growth
        // of 204800 kB against a 100 MB raw result prints 2.00.
        std::printf("  memory: VmRSS +%.1f MB, VmHWM +%.1f MB; model heldBytes %.1f MB; raw result %.1f MB "
                    "(window/raw %.2f, aim <= 2)\n",
                    (rssAfter - rssBefore) / 1024.0, (hwm - rssBefore) / 1024.0, mb(held), mb(stream.bytes),
                    stream.bytes > 0 ? (rssAfter - rssBefore) * 1024.0 / stream.bytes : 0.0);
        std::printf("  Toplam Kayıt after scrolling: %s\n", qPrintable(window->countLabel()->text()));
        // Whether a stall depends on how many rows are already listed.
        const int rowsAtEnd = std::max(1, window->model()->rowCount());
        std::printf("  longest stall by rows already read:");
        // Ticks are bucketed by rows read. With 1000 rows at the end, tenth 3 covers 201 to 300
        // rows. Ticks at 0 rows fall into no bucket.
        for (int tenth = 1; tenth <= 10; ++tenth) {
            qint64 worstHere = 0;
            for (const auto &[rows, gap] : gaps)
                if (rows > (tenth - 1) * qint64(rowsAtEnd) / 10 && rows <= tenth * qint64(rowsAtEnd) / 10)
                    worstHere = std::max(worstHere, gap);
            std::printf(" %d%%: %lld ms%s", tenth * 10, worstHere, tenth < 10 ? "," : "\n");
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    // Set before the application object is made, so every window is created on the offscreen
    // platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows while it runs, also into a file
    // The offscreen platform says so for every window shown; nothing else is dropped.
    static const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    // The handler is a capture-free lambda, so it reaches the previous handler through the static.
    // It drops only messages that contain "propagateSizeHints".
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (!message.contains(QLatin1String("propagateSizeHints")))
            previous(type, context, message);
    });
    // XDG_DATA_HOME points at a temporary directory, so the application's data files land there.
    // The directory is removed when home goes out of scope at the end of main.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    KardelaApplication app(argc, argv);
    // For example, "100000" gives 100,000, while "500" or a non-number gives 1000. Without an
    // argument the count is 1,000,000.
    const int documents = argc > 1 ? std::max(1000, QString::fromLocal8Bit(argv[1]).toInt()) : 1000000;

    TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    // The throwaway server starts small; both settings can grow while it runs.
    const qint64 pool = documents >= 500000 ? 4096 : 1024;
    bool ok = false;
    // Pool of 4096 MB from 500,000 documents upward, else 1024 MB. The log file is set to 1 GB.
    server.sql(QStringLiteral("set global innodb_buffer_pool_size=%1*1024*1024;"
                              "set global innodb_log_file_size=1024*1024*1024;")
                   .arg(pool),
               &ok);
    // Prints the values the server reports after the settings, or its error when they failed.
    std::printf("buffer pool raised to %lld MB: %s\n", pool,
                ok ? qPrintable(server.sql(QStringLiteral("select @@innodb_buffer_pool_size div 1048576, "
                                                          "@@innodb_log_file_size div 1048576;")).trimmed())
                   : qPrintable(server.error()));

    std::printf("seeding %d documents, ~%d pages...\n", documents, documents * 3);
    QElapsedTimer seeding;
    seeding.start();
    if (!seed(server, documents))
        return 1;
    // Prints each table's row count and data plus index size from information_schema, with its
    // lines joined by "; ".
    std::printf("seeded in %.0f s: %s\n", seeding.elapsed() / 1000.0,
                qPrintable(server.sql(QStringLiteral(
                                          "select concat(table_name,' ',table_rows,' rows ',"
                                          "round((data_length+index_length)/1048576),' MB') from "
                                          "information_schema.tables where table_schema='kardela2' and "
                                          "table_name in ('t_evrak','t_belge')"))
                               .replace(QLatin1Char('\n'), QStringLiteral("; "))));

    // The application's own connection to the test server; every Db:: call below goes through it.
    if (!connectTo(server)) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    {
        // As kardela-index does after an import (scripts/run runs it): the measurements see an
        // archive whose text index is up to date, not one folding half a million pages meanwhile.
        QElapsedTimer folding;
        folding.start();
        int folded = 0;
        {
            QSqlError failure;
            // A separate connection named "dizin" is used for folding. fold(20000) is called
            // repeatedly, and each batch's count is added until a call returns 0.
            if (Db::openOwnConnection(QStringLiteral("dizin"), &failure, Db::Budget::Long, false)) {
                TextIndex::Folder folder(QStringLiteral("dizin"));
                while (const int n = folder.fold(20000))
                    folded += n;
            }
        }
        // The Folder lives in the inner scope and is destroyed there, so nothing uses the
        // connection when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("dizin"));
        std::printf("text index: %d pages folded in %.0f s\n", folded, folding.elapsed() / 1000.0);
    }
    // The main window exists before any browser window. The current user gets kid 1, and every
    // hak_ flag set below is true.
    TfGovde govde;
    CurrentUser.kid = 1;
    CurrentUser.hak_evrak_ekle = CurrentUser.hak_evrak_degistir = CurrentUser.hak_evrak_goruntule = true;
    CurrentUser.hak_evrak_sil = true;
    CurrentUser.hak_kisi_ekle = CurrentUser.hak_kisi_degistir = CurrentUser.hak_kisi_goruntule = true;
    CurrentUser.hak_kisi_sil = true;
    // Loaded after connectTo, because load() takes the native handle of the open connection.
    HaveClient = Client.load();
    std::printf("streaming baseline (mysql_use_result on the same connection): %s\n",
                HaveClient ? "available" : "not available");

    // Above 300,000 documents the scroll cap grows, and the Qt buffered read and the OCR search
    // run fewer times.
    const bool big = documents > 300000;
    const int runs = 7;

    // ---- Opening the browser: the 30 newest ---------------------------------------------------
    std::printf("\n== opening the browser (first 30) ==\n");
    std::unique_ptr<TfEvrakYonetim> window;
    // The first open is captured for its statements and not timed. It also warms the server's
    // caches for the timed runs.
    const QStringList openStatements = captured([&] { window = openWindow(); });
    printStatements("opening", openStatements, true);
    window.reset();
    // The bare counterpart of the window's first page: the 30 newest rows of the same base
    // statement.
    const Statement first30{Base + QStringLiteral(" order by eid desc limit 30"), {}};
    {
        // The bare side makes its grid too, as any program showing the rows must; the grid's
        // making is also reported apart.
        std::vector<double> w, b, bShown;
        for (int i = 0; i < runs; ++i) {
            // Each run builds a fresh window, timed from construction to 30 rows painted, and
            // destroys it before the bare side.
            w.push_back(timed([&] { window = openWindow(); }));
            window.reset();
            QElapsedTimer made;
            made.start();
            PlainGrid grid;
            const double gridMs = msSince(made);
            const double painted = bareQt(first30, grid).paintedMs;
            // b adds the grid's making to the statement and paint. bShown leaves the making out,
            // for the second ratio.
            b.push_back(gridMs + painted);
            bShown.push_back(painted);
        }
        std::printf("\n");
        ratio("open (construct, 30 rows painted)", median(w), median(b), "<= 1.2x");
        ratio("  the same, bare grid made beforehand", median(w), median(bShown), "-");
        std::printf("  bare: a plain QTableView made and shown, \"%s\" through QSqlQuery, 30 rows into it, "
                    "painted\n",
                    qPrintable(first30.sql));
    }

    // ---- Tüm Kayıtları Göster -----------------------------------------------------------------
    std::printf("\n== Tüm Kayıtları Göster ==\n");
    window = openWindow();
    const QStringList allStatements = captured([&] {
        window->showAll();
        paintNow(window.get());
    });
    printStatements("\"Tüm Kayıtları Göster\"", allStatements, true);
    const Statement all{Base + QStringLiteral(" order by eid desc"), {}};
    std::vector<double> wAll;
    for (int i = 0; i < 3; ++i) {
        // Each timed "Tüm Kayıtları Göster" starts from the first page again, not from a list
        // already showing everything.
        window->loadFirstPage();
        paintNow(window.get());
        wAll.push_back(timed([&] {
            window->showAll();
            paintNow(window.get());
        }));
    }
    // The rows listed after showing everything are the live document count. Each search's share is
    // printed against it.
    const int liveDocuments = window->shownRows();
    std::printf("  window: %d rows listed (Toplam Kayıt %s), %d read so far\n", window->shownRows(),
                qPrintable(window->countLabel()->text()), window->model()->rowCount());
    // Median of three runs of the count statement the window runs for "Toplam Kayıt", printed as
    // part of the window's time.
    const double countMs = median({timed([&] { Db::scalar(QStringLiteral("select count(*) from (%1) as liste").arg(Base)); }),
                                   timed([&] { Db::scalar(QStringLiteral("select count(*) from (%1) as liste").arg(Base)); }),
                                   timed([&] { Db::scalar(QStringLiteral("select count(*) from (%1) as liste").arg(Base)); })});
    std::vector<double> sFirst, sPainted, sAll;
    Stream stream;
    // stream keeps the last run. Its rows and bytes feed the printed raw size and the memory
    // comparison in scrollToEnd.
    for (int i = 0; i < 3; ++i) {
        PlainGrid grid;
        stream = streamed(all.sql, &grid);
        sFirst.push_back(stream.firstMs);
        sPainted.push_back(stream.paintedMs);
        sAll.push_back(stream.allMs);
    }
    // The Qt driver's buffered read, with its memory.
    window.reset();
    // The window was destroyed just before, so the buffered read's memory deltas do not include
    // the window's rows.
    trim();
    std::vector<double> qFirst, qPainted, qAll;
    long bareRssDelta = 0, bareHwmDelta = 0;
    // Two runs for a large archive, three otherwise.
    for (int i = 0; i < (big ? 2 : 3); ++i) {
        PlainGrid grid;
        trim();
        resetPeak();
        const long rss0 = statusKb("VmRSS:");
        const Bare b = bareQt(all, grid);
        // The largest peak and resident growth over the runs, each measured from the resident size
        // just before that run.
        bareHwmDelta = std::max(bareHwmDelta, statusKb("VmHWM:") - rss0);
        bareRssDelta = std::max(bareRssDelta, statusKb("VmRSS:") - rss0);
        qFirst.push_back(b.firstRowMs);
        qPainted.push_back(b.paintedMs);
        qAll.push_back(b.allMs);
        trim();
    }
    ratio("all: first rows painted vs streamed 1st row", median(wAll), median(sFirst), "<= 1.5x");
    ratio("all: first rows painted vs streamed painted", median(wAll), median(sPainted), "-");
    ratio("all: first rows painted vs Qt 1st row", median(wAll), median(qFirst), "<= 1.5x");
    ratio("all: first rows painted vs Qt painted", median(wAll), median(qPainted), "-");
    std::printf("  bare streamed: first row %.1f ms, 40 rows painted %.1f ms, all %lld rows %.1f ms, raw result "
                "%.1f MB (value bytes)\n",
                median(sFirst), median(sPainted), stream.rows, median(sAll), mb(stream.bytes));
    std::printf("  bare Qt (buffers the whole result): first row %.1f ms, 40 rows painted %.1f ms, all rows read "
                "%.1f ms; memory VmRSS +%.1f MB, VmHWM +%.1f MB\n",
                median(qFirst), median(qPainted), median(qAll), bareRssDelta / 1024.0, bareHwmDelta / 1024.0);
    std::printf("  the count the window runs for \"Toplam Kayıt\": %.1f ms of the window's time\n", countMs);

    // The page statement the window repeats while scrolling, near the top and near the end.
    std::printf("\nthe page statement while scrolling (the window sends it with the last key read):\n");
    // The list runs newest first, so a key 300 below the top is near the first page, the half-way
    // key is mid-list and 5000 is near the end.
    pageProbe(documents - 300);
    pageProbe(documents / 2);
    pageProbe(5000);

    // Opens its own window and reuses the last streamed result's byte count as the raw size.
    scrollToEnd(big, stream);
    window.reset();
    trim();

    // ---- Search modes ----------------------------------------------------------------------------
    struct Search {
        int mode;
        const char *name;
        QString text;
    };
    const QList<Search> searches{
        {0, "mode 0 (Başlık, Evrak No, Kimden)", QStringLiteral("Trakya Gıda")},
        {1, "mode 1 (Notlar)", QStringLiteral("vergi dairesine")},
        {2, "mode 2 (OCR Dökümü)", QStringLiteral("Fırat Enerji")},
    };
    window = openWindow();
    PlainGrid grid;
    for (const Search &s : searches) {
        std::printf("\n== search %s: \"%s\" ==\n", s.name, qPrintable(s.text));
        {
            // The combo box's signals are blocked while the mode is set, so the search is started
            // only by search().
            const QSignalBlocker block(window->searchModeBox());
            window->searchModeBox()->setCurrentIndex(s.mode);
        }
        const auto action = [&] {
            window->searchBox()->setText(s.text);
            window->search();
            paintNow(window.get());
        };
        // Clearing the box first puts the window back on its first page, so the captured run
        // starts as a timed run does.
        window->searchBox()->clear(); // back to the first page, as between two searches
        const QStringList statements = captured(action); // also the warm-up run
        printStatements("this search", statements, true);
        const Statement bareStatement = [&] {
            Statement st;
            if (s.mode == 0)
                st = likeSearch(Base, {QStringLiteral("baslik"), QStringLiteral("evrakno"), QStringLiteral("firma")},
                                s.text);
            else if (s.mode == 1)
                st = likeSearch(Base, {QStringLiteral("notlar")}, s.text);
            else {
                // Keeps the binds likeSearch made for the OCR text, but replaces the statement
                // with a subquery on t_belge that uses its :t0 bind.
                st = likeSearch(QString(), {QStringLiteral("ocr")}, s.text);
                st.sql = Base + QStringLiteral(" and eid in (select eid from t_belge where ocr like :t0)");
            }
            st.sql += QStringLiteral(" order by eid desc");
            return st;
        }();
        // The OCR search runs once for a large archive and three times otherwise; the other modes
        // run five times.
        const int n = s.mode == 2 && big ? 1 : (s.mode == 2 ? 3 : 5);
        std::vector<double> w, bf, bp, ba, sf, sp, sa;
        Bare last;
        Stream st;
        // Each run times the window's search, then the buffered Qt read and the streamed read of
        // the same statement into the same grid.
        for (int i = 0; i < n; ++i) {
            window->searchBox()->clear();
            w.push_back(timed(action));
            last = bareQt(bareStatement, grid);
            bf.push_back(last.firstRowMs);
            bp.push_back(last.paintedMs);
            ba.push_back(last.allMs);
            // The client library call takes only text, so the bound values are written into the
            // statement.
            st = streamed(inlined(bareStatement), &grid);
            sp.push_back(st.paintedMs);
            sf.push_back(st.firstMs);
            sa.push_back(st.allMs);
        }
        // The label uses the first two words of the name, such as "mode 0".
        ratio(qPrintable(QStringLiteral("%1: rows painted").arg(QString::fromUtf8(s.name).section(QLatin1Char(' '), 0, 1))),
              median(w), median(bp), "<= 1.5x");
        std::printf("  bare: \"%s\" (%lld rows), Qt: first row %.1f ms, 40 painted %.1f ms, all read %.1f ms; "
                    "streamed: first row %.1f ms, 40 painted %.1f ms, all %.1f ms\n",
                    qPrintable(inlined(bareStatement)), last.rows, median(bf), median(bp), median(ba),
                    median(sf), median(sp), median(sa));
        ratio("    the same against the streamed bare painted", median(w), median(sp), "-");
        std::printf("  window: %d rows listed (Toplam Kayıt %s), %d read; %.2f%% of the live documents\n",
                    window->shownRows(), qPrintable(window->countLabel()->text()), window->model()->rowCount(),
                    100.0 * window->shownRows() / std::max(1, liveDocuments));
        Statement count = bareStatement;
        // The statement up to " order by" is wrapped in count(*), giving the count a search alone
        // costs.
        count.sql = QStringLiteral("select count(*) from (%1) as liste").arg(count.sql.section(QStringLiteral(" order by"), 0, 0));
        std::printf("  its count alone: %.1f ms\n", timed([&] { Db::scalar(count.sql, count.binds); }));
        std::fflush(stdout);
    }
    window.reset();
    trim();

    std::printf("\ndone\n");
    return 0;
}
