/*
 * Drives the document window TfEvrakEkle against a running test database server the way a user
 * would: opening it, picking lookup entries, typing, saving, cancelling, and reacting to changes
 * made by other clients. The fixture signs in once. Before each test, init empties the document
 * tables, resets the deleted flags and seeds persons, companies and users, so each test starts
 * from the same rows. An unsaved window works under a negative temporary key reserved in
 * t_gecici_anahtar, and links, attachments and pages written under it must move to the real id on
 * save. In the connection tests a FaultProxy sits between client and server to drop a statement or
 * its answer.
 */
#include "AttachmentList.h"
#include "CardWindow.h"
#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "FaultProxy.h"
#include "DateBox.h"
#include "DocumentsWindows.h"
#include "ForeignText.h"
#include "Globals.h"
#include "LookupCombo.h"
#include "PageSection.h"

#include <QPointer>
#include "TestGui.h"
#include "TestSupport.h"
#include "frmEvrakEkle.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <memory>

namespace
{
// Item texts of a combo box, in display order.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Text of one column for each top-level row, in display order.
QStringList column(const QTreeWidget *tree, int col)
{
    QStringList values;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        values << tree->topLevelItem(i)->text(col);
    return values;
}

// Runs an insert and returns the id the driver reports for the new row.
int insertRow(const QString &sql, const Binds &binds = {})
{
    QSqlQuery q = Db::exec(sql, binds);
    return q.lastInsertId().toInt();
}

// Picks a key in a lookup as the user would.
void pick(LookupCombo *box, const QString &text)
{
    // Fails the test, naming the text, when the lookup has no such entry.
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
    // emitted by hand to run the window's handlers.
    emit box->activated(index);
}

// Mixes single and double quotes, backslashes, and Turkish letters in both cases. It shows that
// text reaches the database and comes back unchanged.
const QString Odd = QStringLiteral("O'Brien \"çift\" \\ters\\ ĞÜŞİÖÇ ğüşıöç");
} // namespace

class TestEvrakEkle : public QObject
{
    Q_OBJECT

private:
    // The database server the tests run against, started once in initTestCase.
    TestServer m_server;
    // The main window that hosts the document windows for the whole run.
    std::unique_ptr<TfGovde> m_govde;
    // Attachment folder, recreated in each init and set as the user's folder.
    std::unique_ptr<QTemporaryDir> m_store;
    QList<std::pair<Command, int>> m_opened; // stand-in windows: command and hand-over value
    // Ids of the seeded rows, refreshed by init because the tables are emptied before each test.
    int m_person1 = 0, m_person2 = 0, m_company = 0, m_user2 = 0, m_user3 = 0;

    // Opens a document window as the program does: directly, or from the person list's detail.
    TfEvrakEkle *openWindow(int eid, bool fromPersonList = false)
    {
        // The windows open before the call let the new one be told apart, since earlier windows
        // may still be open. nullptr means nothing opened.
        const auto before = m_govde->windowsNamed(QStringLiteral("EvrakEkle"));
        if (fromPersonList)
            Contacts::openDocumentWindow(eid);
        else
            openDocumentWindow(eid);
        for (QWidget *w : m_govde->windowsNamed(QStringLiteral("EvrakEkle")))
            if (!before.contains(w))
                return qobject_cast<TfEvrakEkle *>(w);
        return nullptr;
    }
    // Number of open document windows, counted by their name.
    int openCount() const { return m_govde->windowsNamed(QStringLiteral("EvrakEkle")).size(); }
    QString storedText(const QString &sql, const Binds &binds = {})
    {
        return Db::scalar(sql, binds).toString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        m_govde = std::make_unique<TfGovde>();
        writeConnectionFile(m_server); // into the data folder the main window sets up
        // Registers the document window commands on the main window, so F5 and the open helpers
        // work.
        registerDocumentsWindows(*m_govde);
        // Stand-ins for the reference lists, which live in another subsystem.
        for (Command c : {Command::EvrakTipleri, Command::EvrakKategorileri, Command::DolapTanimlari,
                          Command::DosyaTanimlari})
            m_govde->registerWindow(c, [this, c](TfGovde *) -> QWidget * {
                // Each call records its command with -1 and returns nullptr, so no window opens
                // and the link tests can check which list was asked for.
                m_opened.append({c, -1});
                return nullptr;
            });
        auto *giris = new TfGiris(m_govde.get());
        m_govde->show();
        // Judging by its uses here, a PromptRecorder collects the prompts shown while it exists,
        // so sign-in shows nothing on screen.
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *giris, QStringLiteral("kardela"), QStringLiteral("tovemar")));
    }

    void init()
    {
        // Each test starts with these tables empty, so the counts it checks see only its own rows.
        for (const char *table : {"t_evrak", "t_ilgili", "t_dokuman", "t_belge", "t_eposta", "t_bildirim",
                                  "t_kayit", "t_hata", "t_kisi", "t_firma", "t_gecici_anahtar"})
            Db::exec(QStringLiteral("delete from ") + QLatin1String(table));
        // Only the user with id 1 remains; the other users are added again below.
        Db::exec(QStringLiteral("delete from t_kullanici where kid<>1"));
        // Removes the failing trigger that failedSaveLeavesNothingHalfDone creates, in case that
        // test stopped before dropping it.
        Db::exec(QStringLiteral("drop trigger if exists t_kayit_fails"));
        // Each reference table gets one deleted row: type 6, category 5, cabinet 3 and file 4.
        // lookupListsShowTheirRows expects types and categories without their deleted row, and
        // cabinets and files with it.
        Db::exec(QStringLiteral("update t_tip set sil=0"));
        Db::exec(QStringLiteral("update t_tip set sil=1 where tid=6"));
        Db::exec(QStringLiteral("update t_kategori set sil=1 where kid=5"));
        Db::exec(QStringLiteral("update t_dolap set sil=1 where dolapid=3"));
        Db::exec(QStringLiteral("update t_dosya set sil=1 where dosyaid=4"));
        m_company = insertRow(QStringLiteral("insert into t_firma(firma) values('Tovemar A.Ş.')"));
        // A deleted company, and below a deleted person, so the lookups can be seen to leave them
        // out.
        insertRow(QStringLiteral("insert into t_firma(firma,sil) values('Silinmiş Firma',1)"));
        m_person1 = insertRow(QStringLiteral("insert into t_kisi(adsoyad,firmaid) values('Zeynep Çelik',:f)"),
                              {{QStringLiteral(":f"), m_company}});
        m_person2 = insertRow(QStringLiteral("insert into t_kisi(adsoyad) values('Ali Öztürk')"));
        insertRow(QStringLiteral("insert into t_kisi(adsoyad,sil) values('Silinmiş Kişi',1)"));
        m_user2 = addUser(QStringLiteral("ayse"), QStringLiteral("p"), {});
        m_user3 = addUser(QStringLiteral("burak"), QStringLiteral("p"), {});
        // Added with a trailing 1. This user is absent from the users lookup row, which lists only
        // ayse, burak and Kardela Yöneticisi.
        addUser(QStringLiteral("eski"), QStringLiteral("p"), {}, 1);
        m_store = std::make_unique<QTemporaryDir>();
        // Attachments of each test go into a fresh temporary folder.
        CurrentUser.dizin = m_store->path() + QLatin1Char('/');
        // Tests that take the right away are undone by this line.
        CurrentUser.hak_evrak_degistir = true;
        m_opened.clear();
        // Tests check that these hand-over ids are, or return to, 0, so each test starts at 0.
        EditDocumentId = EditPersonId = EditCompanyId = 0;
    }

    void cleanup()
    {
        // Document windows are MDI sub-windows. The person and company cards opened by the link
        // tests are closed by name.
        m_govde->mdiArea()->closeAllSubWindows();
        for (const QString &card : {QStringLiteral("KisiEkle"), QStringLiteral("FirmaEkle")})
            for (QWidget *w : m_govde->windowsNamed(card))
                w->close();
        // Closed windows are deleted later. Delivering the deferred deletes now keeps them out of
        // the next test's counts and releases their temporary keys.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The connection breaks during the save's commit and the server cannot be asked whether it
    // landed: the user is told so and the save button stays off (a second save could store the
    // document twice).
    void commitOutcomeUnknownKeepsSaveOff()
    {
        // From here on the application's traffic goes through the proxy, so it can cut the commit.
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        ConnectionSettings through = settingsOf(m_server);
        through.port = proxy.port();
        QVERIFY(Db::open(through));
        // F5 opens a new document window, which is then found by its object name.
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        auto *w = qobject_cast<TfEvrakEkle *>(m_govde->findChild<QWidget *>(QStringLiteral("fEvrakEkle")));
        QVERIFY(w);
        w->titleEdit()->setText(QStringLiteral("Kesintide kaydedilen"));
        // Refusing new connections keeps the window from reconnecting to ask about the commit.
        proxy.setRefusing(true);
        // AfterServer lets the commit reach the server and drops only its answer.
        proxy.cutNextCommit(FaultProxy::Cut::AfterServer);
        PromptRecorder prompts;
        QVERIFY(!w->save());
        proxy.setRefusing(false);
        // Connects straight to the server again so the checks below can read the table.
        QVERIFY(Db::open(settingsOf(m_server)));
        QCOMPARE(prompts.prompts.size(), 1);
        // The message must contain this word for the unknown outcome.
        QVERIFY2(prompts.lastText().contains(QStringLiteral("öğrenilemedi")), qPrintable(prompts.lastText()));
        QCOMPARE(w->titleEdit()->text(), QStringLiteral("Kesintide kaydedilen"));
        QVERIFY(!w->saveButton()->isEnabled());
        // It did land: the truth is in the archive, once.
        QCOMPARE(sqlCount(QStringLiteral("t_evrak"), QStringLiteral("baslik='Kesintide kaydedilen'")), 1);
    }

    // The save's connection is cut at the document row: when only its answer is lost, the
    // transaction is run again and the record stored once, quietly, as any save; when the
    // connection is gone, the window says so in plain words and keeps everything typed.
    void cutSaveIsSettledOrSaid_data()
    {
        QTest::addColumn<bool>("serverGone");
        QTest::newRow("answer to the row lost") << false;
        QTest::newRow("connection gone") << true;
    }
    void cutSaveIsSettledOrSaid()
    {
        QFETCH(bool, serverGone);
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        ConnectionSettings through = settingsOf(m_server);
        through.port = proxy.port();
        QVERIFY(Db::open(through));
        // A QPointer becomes null when the window is deleted, which shows whether the save closed
        // it.
        QPointer<TfEvrakEkle> w = openWindow(0);
        QVERIFY(w);
        // The cut is matched by these bytes of the title, so the insert of the document row is the
        // statement that gets cut.
        const QByteArray title = "Kesinti 5512";
        w->titleEdit()->setText(QString::fromLatin1(title));
        // With the server gone, new connections are refused and the statement is dropped before
        // the server sees it. Otherwise it runs there and only its answer is lost.
        proxy.setRefusing(serverGone);
        proxy.cutNextStatement(title,
                               serverGone ? FaultProxy::Cut::BeforeServer : FaultProxy::Cut::AfterServer);
        QSignalSpy changed(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged);
        PromptRecorder prompts;
        QTest::mouseClick(w->saveButton(), Qt::LeftButton);
        // Lets connections through again before the checks and the retry.
        proxy.setRefusing(false);
        QVERIFY(proxy.commitCut());
        // Delivers the deferred delete of a window closed by a successful save.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(Db::open(settingsOf(m_server)));
        const QString stored = QStringLiteral("baslik='Kesinti 5512'");
        // Answer lost: the rerun transaction stores exactly one row, notifies once, and closes the
        // window without a prompt.
        if (!serverGone) {
            QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
            QCOMPARE(sqlCount(QStringLiteral("t_evrak"), stored), 1);
            QCOMPARE(changed.size(), 1);
            QVERIFY(!w);
            return;
        }
        // Connection gone: one warning with this exact text, nothing stored, the typed title kept
        // and the button still on.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QCOMPARE(prompts.lastText(),
                 QStringLiteral("Evrak kaydedilemedi: veritabanı bağlantısı kesildi. Değişiklikleriniz bu "
                                "pencerede duruyor; bağlantı gelince yeniden kaydedin."));
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        QVERIFY(w);
        QCOMPARE(w->titleEdit()->text(), QString::fromLatin1(title));
        QVERIFY(w->saveButton()->isEnabled());
        QCOMPARE(changed.size(), 0);
        // Over a working connection the same window then saves once.
        QVERIFY(w->save());
        QCOMPARE(sqlCount(QStringLiteral("t_evrak"), stored), 1);
    }

    // The answer to linking a person is lost: the link is settled, the picker cleared, and
    // nothing invites linking the same person a second time.
    void lostAnswerLinksThePersonOnce()
    {
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        ConnectionSettings through = settingsOf(m_server);
        through.port = proxy.port();
        QVERIFY(Db::open(through));
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        // The unsaved key is negative, and the link is stored under it.
        const int key = w->documentKey();
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        // The two numbers the link's insert carries, as the statement sends them.
        QByteArray values;
        // Each number is appended as four bytes, lowest first. A person id of 7 gives 07 00 00 00,
        // and a key of -2, read as unsigned, gives FE FF FF FF.
        for (qint32 n : {qint32(key), qint32(m_person2)})
            for (int i = 0; i < 4; ++i)
                values.append(char((quint32(n) >> (8 * i)) & 0xff));
        // Only the answer to the insert carrying both numbers is dropped; the row itself reaches
        // the server.
        proxy.cutNextStatement(values, FaultProxy::Cut::AfterServer);
        PromptRecorder prompts;
        QTest::mouseClick(w->addPersonButton(), Qt::LeftButton);
        QVERIFY(proxy.commitCut());
        // What a user does when the person is still picked and not listed: "Ekle" once more.
        if (w->personBox()->value().isValid())
            QTest::mouseClick(w->addPersonButton(), Qt::LeftButton);
        QVERIFY(Db::open(settingsOf(m_server)));
        // One link row, one listed person and no prompt: the lost answer was settled without a
        // second insert.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(key)), 1);
        QCOMPARE(column(w->relatedPersons(), 0), QStringList{QStringLiteral("Ali Öztürk")});
        QVERIFY(prompts.prompts.isEmpty());
    }

    // Another workstation deleted the document (its sil flag) while it was open here: the edit
    // is not written into the hidden row, and the window says it is gone.
    void softDeletedDocumentIsNotWritten()
    {
        // The document belongs to another user and is opened here for editing.
        const int eid = insertRow(QStringLiteral("insert into t_evrak(baslik,kid) values('Eski',:k)"),
                                  {{QStringLiteral(":k"), m_user2}});
        TfEvrakEkle *w = openWindow(eid);
        QVERIFY(w);
        // OtherClient writes over its own connection, as a second workstation would.
        OtherClient other(m_server);
        QVERIFY(other.exec(QStringLiteral("update t_evrak set sil=1 where eid=:e"),
                           {{QStringLiteral(":e"), eid}}));
        w->titleEdit()->setText(QStringLiteral("Yeni başlık"));
        PromptRecorder prompts;
        bool saved = true;
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(!saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.lastText(), QStringLiteral("Bu evrak başka bir kullanıcı tarafından silinmiş; "
                                                    "değişiklikler kaydedilemedi."));
        // The hidden row keeps its old title, and no activity row is written.
        QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"),
                            {{QStringLiteral(":e"), eid}}),
                 QStringLiteral("Eski"));
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), 0);
        // The button goes off while the window stays open.
        QVERIFY(!w->saveButton()->isEnabled());
        QCOMPARE(openCount(), 1);
    }

    void newRecordOpensFromF5()
    {
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        QCOMPARE(openCount(), 1);
        auto *w = qobject_cast<TfEvrakEkle *>(m_govde->findChild<QWidget *>(QStringLiteral("fEvrakEkle")));
        QVERIFY(w);
        // F5 opens a new record, so no edit id is handed over.
        QCOMPARE(EditDocumentId, 0);
        QCOMPARE(w->windowTitle(), QStringLiteral("Yeni Evrak Ekle"));
        // Temporary keys of unsaved windows lie between -10000 and -1.
        QVERIFY(w->documentKey() >= -10000 && w->documentKey() <= -1);
        // A new record is dated today and has no due date.
        QCOMPARE(w->dateEdit()->value(), QDate::currentDate());
        QVERIFY(w->dueDateEdit()->value().isNull());
        QVERIFY(w->saveButton()->isEnabled());
        QVERIFY(!w->personBox()->value().isValid());
        QCOMPARE(w->leftTabs()->currentIndex(), 0);
        QCOMPARE(w->pageTabs()->currentIndex(), 0);
        QStringList left, right;
        for (int i = 0; i < w->leftTabs()->count(); ++i)
            left << w->leftTabs()->tabText(i);
        for (int i = 0; i < w->pageTabs()->count(); ++i)
            right << w->pageTabs()->tabText(i);
        QCOMPARE(left, (QStringList{QStringLiteral("Evrak Bilgileri"), QStringLiteral("Dosyalar (0)"),
                                    QStringLiteral("Bildirimler"), QStringLiteral("Notlar")}));
        QCOMPARE(right, (QStringList{QStringLiteral("Belge"), QStringLiteral("OCR Çıktısı")}));
        // All notification choices start unticked, the controls that depend on them start
        // disabled, and the number of days starts at 1.
        for (QCheckBox *box :
             {w->emailBox(), w->emailAttachBox(), w->dueBox(), w->dueAttachBox(), w->notifyBox()})
            QVERIFY(!box->isChecked());
        QVERIFY(!w->emailAttachBox()->isEnabled());
        QVERIFY(!w->dueDaysBox()->isEnabled());
        QCOMPARE(w->dueDaysBox()->value(), 1);
        QVERIFY(!w->userBox()->isEnabled());
        QVERIFY(!w->notifiedUsers()->isEnabled());
        // A second F5 gives a second window with its own key.
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        QCOMPARE(openCount(), 2);
        // The second window is found by its name with the _1 suffix.
        auto *second =
            qobject_cast<TfEvrakEkle *>(m_govde->findChild<QWidget *>(QStringLiteral("fEvrakEkle_1")));
        QVERIFY(second);
        // Two open windows never share a temporary key.
        QVERIFY(second->documentKey() != w->documentKey());
    }

    void lookupListsShowTheirRows_data()
    {
        // which indexes the boxes list built in the test, in the order type, category, company,
        // cabinet, file, person, user. The rows follow the seeding and deleted flags set in init.
        QTest::addColumn<int>("which");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("types: live only")
            << 0
            << QStringList{QStringLiteral("Dilekçe"), QStringLiteral("Fatura"), QStringLiteral("Gelen Evrak"),
                           QStringLiteral("Giden Evrak"), QStringLiteral("Sözleşme")};
        QTest::newRow("categories: live only")
            << 1
            << QStringList{QStringLiteral("Genel"), QStringLiteral("İnsan Kaynakları"),
                           QStringLiteral("Muhasebe"), QStringLiteral("Satın Alma")};
        QTest::newRow("companies: live only") << 2 << QStringList{QStringLiteral("Tovemar A.Ş.")};
        QTest::newRow("cabinets: deleted too")
            << 3
            << QStringList{QStringLiteral("Arşiv Dolabı 1"), QStringLiteral("Arşiv Dolabı 2"),
                           QStringLiteral("Yönetim Dolabı")};
        QTest::newRow("files: deleted too")
            << 4
            << QStringList{QStringLiteral("Gelen Yazılar"), QStringLiteral("Giden Yazılar"),
                           QStringLiteral("Personel Dosyaları"), QStringLiteral("Sözleşmeler")};
        QTest::newRow("persons: live, by name")
            << 5 << QStringList{QStringLiteral("Ali Öztürk"), QStringLiteral("Zeynep Çelik")};
        QTest::newRow("users: live") << 6
                                     << QStringList{QStringLiteral("ayse Deneme"),
                                                    QStringLiteral("burak Deneme"),
                                                    QStringLiteral("Kardela Yöneticisi")};
    }
    void lookupListsShowTheirRows()
    {
        QFETCH(int, which);
        QFETCH(QStringList, expected);
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const QList<LookupCombo *> boxes{w->typeBox(), w->categoryBox(), w->companyBox(), w->cabinetBox(),
                                         w->fileBox(), w->personBox(),   w->userBox()};
        QCOMPARE(itemsOf(boxes[which]), expected);
    }

    void firstFieldHasTheFocus()
    {
        // Checked once for a new window and once for an existing record.
        const int stored = insertValues(QStringLiteral("t_evrak"), {{QStringLiteral("baslik"), QStringLiteral("Eski")},
                                                                    {QStringLiteral("kid"), CurrentUser.kid}});
        for (int eid : {0, stored}) {
            TfEvrakEkle *w = openWindow(eid);
            QVERIFY(w);
            // Activation and focus arrive through the event loop, so QTRY waits for them.
            QTRY_VERIFY(w->isActiveWindow() || w->window()->isActiveWindow());
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(w->typeBox()));
            // Closes the window so the next pass finds only its own.
            w->cancel();
        }
    }

    void newRecordSavesEverythingInOneStep()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const int key = w->documentKey();
        QSignalSpy changed(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged);
        // saved carries the new id as its first argument.
        QSignalSpy saved(w, &TfEvrakEkle::saved);

        pick(w->typeBox(), QStringLiteral("Fatura"));
        pick(w->categoryBox(), QStringLiteral("Muhasebe"));
        pick(w->companyBox(), QStringLiteral("Tovemar A.Ş."));
        pick(w->cabinetBox(), QStringLiteral("Arşiv Dolabı 2"));
        pick(w->fileBox(), QStringLiteral("Sözleşmeler"));
        // Quotes and backslashes in each text field show that they are stored exactly as typed.
        w->titleEdit()->setText(Odd);
        w->numberEdit()->setText(QStringLiteral("2024/'17\\"));
        w->shelfEdit()->setText(QStringLiteral("Raf 'Ş'"));
        w->orderEdit()->setText(QStringLiteral("Sıra \\3"));
        w->dateEdit()->setValue(QDate(2024, 3, 1));
        w->dueDateEdit()->setValue(QDate(2024, 3, 20));
        w->notesEdit()->setPlainText(Odd + QStringLiteral("\nikinci satır"));
        // The short notes field mirrors the notes field.
        QCOMPARE(w->shortNotesEdit()->toPlainText(), w->notesEdit()->toPlainText());

        // Two persons, one attachment and two pages before the first save.
        pick(w->personBox(), QStringLiteral("Zeynep Çelik"));
        w->addPersonButton()->click();
        // Adding a person clears the picker.
        QVERIFY(!w->personBox()->value().isValid());
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        // The list is not in the order of adding: Zeynep was added first yet comes second. The
        // second column holds the person's company, empty for Ali.
        QCOMPARE(column(w->relatedPersons(), 0),
                 (QStringList{QStringLiteral("Ali Öztürk"), QStringLiteral("Zeynep Çelik")}));
        QCOMPARE(column(w->relatedPersons(), 1), (QStringList{QString(), QStringLiteral("Tovemar A.Ş.")}));
        QTemporaryDir disk;
        QFile file(disk.filePath(QStringLiteral("ek.pdf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("pdf");
        file.close();
        {
            // A quiet recorder takes any prompts raised by the attachment import.
            PromptRecorder quiet;
            w->attachments()->addFiles({file.fileName()});
            // The import runs in the background; the test waits up to 30 seconds for it to finish.
            QTRY_VERIFY_WITH_TIMEOUT(!w->attachments()->busy(), 30000);
        }
        QCOMPARE(w->leftTabs()->tabText(1), QStringLiteral("Dosyalar (1)"));
        // Two page rows are written directly under the temporary key, so the save has pages to
        // move.
        for (int i = 0; i < 2; ++i)
            insertRow(QStringLiteral("insert into t_belge(eid,sira) values(:e,1)"),
                      {{QStringLiteral(":e"), key}});

        // Notification choices.
        w->emailBox()->setChecked(true);
        w->emailAttachBox()->setChecked(true);
        w->dueBox()->setChecked(true);
        w->dueDaysBox()->setValue(5);
        w->notifyBox()->setChecked(true);
        // ayse is added twice. The list keeps the duplicate, and its first column holds user ids.
        for (const QString &user :
             {QStringLiteral("ayse Deneme"), QStringLiteral("burak Deneme"), QStringLiteral("ayse Deneme")}) {
            pick(w->userBox(), user);
            w->addUserButton()->click();
        }
        QCOMPARE(column(w->notifiedUsers(), 0),
                 (QStringList{QString::number(m_user2), QString::number(m_user3), QString::number(m_user2)}));
        w->notifyNoteEdit()->setPlainText(Odd);

        PromptRecorder prompts;
        // A click rather than save(), so the button's own path runs.
        w->saveButton()->click();
        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        QCOMPARE(saved.size(), 1);
        const int eid = saved.first().first().toInt();
        QVERIFY(eid > 0);
        QCOMPARE(changed.size(), 1);
        // A successful save closes the window; delivering its deferred delete brings openCount to
        // 0.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 0);

        QSqlQuery row = Db::exec(QStringLiteral("select * from t_evrak"));
        QVERIFY(row.next());
        // Reads a column of the single row by name.
        auto v = [&](const char *c) { return row.value(row.record().indexOf(QLatin1String(c))); };
        QCOMPARE(v("eid").toInt(), eid);
        QCOMPARE(v("baslik").toString(), Odd);
        QCOMPARE(v("evrakno").toString(), QStringLiteral("2024/'17\\"));
        QCOMPARE(v("raf").toString(), QStringLiteral("Raf 'Ş'"));
        QCOMPARE(v("sira").toString(), QStringLiteral("Sıra \\3"));
        // Ids of the picked entries: Fatura is type 3, Muhasebe category 2, the second cabinet id
        // 2, and Sözleşmeler file 3.
        QCOMPARE(v("tipid").toInt(), 3);
        QCOMPARE(v("katid").toInt(), 2);
        QCOMPARE(v("kimden").toInt(), m_company);
        QCOMPARE(v("dolapid").toInt(), 2);
        QCOMPARE(v("dosyaid").toInt(), 3);
        QCOMPARE(v("ezaman").toDate(), QDate(2024, 3, 1));
        QCOMPARE(v("vade").toDate(), QDate(2024, 3, 20));
        QCOMPARE(v("notlar").toString(), Odd + QStringLiteral("\nikinci satır"));
        // The record belongs to the signed-in user and carries a save time.
        QCOMPARE(v("kid").toInt(), CurrentUser.kid);
        QVERIFY(v("kzaman").toDateTime().isValid());
        QCOMPARE(v("sil").toInt(), 0);

        // No row keeps the temporary key.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(eid)), 2);
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman"), QStringLiteral("evrak_id=%1").arg(eid)), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid=%1").arg(eid)), 2);
        // Together with the counts above, this shows every link, attachment and page row moved
        // from the negative key to the new id.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid<0")) +
                     sqlCount(QStringLiteral("t_dokuman"), QStringLiteral("evrak_id<0")) +
                     sqlCount(QStringLiteral("t_belge"), QStringLiteral("eid<0")),
                 0);

        // Queue rows.
        QSqlQuery queue =
            Db::exec(QStringLiteral("select eid,ek,tarih,kid,tip,durum from t_eposta order by pid"));
        // The first queue row is the e-mail notification: with attachment, since its box was
        // ticked, and dated today.
        QVERIFY(queue.next());
        QCOMPARE(queue.value(0).toInt(), eid);
        QCOMPARE(queue.value(1).toInt(), 1);
        QCOMPARE(queue.value(2).toDate(), QDate::currentDate());
        QCOMPARE(queue.value(3).toInt(), CurrentUser.kid);
        QCOMPARE(queue.value(4).toString(), QStringLiteral("Bildirim"));
        QCOMPARE(queue.value(5).toString(), QStringLiteral("Beklemede"));
        // The second row is the due warning, without attachment, dated five days before the due
        // date: day 20 less the 5 from dueDaysBox gives day 15.
        QVERIFY(queue.next());
        QCOMPARE(queue.value(0).toInt(), eid);
        QCOMPARE(queue.value(1).toInt(), 0);
        QCOMPARE(queue.value(2).toDate(), QDate(2024, 3, 15));
        QCOMPARE(queue.value(4).toString(), QStringLiteral("Vade Uyarisi"));
        QCOMPARE(queue.value(5).toString(), QStringLiteral("Beklemede"));
        // No further row: each ticked e-mail choice gives exactly one queue row.
        QVERIFY(!queue.next());

        // Notification rows, in list order.
        QSqlQuery notes = Db::exec(QStringLiteral("select kid,eid,kime,notlar from t_bildirim order by bid"));
        // One notification row per list entry, the duplicate included, each carrying the note.
        QList<int> receivers;
        while (notes.next()) {
            QCOMPARE(notes.value(0).toInt(), CurrentUser.kid);
            QCOMPARE(notes.value(1).toInt(), eid);
            QCOMPARE(notes.value(3).toString(), Odd);
            receivers << notes.value(2).toInt();
        }
        QCOMPARE(receivers, (QList<int>{m_user2, m_user3, m_user2}));
        // The new save writes one activity row, with islemid 6, and no other.
        QCOMPARE(sqlCount(QStringLiteral("t_kayit"), QStringLiteral("evrakid=%1 and islemid=6").arg(eid)), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), 1);

        // Reopened, the record shows everything under its real id.
        TfEvrakEkle *again = openWindow(eid, true);
        QVERIFY(again);
        // Reopened through the person list's path, the window uses the real id as its key and has
        // the edit title.
        QCOMPARE(again->documentKey(), eid);
        QCOMPARE(again->windowTitle(), QStringLiteral("Evrak Düzenle"));
        QCOMPARE(again->titleEdit()->text(), Odd);
        QCOMPARE(again->typeBox()->currentText(), QStringLiteral("Fatura"));
        QCOMPARE(again->companyBox()->currentText(), QStringLiteral("Tovemar A.Ş."));
        QCOMPARE(again->fileBox()->currentText(), QStringLiteral("Sözleşmeler"));
        QCOMPARE(again->dueDateEdit()->value(), QDate(2024, 3, 20));
        QCOMPARE(again->shortNotesEdit()->toPlainText(), Odd + QStringLiteral("\nikinci satır"));
        QCOMPARE(again->relatedPersons()->topLevelItemCount(), 2);
        QCOMPARE(again->attachments()->count(), 1);
        QCOMPARE(again->leftTabs()->tabText(1), QStringLiteral("Dosyalar (1)"));
        // Notification choices start unticked again when the record is reopened.
        QVERIFY(!again->emailBox()->isChecked() && !again->dueBox()->isChecked() &&
                !again->notifyBox()->isChecked());
        QVERIFY(again->saveButton()->isEnabled());
    }

    void editModeFollowsTheRight_data()
    {
        QTest::addColumn<bool>("right");
        QTest::newRow("with hak_evrak_degistir") << true;
        QTest::newRow("without") << false;
    }
    void editModeFollowsTheRight()
    {
        QFETCH(bool, right);
        const int owner = m_user2;
        // The record belongs to another user and has type 6, which init marks deleted.
        const int eid = insertRow(QStringLiteral("insert into t_evrak(baslik,kid,tipid) values('Eski',:k,6)"),
                                  {{QStringLiteral(":k"), owner}});
        CurrentUser.hak_evrak_degistir = right;
        EditDocumentId = eid;
        m_govde->trigger(Command::YeniEvrak); // F5 always starts a new record
        QCOMPARE(openCount(), 1);
        QVERIFY(qobject_cast<TfEvrakEkle *>(m_govde->windowsNamed(QStringLiteral("EvrakEkle")).first())
                    ->isNewRecord());

        // Opening the record leaves the hand-over id at 0, and the save button follows the right.
        TfEvrakEkle *w = openWindow(eid);
        QVERIFY(w);
        QCOMPARE(EditDocumentId, 0);
        QCOMPARE(w->documentKey(), eid);
        QCOMPARE(w->saveButton()->isEnabled(), right);
        // A deleted type shows empty but stays stored.
        QCOMPARE(w->typeBox()->currentIndex(), -1);
        w->titleEdit()->setText(QStringLiteral("Yeni 'başlık'"));
        // Sections that write at once keep working.
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        // The link is written at once under the real id, with or without the right.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(eid)), 1);

        QSignalSpy changed(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged);
        PromptRecorder prompts;
        // Without the right, save returns false and changes nothing: title, activity row and
        // notification stay as they were. The type and the owner stay unchanged in both cases.
        QCOMPARE(w->save(), right);
        QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"),
                            {{QStringLiteral(":e"), eid}}),
                 right ? QStringLiteral("Yeni 'başlık'") : QStringLiteral("Eski"));
        QCOMPARE(Db::scalar(QStringLiteral("select tipid from t_evrak where eid=:e"),
                            {{QStringLiteral(":e"), eid}})
                     .toInt(),
                 6);
        QCOMPARE(
            Db::scalar(QStringLiteral("select kid from t_evrak where eid=:e"), {{QStringLiteral(":e"), eid}})
                .toInt(),
            owner);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit"), QStringLiteral("evrakid=%1 and islemid=3").arg(eid)),
                 right ? 1 : 0);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), right ? 1 : 0);
        QCOMPARE(changed.size(), right ? 1 : 0);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 1);
        if (!right) {
            w->cancel(); // a link was stored: the browsers re-read
            QCOMPARE(changed.size(), 1);
        }
        // Both the saved window and the cancelled one are gone after the deferred deletes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 1); // only the F5 window is left
    }

    void dueDateRules()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const QString message = QStringLiteral("Önce evrak bilgilerinden evrak vadesini belirtmelisiniz.");
        PromptRecorder prompts;
        // Ticking the due warning without a due date shows an information message and unticks the
        // box again.
        w->dueBox()->setChecked(true);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Information);
        QCOMPARE(prompts.lastText(), message);
        QVERIFY(!w->dueBox()->isChecked());
        QVERIFY(!w->dueDaysBox()->isEnabled());
        QVERIFY(!w->dueAttachBox()->isEnabled());

        // With a due date set, the box stays ticked without a new prompt and enables its controls.
        w->dueDateEdit()->setValue(QDate(2030, 1, 10));
        w->dueBox()->setChecked(true);
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY(w->dueDaysBox()->isEnabled());
        QVERIFY(w->dueAttachBox()->isEnabled());

        // Emptied afterwards: the save stops with the message and writes nothing.
        w->dueDateEdit()->clear();
        QVERIFY(w->dueDateEdit()->value().isNull());
        // The due date is checked again at save time, so a date cleared after ticking still stops
        // the save.
        QVERIFY(!w->save());
        QCOMPARE(prompts.prompts.size(), 2);
        QCOMPARE(prompts.lastText(), message);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_eposta")), 0);
        QVERIFY(w->saveButton()->isEnabled());
        QCOMPARE(openCount(), 1);

        w->dueBox()->setChecked(false);
        QVERIFY(!w->dueDaysBox()->isEnabled());
    }

    void notificationTabRules()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        w->emailBox()->setChecked(true);
        // The e-mail attachment box is enabled only while the e-mail box is ticked.
        QVERIFY(w->emailAttachBox()->isEnabled());
        w->emailBox()->setChecked(false);
        QVERIFY(!w->emailAttachBox()->isEnabled());

        // Ticking notify enables all of its controls.
        w->notifyBox()->setChecked(true);
        for (QWidget *c :
             std::initializer_list<QWidget *>{w->userBox(), w->addUserButton(), w->removeUserButton(),
                                              w->notifiedUsers(), w->notifyNoteEdit()})
            QVERIFY(c->isEnabled());
        w->addUserButton()->click(); // nothing picked
        QCOMPARE(w->notifiedUsers()->topLevelItemCount(), 0);
        pick(w->userBox(), QStringLiteral("burak Deneme"));
        w->addUserButton()->click();
        // Adding the same user twice gives two rows.
        w->addUserButton()->click();
        QCOMPARE(column(w->notifiedUsers(), 1),
                 (QStringList{QStringLiteral("burak Deneme"), QStringLiteral("burak Deneme")}));
        // Remove deletes only the current row.
        w->notifiedUsers()->setCurrentItem(w->notifiedUsers()->topLevelItem(1));
        w->removeUserButton()->click();
        QCOMPARE(w->notifiedUsers()->topLevelItemCount(), 1);
        w->notifiedUsers()->setCurrentItem(w->notifiedUsers()->topLevelItem(0));
        w->removeUserButton()->click();
        QCOMPARE(w->notifiedUsers()->topLevelItemCount(), 0);

        // Ticked with an empty list: no notification rows.
        PromptRecorder prompts;
        // Notify ticked with no users and e-mail unticked: the record is stored with no queue or
        // notification rows.
        QVERIFY(w->save());
        QCOMPARE(sqlCount(QStringLiteral("t_bildirim")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_eposta")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 1);
    }

    void failedSaveLeavesNothingHalfDone()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const int key = w->documentKey();
        w->titleEdit()->setText(QStringLiteral("Yarım kalmasın"));
        w->dueDateEdit()->setValue(QDate(2030, 5, 5));
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        w->emailBox()->setChecked(true);
        w->dueBox()->setChecked(true);
        w->notifyBox()->setChecked(true);
        pick(w->userBox(), QStringLiteral("ayse Deneme"));
        w->addUserButton()->click();
        // The activity record, the last step, fails.
        Db::exec(QStringLiteral("create trigger t_kayit_fails before insert on t_kayit for each row "
                                "signal sqlstate '45000' set message_text='kayit yazilamadi'"));
        // The trigger raises a user error on each insert into t_kayit, so the save fails at its
        // last step, after its other rows were written in the same transaction.
        QSignalSpy changed(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged);
        PromptRecorder prompts;
        QTest::mouseClick(w->saveButton(), Qt::LeftButton);
        // Said in the window, and recorded once.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.lastText(),
                 QStringLiteral("Evrak kaydedilemedi: veritabanı kaydı kabul etmedi. "
                                "Değişiklikleriniz bu pencerede duruyor; sorun giderilince "
                                "yeniden kaydedin."));
        // The error is recorded once in t_hata, with the trigger's text.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_hata"), QStringLiteral("hata like '%kayit yazilamadi%'")), 1);
        // All rows of the failed transaction are rolled back. The person link, written when it was
        // added, stays under the temporary key.
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_eposta")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_bildirim")), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(key)), 1);
        // Nothing is announced, and the window stays open with its text.
        QCOMPARE(changed.size(), 0);
        QCOMPARE(openCount(), 1);
        QVERIFY(w->saveButton()->isEnabled());
        QCOMPARE(w->titleEdit()->text(), QStringLiteral("Yarım kalmasın"));

        // Once the cause is gone the same window saves.
        Db::exec(QStringLiteral("drop trigger t_kayit_fails"));
        // This time there are two queue rows: the e-mail and the due warning.
        QVERIFY(w->save());
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_eposta")), 2);
        QCOMPARE(sqlCount(QStringLiteral("t_bildirim")), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid>0")), 1);
    }

    void newIdIsTheInsertsOwn()
    {
        // Another client of the same user saves a new record while this one is saving.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("ikinci"));
        // A second named connection acts as another client of the same user.
        other.setHostName(m_server.host());
        other.setPort(m_server.port());
        other.setUserName(m_server.user());
        other.setPassword(m_server.password());
        other.setDatabaseName(m_server.database());
        QVERIFY2(other.open(), qPrintable(other.lastError().text()));
        // A blocked insert then fails after 5 seconds instead of hanging the test.
        QSqlQuery(other).exec(QStringLiteral("set session innodb_lock_wait_timeout=5"));
        int otherId = 0;
        {
            TfEvrakEkle *w = openWindow(0);
            QVERIFY(w);
            w->titleEdit()->setText(QStringLiteral("Bu pencere"));
            pick(w->personBox(), QStringLiteral("Zeynep Çelik"));
            w->addPersonButton()->click();
            pick(w->personBox(), QStringLiteral("Ali Öztürk"));
            w->addPersonButton()->click();
            // The handler runs inside the save, after the window's own row is stored, so the other
            // client's row gets a higher id in between.
            connect(w, &TfEvrakEkle::documentRowStored, this, [&] {
                QSqlQuery q(other);
                QVERIFY_SQL(q,
                            prepare(QStringLiteral(
                                "insert into t_evrak(baslik,kid,kzaman) values('Öteki istemci',:k,now())")));
                q.bindValue(QStringLiteral(":k"), CurrentUser.kid);
                QVERIFY_SQL(q, exec());
                otherId = q.lastInsertId().toInt();
            });
            QSignalSpy saved(w, &TfEvrakEkle::saved);
            PromptRecorder prompts;
            QVERIFY(w->save());
            QCOMPARE(saved.size(), 1);
            const int eid = saved.first().first().toInt();
            QVERIFY(otherId > eid); // the highest id of the user is the other client's
            QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"),
                                {{QStringLiteral(":e"), eid}}),
                     QStringLiteral("Bu pencere"));
            // The links and the activity row went to the window's own id, none to the other
            // client's.
            QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(eid)), 2);
            QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(otherId)), 0);
            QCOMPARE(sqlCount(QStringLiteral("t_kayit"), QStringLiteral("evrakid=%1").arg(eid)), 1);
        }
        // The handle is emptied first, because Qt's removeDatabase expects no handle to the
        // connection to remain.
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("ikinci"));
    }

    void temporaryKeysAreNeverShared()
    {
        // Every key but -1, -2 and -3 is carried by an abandoned row; another client's open window
        // holds -1, and the window of a client that died left a lapsed reservation of -3.
        Db::exec(QStringLiteral("set session max_recursive_iterations=100000"));
        // The session cap on recursive iterations was raised just above so this CTE can count from
        // -10000 to -4. That gives -4 - (-10000) + 1 = 9997 link rows and leaves -1, -2 and -3
        // without one.
        Db::exec(
            QStringLiteral("insert into t_ilgili(eid,kid) with recursive s(n) as (select -10000 union all "
                           "select n+1 from s where n < -4) select n, 0 from s"));
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili")), 9997);
        // Key -1 gets a reservation valid for ten more minutes; key -3 gets one that expired a
        // minute ago.
        Db::exec(QStringLiteral("insert into t_gecici_anahtar(anahtar,sahip,bitis) values "
                                "(-1,'oteki-istemci',utc_timestamp() + interval 10 minute),"
                                "(-3,'olen-istemci',utc_timestamp() - interval 1 minute)"));
        {
            TfEvrakEkle *first = openWindow(0);
            QVERIFY(first);
            TfEvrakEkle *second = openWindow(0);
            QVERIFY(second);
            // A set compare, because which window gets which key is not fixed. -2 was free, and
            // the lapsed -3 is taken over, with its old owner's row removed.
            QCOMPARE(QSet<int>({first->documentKey(), second->documentKey()}), QSet<int>({-2, -3}));
            QCOMPARE(sqlCount(QStringLiteral("t_gecici_anahtar"), QStringLiteral("sahip='olen-istemci'")), 0);
            // No free key is left for a further window: it does not open, the error is recorded.
            QTest::keyClick(m_govde.get(), Qt::Key_F5);
            // The refused window adds one error to t_hata and leaves the hand-over id at 0.
            QCOMPARE(openCount(), 2);
            QCOMPARE(sqlCount(QStringLiteral("t_hata"), QStringLiteral("hata like '%geçici anahtar%'")), 1);
            QCOMPARE(EditDocumentId, 0);
            // The other client closes: its key is free again, and the windows left open keep theirs.
            Db::exec(QStringLiteral("delete from t_gecici_anahtar where sahip='oteki-istemci'"));
            TfEvrakEkle *next = openWindow(0);
            QVERIFY(next);
            QCOMPARE(next->documentKey(), -1);
            // Keys -2, -3 and -1 are now reserved.
            QCOMPARE(sqlCount(QStringLiteral("t_gecici_anahtar")), 3);
            // A closed window gives its key back.
            next->cancelButton()->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Cancelling the window and deleting it releases its reservation.
            QCOMPARE(sqlCount(QStringLiteral("t_gecici_anahtar"), QStringLiteral("anahtar=-1")), 0);
        }
    }

    void linksOpenCardsAndLists_data()
    {
        // command is read only for list rows. Card rows carry -1 and name the card window to
        // expect.
        QTest::addColumn<int>("link");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("card");
        QTest::newRow("type list") << int(TfEvrakEkle::Link::Tip) << false << int(Command::EvrakTipleri)
                                   << QString();
        QTest::newRow("category list")
            << int(TfEvrakEkle::Link::Kategori) << false << int(Command::EvrakKategorileri) << QString();
        QTest::newRow("cabinet list")
            << int(TfEvrakEkle::Link::Dolap) << false << int(Command::DolapTanimlari) << QString();
        QTest::newRow("file list") << int(TfEvrakEkle::Link::Dosya) << false << int(Command::DosyaTanimlari)
                                   << QString();
        QTest::newRow("new company") << int(TfEvrakEkle::Link::Firma) << false << -1
                                     << QStringLiteral("FirmaEkle");
        QTest::newRow("shown company")
            << int(TfEvrakEkle::Link::Firma) << true << -1 << QStringLiteral("FirmaEkle");
        QTest::newRow("new person") << int(TfEvrakEkle::Link::Kisi) << false << -1
                                    << QStringLiteral("KisiEkle");
        QTest::newRow("picked person")
            << int(TfEvrakEkle::Link::Kisi) << true << -1 << QStringLiteral("KisiEkle");
    }
    void linksOpenCardsAndLists()
    {
        QFETCH(int, link);
        QFETCH(bool, picked);
        QFETCH(int, command);
        QFETCH(QString, card);
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const auto which = TfEvrakEkle::Link(link);
        int expected = 0;
        // Picking a company or a person first makes the card open that row; without a pick the
        // card opens with id 0.
        if (which == TfEvrakEkle::Link::Firma && picked) {
            pick(w->companyBox(), QStringLiteral("Tovemar A.Ş."));
            expected = m_company;
        } else if (which == TfEvrakEkle::Link::Kisi && picked) {
            pick(w->personBox(), QStringLiteral("Ali Öztürk"));
            expected = m_person2;
        }
        // The label's signal is emitted directly, as a click on its link would emit it.
        emit w->linkLabel(which)->linkActivated(QStringLiteral("#"));
        if (card.isEmpty()) {
            // List links go to the registered handlers, which record the command in m_opened.
            QCOMPARE(m_opened.size(), 1);
            QCOMPARE(int(m_opened.first().first), command);
        } else {
            QVERIFY(m_opened.isEmpty());
            const auto cards = m_govde->windowsNamed(card);
            QCOMPARE(cards.size(), 1);
            auto *opened = qobject_cast<CardWindow *>(cards.first());
            QVERIFY(opened);
            QCOMPARE(opened->id(), expected);
        }
        QCOMPARE(EditPersonId, 0);
        QCOMPARE(EditCompanyId, 0);
    }

    void changesElsewhereKeepTheRecord()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        w->titleEdit()->setText(QStringLiteral("yazılıyor"));
        pick(w->typeBox(), QStringLiteral("Fatura"));
        pick(w->companyBox(), QStringLiteral("Tovemar A.Ş."));
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        pick(w->personBox(), QStringLiteral("Zeynep Çelik"));
        // A second person is picked but not added, and a user is picked, to show that reloading
        // keeps open selections.
        pick(w->userBox(), QStringLiteral("ayse Deneme"));

        // Rows are renamed and added in each lookup; the signals below then tell the window the
        // lookups changed.
        Db::exec(QStringLiteral("update t_tip set tip='Fatura (e)' where tid=3"));
        Db::exec(QStringLiteral("insert into t_tip(tip) values('Makbuz')"));
        Db::exec(QStringLiteral("update t_firma set firma='Tovemar Ltd.' where fid=:f"),
                 {{QStringLiteral(":f"), m_company}});
        Db::exec(QStringLiteral("insert into t_firma(firma) values('Yeni Firma')"));
        Db::exec(QStringLiteral("update t_kisi set adsoyad='Ali Öztürk-Kaya' where kid=:k"),
                 {{QStringLiteral(":k"), m_person2}});
        Db::exec(QStringLiteral("insert into t_kisi(adsoyad) values('Cem Yılmaz')"));
        addUser(QStringLiteral("deniz"), QStringLiteral("p"), {});
        emit ChangeNotifier::instance().lookupsChanged();
        emit ChangeNotifier::instance().companiesChanged();
        emit ChangeNotifier::instance().personsChanged();
        emit ChangeNotifier::instance().usersChanged();

        // The reloaded lists show the new rows and names, while each box keeps its chosen id.
        QVERIFY(itemsOf(w->typeBox()).contains(QStringLiteral("Makbuz")));
        QCOMPARE(w->typeBox()->currentText(), QStringLiteral("Fatura (e)"));
        QCOMPARE(w->typeBox()->value().toInt(), 3);
        QVERIFY(itemsOf(w->companyBox()).contains(QStringLiteral("Yeni Firma")));
        QCOMPARE(w->companyBox()->currentText(), QStringLiteral("Tovemar Ltd."));
        QVERIFY(itemsOf(w->personBox()).contains(QStringLiteral("Cem Yılmaz")));
        QCOMPARE(w->personBox()->value().toInt(), m_person1);
        QCOMPARE(column(w->relatedPersons(), 0), QStringList{QStringLiteral("Ali Öztürk-Kaya")});
        QVERIFY(itemsOf(w->userBox()).contains(QStringLiteral("deniz Deneme")));
        QCOMPARE(w->userBox()->currentText(), QStringLiteral("ayse Deneme"));
        // Typed text survives the reload.
        QCOMPARE(w->titleEdit()->text(), QStringLiteral("yazılıyor"));

        // A company deleted meanwhile shows empty but stays the record's.
        Db::exec(QStringLiteral("update t_firma set sil=1 where fid=:f"),
                 {{QStringLiteral(":f"), m_company}});
        emit ChangeNotifier::instance().companiesChanged();
        // The deleted company drops out of the list and leaves the box blank, but the save still
        // stores its id.
        QCOMPARE(w->companyBox()->currentIndex(), -1);
        PromptRecorder prompts;
        QVERIFY(w->save());
        QCOMPARE(Db::scalar(QStringLiteral("select kimden from t_evrak")).toInt(), m_company);
    }

    void inputTheColumnsCannotHoldIsRefused_data()
    {
        // field indexes the edits list: 0 title, 1 shelf, 2 number.
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // The limit counts characters: 10000 letters of two bytes each in UTF-8 are reported as
        // 10000, not 20000.
        QTest::newRow("title of 10,000 characters")
            << 0 << QString(10000, QChar(0x015F))
            << QStringLiteral(
                   "\"Başlık / Konu\" en fazla 255 karakter olabilir; girilen metin 10000 karakter.");
        QTest::newRow("long shelf")
            << 1 << QString(51, QLatin1Char('r'))
            << QStringLiteral("\"Dolap Raf No\" en fazla 50 karakter olabilir; girilen metin 51 karakter.");
        QTest::newRow("sign outside the code page")
            << 2 << QStringLiteral("12 €")
            << QStringLiteral(
                   "\"Evrak No\" alanındaki \"€\" karakteri kaydedilemez; lütfen bu karakteri değiştirin.");
    }
    void inputTheColumnsCannotHoldIsRefused()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const QList<QLineEdit *> edits{w->titleEdit(), w->shelfEdit(), w->numberEdit()};
        edits[field]->setText(text);
        PromptRecorder prompts;
        // The save stops before writing anything, and the window and its button stay as they were.
        QVERIFY(!w->save());
        QCOMPARE(prompts.lastText(), message);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        QVERIFY(w->saveButton()->isEnabled());
        QCOMPARE(openCount(), 1);
    }

    void longNotesAndClearedDateAreStored()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        // Notes of 10000 characters are stored whole in notlar.
        const QString notes = QString(10000, QChar(0x011F));
        // Typing into the short field fills the full notes field too.
        w->shortNotesEdit()->setPlainText(notes);
        QCOMPARE(w->notesEdit()->toPlainText(), notes);
        // One date is cleared by clear() and the other by the Delete key; both are stored as NULL.
        w->dateEdit()->clear();
        QTest::keyClick(w->dueDateEdit(), Qt::Key_Delete);
        PromptRecorder prompts;
        QVERIFY(w->save());
        QCOMPARE(storedText(QStringLiteral("select notlar from t_evrak")), notes);
        QVERIFY(Db::scalar(QStringLiteral("select ezaman from t_evrak")).isNull());
        QVERIFY(Db::scalar(QStringLiteral("select vade from t_evrak")).isNull());
    }

    void relatedPersonsAndCancel()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const int key = w->documentKey();
        w->addPersonButton()->click();    // nothing picked
        w->removePersonButton()->click(); // no row
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili")), 0);
        pick(w->personBox(), QStringLiteral("Zeynep Çelik"));
        w->addPersonButton()->click();
        pick(w->personBox(), QStringLiteral("Zeynep Çelik"));
        w->addPersonButton()->click(); // the same person twice is allowed
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        // Each add writes a t_ilgili row at once, under the temporary key.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(key)), 3);
        PromptRecorder prompts;
        // Row 0 is Ali, who is removed without a confirmation prompt.
        w->relatedPersons()->setCurrentItem(w->relatedPersons()->topLevelItem(0));
        w->removePersonButton()->click();
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(column(w->relatedPersons(), 0),
                 (QStringList{QStringLiteral("Zeynep Çelik"), QStringLiteral("Zeynep Çelik")}));

        // The notes button switches to the notes tab.
        w->leftTabs()->setCurrentIndex(0);
        w->notesButton()->click();
        QCOMPARE(w->leftTabs()->tabText(w->leftTabs()->currentIndex()), QStringLiteral("Notlar"));

        w->cancelButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        // Cancel does not remove the links stored under the temporary key.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(key)), 2);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit")), 0);
    }

    void lapsedReservationIsTakenAgainOrStopsTheSave()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const int key = w->documentKey();
        const Binds keyBind{{QStringLiteral(":k"), key}};
        w->titleEdit()->setText(QStringLiteral("Anahtar"));
        pick(w->personBox(), QStringLiteral("Ali Öztürk"));
        w->addPersonButton()->click();
        // The client was away longer than the reservation lasts, and another window took the key.
        Db::exec(QStringLiteral("update t_gecici_anahtar set sahip='baska-pencere', "
                                "bitis=utc_timestamp() + interval 10 minute where anahtar=:k"),
                 keyBind);
        // Another owner now holds the key with a live reservation, so the save must refuse with a
        // warning.
        QSignalSpy saved(w, &TfEvrakEkle::saved);
        {
            PromptRecorder prompts;
            QVERIFY(!w->save());
            QCOMPARE(prompts.prompts.size(), 1);
            QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        }
        QCOMPARE(saved.size(), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        // The link under the key stays for a later save.
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(key)), 1);
        QVERIFY(w->saveButton()->isEnabled());

        // Once the other window's reservation lapses too, the window takes the key back and saves.
        Db::exec(QStringLiteral("update t_gecici_anahtar set bitis=utc_timestamp() - interval 1 minute "
                                "where anahtar=:k"),
                 keyBind);
        PromptRecorder prompts;
        QVERIFY(w->save());
        QCOMPARE(saved.size(), 1);
        const int eid = saved.first().first().toInt();
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid=%1").arg(eid)), 1);
        QCOMPARE(sqlCount(QStringLiteral("t_ilgili"), QStringLiteral("eid<0")), 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Once the saved window is deleted, no reservation is left.
        QCOMPARE(sqlCount(QStringLiteral("t_gecici_anahtar")), 0);
    }

    void unstoredPageTextIsStoredWithTheSave()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        const int key = w->documentKey();
        // The page section is found as a child of the window.
        auto *pages = w->findChild<PageSection *>();
        QVERIFY(pages);
        insertRow(QStringLiteral("insert into t_belge(eid,sira) values(:e,1)"), {{QStringLiteral(":e"), key}});
        PromptRecorder prompts;
        pages->refresh();
        // refresh loads the page row, so a row is current.
        QVERIFY(pages->currentBid() > 0);
        pages->ocrEdit()->setPlainText(QStringLiteral("tanınan metin"));
        // Typing OCR text puts the section in editing state; the window's save must store that
        // text.
        QCOMPARE(pages->rowState(), PageSection::RowState::Editing);
        QVERIFY(w->save());
        QCOMPARE(storedText(QStringLiteral("select ocr from t_belge")), QStringLiteral("tanınan metin"));
        // The page row now carries the real id.
        QVERIFY(Db::scalar(QStringLiteral("select eid from t_belge")).toInt() > 0);
    }

    // Closing asks about the page section only when storing would change something.
    void closingAsksOnlyAboutRealPageChanges_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("asks");
        QTest::newRow("only a new page row") << "new" << false;
        QTest::newRow("edit pressed, nothing changed") << "edit" << false;
        QTest::newRow("text typed") << "text" << true;
    }
    void closingAsksOnlyAboutRealPageChanges()
    {
        QFETCH(QString, step);
        QFETCH(bool, asks);
        QPointer<TfEvrakEkle> w = openWindow(0);
        QVERIFY(w);
        auto *pages = w->findChild<PageSection *>();
        QVERIFY(pages);
        // Questions are answered no, so a close that asks is refused.
        PromptRecorder prompts(false);
        if (step == QLatin1String("new")) {
            // A new empty row only, with no text typed.
            pages->action(PageSection::Command::New)->trigger();
            QCOMPARE(pages->rowState(), PageSection::RowState::Inserting);
        } else {
            insertRow(QStringLiteral("insert into t_belge(eid,sira,ocr) values(:e,1,'metin')"),
                      {{QStringLiteral(":e"), w->documentKey()}});
            pages->refresh();
            QVERIFY(pages->currentBid() > 0);
            if (step == QLatin1String("edit"))
                pages->action(PageSection::Command::Edit)->trigger();
            else
                pages->ocrEdit()->setPlainText(QStringLiteral("başka metin"));
            QCOMPARE(pages->rowState(), PageSection::RowState::Editing);
        }
        // close returns false when the answer refused it.
        const bool closed = w->close();
        QCOMPARE(prompts.prompts.size(), asks ? 1 : 0);
        QCOMPARE(closed, !asks);
        if (asks) {
            QVERIFY(prompts.lastText().contains(QStringLiteral("kaydedilmemiş")));
            // Drops the text so cleanup can close the window without asking.
            pages->cancelChanges();
        }
    }

    // Text typed into "OCR Çıktısı" and the title: plain punctuation stored, the rest refused
    // with a message naming the field, and the document not saved half.
    void typedTextIsPlainOrRefused_data() { addForeignTextRows(255, false); }
    // Rows come from addForeignTextRows: the typed text, the expected stored text, and a message
    // part that is empty for accepted text.
    void typedTextIsPlainOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        auto *pages = w->findChild<PageSection *>();
        QVERIFY(pages);
        insertRow(QStringLiteral("insert into t_belge(eid,sira) values(:e,1)"),
                  {{QStringLiteral(":e"), w->documentKey()}});
        PromptRecorder prompts;
        pages->refresh();
        QVERIFY(pages->currentBid() > 0);
        // The same text goes into the OCR field and into the title.
        typeInto(pages->ocrEdit(), typed);
        typeInto(w->titleEdit(), typed);
        QCOMPARE(pages->rowState(), PageSection::RowState::Editing);
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        if (message.isEmpty()) {
            QVERIFY(saved);
            QVERIFY(prompts.prompts.isEmpty());
            QCOMPARE(storedText(QStringLiteral("select ocr from t_belge")), stored);
            QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak")), stored);
            return;
        }
        QVERIFY(!saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.lastText().contains(message), qPrintable(prompts.lastText()));
        // The message names the OCR field first, although both fields hold the same text.
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"OCR Çıktısı\"")),
                 qPrintable(prompts.lastText()));
        // Neither the page text nor the document was stored, and the page section stays in
        // editing.
        QVERIFY(Db::scalar(QStringLiteral("select ocr from t_belge")).isNull());
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 0);
        QCOMPARE(pages->rowState(), PageSection::RowState::Editing);
        pages->cancelChanges(); // so that closing the window asks nothing
    }

    // A title pasted from a word processor gets each punctuation mark in its plain form and is
    // stored so, to be found by the plain form.
    void pastedTitleIsPlain_data() { addTypographicRows(); }
    void pastedTitleIsPlain()
    {
        QFETCH(QString, typographic);
        QFETCH(QString, plain);
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        // The typographic mark is pasted between two words, and the edit shows the plain mark at
        // once.
        pasteInto(w->titleEdit(), QStringLiteral("Rapor") + typographic + QStringLiteral("Özet"));
        const QString expected = QStringLiteral("Rapor") + plain + QStringLiteral("Özet");
        QCOMPARE(w->titleEdit()->text(), expected);
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(saved);
        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak")), expected);
        // A LIKE search with the plain mark finds the stored title.
        QCOMPARE(Db::scalar(QStringLiteral("select count(*) from t_evrak where baslik like :b"),
                            {{QStringLiteral(":b"), QStringLiteral("%") + plain + QStringLiteral("Özet%")}})
                     .toInt(),
                 1);
    }

    void editModeWritesOnlyItsChangesAndAsks_data()
    {
        QTest::addColumn<bool>("sameField");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("other fields") << false << false;
        QTest::newRow("same field, overwrite") << true << true;
        QTest::newRow("same field, reload") << true << false;
    }
    void editModeWritesOnlyItsChangesAndAsks()
    {
        QFETCH(bool, sameField);
        QFETCH(bool, overwrite);
        // Stored values: title Eski, number 1, shelf A.
        const int eid =
            insertRow(QStringLiteral("insert into t_evrak(baslik,evrakno,raf,kid) values('Eski','1','A',:k)"),
                      {{QStringLiteral(":k"), m_user2}});
        TfEvrakEkle *w = openWindow(eid);
        QVERIFY(w);
        OtherClient other(m_server);
        // The other client changes the number in every row, and in the same-field rows the title
        // as well.
        QVERIFY(other.exec(QStringLiteral("update t_evrak set evrakno='2'%1 where eid=:e")
                               .arg(sameField ? QStringLiteral(", baslik='Onun'") : QString()),
                           {{QStringLiteral(":e"), eid}}));
        // This window changes the title and the shelf.
        w->titleEdit()->setText(QStringLiteral("Benim"));
        w->shelfEdit()->setText(QStringLiteral("B"));
        // The argument answers the overwrite question.
        PromptRecorder prompts(overwrite);
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        const Binds key{{QStringLiteral(":e"), eid}};
        // In every row the number, which this window never touched, keeps the other client's
        // value, so only changed fields are written.
        QCOMPARE(storedText(QStringLiteral("select evrakno from t_evrak where eid=:e"), key),
                 QStringLiteral("2"));
        if (!sameField) {
            QVERIFY(saved);
            QVERIFY(prompts.prompts.isEmpty());
            QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"), key),
                     QStringLiteral("Benim"));
            QCOMPARE(storedText(QStringLiteral("select raf from t_evrak where eid=:e"), key),
                     QStringLiteral("B"));
            return;
        }
        // Same field: one question, naming the title field.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Question);
        QVERIFY2(prompts.lastText().contains(QStringLiteral("Başlık / Konu")),
                 qPrintable(prompts.lastText()));
        QCOMPARE(saved, overwrite);
        if (overwrite) {
            QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"), key),
                     QStringLiteral("Benim"));
            QCOMPARE(storedText(QStringLiteral("select raf from t_evrak where eid=:e"), key),
                     QStringLiteral("B"));
            return;
        }
        // Reload: nothing is written. The window now shows the other client's title but keeps its
        // own shelf change, and the second save writes that change without asking again.
        QCOMPARE(storedText(QStringLiteral("select baslik from t_evrak where eid=:e"), key),
                 QStringLiteral("Onun"));
        QCOMPARE(storedText(QStringLiteral("select raf from t_evrak where eid=:e"), key),
                 QStringLiteral("A"));
        QCOMPARE(w->titleEdit()->text(), QStringLiteral("Onun"));
        QCOMPARE(w->shelfEdit()->text(), QStringLiteral("B"));
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(storedText(QStringLiteral("select raf from t_evrak where eid=:e"), key),
                 QStringLiteral("B"));
    }

    void unstoredPageTextAsksBeforeClosing()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        auto *pages = w->findChild<PageSection *>();
        QVERIFY(pages);
        insertRow(QStringLiteral("insert into t_belge(eid,sira) values(:e,1)"),
                  {{QStringLiteral(":e"), w->documentKey()}});
        {
            // The refresh's prompts go to a quiet recorder, so only the cancel's question is
            // counted.
            PromptRecorder quiet;
            pages->refresh();
        }
        pages->ocrEdit()->setPlainText(QStringLiteral("yarım"));
        QCOMPARE(pages->rowState(), PageSection::RowState::Editing);
        {
            // Answered no: the window stays open.
            PromptRecorder prompts(false);
            w->cancelButton()->click();
            QCOMPARE(prompts.prompts.size(), 1);
            QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Question);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 1);
        // Answered yes: the window closes.
        PromptRecorder prompts(true);
        w->cancelButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 0);
    }

    void throwingListenerLeavesTheWindowClosed()
    {
        TfEvrakEkle *w = openWindow(0);
        QVERIFY(w);
        w->titleEdit()->setText(QStringLiteral("Dinleyici"));
        QSignalSpy saved(w, &TfEvrakEkle::saved);
        // A listener of documentsChanged throws during the save.
        const auto connection =
            connect(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged, this,
                    [] { throw KardelaError(QStringLiteral("liste yenilenemedi")); });
        PromptRecorder prompts;
        // The exception leaves save, yet saved was already emitted, the window still closes, and
        // the row is stored.
        QVERIFY_THROWS_EXCEPTION(KardelaError, w->save());
        disconnect(connection);
        QCOMPARE(saved.size(), 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(openCount(), 0);
        QCOMPARE(sqlCount(QStringLiteral("t_evrak")), 1);
    }
};

KARDELA_TEST_MAIN(TestEvrakEkle)
#include "tst_evrakekle.moc"
