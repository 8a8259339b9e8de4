/*
 * Runs QueueProcessor end to end against a test database server and a local SMTP fixture. Each
 * test seeds documents, firms, people, pages and t_eposta rows through the small insert helpers,
 * runs one or more ticks, then checks the row's durum, its kilit columns, the t_hata records and
 * what the fixture received. init empties the tables and points CurrentUser at the fixture, so
 * every test starts from an empty queue with a fresh processor bound to m_timer. Several tests
 * start a tick without waiting and change the database, the fixture or the processor mid-tick to
 * act as another client, a close or an unreachable database.
 */
#include "Database.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "QueueProcessor.h"
#include "SmtpFixture.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

namespace
{
// Every QTRY wait uses this as its ceiling only; the wait returns as soon as its condition holds.
constexpr int kWait = 120000; // a tick against the loopback server; not a speed goal

// Builds a single-colour RGB32 page of 40x30 by default, so a pixel such as (5,5) and the page
// size together tell the pages apart after merging.
QImage solid(QColor colour, int w = 40, int h = 30)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}
} // namespace

class TestQueueProcessor : public QObject
{
    Q_OBJECT
    TestServer m_server;
    // Supplies the listener ports, the CA file and the captured messages with their envelopes and
    // parsed contents; m_smtp.clear() in init empties the captured messages.
    SmtpFixture m_smtp;
    // Becomes Program.AppDataDir, under which the leftover working folders tested in
    // workingFoldersOfEndedRunsAreRemovedAtStart live.
    QTemporaryDir m_data;
    // Becomes CurrentUser.dizin, and stored page files are written under it, so it must outlive
    // every processor.
    QTemporaryDir m_store;
    // Both ids come from t_kullanici rows inserted once in initTestCase, and init never deletes
    // that table; m_otherUser owns rows that must not be sent.
    int m_user = 0;
    int m_otherUser = 0;
    // Recreated in every init and destroyed in cleanup, so no tick or working folder carries over
    // between tests.
    std::unique_ptr<QueueProcessor> m_processor;
    // Given to the main processor only; timerRestartsAfterATick checks that the processor stops it
    // during a tick and restarts it afterwards.
    QTimer m_timer;

    // Returns the new row's auto id as int; callers run inside failOnDbError, so a failing
    // statement fails the test rather than returning a bogus id.
    int insert(const QString &sql, const Binds &binds = {})
    {
        QSqlQuery q = Db::exec(sql, binds);
        return q.lastInsertId().toInt();
    }
    // Inserts a fresh t_firma row on every call, even for the same company name, then a t_evrak
    // row owned by m_user with a fixed evrakno. A nonzero sil marks the document deleted, and such
    // documents are never sent (see onlyDueRowsOfTheUserAreSent). The company name is what {firma}
    // expands to in the templates test.
    int addDocument(const QString &title, const QString &company = QStringLiteral("Acar Ltd"), int sil = 0)
    {
        const int fid = insert(QStringLiteral("insert into t_firma(firma) values(:f)"),
                               {{QStringLiteral(":f"), company}});
        return insert(
            QStringLiteral(
                "insert into t_evrak(baslik,evrakno,kimden,raf,sil,kid) values(:b,'EV-7',:f,3,:sil,:kid)"),
            {{QStringLiteral(":b"), title},
             {QStringLiteral(":f"), fid},
             {QStringLiteral(":sil"), sil},
             {QStringLiteral(":kid"), m_user}});
    }
    // A null QString is bound as SQL NULL, giving a person with no address in that column; the
    // person is linked to the document through t_ilgili.
    void addPerson(int eid, const QString &eposta, const QString &eposta2 = QString())
    {
        const int kid =
            insert(QStringLiteral("insert into t_kisi(adsoyad,eposta,eposta2) values('Kişi',:a,:b)"),
                   {{QStringLiteral(":a"), eposta.isNull() ? QVariant() : eposta},
                    {QStringLiteral(":b"), eposta2.isNull() ? QVariant() : eposta2}});
        insert(QStringLiteral("insert into t_ilgili(eid,kid) values(:e,:k)"),
               {{QStringLiteral(":e"), eid}, {QStringLiteral(":k"), kid}});
    }
    // The defaults make a due row of m_user: type "Bildirim", no attachments, dated today, status
    // "Beklemede". A kid of 0 selects m_user, so no row can be queued for user id 0. The type is
    // the subject's prefix, and ek=1 is passed whenever pages must be attached.
    int queue(int eid, const QString &tip = QStringLiteral("Bildirim"), int ek = 0,
              QDate tarih = QDate::currentDate(), const QString &durum = QStringLiteral("Beklemede"),
              int kid = 0)
    {
        return insert(
            QStringLiteral("insert into t_eposta(kid,eid,tip,durum,ek,tarih) values(:k,:e,:t,:d,:ek,:ta)"),
            {{QStringLiteral(":k"), kid ? kid : m_user},
             {QStringLiteral(":e"), eid},
             {QStringLiteral(":t"), tip},
             {QStringLiteral(":d"), durum},
             {QStringLiteral(":ek"), ek},
             {QStringLiteral(":ta"), tarih}});
    }
    // The format code is stored in sira and also picks the stored file's path and encoding. From
    // the first test, code 1 is attached as "<bid>.tif", code 2 pages are merged into
    // "tif_<eid>.tif", and code 0 is attached as "<bid>.jpg". With writeFile false the row exists
    // without its file, which makes the attachment step fail.
    int addPage(int eid, int formatCode, const QImage &image, bool writeFile = true)
    {
        const int bid = insert(QStringLiteral("insert into t_belge(eid,sira) values(:e,:s)"),
                               {{QStringLiteral(":e"), eid}, {QStringLiteral(":s"), formatCode}});
        if (writeFile)
            PageImageIO::writeStoredPage(image, PageImageIO::storedPagePath(m_store.path(), bid, formatCode),
                                         formatCode);
        return bid;
    }
    QString status(int pid)
    {
        return Db::scalar(QStringLiteral("select durum from t_eposta where pid=:p"),
                          {{QStringLiteral(":p"), pid}})
            .toString();
    }
    // QueueTick returns while the work is still in flight (tests check tickRunning right after
    // it), so the result is only visible after polling until the tick ends.
    void runTick(QueueProcessor &p)
    {
        p.QueueTick();
        QTRY_VERIFY_WITH_TIMEOUT(!p.tickRunning(), kWait);
    }
    // The default pattern matches every record written by the send path; callers pass a longer
    // prefix to count one kind of failure.
    int errorRecords(const QString &like = QStringLiteral("EpostaGonder%"))
    {
        return Db::scalar(QStringLiteral("select count(*) from t_hata where hata like :l"),
                          {{QStringLiteral(":l"), like}})
            .toInt();
    }
    // eposta_ssl is set only for the implicit TLS listener; every other listener is reached with
    // it false.
    void useListener(SmtpFixture::Listener listener)
    {
        CurrentUser.eposta_port = m_smtp.port(listener);
        CurrentUser.eposta_ssl = listener == SmtpFixture::ImplicitTls;
    }
    // Extra processors get no timer. The fixture's CA file lets the processor verify the fixture's
    // certificate. Constructing a processor also removes the working folders of ended runs, as
    // workingFoldersOfEndedRunsAreRemovedAtStart checks.
    std::unique_ptr<QueueProcessor> newProcessor(QTimer *timer = nullptr)
    {
        auto p = std::make_unique<QueueProcessor>(timer);
        p->setCaFile(m_smtp.caFile());
        p->setTimeouts(10000, 20000);
        return p;
    }

private slots:
    // The database server must be started and connected before the user rows are inserted.
    // AppDataDir ends with a slash because tests append relative paths such as
    // "eposta/eskicalisma/" to it.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        QVERIFY2(m_smtp.start(), qPrintable(m_smtp.error()));
        Program.AppDataDir = m_data.path() + QLatin1Char('/');
        failOnDbError([&] {
            m_user = insert(QStringLiteral("insert into t_kullanici(kullanici,adsoyad,eposta) "
                                           "values('ayse','Ayşe Yılmaz','ayse@ornek.com.tr')"));
            m_otherUser =
                insert(QStringLiteral("insert into t_kullanici(kullanici,adsoyad) values('ali','Ali Kaya')"));
        });
    }

    // Only the tables the tests write are emptied, and t_kullanici is kept so m_user and
    // m_otherUser stay valid. The leading space in eposta_konu yields subjects such as "Bildirim
    // Kira Sözleşmesi". The timer is given its interval but is not started here.
    void init()
    {
        failOnDbError([&] {
            for (const char *t :
                 {"t_evrak", "t_belge", "t_ilgili", "t_kisi", "t_firma", "t_eposta", "t_hata"})
                Db::exec(QStringLiteral("delete from ") + QLatin1String(t));
        });
        m_smtp.clear();
        CurrentUser = TKullanici{};
        CurrentUser.kid = m_user;
        CurrentUser.adsoyad = QStringLiteral("Ayşe Yılmaz");
        CurrentUser.eposta = QStringLiteral("ayse@ornek.com.tr");
        CurrentUser.dizin = m_store.path();
        CurrentUser.eposta_hostname = QStringLiteral("localhost");
        CurrentUser.eposta_username = SmtpFixture::user();
        CurrentUser.eposta_password = SmtpFixture::password();
        CurrentUser.eposta_authtype = QStringLiteral("atLogin");
        CurrentUser.eposta_ssloptions = QStringLiteral("sslvSSLv2");
        CurrentUser.eposta_konu = QStringLiteral(" {baslik}");
        CurrentUser.eposta_govde = QStringLiteral("<p>{baslik}</p>");
        useListener(SmtpFixture::StartTls);
        m_processor = newProcessor(&m_timer);
        m_timer.setInterval(300000);
    }

    // Ends any tick or working folder of the test before the next init builds a new processor.
    void cleanup() { m_processor.reset(); }

    // Three people give the addresses mehmet, m2 (his eposta2), zeynep (eposta2 only) and MEHMET
    // again. The expected recipients are mehmet, m2, zeynep in that order, so the duplicate is
    // dropped without regard to case. Four pages of formats 1, 2, 2, 0 give three attachments: one
    // TIFF, one merged TIFF holding both format-2 pages, and one JPEG.
    void sendsEachDueRowOnceWithPagesMerged()
    {
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Kira Sözleşmesi"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"), QStringLiteral("m2@ornek.com.tr"));
            addPerson(eid, QString(), QStringLiteral("zeynep@ornek.com.tr"));
            addPerson(eid, QStringLiteral("MEHMET@ornek.com.tr")); // same address again
            // The page formats 1, 2, 2, 0 in page-id order.
            const int b1 = addPage(eid, 1, solid(Qt::white));
            const int b2 = addPage(eid, 2, solid(Qt::red));
            const int b3 = addPage(eid, 2, solid(Qt::blue, 50, 20));
            const int b4 = addPage(eid, 0, solid(Qt::green));
            // b2 and b3 are named only to show which pages the merged attachment must contain.
            Q_UNUSED(b2)
            Q_UNUSED(b3)
            const int pid = queue(eid, QStringLiteral("Bildirim"), 1);
            // After a successful send the row must be "Gonderildi" with kilit cleared, so no claim
            // is left behind.
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QVERIFY(Db::scalar(QStringLiteral("select kilit from t_eposta where pid=:p"),
                               {{QStringLiteral(":p"), pid}})
                        .isNull());
            runTick(*m_processor); // nothing due any more
            const QStringList delivered = m_smtp.messages();
            QCOMPARE(delivered.size(), 1);
            // rcpt_tos holds the SMTP envelope recipients, which are compared rather than the
            // header list.
            const QJsonObject env = m_smtp.envelope(delivered.first());
            QCOMPARE(env.value(QStringLiteral("rcpt_tos")).toArray().toVariantList(),
                     QVariantList({QStringLiteral("mehmet@ornek.com.tr"), QStringLiteral("m2@ornek.com.tr"),
                                   QStringLiteral("zeynep@ornek.com.tr")}));
            const QJsonObject m = m_smtp.parse(delivered.first());
            // The subject is the row's type followed by eposta_konu with {baslik} expanded.
            QCOMPARE(m.value(QStringLiteral("subject")).toString(),
                     QStringLiteral("Bildirim Kira Sözleşmesi"));
            QCOMPARE(m.value(QStringLiteral("from_name")).toString(), QStringLiteral("Ayşe Yılmaz"));
            const QJsonArray att = m.value(QStringLiteral("attachments")).toArray();
            QCOMPARE(att.size(), 3);
            QCOMPARE(att[0].toObject().value(QStringLiteral("name")).toString(),
                     QStringLiteral("%1.tif").arg(b1));
            QCOMPARE(att[1].toObject().value(QStringLiteral("name")).toString(),
                     QStringLiteral("tif_%1.tif").arg(eid));
            QCOMPARE(att[2].toObject().value(QStringLiteral("name")).toString(),
                     QStringLiteral("%1.jpg").arg(b4));
            // The JPEG attachment must equal the stored file byte for byte, so format-0 pages are
            // sent as stored.
            QFile stored(PageImageIO::storedPagePath(m_store.path(), b4, 0));
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(
                QByteArray::fromHex(att[2].toObject().value(QStringLiteral("hex")).toString().toLatin1()),
                stored.readAll());
            // The merged file holds the two format-2 pages in page-id order.
            QTemporaryDir dir;
            // The merged attachment goes to a temporary file because inspectTiff and readTiffPage
            // take a path.
            const QString merged = dir.filePath(QStringLiteral("merged.tif"));
            QFile out(merged);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(
                QByteArray::fromHex(att[1].toObject().value(QStringLiteral("hex")).toString().toLatin1()));
            out.close();
            QCOMPARE(PageImageIO::inspectTiff(merged).pages, 2);
            const QImage first = PageImageIO::readTiffPage(merged, 0);
            const QImage second = PageImageIO::readTiffPage(merged, 1);
            // The red page is 40x30 and the blue page 50x20, so size and colour together prove
            // both the content and the page-id order.
            QCOMPARE(first.size(), QSize(40, 30));
            QCOMPARE(QColor(first.pixel(5, 5)), QColor(Qt::red));
            QCOMPARE(second.size(), QSize(50, 20));
            QCOMPARE(QColor(second.pixel(5, 5)), QColor(Qt::blue));
            // Each message's working folder is gone once it is sent.
            QVERIFY(
                QDir(m_processor->workRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        });
    }

    // Placeholders match regardless of case, unknown braced words such as {konu} and {yok} stay as
    // written, and no space is added between the type and konu. A {firma} inside the title ends up
    // expanded too. CR/LF is removed from the subject, and the title is HTML-escaped in the body.
    void templates_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("konu");
        QTest::addColumn<QString>("govde");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("html");
        QTest::newRow("capitals") << "Kira"
                                  << " {BASLIK} / {Firma}"
                                  << "<p>{BaSLiK}</p>"
                                  << "Bildirim Kira / Acar Ltd"
                                  << "<p>Kira</p>";
        QTest::newRow("title holding {firma}") << "Teklif {firma}"
                                               << "{baslik}"
                                               << "{baslik}"
                                               << "BildirimTeklif Acar Ltd"
                                               << "Teklif Acar Ltd";
        QTest::newRow("CR/LF in the title") << "Satır\r\nBcc: gizli@ornek.com.tr"
                                            << " {baslik}"
                                            << ""
                                            << "Bildirim SatırBcc: gizli@ornek.com.tr"
                                            << "";
        QTest::newRow("HTML in the title is escaped in the body")
            << "<img src=x> & \"ş\""
            << ""
            << "<b>{baslik}</b>"
            << "Bildirim"
            << "<b>&lt;img src=x&gt; &amp; &quot;ş&quot;</b>";
        QTest::newRow("unknown braced word") << "Kira"
                                             << "{konu} {baslik}"
                                             << "{yok}"
                                             << "Bildirim{konu} Kira"
                                             << "{yok}";
        // The title is 25 characters repeated 6 times and trimmed, which is 149 characters. Ten "
        // {baslik}" give a subject of 8 + 10 × (1 + 149) = 1508 characters.
        const QString longTitle = QStringLiteral("Kira sozlesmesi yenileme ").repeated(6).trimmed();
        QTest::newRow("subject expanding to over 1,500 characters")
            << longTitle << QStringLiteral(" {baslik}").repeated(10) << "{baslik}"
            << QStringLiteral("Bildirim") + (QLatin1Char(' ') + longTitle).repeated(10) << longTitle;
    }
    // Each row sets the templates on CurrentUser before the tick, because the processor reads them
    // at send time.
    void templates()
    {
        QFETCH(QString, title);
        QFETCH(QString, konu);
        QFETCH(QString, govde);
        QFETCH(QString, subject);
        QFETCH(QString, html);
        failOnDbError([&] {
            CurrentUser.eposta_konu = konu;
            CurrentUser.eposta_govde = govde;
            const int eid = addDocument(title);
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int pid = queue(eid);
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
            const QJsonObject m = m_smtp.parse(m_smtp.messages().first());
            QCOMPARE(m.value(QStringLiteral("subject")).toString(), subject);
            QCOMPARE(m.value(QStringLiteral("html")).toString().trimmed(), html);
            // Together with the subject check in the CR/LF row, this shows the title could not
            // inject a Bcc header.
            QVERIFY(!m.value(QStringLiteral("header_count")).toObject().contains(QStringLiteral("Bcc")));
        });
    }

    // Of the rows queued here, only today's is sent. The others are left untouched: the one dated
    // tomorrow, the one already sent, the lowercase status, the lowercase type, the other user's
    // row, the deleted document's row and the document with no people. None of them is marked
    // failed or left claimed.
    void onlyDueRowsOfTheUserAreSent()
    {
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Vadeli"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int tomorrow =
                queue(eid, QStringLiteral("Vade Uyarisi"), 0, QDate::currentDate().addDays(1));
            const int today = queue(eid, QStringLiteral("Vade Uyarisi"), 0, QDate::currentDate());
            const int sent =
                queue(eid, QStringLiteral("Bildirim"), 0, QDate::currentDate(), QStringLiteral("Gonderildi"));
            const int lowercase =
                queue(eid, QStringLiteral("Bildirim"), 0, QDate::currentDate(), QStringLiteral("beklemede"));
            const int otherKind = queue(eid, QStringLiteral("bildirim"));
            const int others = queue(eid, QStringLiteral("Bildirim"), 0, QDate::currentDate(),
                                     QStringLiteral("Beklemede"), m_otherUser);
            const int deletedDoc = addDocument(QStringLiteral("Silinmiş"), QStringLiteral("X"), 1);
            addPerson(deletedDoc, QStringLiteral("mehmet@ornek.com.tr"));
            const int ofDeleted = queue(deletedDoc);
            const int noPerson = queue(addDocument(QStringLiteral("Kimsesiz")));
            runTick(*m_processor);
            QCOMPARE(status(today), QStringLiteral("Gonderildi"));
            QCOMPARE(status(tomorrow), QStringLiteral("Beklemede"));
            QCOMPARE(status(sent), QStringLiteral("Gonderildi"));
            QCOMPARE(status(lowercase), QStringLiteral("beklemede"));
            QCOMPARE(status(otherKind), QStringLiteral("Beklemede"));
            QCOMPARE(status(others), QStringLiteral("Beklemede"));
            QCOMPARE(status(ofDeleted), QStringLiteral("Beklemede"));
            QCOMPARE(status(noPerson), QStringLiteral("Beklemede"));
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"), QStringLiteral("kilit is not null")), 0);
            QCOMPARE(m_smtp.messages().size(), 1);
        });
    }

    // A missing stored page file fails its row with an AttachmentError record. A person whose only
    // address is NULL also fails the row, unlike a document with no people at all, which stays
    // waiting. The good row is still sent, and two records are written in all.
    void badRowDoesNotStopTheRest()
    {
        failOnDbError([&] {
            const int good = addDocument(QStringLiteral("İyi"));
            addPerson(good, QStringLiteral("mehmet@ornek.com.tr"));
            addPage(good, 1, solid(Qt::white));
            const int bad = addDocument(QStringLiteral("Eksik sayfa"));
            addPerson(bad, QStringLiteral("mehmet@ornek.com.tr"));
            addPage(bad, 2, solid(Qt::white), false); // its stored file is missing
            const int noAddress = addDocument(QStringLiteral("Adressiz"));
            addPerson(noAddress, QString());
            const int pGood = queue(good, QStringLiteral("Bildirim"), 1);
            const int pBad = queue(bad, QStringLiteral("Bildirim"), 1); // newer: taken first
            const int pNoAddress = queue(noAddress);
            runTick(*m_processor);
            QCOMPARE(status(pBad), QStringLiteral("Basarisiz"));
            QCOMPARE(status(pNoAddress), QStringLiteral("Basarisiz"));
            QCOMPARE(status(pGood), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
            QCOMPARE(errorRecords(), 2);
            QCOMPARE(errorRecords(QStringLiteral("EpostaGonder - AttachmentError: %")), 1);
        });
    }

    // Failed rows are taken again on later ticks. The same failure text adds no second t_hata
    // record, but a different text does. The wrong password must not appear in the record. Once
    // the address and password are fixed, the same row is sent.
    void permanentFailureRecordedOncePerText()
    {
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Reddedilen"));
            addPerson(eid, SmtpFixture::refusedAddress());
            const int pid = queue(eid);
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Basarisiz"));
            QCOMPARE(errorRecords(), 1);
            runTick(*m_processor); // taken again, fails the same way
            QCOMPARE(status(pid), QStringLiteral("Basarisiz"));
            QCOMPARE(errorRecords(), 1);
            CurrentUser.eposta_password = QStringLiteral("Yanlis-Parola-99"); // a different failure
            runTick(*m_processor);
            QCOMPARE(errorRecords(), 2);
            const QString text =
                Db::scalar(QStringLiteral("select hata from t_hata order by hid desc limit 1")).toString();
            QVERIFY2(!text.contains(QStringLiteral("Yanlis-Parola-99")), qPrintable(text));
            QVERIFY(text.startsWith(QStringLiteral("EpostaGonder - ")));
            // A later success of the same row.
            CurrentUser.eposta_password = SmtpFixture::password();
            // Changes every t_kisi row, which here is only the refused person, to an address the
            // fixture accepts.
            Db::exec(QStringLiteral("update t_kisi set eposta='mehmet@ornek.com.tr'"));
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
        });
    }

    // The empty option gets the row name "empty" in place of an empty string.
    void implicitTlsAndEveryOptionText_data()
    {
        QTest::addColumn<QString>("option");
        for (const char *o : {"sslvSSLv2", "sslvSSLv23", "sslvSSLv3", "sslvTLSv1", ""})
            QTest::newRow(*o ? o : "empty") << QString::fromLatin1(o);
    }
    // Every option text, including empty, must still reach the implicit TLS listener; the
    // envelope's tls flag confirms the session was encrypted.
    void implicitTlsAndEveryOptionText()
    {
        QFETCH(QString, option);
        failOnDbError([&] {
            useListener(SmtpFixture::ImplicitTls);
            CurrentUser.eposta_ssloptions = option;
            const int eid = addDocument(QStringLiteral("TLS"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int pid = queue(eid);
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QVERIFY(m_smtp.envelope(m_smtp.messages().value(0)).value(QStringLiteral("tls")).toBool());
        });
    }

    // Two extra QueueTick calls, one on the running processor and one on a second processor of the
    // same user, race the first tick. Exactly one message must arrive, so the row's claim stops
    // both the re-entry and the second client.
    void racingTicksAndClientsSendOnce()
    {
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Yarış"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int pid = queue(eid);
            auto second = newProcessor(); // a second client signed in as the same user
            m_processor->QueueTick();
            m_processor->QueueTick(); // "Hemen Gönder" during the tick
            second->QueueTick();
            QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning() && !second->tickRunning(), kWait);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
        });
    }

    // QueueTick must claim MaxInFlight rows before it returns. Otherwise the update below would
    // touch more than 4 rows.
    void rowsClaimedElsewhereDuringATickAreLeft()
    {
        failOnDbError([&] {
            const int rows = QueueProcessor::MaxInFlight + 4;
            for (int i = 0; i < rows; ++i) {
                const int eid = addDocument(QStringLiteral("Parti %1").arg(i));
                addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
                queue(eid);
            }
            m_processor->QueueTick(); // claims the first rows at once, the rest as slots free up
            QVERIFY(m_processor->tickRunning());
            // Another client claims the rows this tick has not claimed yet.
            QSqlQuery q =
                Db::exec(QStringLiteral("update t_eposta set kilit='baska', kilit_bitis=now() + interval 300 "
                                        "second where kilit is null"));
            QCOMPARE(q.numRowsAffected(), 4);
            QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning(), kWait);
            QCOMPARE(m_smtp.messages().size(), rows - 4);
            QCOMPARE(
                sqlCount(QStringLiteral("t_eposta"), QStringLiteral("durum='Beklemede' and kilit='baska'")),
                4);
        });
    }

    // The claim's expiry is set to now() minus claimAgeSeconds. So -300 puts it 300 seconds ahead,
    // a live claim that is skipped, and 5 puts it 5 seconds in the past, a lapsed claim that is
    // taken and sent.
    void lapsedClaimIsRetried_data()
    {
        QTest::addColumn<int>("claimAgeSeconds");
        QTest::addColumn<int>("messages");
        QTest::newRow("held by a live client") << -300 << 0;
        QTest::newRow("left by a dead client") << 5 << 1;
    }
    void lapsedClaimIsRetried()
    {
        QFETCH(int, claimAgeSeconds);
        QFETCH(int, messages);
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Talip"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int pid = queue(eid);
            Db::exec(
                QStringLiteral(
                    "update t_eposta set kilit='baska', kilit_bitis=now() - interval :s second where pid=:p"),
                {{QStringLiteral(":s"), claimAgeSeconds}, {QStringLiteral(":p"), pid}});
            runTick(*m_processor);
            QCOMPARE(m_smtp.messages().size(), messages);
            QCOMPARE(status(pid), messages ? QStringLiteral("Gonderildi") : QStringLiteral("Beklemede"));
        });
    }

    // The silent listener and 2-second timeouts make the send fail quickly. The row deleted
    // mid-tick stays deleted, and the row whose kilit now names another client stays "Beklemede".
    // No error record is written, so a result is written only while this processor's claim still
    // holds.
    void resultOnlyForTheClaimHeld()
    {
        failOnDbError([&] {
            useListener(SmtpFixture::Silent);
            m_processor->setTimeouts(2000, 2000);
            const int eid = addDocument(QStringLiteral("Temizlenen"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int cleared = queue(eid);
            const int taken = queue(eid);
            m_processor->QueueTick();
            QVERIFY(m_processor->tickRunning());
            // The queue is cleared of one row, another client takes over the other meanwhile.
            Db::exec(QStringLiteral("delete from t_eposta where pid=:p"), {{QStringLiteral(":p"), cleared}});
            Db::exec(QStringLiteral("update t_eposta set kilit='baska' where pid=:p"),
                     {{QStringLiteral(":p"), taken}});
            QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning(), kWait);
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"), QStringLiteral("pid=%1").arg(cleared)), 0);
            QCOMPARE(status(taken), QStringLiteral("Beklemede"));
            QCOMPARE(errorRecords(), 0);
        });
    }

    // After shutdown the row keeps "Beklemede" with no error record, and the working root is
    // removed, so a later run can send the row again.
    void closingMidSendWritesNoStatus()
    {
        failOnDbError([&] {
            useListener(SmtpFixture::Silent);
            m_processor->setTimeouts(60000, 60000);
            const int eid = addDocument(QStringLiteral("Kapanış"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            addPage(eid, 1, solid(Qt::white));
            const int pid = queue(eid, QStringLiteral("Bildirim"), 1);
            m_processor->QueueTick();
            QVERIFY(m_processor->tickRunning());
            m_processor->shutdown(); // returns without waiting for the silent server
            QCoreApplication::processEvents();
            QCOMPARE(status(pid), QStringLiteral("Beklemede"));
            QCOMPARE(errorRecords(), 0);
            QVERIFY(!QDir(m_processor->workRoot()).exists());
        });
    }

    // A send that completed is recorded, however the client ends and wherever the database is;
    // a message is never sent twice for it, also after its claim has lapsed.
    void completedSendIsRecordedOnce_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("databaseAway");
        QTest::newRow("program closed during the final reply") << true << false;
        QTest::newRow("program closed during the final reply, database away") << true << true;
        QTest::newRow("database away when the reply arrives") << false << true;
    }
    // SlowData holds the final reply until releaseReplies, and arrivals reaching 1 means the
    // message has been received. Depending on the row, the database is stopped before the reply,
    // the processor is shut down after it, or both. After the database is back and every claim has
    // lapsed, the next tick must find the row "Gonderildi" and send nothing more.
    void completedSendIsRecordedOnce()
    {
        QFETCH(bool, closing);
        QFETCH(bool, databaseAway);
        failOnDbError([&] {
            useListener(SmtpFixture::SlowData);
            const int eid = addDocument(QStringLiteral("Yavaş sunucu"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int pid = queue(eid);
            m_processor->QueueTick();
            QTRY_COMPARE_WITH_TIMEOUT(m_smtp.arrivals(), 1, kWait);
            if (databaseAway)
                m_server.stop();
            m_smtp.releaseReplies();
            if (closing)
                m_processor->shutdown();
            else
                QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning(), kWait);
            if (databaseAway)
                QVERIFY2(m_server.startAgain(), qPrintable(m_server.error()));
            else
                QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            // The claim lapses; the next tick (of the next run, after a close) must not send again.
            Db::exec(QStringLiteral("update t_eposta set kilit_bitis=now() - interval 1 second "
                                    "where kilit is not null"));
            // After a close, a new processor stands for the next run; otherwise the same processor
            // ticks again.
            std::unique_ptr<QueueProcessor> next = closing ? newProcessor() : nullptr;
            QueueProcessor &p = closing ? *next : *m_processor;
            // Switches back to a listener that answers at once, so a repeated send would be
            // delivered and counted.
            useListener(SmtpFixture::StartTls);
            runTick(p);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
            QCOMPARE(errorRecords(), 0);
        });
    }

    // Row "one" puts the bad address in eposta2 beside a good eposta. Row "two" adds a second
    // person whose only address is bad.
    void unusableAddressBesideUsableOnesIsRecorded_data()
    {
        QTest::addColumn<QStringList>("unusable");
        QTest::newRow("one") << QStringList{QStringLiteral("mehmet at ornek")};
        QTest::newRow("two") << QStringList{QStringLiteral("zeynep@"), QStringLiteral("<ali@ornek.com.tr>")};
    }
    // The row is still sent to the usable address. Each unusable address must appear both in
    // son_hata and in the single t_hata record, and the second tick must add neither a message nor
    // a record.
    void unusableAddressBesideUsableOnesIsRecorded()
    {
        QFETCH(QStringList, unusable);
        failOnDbError([&] {
            const int eid = addDocument(QStringLiteral("Karışık adresler"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"), unusable.first());
            for (const QString &address : unusable.mid(1))
                addPerson(eid, address);
            const int pid = queue(eid);
            runTick(*m_processor);
            runTick(*m_processor);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
            QCOMPARE(m_smtp.messages().size(), 1);
            const QString text = Db::scalar(QStringLiteral("select son_hata from t_eposta where pid=:p"),
                                            {{QStringLiteral(":p"), pid}})
                                     .toString();
            QCOMPARE(errorRecords(), 1);
            const QString record = Db::scalar(QStringLiteral("select hata from t_hata")).toString();
            for (const QString &address : unusable) {
                QVERIFY2(text.contains(address), qPrintable(text));
                QVERIFY2(record.contains(address), qPrintable(record));
            }
        });
    }

    // Page copies of a run that crashed are removed at the next start; those of a running
    // client (another window of the same user) are left alone.
    void workingFoldersOfEndedRunsAreRemovedAtStart()
    {
        failOnDbError([&] {
            // Stands for the page copy of a crashed run, stored under the eposta folder of
            // AppDataDir.
            const QString leftover = Program.AppDataDir + QStringLiteral("eposta/eskicalisma/41_abcdef12/");
            QVERIFY(QDir().mkpath(leftover));
            QFile copy(leftover + QStringLiteral("41.tif"));
            QVERIFY(copy.open(QIODevice::WriteOnly));
            copy.close();
            useListener(SmtpFixture::SlowData);
            const int eid = addDocument(QStringLiteral("Sayfalı"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            const int bid = addPage(eid, 1, solid(Qt::white));
            const int pid = queue(eid, QStringLiteral("Bildirim"), 1);
            m_processor->QueueTick();
            QTRY_COMPARE_WITH_TIMEOUT(m_smtp.arrivals(), 1, kWait);
            // While SlowData holds the reply, exactly one working folder exists, and it holds the
            // copy of the page named by its bid.
            const QStringList live =
                QDir(m_processor->workRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QCOMPARE(live.size(), 1);
            const QString liveCopy =
                m_processor->workRoot() + live.first() + QStringLiteral("/%1.tif").arg(bid);
            QVERIFY(QFileInfo::exists(liveCopy));
            // Constructing the next processor must remove the whole eskicalisma tree but keep the
            // live copy that the running tick still needs.
            auto started = newProcessor(); // the next start
            QVERIFY(!QFileInfo::exists(Program.AppDataDir + QStringLiteral("eposta/eskicalisma")));
            QVERIFY(QFileInfo::exists(liveCopy));
            m_smtp.releaseReplies();
            QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning(), kWait);
            QCOMPARE(status(pid), QStringLiteral("Gonderildi"));
        });
    }

    // A tick over an empty queue leaves the running timer alone. A tick with work stops the timer
    // while it runs and restarts it afterwards with the same 300000 ms interval.
    void timerRestartsAfterATick()
    {
        failOnDbError([&] {
            m_timer.start();
            runTick(*m_processor); // empty queue: schedule untouched
            QVERIFY(m_timer.isActive());
            const int eid = addDocument(QStringLiteral("Zaman"));
            addPerson(eid, QStringLiteral("mehmet@ornek.com.tr"));
            queue(eid);
            m_processor->QueueTick();
            QVERIFY(!m_timer.isActive()); // off while the tick runs
            QTRY_VERIFY_WITH_TIMEOUT(!m_processor->tickRunning(), kWait);
            QVERIFY(m_timer.isActive());
            QCOMPARE(m_timer.interval(), 300000);
        });
    }
};

KARDELA_TEST_MAIN(TestQueueProcessor)
#include "tst_queueprocessor.moc"
