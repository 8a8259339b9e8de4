/*
 * GUI tests for the notification and e-mail queue windows, run against a TestServer database with
 * a signed-in main window. initTestCase starts the server and creates two users once. init builds
 * a fresh TfGovde for each test, registers the messaging windows and swaps the document opener for
 * one that records ids. It then signs in as the first user, empties the messaging tables and
 * inserts a single document whose id is m_eid. Tests insert rows directly, drive the window
 * through commands, timers and buttons, and check both the models shown and the rows left behind.
 */
#include "Database.h"
#include "DocumentOpener.h"
#include "Globals.h"
#include "MessagingWindows.h"
#include "QueueProcessor.h"
#include "StatusPanes.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmBildirim.h"
#include "frmEposta.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QDate>
#include <QPushButton>
#include <QTableView>
#include <memory>

class TestMessagingWindows : public QObject
{
    Q_OBJECT
    TestServer m_server;
    // Recreated by init() and destroyed by cleanup(), so each test starts from a fresh window and
    // its child windows.
    std::unique_ptr<TfGovde> m_govde;
    // Parented to m_govde, which deletes it; cleanup() only drops this pointer before the reset.
    TfGiris *m_giris = nullptr;
    int m_user = 0;
    int m_other = 0;
    int m_eid = 0;
    // Document ids handed to the replaced document opener, in call order.
    QList<int> m_opened;

    // Returns the key generated for the new row, read through lastInsertId().
    int insert(const QString &sql, const Binds &binds = {})
    {
        return Db::exec(sql, binds).lastInsertId().toInt();
    }
    // Stores the recipient as the decimal text of a user id, and every notification refers to the
    // document m_eid.
    int notify(int from, int to, const QString &note)
    {
        return insert(QStringLiteral("insert into t_bildirim(kid,kime,eid,notlar) values(:k,:m,:e,:n)"),
                      {{QStringLiteral(":k"), from},
                       {QStringLiteral(":m"), QString::number(to)},
                       {QStringLiteral(":e"), m_eid},
                       {QStringLiteral(":n"), note}});
    }
    // Adds a Bildirim row dated today about m_eid for user kid; ek is 1 for a row with
    // attachments, which the queue window shows as a checked Ek cell.
    int queue(int kid, int ek, const QString &durum = QStringLiteral("Beklemede"))
    {
        return insert(
            QStringLiteral(
                "insert into t_eposta(kid,eid,tip,durum,ek,tarih) values(:k,:e,'Bildirim',:d,:ek,:t)"),
            {{QStringLiteral(":k"), kid},
             {QStringLiteral(":e"), m_eid},
             {QStringLiteral(":d"), durum},
             {QStringLiteral(":ek"), ek},
             {QStringLiteral(":t"), QDate::currentDate()}});
    }
    // Keeps only the windows with this name that really are W, in the order windowsNamed returns
    // them.
    template <typename W> QList<W *> windows(const char *name)
    {
        QList<W *> out;
        for (QWidget *w : m_govde->windowsNamed(QString::fromLatin1(name))) {
            if (auto *typed = qobject_cast<W *>(w))
                out << typed;
        }
        return out;
    }
    // Emitting the timer's timeout directly runs one notification check at once instead of waiting
    // for the interval.
    void poll() { emit m_govde->notificationTimer()->timeout({}); }
    // Making the row current before emitting doubleClicked lets a handler that reads currentIndex
    // see the same row.
    void doubleClickRow(QTableView *view, int row)
    {
        const QModelIndex index = view->model()->index(row, 0);
        view->setCurrentIndex(index);
        emit view->doubleClicked(index);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        failOnDbError([&] {
            m_user =
                addUser(QStringLiteral("mehmet"), QStringLiteral("p1"), {QStringLiteral("hak_evrak_ekle")});
            m_other = addUser(QStringLiteral("zeynep"), QStringLiteral("p2"), {});
        });
    }

    void init()
    {
        m_govde = std::make_unique<TfGovde>();
        registerMessagingWindows(*m_govde);
        writeConnectionFile(m_server); // into the data folder the main window sets
        m_opened.clear();
        // Opening a document now only records its id, so the tests can check which document a
        // double-click would open.
        Messaging::setDocumentOpener([this](int eid) { m_opened << eid; });
        m_giris = new TfGiris(m_govde.get());
        m_govde->resize(1280, 900);
        m_govde->show();
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("mehmet"), QStringLiteral("p1")));
        failOnDbError([&] {
            // Rows from earlier tests would change every count, so these six tables are emptied
            // before the single test document is inserted.
            for (const char *t : {"t_bildirim", "t_eposta", "t_evrak", "t_ilgili", "t_kisi", "t_hata"})
                Db::exec(QStringLiteral("delete from ") + QLatin1String(t));
            m_eid = insert(QStringLiteral("insert into t_evrak(baslik,kid) values('Kira Sözleşmesi',:k)"),
                           {{QStringLiteral(":k"), m_user}});
        });
    }
    void cleanup()
    {
        m_giris = nullptr;
        m_govde.reset();
    }

    void notificationPollBlinksAndWindowLists()
    {
        failOnDbError([&] {
            poll();
            QVERIFY(!m_govde->notificationPane()->isBlinking()); // nothing addressed to the user
            // A note the user sent addresses the other user, so it must not make the pane blink
            // either.
            notify(m_user, m_other, QStringLiteral("giden"));    // sent by the user: not theirs to see
            poll();
            QVERIFY(!m_govde->notificationPane()->isBlinking());
            notify(m_other, m_user, QStringLiteral("Lütfen bakın"));
            poll();
            QVERIFY(m_govde->notificationPane()->isBlinking());

            // Opening the list stops the blinking. A second trigger opens another window rather
            // than raising the first, so two Bildirim windows exist.
            m_govde->trigger(Command::EvrakBildirimleri);
            QVERIFY(!m_govde->notificationPane()->isBlinking());
            m_govde->trigger(Command::EvrakBildirimleri);
            const auto open = windows<TfBildirim>("Bildirim");
            QCOMPARE(open.size(), 2);
            TfBildirim *w = open.first();
            QCOMPARE(w->windowTitle(), QStringLiteral("Evrak Bildirimleri"));
            QCOMPARE(w->exportButton(ExportFormat::Excel)->text(), QStringLiteral("Excel Aktar"));
            // Only the incoming note is listed, and the user's outgoing one is left out.
            QCOMPARE(w->model()->rowCount(), 1);
            QCOMPARE(w->model()->headerData(TfBildirim::Gonderen, Qt::Horizontal).toString(),
                     QStringLiteral("Bildirimi Gönderen"));
            QCOMPARE(w->model()->index(0, TfBildirim::Gonderen).data().toString(),
                     QStringLiteral("zeynep Deneme"));
            QCOMPARE(w->model()->index(0, TfBildirim::Evrak).data().toString(),
                     QStringLiteral("Kira Sözleşmesi"));
            QCOMPARE(w->model()->index(0, TfBildirim::Not).data().toString(), QStringLiteral("Lütfen bakın"));

            // Rows remain: the next poll blinks again, and an open window reads the new row.
            notify(m_other, m_user, QStringLiteral("ikinci"));
            poll();
            QVERIFY(m_govde->notificationPane()->isBlinking());
            QCOMPARE(w->model()->rowCount(), 2);
            // The newest row is listed first, so the new note takes row 0.
            QCOMPARE(w->model()->index(0, TfBildirim::Not).data().toString(), QStringLiteral("ikinci"));

            // Row 1 is the older note. Both rows concern m_eid, so the opener records that id
            // once.
            doubleClickRow(w->view(), 1);
            QCOMPARE(m_opened, QList<int>{m_eid});
        });
    }

    void clearingNotificationsDeletesOnlyShownRows()
    {
        failOnDbError([&] {
            // The shown and sent rows exist when the window reads its rows, while the late one
            // arrives afterwards. Clearing must delete only what the window displayed, never later
            // arrivals or the user's outgoing rows.
            const int shown = notify(m_other, m_user, QStringLiteral("görülen"));
            const int sent = notify(m_user, m_other, QStringLiteral("giden"));
            m_govde->trigger(Command::EvrakBildirimleri);
            TfBildirim *w = windows<TfBildirim>("Bildirim").value(0);
            QVERIFY(w);
            const int late = notify(m_other, m_user, QStringLiteral("sonradan gelen"));
            {
                // Answering no asks the expected question and leaves all three rows in place.
                PromptRecorder no(false);
                w->clearButton()->click();
                QCOMPARE(no.lastText(), QStringLiteral("Tüm bildirimleri silmek istiyor musunuz?"));
                QCOMPARE(sqlCount(QStringLiteral("t_bildirim")), 3);
            }
            PromptRecorder yes(true);
            w->clearButton()->click();
            QCOMPARE(sqlCount(QStringLiteral("t_bildirim"), QStringLiteral("bid=%1").arg(shown)), 0);
            QCOMPARE(sqlCount(QStringLiteral("t_bildirim"), QStringLiteral("bid=%1").arg(late)), 1);
            QCOMPARE(sqlCount(QStringLiteral("t_bildirim"), QStringLiteral("bid=%1").arg(sent)), 1);
            QCOMPARE(w->model()->rowCount(), 1); // re-read: the late row
        });
    }

    void queueWindowShowsStatusesAsResultsArrive()
    {
        failOnDbError([&] {
            // A related person, but the user has no SMTP server: the send fails at once.
            const int kisi =
                insert(QStringLiteral("insert into t_kisi(adsoyad,eposta) values('K','k@ornek.com.tr')"));
            insert(QStringLiteral("insert into t_ilgili(eid,kid) values(:e,:k)"),
                   {{QStringLiteral(":e"), m_eid}, {QStringLiteral(":k"), kisi}});
            // withPages is already sent and has attachments, waiting is still pending, and others
            // belongs to the second user, so the window lists only the first two.
            const int withPages = queue(m_user, 1, QStringLiteral("Gonderildi"));
            const int waiting = queue(m_user, 0);
            const int others = queue(m_other, 0);
            m_govde->trigger(Command::EpostaKuyrugu);
            TfEposta *w = windows<TfEposta>("Eposta").value(0);
            QVERIFY(w);
            QCOMPARE(w->windowTitle(), QStringLiteral("E-Posta Kuyruğu"));
            // On a common screen the window opens wide enough to show every column, status last.
            QVERIFY(QTest::qWaitForWindowExposed(w));
            // The column's viewport position is negative until layout has placed the column, so
            // this waits for it before measuring the right edge.
            QTRY_VERIFY(w->view()->columnViewportPosition(TfEposta::Durum) >= 0);
            QVERIFY2(w->view()->columnViewportPosition(TfEposta::Durum) +
                             w->view()->columnWidth(TfEposta::Durum) <=
                         w->view()->viewport()->width(),
                     qPrintable(QStringLiteral("window %1 wide").arg(w->width())));
            QCOMPARE(w->exportButton(ExportFormat::Excel)->text(), QStringLiteral("Excel Aktar"));
            QCOMPARE(w->exportButton(ExportFormat::Html)->text(), QStringLiteral("HTML Aktar"));
            QCOMPARE(w->exportButton(ExportFormat::Text)->text(), QStringLiteral("TXT Aktar"));
            QCOMPARE(w->model()->rowCount(), 2);
            const QStringList captions{"Gönderim Tipi", "Gönderilecek Tarih", "İlgili Evrak", "Ek", "Durum"};
            for (int c = 0; c < captions.size(); ++c)
                QCOMPARE(w->model()->headerData(c, Qt::Horizontal).toString(), captions.at(c));
            // Newest first: the waiting row, then the one with attachments.
            QCOMPARE(w->model()->index(0, TfEposta::Ek).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
            QCOMPARE(w->model()->index(1, TfEposta::Ek).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
            // The attachment checkbox only displays the stored value and cannot be toggled from
            // the view.
            QVERIFY(!(w->model()->index(1, TfEposta::Ek).flags() & Qt::ItemIsEditable));
            QCOMPARE(w->model()->index(0, TfEposta::Durum).data().toString(), QStringLiteral("Beklemede"));

            // Sending now handles the pending row. Without an SMTP server it fails, the status is
            // re-read as Basarisiz within 60 seconds and one EpostaGonder error row is logged. The
            // other user's row stays pending.
            w->sendNowButton()->click();
            QTRY_COMPARE_WITH_TIMEOUT(w->model()->index(0, TfEposta::Durum).data().toString(),
                                      QStringLiteral("Basarisiz"), 60000);
            QCOMPARE(sqlCount(QStringLiteral("t_hata"), QStringLiteral("hata like 'EpostaGonder - %'")), 1);
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"),
                              QStringLiteral("pid=%1 and durum='Beklemede'").arg(others)),
                     1);
            // A manual send leaves the periodic e-mail timer running.
            QVERIFY(m_govde->emailTimer()->isActive());

            doubleClickRow(w->view(), 0);
            QCOMPARE(m_opened, QList<int>{m_eid});

            // Added after the window last read its rows, so the window does not show it yet.
            const int late = queue(m_user, 0);
            {
                PromptRecorder no(false);
                w->clearButton()->click();
                QCOMPARE(no.lastText(), QStringLiteral("E-Posta kuyruğunu temizlemek istiyor musunuz?"));
                // All four rows remain: withPages, waiting, others and late.
                QCOMPARE(sqlCount(QStringLiteral("t_eposta")), 4);
            }
            PromptRecorder yes(true);
            w->clearButton()->click();
            // Only the user's rows the window showed are deleted; the late row and the other
            // user's row survive.
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"),
                              QStringLiteral("pid in (%1,%2)").arg(withPages).arg(waiting)),
                     0);
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"), QStringLiteral("pid=%1").arg(late)), 1);
            QCOMPARE(sqlCount(QStringLiteral("t_eposta"), QStringLiteral("pid=%1").arg(others)), 1);
        });
    }
};

KARDELA_TEST_MAIN(TestMessagingWindows)
#include "tst_messagingwindows.moc"
