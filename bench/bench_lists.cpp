// Person and company lists over 100,000 cards each: first page, "Tüm Kayıtları Göster" and a
// quick search, from the command to the first rows on screen, against the same statement run
// bare through the client library; and exporting 100,000 rows to each format (time, peak memory).
// Run by hand: build/bin/bench_lists

#include "BenchSupport.h"
#include "Database.h"
#include "Globals.h"
#include "KardelaApplication.h"
#include "ListExporter.h"
#include "TestServer.h"
#include "TestSupport.h"
#include "frmFirmaYonetim.h"
#include "frmGovde.h"
#include "frmKisiYonetim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using Bench::medianMs;
using Bench::resetPeak;

// Reads every row and column, as a client showing the result would.
void bare(const QString &sql, const Binds &binds = {})
{
    // Db::exec runs the statement with its binds. Adding each value's string length to `sink`
    // makes every column be fetched and converted, so the time covers reading all values and not
    // only stepping through rows.
    QSqlQuery q = Db::exec(sql, binds);
    // The column count is read once from the record and reused for every row.
    const int columns = q.record().count();
    qint64 sink = 0;
    while (q.next())
        for (int i = 0; i < columns; ++i)
            sink += q.value(i).toString().size();
    Q_UNUSED(sink)
}

// Shows the window and lets it paint its first rows.
void settle(QWidget *w)
{
    w->show();
    // One processEvents pass handles the events that show() queued, and the timed span ends when
    // that pass returns.
    QCoreApplication::processEvents();
}

// VmHWM is the field in which the Linux kernel reports the process's peak resident set size, in
// kB.
long peakKb() { return Bench::statusKb("VmHWM:"); }

void report(const char *what, double windowMs, double bareMs)
{
    // A ratio above 1 means the window was slower than the bare read: window 12.0 ms against bare
    // 4.0 ms prints 3.00.
    std::printf("%-34s window %8.1f ms   bare %8.1f ms   ratio %5.2f\n", what, windowMs, bareMs, windowMs / bareMs);
}

} // namespace

int main(int argc, char **argv)
{
    // The offscreen platform lets windows be created, shown and painted with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // XDG_DATA_HOME points at the temporary folder before the application object exists, so Qt's
    // data locations for this run resolve inside a folder that is removed when `home` is
    // destroyed.
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    KardelaApplication app(argc, argv);
    // Every figure printed is the median of this many runs.
    const int runs = 5;

    TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "server: %s\n", qPrintable(server.error()));
        return 1;
    }
    std::printf("filling 100,000 companies and 100,000 persons...\n");
    bool ok = false;
    // Both inserts run in one call against kardela2. seq_1_to_100000 is MariaDB's sequence table,
    // giving seq from 1 to 100000. Company prefix and city cycle with seq%5. A person's firmaid is
    // 1+seq%100000, so seq 1 points at company 2 and seq 100000 wraps to company 1.
    server.sql(QStringLiteral(
                   "use kardela2;"
                   "insert into t_firma(firma,ulkeid,sehir,telefon,faks,eposta,web,adres,notlar) "
                   "select concat(elt(1+seq%5,'Anadolu','Ege','Marmara','Karadeniz','Çukurova'),' Ticaret ',seq), 964,"
                   " elt(1+seq%5,'İstanbul','Ankara','İzmir','Bursa','Adana'), concat('0212 ',lpad(seq,7,'0')),"
                   " concat('0212 ',lpad(seq,7,'1')), concat('bilgi',seq,'@firma.com.tr'),"
                   " concat('www.firma',seq,'.com.tr'), concat('Atatürk Cad. No ',seq), 'Müşteri notu'"
                   " from seq_1_to_100000;"
                   "insert into t_kisi(adsoyad,firmaid,telefon1,dahili1,gsm1,eposta,notlar) "
                   "select concat(elt(1+seq%6,'Ayşe','Mehmet','Şükrü','Çağla','İlker','Öznur'),' ',"
                   " elt(1+seq%4,'Yılmaz','Kaya','Demir','Çelik'),' ',seq), 1+seq%100000,"
                   " concat('0532 ',lpad(seq,7,'0')), seq%1000, concat('0555 ',lpad(seq,7,'0')),"
                   " concat('kisi',seq,'@ornek.com.tr'), 'Toplantı notları' from seq_1_to_100000;"),
               &ok);
    // The client connects only after the fill succeeded. Either failure prints server.error() and
    // exits with 1.
    if (!ok || !connectTo(server)) {
        std::fprintf(stderr, "fill failed: %s\n", qPrintable(server.error()));
        return 1;
    }
    TfGovde govde;
    // The current user is kid 1, with every hak_kisi_* flag set here to true before any list
    // window is created.
    CurrentUser.kid = 1;
    CurrentUser.hak_kisi_ekle = CurrentUser.hak_kisi_sil = CurrentUser.hak_kisi_degistir = true;
    CurrentUser.hak_kisi_goruntule = true;

    // One list under test: how to build its window, the statements bare() times for the first page
    // and for all records, and the search text, columns and view from which the bare search
    // statement is built.
    struct Case {
        const char *name;
        std::function<ListWindow *()> make;
        QString firstPage, all, searchText;
        QStringList searchColumns;
        QString view;
    };
    const QList<Case> cases{
        {"person list", [] { return new TfKisiYonetim; },
         QStringLiteral("select * from v_kisi where sil=0 order by kid desc limit 0,30"),
         // Names are first name (seq%6) + surname (seq%4) + seq: "Şükrü" needs seq%6=2 and "Demir"
         // seq%4=2, so seq%12=2 matches (1 card in 12).
         QStringLiteral("select * from v_kisi where sil=0 and 1=1 "), QStringLiteral("Şükrü Demir"),
         TfKisiYonetim::SearchColumns, QStringLiteral("v_kisi")},
        {"company list", [] { return new TfFirmaYonetim; },
         QStringLiteral("select * from v_firma where sil=0 order by fid desc limit 0,30"),
         QStringLiteral("select * from v_firma where sil=0 and 1=1 "), QStringLiteral("Ege Ticaret 1"),
         TfFirmaYonetim::SearchColumns, QStringLiteral("v_firma")},
    };

    std::printf("\nmedian of %d runs; 'bare' reads every row of the same statement through the client library\n\n",
                runs);
    for (const Case &c : cases) {
        // The window from the last first-page run stays in `window`. The all-records and search
        // steps run on it.
        std::unique_ptr<ListWindow> window;
        const double first = medianMs(runs, [&] {
            // reset() builds the new window and then deletes the previous one. From the second run
            // on, the timed span therefore also covers destroying the old window.
            window.reset(c.make());
            settle(window.get());
        });
        report(qPrintable(QStringLiteral("%1: first page").arg(QLatin1String(c.name))), first,
               medianMs(runs, [&] { bare(c.firstPage); }));
        const double all = medianMs(runs, [&] {
            // showAll runs five times on the same window, each time followed by one event pass.
            window->showAll();
            QCoreApplication::processEvents();
        });
        report(qPrintable(QStringLiteral("%1: all records").arg(QLatin1String(c.name))), all,
               medianMs(runs, [&] { bare(c.all); }));
        // The two counts differ while the model has fetched only part of the rows the list
        // reports.
        std::printf("%-34s %d rows listed, %d fetched so far\n", "", window->shownRows(),
                    window->model()->rowCount());
        // The bare search statement is built once, outside the timing, from the case's view,
        // columns and text.
        const Statement search = likeSearch(QStringLiteral("select * from %1 where sil=0").arg(c.view),
                                            c.searchColumns, c.searchText);
        const double found = medianMs(runs, [&] {
            // Every run sets the same text and starts the same search.
            window->searchBox()->setText(c.searchText);
            window->search();
            QCoreApplication::processEvents();
        });
        report(qPrintable(QStringLiteral("%1: quick search").arg(QLatin1String(c.name))), found,
               medianMs(runs, [&] { bare(search.sql, search.binds); }));
        std::printf("%-34s \"%s\": %d rows found\n", "", qPrintable(c.searchText), window->shownRows());
    }

    std::printf("\nexport of 100,000 person rows (13 columns)\n");
    TfKisiYonetim persons;
    persons.show();
    // A first showAll on the shown window before the loop, which repeats it for each format.
    persons.showAll();
    QTemporaryDir out;
    for (const auto &[format, name] : {std::pair{ExportFormat::Excel, "xls"}, std::pair{ExportFormat::Html, "html"},
                                       std::pair{ExportFormat::Text, "txt"}}) {
        persons.showAll(); // a fresh, lazily fetched list each time
        // `before` is read right after resetPeak, so it is the baseline against which the export's
        // peak is compared.
        resetPeak();
        const long before = peakKb();
        QElapsedTimer t;
        t.start();
        // The exporter reads through the window's proxy model and its horizontal header, not
        // through a statement of its own.
        ListExporter exporter(persons.proxy(), persons.view()->horizontalHeader());
        const ExportResult r = exporter.exportTo(out.filePath(QStringLiteral("liste")), format);
        const double ms = t.nsecsElapsed() / 1e6;
        // Sizes are printed in MB by integer division of kB by 1024, so 204800 kB prints 200. On
        // failure the error text takes the place of "ok", and the byte count is that of r.path.
        std::printf("%-5s %8.0f ms   peak %7ld MB (was %ld MB before)   %s %lld bytes\n", name, ms, peakKb() / 1024,
                    before / 1024, r.ok() ? "ok" : qPrintable(r.error), (long long)QFile(r.path).size());
    }
    return 0;
}
