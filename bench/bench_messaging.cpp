// E-mail queue speed against a loopback SMTP server (aiosmtpd, STARTTLS and AUTH LOGIN):
// 1,000 due rows with two one-page attachments each, sent by the queue processor, against a bare
// libcurl loop over the same messages; the longest stall of the user-interface event loop while
// the queue is sent; a tick over 10 due rows behind 100,000 sent rows against a tick over 10 rows.

#include "Database.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "QueueProcessor.h"
#include "SmtpFixture.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <curl/curl.h>
#include <thread>
#include <vector>

namespace
{

// main replaces this with its first argument, but never below 10: "3" gives 10, "250" gives 250,
// and a non-number reads as 0 and gives 10.
int Rows = 1000; // a smaller number as the first argument, for a quick look

int insert(const QString &sql, const Binds &binds = {})
{
    // Returns the auto id of the row just inserted. An invalid id converts to 0.
    return Db::exec(sql, binds).lastInsertId().toInt();
}

// CPU time of the calling thread: tells a blocked event loop (busy) from one that waited for a
// core (the machine is shared).
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Seconds and nanoseconds are joined into one count: 2 s and 500 ns give 2,000,000,500. The
    // clock counts only time this thread ran.
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs one tick to its end while a 1 ms timer measures the longest gap between its ticks.
struct TickRun {
    double seconds = 0;
    double longestStallMs = 0; // wall clock
    double longestBusyMs = 0;  // CPU time of the user-interface thread within one gap
    double busySeconds = 0;    // CPU time of the user-interface thread over the whole tick
};

// The probe fires only while the event loop runs. A long wall-clock gap between two probe ticks
// therefore means the loop was held, and the CPU time spent in that gap tells whether this thread
// was working or waiting.
TickRun runTick(QueueProcessor &processor)
{
    TickRun run;
    QElapsedTimer clock;
    QElapsedTimer gap;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    qint64 longest = 0;
    qint64 busiest = 0;
    qint64 cpuMark = 0;
    // On each probe tick, the wall time since the previous tick and this thread's CPU time over
    // the same gap are measured, and the largest of each is kept. The gap and CPU marks then
    // restart.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, gap.nsecsElapsed());
        const qint64 cpu = threadCpuNs();
        busiest = std::max(busiest, cpu - cpuMark);
        cpuMark = cpu;
        gap.restart();
    });
    QEventLoop loop;
    // Quitting on tickFinished ends the wait as soon as the processor reports the tick done.
    QObject::connect(&processor, &QueueProcessor::tickFinished, &loop, &QEventLoop::quit);
    probe.start();
    gap.start();
    // The CPU mark and gap clock start just before the tick, so the first gap measured begins here
    // and not at timer creation.
    cpuMark = threadCpuNs();
    clock.start();
    const qint64 cpuStart = threadCpuNs();
    processor.QueueTick();
    // The loop is entered only if the tick is still running when QueueTick returns. If the tick
    // ended inside the call, exec would wait for a tickFinished that has already passed.
    if (processor.tickRunning())
        loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.longestStallMs = longest / 1e6;
    run.longestBusyMs = busiest / 1e6;
    // busySeconds covers the whole tick, including any part done synchronously inside QueueTick.
    run.busySeconds = (threadCpuNs() - cpuStart) / 1e9;
    return run;
}

// The same messages through plain libcurl calls, on as many threads as the queue uses.
double bareCurlLoop(const SmtpFixture &smtp, const QStringList &files, int *failures)
{
    QElapsedTimer clock;
    clock.start();
    // CURLUSESSL_ALL below makes the transfer fail unless the connection on this StartTls port
    // upgrades to TLS.
    const QByteArray url = "smtp://localhost:" + QByteArray::number(smtp.port(SmtpFixture::StartTls));
    const QByteArray ca = smtp.caFile().toLocal8Bit();
    const QByteArray user = SmtpFixture::user().toUtf8();
    const QByteArray password = SmtpFixture::password().toUtf8();
    // `next` is shared by all threads. Each thread takes the next index with next++ until it
    // reaches Rows, so indices 0 to Rows-1 are each sent by exactly one thread.
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    auto worker = [&] {
        for (int i = next++; i < Rows; i = next++) {
            // A new easy handle per message, so each message makes its own connection and TLS
            // handshake.
            CURL *c = curl_easy_init();
            curl_easy_setopt(c, CURLOPT_URL, url.constData());
            curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
            curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
            curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
            curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
            // This stops libcurl from using signals for timeouts, which is required when handles
            // run on several threads.
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 120000L);
            curl_easy_setopt(c, CURLOPT_MAIL_FROM, "<ayse@ornek.com.tr>");
            curl_slist *rcpt = curl_slist_append(nullptr, "<mehmet@ornek.com.tr>");
            curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
            // For SMTP, libcurl takes the mail's header lines from CURLOPT_HTTPHEADER.
            curl_slist *headers = curl_slist_append(nullptr, "Subject: Bildirim Kira");
            headers = curl_slist_append(headers, "From: \"Ayse\" <ayse@ornek.com.tr>");
            headers = curl_slist_append(headers, "To: <mehmet@ornek.com.tr>");
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
            curl_mime *mime = curl_mime_init(c);
            curl_mimepart *html = curl_mime_addpart(mime);
            curl_mime_data(html, "<p>Kira</p>", CURL_ZERO_TERMINATED);
            curl_mime_type(html, "text/html; charset=ISO-8859-9");
            curl_mime_encoder(html, "quoted-printable");
            // Each file becomes one base64 part after the quoted-printable HTML part.
            for (const QString &f : files) {
                curl_mimepart *part = curl_mime_addpart(mime);
                curl_mime_filedata(part, f.toLocal8Bit().constData());
                curl_mime_encoder(part, "base64");
            }
            curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
            if (curl_easy_perform(c) != CURLE_OK)
                ++failed;
            curl_easy_cleanup(c);
            curl_mime_free(mime);
            curl_slist_free_all(rcpt);
            curl_slist_free_all(headers);
        }
    };
    std::vector<std::thread> threads;
    // One thread per queue worker, so both loops work with the same parallelism.
    for (int t = 0; t < QueueProcessor::WorkerCount; ++t)
        threads.emplace_back(worker);
    for (auto &t : threads)
        t.join();
    *failures = failed;
    return clock.nsecsElapsed() / 1e9;
}

// The same messages through the program's sender alone, no queue, on as many threads.
double senderLoop(const SmtpFixture &smtp, const QStringList &files, int *failures)
{
    SmtpSettings settings;
    settings.host = QStringLiteral("localhost");
    settings.port = smtp.port(SmtpFixture::StartTls);
    settings.userName = SmtpFixture::user();
    settings.password = SmtpFixture::password();
    settings.login = true;
    settings.caFile = smtp.caFile();
    settings.senderAddress = QStringLiteral("ayse@ornek.com.tr");
    settings.senderName = QStringLiteral("Ayşe Yılmaz");
    OutgoingMail mail;
    mail.recipients = {QStringLiteral("mehmet@ornek.com.tr")};
    mail.subject = QStringLiteral("Bildirim Kira");
    mail.htmlBody = QStringLiteral("<p>Kira</p>");
    mail.attachments = files;
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < QueueProcessor::WorkerCount; ++t)
        threads.emplace_back([&] {
            for (int i = next++; i < Rows; i = next++) {
                // Any outcome other than Sent counts as a failure.
                if (SmtpSender::send(settings, mail).outcome != SendResult::Outcome::Sent)
                    ++failed;
            }
        });
    for (auto &t : threads)
        t.join();
    *failures = failed;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 1)
        Rows = std::max(10, QByteArray(argv[1]).toInt());
    QTemporaryDir data;
    QTemporaryDir store;
    // Program paths end in a slash here.
    Program.AppDataDir = data.path() + QLatin1Char('/');

    TestServer server;
    if (!server.start() || !connectTo(server)) {
        std::fprintf(stderr, "database: %s\n", qPrintable(server.error()));
        return 1;
    }
    SmtpFixture smtp;
    if (!smtp.start()) {
        std::fprintf(stderr, "smtp: %s\n", qPrintable(smtp.error()));
        return 1;
    }

    // The user row's id becomes CurrentUser.kid and is written into every document and queue row
    // below.
    const int kid = insert(QStringLiteral("insert into t_kullanici(kullanici,adsoyad,eposta) "
                                          "values('ayse','Ayşe Yılmaz','ayse@ornek.com.tr')"));
    CurrentUser.kid = kid;
    CurrentUser.adsoyad = QStringLiteral("Ayşe Yılmaz");
    CurrentUser.eposta = QStringLiteral("ayse@ornek.com.tr");
    CurrentUser.dizin = store.path();
    CurrentUser.eposta_hostname = QStringLiteral("localhost");
    CurrentUser.eposta_port = smtp.port(SmtpFixture::StartTls);
    CurrentUser.eposta_username = SmtpFixture::user();
    CurrentUser.eposta_password = SmtpFixture::password();
    CurrentUser.eposta_authtype = QStringLiteral("atLogin");
    CurrentUser.eposta_konu = QStringLiteral(" {baslik}");
    CurrentUser.eposta_govde = QStringLiteral("<p>{baslik}</p>");

    // One document per row, each with a single-page TIFF and a JPEG page.
    QImage page(1240, 1754, QImage::Format_Grayscale8); // A4 at 150 dpi
    page.fill(230);
    QStringList bareFiles;
    {
        // All Rows documents, people, links, pages and queue rows go in under one transaction,
        // committed after the loop.
        Db::Transaction t;
        for (int i = 0; i < Rows; ++i) {
            const int eid = insert(
                QStringLiteral("insert into t_evrak(baslik,kid) values(:b,:k)"),
                {{QStringLiteral(":b"), QStringLiteral("Evrak %1").arg(i)}, {QStringLiteral(":k"), kid}});
            // Each document gets its own person, linked through t_ilgili, who carries the
            // recipient address.
            const int person = insert(
                QStringLiteral("insert into t_kisi(adsoyad,eposta) values('K','mehmet@ornek.com.tr')"));
            insert(QStringLiteral("insert into t_ilgili(eid,kid) values(:e,:k)"),
                   {{QStringLiteral(":e"), eid}, {QStringLiteral(":k"), person}});
            // Code 1 and then code 0 give two pages per document. Only the first document writes
            // page files, appending them to bareFiles in that order. Later documents copy them:
            // code 1 copies bareFiles[0] and code 0 copies bareFiles[1].
            for (int code : {1, 0}) {
                const int bid = insert(QStringLiteral("insert into t_belge(eid,sira) values(:e,:s)"),
                                       {{QStringLiteral(":e"), eid}, {QStringLiteral(":s"), code}});
                const QString path = PageImageIO::storedPagePath(store.path(), bid, code);
                if (i == 0)
                    PageImageIO::writeStoredPage(page, path, code), bareFiles << path;
                else
                    QFile::copy(bareFiles.at(code == 1 ? 0 : 1), path);
            }
            // Each document gets one queue row with durum 'Beklemede', tip 'Bildirim' and today's
            // date.
            insert(QStringLiteral("insert into t_eposta(kid,eid,tip,durum,ek,tarih) "
                                  "values(:k,:e,'Bildirim','Beklemede',1,:t)"),
                   {{QStringLiteral(":k"), kid},
                    {QStringLiteral(":e"), eid},
                    {QStringLiteral(":t"), QDate::currentDate()}});
        }
        t.commit();
    }
    std::printf("attachment sizes: %lld + %lld bytes\n", QFile(bareFiles.at(0)).size(),
                QFile(bareFiles.at(1)).size());

    QueueProcessor processor;
    // The fixture's CA file is given to the processor before any tick.
    processor.setCaFile(smtp.caFile());
    const TickRun big = runTick(processor);
    // Rows marked 'Gonderildi' and messages the fixture received are counted separately, so the
    // line shows when the two disagree.
    const int sent = sqlCount(QStringLiteral("t_eposta"), QStringLiteral("durum='Gonderildi'"));
    const int delivered = smtp.messages().size();
    std::printf(
        "queue: %d rows, %d marked sent, %d delivered, %.1f s, %.1f messages/s; longest event-loop "
        "stall %.1f ms wall clock, at most %.1f ms of a stall busy on the user-interface thread, %.1f s busy "
        "in all\n",
        Rows, sent, delivered, big.seconds, Rows / big.seconds, big.longestStallMs, big.longestBusyMs,
        big.busySeconds);
    std::fflush(stdout);
    // The fixture's received messages are cleared before each loop so that each count starts from
    // zero.
    smtp.clear();

    // The machine is shared: a second round of each, taken in turns, and the better time of each.
    int bareFailures = 0;
    int senderFailures = 0;
    double bare = bareCurlLoop(smtp, bareFiles, &bareFailures);
    smtp.clear();
    double senderOnly = senderLoop(smtp, bareFiles, &senderFailures);
    smtp.clear();
    // Every queue row is set due again, so the second tick sends all Rows messages once more.
    Db::exec(QStringLiteral("update t_eposta set durum='Beklemede'"));
    const TickRun again = runTick(processor);
    smtp.clear();
    // The failure counts are overwritten by the second round, so those printed are from that round
    // only.
    bare = std::min(bare, bareCurlLoop(smtp, bareFiles, &bareFailures));
    smtp.clear();
    senderOnly = std::min(senderOnly, senderLoop(smtp, bareFiles, &senderFailures));
    smtp.clear();
    // The queue time is the better of the two ticks, like the loops it is compared with.
    const double queueTime = std::min(big.seconds, again.seconds);
    std::printf(
        "best of two: queue %.1f s (%.1f messages/s); bare libcurl on %d threads %.1f s (%.1f messages/s, "
        "%d failed); the program's sender alone %.1f s (%.1f messages/s, %d failed); queue time / bare "
        "time = %.2f\n",
        queueTime, Rows / queueTime, QueueProcessor::WorkerCount, bare, Rows / bare, bareFailures, senderOnly,
        Rows / senderOnly, senderFailures, queueTime / bare);
    std::fflush(stdout);

    // 10 due rows alone, then 10 due rows behind 100,000 sent ones; the best of three ticks each.
    auto tenDueTicks = [&] {
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            // MariaDB accepts neither LIMIT in an IN subquery nor the target table read directly
            // in an UPDATE's subquery. The derived table x gets round both, and it picks this
            // user's 10 lowest pid rows.
            Db::exec(QStringLiteral("update t_eposta set durum='Beklemede' where pid in (select pid from "
                                    "(select pid from t_eposta where kid=:k order by pid limit 10) x)"),
                     {{QStringLiteral(":k"), kid}});
            // Three runs per call; the shortest tick time is kept.
            best = std::min(best, runTick(processor).seconds);
        }
        return best;
    };
    // The selection alone: ticks that find nothing due.
    auto emptyTicks = [&] {
        // With every row marked sent, no tick finds anything due.
        Db::exec(QStringLiteral("update t_eposta set durum='Gonderildi'"));
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 100; ++i)
            processor.QueueTick();
        // Mean per call in ms, over 100 back-to-back calls that do not wait for tickFinished.
        return t.nsecsElapsed() / 1e6 / 100;
    };
    // Only the 10 rows with the lowest pid survive, which are the rows tenDueTicks marks due.
    Db::exec(
        QStringLiteral("delete from t_eposta where pid not in (select pid from (select pid from t_eposta "
                       "order by pid limit 10) x)"));
    const double small = tenDueTicks();
    const double emptySmall = emptyTicks();
    // 100,000 rows already sent are added for the same user, all pointing at the lowest eid.
    Db::exec(
        QStringLiteral(
            "insert into t_eposta(kid,eid,tip,durum,ek,tarih) select :k, (select min(eid) from t_evrak), "
            "'Bildirim','Gonderildi',1,curdate() from seq_1_to_100000"),
        {{QStringLiteral(":k"), kid}});
    // Statistics are refreshed for the grown table before the second round of ticks is timed.
    Db::exec(QStringLiteral("analyze table t_eposta"));
    const double history = tenDueTicks();
    const double emptyHistory = emptyTicks();
    QSqlQuery plan = Db::exec(
        QStringLiteral(
            "explain select straight_join q.pid from t_eposta q join t_evrak e on e.eid=q.eid and e.sil=0 "
            "where q.kid=:kid and q.durum in ('Beklemede','Basarisiz') "
            "and cast(q.durum as binary) in ('Beklemede','Basarisiz') "
            "and ((cast(q.tip as binary)='Bildirim') or (cast(q.tip as binary)='Vade Uyarisi' and "
            "q.tarih<=curdate())) and (q.kilit_bitis is null or q.kilit_bitis<now()) "
            "and exists (select 1 from t_ilgili i where i.eid=q.eid) order by q.pid desc"),
        {{QStringLiteral(":kid"), kid}});
    // In MariaDB's EXPLAIN output, columns 2, 5 and 8 are table, key and rows.
    while (plan.next())
        std::printf("plan: table %s, key %s, rows %s\n", qPrintable(plan.value(2).toString()),
                    qPrintable(plan.value(5).toString()), qPrintable(plan.value(8).toString()));
    // The factor is history over small: 0.200 s and 0.250 s print 1.25x.
    std::printf("tick over 10 due rows: %.3f s; with 100,000 sent rows besides: %.3f s (%.2fx)\n", small,
                history, history / small);
    std::printf("tick finding nothing due: %.3f ms over 10 rows, %.3f ms over 100,010 rows\n", emptySmall,
                emptyHistory);
    return 0;
}
