/*
 * Exercises the person list and person card windows end to end against a running test server, in
 * the same way as the company tests. The server and sign-in start once in initTestCase, reset runs
 * before each function and data row, rows are seeded through the fixture's static helpers, and
 * windows open through main-window commands or Contacts::openPersonCard. Plain and folded search
 * share runSearch, which seeds one fixed set of persons and companies; the two differ only in the
 * folded checkbox. Rights tests change CurrentUser flags, and the next reset restores them.
 * Concurrency tests use an OtherClient on the same server to change a row while a card has it
 * open.
 */
#include "ContactsFixture.h"
#include "ContactsWindows.h"
#include "ForeignText.h"
#include "Globals.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmFirmaEkle.h"
#include "frmGovde.h"
#include "frmKisiEkle.h"
#include "frmKisiYonetim.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>

namespace
{
// Column 0 of the person list model holds the name; names() reads it.
enum PersonColumn { AdSoyad = 0 };

// Sorts a by-value copy, so comparisons are independent of row order and the caller's list is left
// as it was.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A QVERIFY failure ends only this helper, not the test that called it.
void type(CardWindow *card, const QString &field, const QString &text)
{
    auto *edit = qobject_cast<QLineEdit *>(card->editor(field));
    QVERIFY(edit);
    edit->setText(text);
}
} // namespace

class TestPersons : public QObject
{
    Q_OBJECT

private:
    // One fixture for all test functions, from initTestCase to cleanupTestCase.
    ContactsFixture m_fx;

    // Each trigger of KisiKartlari opens a further list; two presses give two windows in
    // commandsOpenListsAndCards. The last one found is returned, or nullptr if none was opened.
    TfKisiYonetim *openList()
    {
        m_fx.govde()->trigger(Command::KisiKartlari);
        const auto lists = m_fx.windows<TfKisiYonetim>(QStringLiteral("KisiYonetim"));
        return lists.isEmpty() ? nullptr : lists.last();
    }
    // A kid of 0 gives a new, empty card; any other kid opens that person for editing.
    TfKisiEkle *openCard(int kid)
    {
        Contacts::openPersonCard(kid);
        const auto cards = m_fx.windows<TfKisiEkle>(QStringLiteral("KisiEkle"));
        return cards.isEmpty() ? nullptr : cards.last();
    }
    QStringList names(TfKisiYonetim *list) { return ContactsFixture::column(list->view()->model(), AdSoyad); }

private slots:
    void initTestCase()
    {
        QString error;
        // A failure here stops the suite, with the fixture's reason as the message.
        QVERIFY2(m_fx.start(&error), qPrintable(error));
    }
    void cleanupTestCase() { m_fx.stop(); }
    // reset also restores every person right, so tests that clear CurrentUser flags need no
    // cleanup of their own.
    void init() { m_fx.reset(); }

    void commandsOpenListsAndCards()
    {
        // A stale id is planted so the check below shows that F9 opened a new card and set
        // EditPersonId back to 0.
        EditPersonId = 55;
        QTest::keyClick(m_fx.govde(), Qt::Key_F9);
        QCOMPARE(m_fx.named(QStringLiteral("KisiEkle")).size(), 1);
        auto *card = m_fx.windows<TfKisiEkle>(QStringLiteral("KisiEkle")).first();
        QVERIFY(card->isNew());
        QCOMPARE(EditPersonId, 0);
        QCOMPARE(card->windowTitle(), QStringLiteral("Yeni Kişi Ekle"));
        QVERIFY(card->windowFlags() & Qt::WindowStaysOnTopHint);

        // Two F10 presses open two lists. The second gets the "_1" suffix and opens maximized.
        QTest::keyClick(m_fx.govde(), Qt::Key_F10);
        QTest::keyClick(m_fx.govde(), Qt::Key_F10);
        const auto lists = m_fx.windows<TfKisiYonetim>(QStringLiteral("KisiYonetim"));
        QCOMPARE(lists.size(), 2);
        QCOMPARE(lists[0]->objectName(), QStringLiteral("fKisiYonetim"));
        QCOMPARE(lists[1]->objectName(), QStringLiteral("fKisiYonetim_1"));
        QVERIFY(qobject_cast<QMdiSubWindow *>(lists[1]->parentWidget())->isMaximized());
        QCOMPARE(lists[0]->windowTitle(), QStringLiteral("Kişi Yönetimi"));
    }

    void firstPageAllAndCount()
    {
        // kid rises with the insert order; names run the other way so the sort is visible.
        for (int i = 1; i <= 36; ++i)
            ContactsFixture::addPerson(QStringLiteral("Kişi %1").arg(100 - i),
                                       {{QStringLiteral("sil"), i == 36 ? 1 : 0}});
        TfKisiYonetim *list = openList();
        QVERIFY(list);
        // Worked numbers: i=1..36 gives "Kişi 99" down to "Kişi 64", with i=36 deleted, leaving 35
        // live rows. The first page keeps the 30 newest live keys, i=6..35, which are Kişi 65..94.
        QStringList expected;
        for (int i = 35; i >= 6; --i)
            expected << QStringLiteral("Kişi %1").arg(100 - i);
        QCOMPARE(names(list), sorted(expected));
        QCOMPARE(list->countLabel()->text(), QStringLiteral("30"));
        QVERIFY(list->banner()->isVisible());

        // showAll shows all 35 live rows; the deleted one stays hidden and the banner goes away.
        list->showAll();
        QCOMPARE(list->view()->model()->rowCount(), 35);
        QVERIFY(!names(list).contains(QStringLiteral("Kişi 64")));
        QCOMPARE(list->countLabel()->text(), QStringLiteral("35"));
        QVERIFY(!list->banner()->isVisible());

        // Emptying the search box brings back the 30-row first page and its banner, without Return
        // being pressed.
        list->searchBox()->setText(QStringLiteral("x"));
        list->searchBox()->clear();
        QCOMPARE(list->view()->model()->rowCount(), 30);
        QVERIFY(list->banner()->isVisible());
    }

    // The rows with an empty list show what the person search leaves out: the company's city and
    // the extension number. The quote row must find nothing at all.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("gsm2") << QStringLiteral("0555 12") << QStringList{QStringLiteral("Ali Veli")};
        QTest::newRow("notes") << QStringLiteral("indirim") << QStringList{QStringLiteral("Notlu Kişi")};
        QTest::newRow("company name")
            << QStringLiteral("Kuzey") << QStringList{QStringLiteral("Firmalı Kişi")};
        QTest::newRow("city is not searched") << QStringLiteral("Eskişehir") << QStringList{};
        QTest::newRow("extension is not searched") << QStringLiteral("7771") << QStringList{};
        QTest::newRow("apostrophe") << QStringLiteral("O'Brien")
                                    << QStringList{QStringLiteral("Sean O'Brien")};
        // The backslashes are matched literally against the notes text "C:\yol\dosya".
        QTest::newRow("backslash") << QStringLiteral("C:\\yol\\") << QStringList{QStringLiteral("Yol Kişi")};
        QTest::newRow("quote cannot close") << QStringLiteral("x' or '1'='1") << QStringList{};
        // "%" spans any run of characters and "_" a single character: "Al%li" and "Al_ Veli" both
        // reach the same row.
        QTest::newRow("percent is a wildcard")
            << QStringLiteral("Al%li") << QStringList{QStringLiteral("Ali Veli")};
        QTest::newRow("underscore is a wildcard")
            << QStringLiteral("Al_ Veli") << QStringList{QStringLiteral("Ali Veli")};
        // Case matching follows the Turkish pairs: lower "ı" matches upper "I", and upper "İ"
        // matches lower "i".
        QTest::newRow("turkish dotless i")
            << QStringLiteral("ışık") << QStringList{QStringLiteral("IŞIK Ilgaz")};
        QTest::newRow("turkish dotted I")
            << QStringLiteral("İLGİ") << QStringList{QStringLiteral("İlginç Kişi")};
        // An empty search lists all nine live persons without the first-page limit; the deleted
        // card is left out.
        QTest::newRow("empty lists every live card")
            << QString() << QStringList{QStringLiteral("Ali Veli"),     QStringLiteral("Notlu Kişi"),
                                        QStringLiteral("Firmalı Kişi"), QStringLiteral("Sean O'Brien"),
                                        QStringLiteral("Yol Kişi"),     QStringLiteral("IŞIK Ilgaz"),
                                        QStringLiteral("İlginç Kişi"),  QStringLiteral("Dahili Kişi"),
                                        QStringLiteral("Şehirli Kişi")};
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Uses the same seeded rows as foldedSearch, with folding off.
        runSearch(text, expected, false);
    }

    // "Türkçe harf duyarsız": the Turkish letters folded on both sides.
    void foldedSearch_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // "isik" matches "IŞIK" only once ş and ı are folded to s and i.
        QTest::newRow("dotless and dotted i") << QStringLiteral("isik") << QStringList{QStringLiteral("IŞIK Ilgaz")};
        // Worked case: "kisi" reaches exactly the six names that contain "Kişi".
        QTest::newRow("ş and ı") << QStringLiteral("kisi")
                                 << QStringList{QStringLiteral("Notlu Kişi"), QStringLiteral("Firmalı Kişi"),
                                                QStringLiteral("Yol Kişi"), QStringLiteral("İlginç Kişi"),
                                                QStringLiteral("Dahili Kişi"), QStringLiteral("Şehirli Kişi")};
        // "ILGINC" matches "İlginç", so folding covers ç and İ as well.
        QTest::newRow("ç typed plain") << QStringLiteral("ILGINC") << QStringList{QStringLiteral("İlginç Kişi")};
        QTest::newRow("wildcard") << QStringLiteral("seh_rli") << QStringList{QStringLiteral("Şehirli Kişi")};
        // Folding applies to the typed text too: "ŞEAN" finds a name written with a plain S.
        QTest::newRow("turkish letters typed") << QStringLiteral("ŞEAN") << QStringList{QStringLiteral("Sean O'Brien")};
    }

    void foldedSearch()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Same rows as search, with the folded checkbox set.
        runSearch(text, expected, true);
    }

private:
    // Seeds two companies, nine live persons that each match through a different column, and one
    // deleted person that matches several rows. It then runs one search with the folded checkbox
    // set as requested and checks the names shown and the count.
    void runSearch(const QString &text, const QStringList &expected, bool folded)
    {
        // "Kuzey Ltd" is found by the company name of its person. "Başka" sits in Eskişehir, which
        // the person search must not find.
        const int kuzey = ContactsFixture::addCompany(QStringLiteral("Kuzey Ltd"));
        const int sehirli = ContactsFixture::addCompany(
            QStringLiteral("Başka"), {{QStringLiteral("sehir"), QStringLiteral("Eskişehir")}});
        ContactsFixture::addPerson(QStringLiteral("Ali Veli"),
                                   {{QStringLiteral("gsm2"), QStringLiteral("0555 123")}});
        ContactsFixture::addPerson(QStringLiteral("Notlu Kişi"),
                                   {{QStringLiteral("notlar"), QStringLiteral("%50 indirim")}});
        ContactsFixture::addPerson(QStringLiteral("Firmalı Kişi"), {{QStringLiteral("firmaid"), kuzey}});
        ContactsFixture::addPerson(QStringLiteral("Şehirli Kişi"), {{QStringLiteral("firmaid"), sehirli}});
        ContactsFixture::addPerson(QStringLiteral("Dahili Kişi"),
                                   {{QStringLiteral("dahili1"), QStringLiteral("7771")}});
        ContactsFixture::addPerson(QStringLiteral("Sean O'Brien"));
        ContactsFixture::addPerson(QStringLiteral("Yol Kişi"),
                                   {{QStringLiteral("notlar"), QStringLiteral("C:\\yol\\dosya")}});
        ContactsFixture::addPerson(QStringLiteral("IŞIK Ilgaz"));
        ContactsFixture::addPerson(QStringLiteral("İlginç Kişi"));
        // Deleted cards matching on the company, the notes, a mobile and the name.
        ContactsFixture::addPerson(QStringLiteral("Silinmiş Ali Veli"),
                                   {{QStringLiteral("firmaid"), kuzey},
                                    {QStringLiteral("notlar"), QStringLiteral("indirim C:\\yol\\ O'Brien")},
                                    {QStringLiteral("gsm2"), QStringLiteral("0555 12")},
                                    {QStringLiteral("sil"), 1}});

        TfKisiYonetim *list = openList();
        QVERIFY(list);
        // The folded checkbox must be shown and must start unchecked on every newly opened list.
        QVERIFY(list->foldedSearchBox()->isVisibleTo(list));
        QVERIFY(!list->foldedSearchBox()->isChecked());
        // The box is set before Return, so its state applies to this search.
        list->foldedSearchBox()->setChecked(folded);
        list->searchBox()->setText(text);
        QTest::keyClick(list->searchBox(), Qt::Key_Return);
        QCOMPARE(sorted(names(list)), sorted(expected));
        QCOMPARE(list->countLabel()->text(), QString::number(expected.size()));
        // A search result is shown in full, so the first-page banner is hidden.
        QVERIFY(!list->banner()->isVisible());
    }

private slots:

    // Covers all four combinations of the two addresses.
    void contextMenu_data()
    {
        QTest::addColumn<QString>("mail1");
        QTest::addColumn<QString>("mail2");
        QTest::newRow("both") << QStringLiteral("a@ornek.com") << QStringLiteral("b@ornek.com");
        QTest::newRow("first only") << QStringLiteral("a@ornek.com") << QString();
        QTest::newRow("second only") << QString() << QStringLiteral("b@ornek.com");
        QTest::newRow("none") << QString() << QString();
    }

    void contextMenu()
    {
        QFETCH(QString, mail1);
        QFETCH(QString, mail2);
        // An empty first address is stored as NULL and an empty second address as an empty string,
        // so both forms must count as no address.
        ContactsFixture::addPerson(QStringLiteral("Ayla"),
                                   {{QStringLiteral("eposta"), mail1.isEmpty() ? QVariant() : mail1},
                                    {QStringLiteral("eposta2"), mail2}});
        TfKisiYonetim *list = openList();
        // Below the rows there is no row: the menu does not open.
        const QPoint empty(5, list->view()->viewport()->height() - 5);
        QVERIFY(!list->view()->indexAt(empty).isValid());
        QVERIFY(!ContactsFixture::contextMenuOpens(list, empty));
        QVERIFY(ContactsFixture::contextMenuOpens(list, list->view()->visualRect(list->view()->model()->index(0, 0)).center()));

        list->view()->setCurrentIndex(list->view()->model()->index(0, 0));
        list->prepareContextMenu(list->currentRecord());
        QVERIFY(!list->contextMenu()->isEmpty());
        // The mail submenu is enabled when either address exists.
        QCOMPARE(list->mailMenu()->menuAction()->isEnabled(), !mail1.isEmpty() || !mail2.isEmpty());
        // An empty address shows "(Boş)" as its action's text and leaves the action disabled.
        QCOMPARE(list->mail1Action()->text(), mail1.isEmpty() ? QStringLiteral("(Boş)") : mail1);
        QCOMPARE(list->mail1Action()->isEnabled(), !mail1.isEmpty());
        QCOMPARE(list->mail2Action()->text(), mail2.isEmpty() ? QStringLiteral("(Boş)") : mail2);
        QCOMPARE(list->mail2Action()->isEnabled(), !mail2.isEmpty());

        UrlCatcher urls;
        // Only the second address is triggered, and it must produce exactly one mailto URL.
        if (!mail2.isEmpty()) {
            list->mail2Action()->trigger();
            QCOMPARE(urls.urls, QList<QUrl>{QUrl(QStringLiteral("mailto:") + mail2)});
        }
    }

    void mailAddressCannotAddHeaders()
    {
        UrlCatcher urls;
        // Worked case: the text after "?" must not reach the URL as a query, so no extra mail
        // fields travel with the address.
        Contacts::sendMail(QStringLiteral("a@ornek.com?attach=/etc/passwd&body=x"));
        QCOMPARE(urls.urls.size(), 1);
        QCOMPARE(urls.urls[0].scheme(), QStringLiteral("mailto"));
        QVERIFY(!urls.urls[0].hasQuery());
        // An empty address opens nothing, so the count stays at 1.
        Contacts::sendMail(QString());
        QCOMPARE(urls.urls.size(), 1);
    }

    void showOpensTheCard()
    {
        const int kid = ContactsFixture::addPerson(QStringLiteral("Gösterilen"));
        TfKisiYonetim *list = openList();
        list->view()->setCurrentIndex(list->view()->model()->index(0, 0));
        // The show action opens the current row's card for editing, with its fields loaded, and
        // leaves EditPersonId at 0.
        list->showAction()->trigger();
        auto cards = m_fx.windows<TfKisiEkle>(QStringLiteral("KisiEkle"));
        QCOMPARE(cards.size(), 1);
        QCOMPARE(cards[0]->id(), kid);
        QCOMPARE(cards[0]->windowTitle(), QStringLiteral("Kişi Düzenle"));
        QCOMPARE(cards[0]->infoBox()->title(), QStringLiteral("Kişi Düzenle"));
        QCOMPARE(cards[0]->fieldValue(QStringLiteral("adsoyad")).toString(), QStringLiteral("Gösterilen"));
        QCOMPARE(EditPersonId, 0);
    }

    void deleteAsksAndMarks()
    {
        const int keep = ContactsFixture::addPerson(QStringLiteral("Kalan"));
        const int gone = ContactsFixture::addPerson(QStringLiteral("Giden"));
        TfKisiYonetim *list = openList();
        TfKisiYonetim *other = openList();
        QCOMPARE(list->countLabel()->text(), QStringLiteral("2"));
        list->view()->setCurrentIndex(list->view()->model()->index(0, 0)); // "Giden" sorts first
        {
            // Answers no. Exactly one prompt is shown, with the application caption.
            PromptRecorder no(false);
            list->deleteAction()->trigger();
            QCOMPARE(no.prompts.size(), 1);
            QCOMPARE(no.lastText(), QStringLiteral("Bu kaydı silmek istiyor musunuz?"));
            QCOMPARE(no.prompts[0].caption, Program.AppCaption);
        }
        QCOMPARE(sqlCount(QStringLiteral("t_kisi"), QStringLiteral("sil=1")), 0);
        {
            PromptRecorder yes(true);
            list->deleteAction()->trigger();
        }
        // Only the chosen row gets sil=1. The other row stays at 0, and both open lists show only
        // the remaining person.
        QCOMPARE(
            sqlValue(QStringLiteral("select sil from t_kisi where kid=:k"), {{QStringLiteral(":k"), gone}})
                .toInt(),
            1);
        QCOMPARE(
            sqlValue(QStringLiteral("select sil from t_kisi where kid=:k"), {{QStringLiteral(":k"), keep}})
                .toInt(),
            0);
        for (TfKisiYonetim *l : {list, other}) {
            QCOMPARE(names(l), QStringList{QStringLiteral("Kalan")});
            QCOMPARE(l->countLabel()->text(), QStringLiteral("1"));
        }
    }

    // Both the add and delete rights are taken away before the list opens.
    void rightsOfTheList()
    {
        ContactsFixture::addPerson(QStringLiteral("Korunan"));
        CurrentUser.hak_kisi_ekle = false;
        CurrentUser.hak_kisi_sil = false;
        TfKisiYonetim *list = openList();
        // The new button is disabled when the list opens without the add right.
        QVERIFY(!list->newButton()->isEnabled());
        list->view()->setCurrentIndex(list->view()->model()->index(0, 0));
        list->prepareContextMenu(list->currentRecord());
        QVERIFY(!list->deleteAction()->isEnabled());
        PromptRecorder prompts;
        // deleteCurrent is called directly, bypassing the disabled action. It asks nothing and
        // marks nothing, so the right is also checked inside the method.
        list->deleteCurrent();
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(sqlCount(QStringLiteral("t_kisi"), QStringLiteral("sil=0")), 1);

        // After the right is granted, a list opened afterwards enables its new button, and
        // clicking it opens exactly one card.
        CurrentUser.hak_kisi_ekle = true;
        TfKisiYonetim *second = openList();
        QVERIFY(second->newButton()->isEnabled());
        second->newButton()->click();
        QCOMPARE(m_fx.windows<TfKisiEkle>(QStringLiteral("KisiEkle")).size(), 1);
    }

    // Worked cases: an existing card's save follows only the change right, and a new card's save
    // follows only the add right. Each row sets the other right to the opposite value to show that
    // it is ignored.
    void rightsOfTheCard_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("ekle");
        QTest::addColumn<bool>("degistir");
        QTest::addColumn<bool>("saveEnabled");
        QTest::newRow("existing, may change") << true << false << true << true;
        QTest::newRow("existing, may not change") << true << true << false << false;
        QTest::newRow("new, may add but not change") << false << true << false << true;
        QTest::newRow("new, may not add") << false << false << true << false;
    }

    void rightsOfTheCard()
    {
        QFETCH(bool, existing);
        QFETCH(bool, ekle);
        QFETCH(bool, degistir);
        QFETCH(bool, saveEnabled);
        const int kid = ContactsFixture::addPerson(QStringLiteral("Hak"));
        CurrentUser.hak_kisi_ekle = ekle;
        CurrentUser.hak_kisi_degistir = degistir;
        // "existing" picks the seeded person; otherwise a new card opens.
        TfKisiEkle *card = openCard(existing ? kid : 0);
        QCOMPARE(card->saveButton()->isEnabled(), saveEnabled);
        type(card, QStringLiteral("adsoyad"), QStringLiteral("Yeni Ad"));
        // save() returns false exactly when the button is disabled, and in that case writes
        // nothing.
        QCOMPARE(card->save(), saveEnabled);
        QCOMPARE(sqlCount(QStringLiteral("t_kisi"), QStringLiteral("adsoyad='Yeni Ad'")),
                 saveEnabled ? 1 : 0);
    }

    // An empty message means the save must succeed without any prompt.
    void cardChecks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mail1");
        QTest::addColumn<QString>("mail2");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name") << QString() << QString() << QString()
                                    << QStringLiteral("Ad Soyad alanının doldurulması zorunludur");
        QTest::newRow("blank name") << QStringLiteral("   ") << QString() << QString()
                                    << QStringLiteral("Ad Soyad alanının doldurulması zorunludur");
        QTest::newRow("bad first address")
            << QStringLiteral("Ad") << QStringLiteral("yanlis@adres") << QString()
            << QStringLiteral("Belirtilen e-posta adresi hatalı görünüyor.");
        // The second address is not checked, and it is stored as typed.
        QTest::newRow("bad second address is kept")
            << QStringLiteral("Ad") << QStringLiteral("dogru@ornek.com") << QStringLiteral("yanlis@adres")
            << QString();
    }

    void cardChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, mail1);
        QFETCH(QString, mail2);
        QFETCH(QString, message);
        TfKisiEkle *card = openCard(0);
        type(card, QStringLiteral("adsoyad"), name);
        type(card, QStringLiteral("eposta"), mail1);
        type(card, QStringLiteral("eposta2"), mail2);
        PromptRecorder prompts;
        QTest::mouseClick(card->saveButton(), Qt::LeftButton);
        // Flushes deleteLater so that a closed card is gone before named() is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (message.isEmpty()) {
            QVERIFY(prompts.prompts.isEmpty());
            // On success the second address reaches the database unchanged and the card closes.
            QCOMPARE(sqlValue(QStringLiteral("select eposta2 from t_kisi where adsoyad=:a"),
                              {{QStringLiteral(":a"), name}})
                         .toString(),
                     mail2);
            QVERIFY(m_fx.named(QStringLiteral("KisiEkle")).isEmpty());
        } else {
            // On failure there is one Information prompt with the message, no row is written, and
            // the card stays open.
            QCOMPARE(prompts.prompts.size(), 1);
            QCOMPARE(prompts.lastText(), message);
            QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Information);
            QCOMPARE(sqlCount(QStringLiteral("t_kisi")), 0);
            QCOMPARE(m_fx.named(QStringLiteral("KisiEkle")).size(), 1); // left open for correction
        }
    }

    // The first list stays on its first page while the second shows everything, so the new row
    // must reach lists in both modes.
    void newCardIsSavedAndOpenListsFollow()
    {
        const int fid = ContactsFixture::addCompany(QStringLiteral("Güney A.Ş."));
        ContactsFixture::addPerson(QStringLiteral("Eski"));
        TfKisiYonetim *first = openList();
        TfKisiYonetim *second = openList();
        second->showAll();

        TfKisiEkle *card = openCard(0);
        type(card, QStringLiteral("adsoyad"), QStringLiteral("Çiğdem Öztürk"));
        type(card, QStringLiteral("telefon1"), QStringLiteral("0212 555"));
        type(card, QStringLiteral("eposta"), QStringLiteral("cigdem@ornek.com"));
        // The company box's items carry the fid as item data, so findData selects the company by
        // key.
        card->companyBox()->setCurrentIndex(card->companyBox()->findData(fid));
        // The notes tab editor and the "notlar" field editor share their text: typing in the tab
        // shows up in the field.
        auto *notesTab = card->findChild<QPlainTextEdit *>(QStringLiteral("ed_notlar_sekme"));
        QVERIFY(notesTab);
        notesTab->setPlainText(QStringLiteral("İki satır\nnot"));
        QCOMPARE(qobject_cast<QPlainTextEdit *>(card->editor(QStringLiteral("notlar")))->toPlainText(),
                 QStringLiteral("İki satır\nnot"));
        QVERIFY(card->save());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_fx.named(QStringLiteral("KisiEkle")).isEmpty());

        QSqlQuery q = Db::exec(
            QStringLiteral(
                "select firmaid, telefon1, eposta, notlar, sil, dahili1 from t_kisi where adsoyad=:a"),
            {{QStringLiteral(":a"), QStringLiteral("Çiğdem Öztürk")}});
        QVERIFY(q.next());
        // The stored values match what was typed: the company by fid, and the notes with their
        // line break.
        QCOMPARE(q.value(0).toInt(), fid);
        QCOMPARE(q.value(1).toString(), QStringLiteral("0212 555"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("cigdem@ornek.com"));
        QCOMPARE(q.value(3).toString(), QStringLiteral("İki satır\nnot"));
        QCOMPARE(q.value(4).toInt(), 0);
        for (TfKisiYonetim *l : {first, second}) {
            QCOMPARE(sorted(names(l)),
                     (QStringList{QStringLiteral("Eski"), QStringLiteral("Çiğdem Öztürk")}));
            QCOMPARE(l->countLabel()->text(), QStringLiteral("2"));
        }
        // Column 1 of the list shows the chosen company's name for the new row.
        const int row = names(first).indexOf(QStringLiteral("Çiğdem Öztürk"));
        QCOMPARE(first->view()->model()->index(row, 1).data().toString(), QStringLiteral("Güney A.Ş."));
    }

    void existingCardIsUpdated()
    {
        const int kid = ContactsFixture::addPerson(QStringLiteral("Değişecek"),
                                                   {{QStringLiteral("gsm1"), QStringLiteral("0532")},
                                                    {QStringLiteral("notlar"), QStringLiteral("eski not")}});
        const int other = ContactsFixture::addPerson(QStringLiteral("Dokunulmaz"));
        TfKisiEkle *card = openCard(kid);
        QCOMPARE(card->fieldValue(QStringLiteral("gsm1")).toString(), QStringLiteral("0532"));
        QCOMPARE(card->findChild<QPlainTextEdit *>(QStringLiteral("ed_notlar_sekme"))->toPlainText(),
                 QStringLiteral("eski not"));
        type(card, QStringLiteral("adsoyad"), QStringLiteral("Değişti"));
        // A cleared gsm1 is stored as NULL, not as an empty string.
        type(card, QStringLiteral("gsm1"), QString());
        QVERIFY(card->save());
        // Saving an existing card keeps its id.
        QCOMPARE(card->id(), kid);
        QCOMPARE(
            sqlValue(QStringLiteral("select adsoyad from t_kisi where kid=:k"), {{QStringLiteral(":k"), kid}})
                .toString(),
            QStringLiteral("Değişti"));
        QVERIFY(
            sqlValue(QStringLiteral("select gsm1 from t_kisi where kid=:k"), {{QStringLiteral(":k"), kid}})
                .isNull());
        // The other person is untouched, and there are still two rows, so nothing was inserted.
        QCOMPARE(sqlValue(QStringLiteral("select adsoyad from t_kisi where kid=:k"),
                          {{QStringLiteral(":k"), other}})
                     .toString(),
                 QStringLiteral("Dokunulmaz"));
        QCOMPARE(sqlCount(QStringLiteral("t_kisi")), 2);
    }

    // The rows come from addForeignTextRows, with columns typed, stored and message. The argument
    // matches the 150-character cut applied to the notes below.
    void cardTextIsPlainOrRefused_data() { addForeignTextRows(150); }
    void cardTextIsPlainOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        const int kid = ContactsFixture::addPerson(QStringLiteral("Eski Ad"));
        TfKisiEkle *card = openCard(kid);
        QVERIFY(card);
        // The same text goes into the name and, cut to 150 characters, into the notes tab.
        typeInto(card->editor(QStringLiteral("adsoyad")), typed);
        auto *notes = card->findChild<QPlainTextEdit *>(QStringLiteral("ed_notlar_sekme"));
        typeInto(notes, typed.left(150));
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = card->save(); });
        // Reads one column of this person's row. The column name is spliced in with arg, and the
        // key is bound.
        const auto column = [kid](const char *name) {
            return sqlValue(QStringLiteral("select %1 from t_kisi where kid=:k").arg(QLatin1String(name)),
                            {{QStringLiteral(":k"), kid}});
        };
        // When the message is empty, the save succeeds with no prompt: the name holds the stored
        // form, and the notes hold its first 150 characters.
        if (message.isEmpty()) {
            QVERIFY(saved);
            QVERIFY(prompts.prompts.isEmpty());
            QCOMPARE(column("adsoyad").toString(), stored);
            QCOMPARE(column("notlar").toString(), stored.left(150));
        } else {
            // Otherwise the save is refused. One prompt names the "Ad Soyad" field and contains
            // the message, the old name is kept, and the card stays visible.
            QVERIFY(!saved);
            QCOMPARE(prompts.prompts.size(), 1);
            QVERIFY2(prompts.lastText().contains(message), qPrintable(prompts.lastText()));
            QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"Ad Soyad\"")),
                     qPrintable(prompts.lastText()));
            QCOMPARE(column("adsoyad").toString(), QStringLiteral("Eski Ad"));
            QVERIFY(card->isVisible());
        }
    }

    // Another client renames the person and sets telefon1 after the card has loaded; the card
    // itself changes only gsm1.
    void cardWritesOnlyItsOwnChanges()
    {
        const int kid = ContactsFixture::addPerson(QStringLiteral("Ayşe Yılmaz"),
                                                   {{QStringLiteral("gsm1"), QStringLiteral("0532")}});
        TfKisiEkle *card = openCard(kid);
        QVERIFY(card);
        OtherClient other(m_fx.server());
        QVERIFY(
            other.exec(QStringLiteral("update t_kisi set adsoyad='Ayşe Kaya', telefon1='0212' where kid=:k"),
                       {{QStringLiteral(":k"), kid}}));
        type(card, QStringLiteral("gsm1"), QStringLiteral("0555"));
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = card->save(); });
        QVERIFY(saved);
        QVERIFY(prompts.prompts.isEmpty());
        const Binds key{{QStringLiteral(":k"), kid}};
        // The other client's name and phone survive, and gsm1 takes the card's value. The save
        // writes only the fields the card changed, and no prompt is shown because the changes did
        // not overlap.
        QCOMPARE(sqlValue(QStringLiteral("select adsoyad from t_kisi where kid=:k"), key).toString(),
                 QStringLiteral("Ayşe Kaya"));
        QCOMPARE(sqlValue(QStringLiteral("select telefon1 from t_kisi where kid=:k"), key).toString(),
                 QStringLiteral("0212"));
        QCOMPARE(sqlValue(QStringLiteral("select gsm1 from t_kisi where kid=:k"), key).toString(),
                 QStringLiteral("0555"));
    }

    // The answer to the conflict question: yes overwrites, no reloads.
    void fieldChangedByBothIsAsked_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("reload") << false;
    }
    void fieldChangedByBothIsAsked()
    {
        QFETCH(bool, overwrite);
        const int kid = ContactsFixture::addPerson(QStringLiteral("Ayşe"),
                                                   {{QStringLiteral("gsm1"), QStringLiteral("0532")}});
        TfKisiEkle *card = openCard(kid);
        QVERIFY(card);
        OtherClient other(m_fx.server());
        // The other client changes gsm1, which the card also changes, and adsoyad, which the card
        // does not. The card additionally changes telefon1.
        QVERIFY(other.exec(QStringLiteral("update t_kisi set gsm1='0533', adsoyad='Ayşe K.' where kid=:k"),
                           {{QStringLiteral(":k"), kid}}));
        type(card, QStringLiteral("gsm1"), QStringLiteral("0555"));
        type(card, QStringLiteral("telefon1"), QStringLiteral("0212"));
        PromptRecorder prompts(overwrite);
        bool saved = false;
        failOnDbError([&] { saved = card->save(); });
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Question);
        // Worked case: only gsm1 was changed on both sides, so the question names "GSM - 1" and
        // not "Telefon - 1".
        QVERIFY2(prompts.lastText().contains(QStringLiteral("GSM - 1")), qPrintable(prompts.lastText()));
        QVERIFY(!prompts.lastText().contains(QStringLiteral("Telefon - 1")));
        const Binds key{{QStringLiteral(":k"), kid}};
        auto column = [&key](const char *name) {
            return sqlValue(QStringLiteral("select %1 from t_kisi where kid=:k").arg(QLatin1String(name)),
                            key);
        };
        // save() returns the answer given. adsoyad keeps the other client's value in both cases.
        QCOMPARE(saved, overwrite);
        QCOMPARE(column("adsoyad").toString(), QStringLiteral("Ayşe K."));
        // Overwriting writes both of the card's changes.
        if (overwrite) {
            QCOMPARE(column("gsm1").toString(), QStringLiteral("0555"));
            QCOMPARE(column("telefon1").toString(), QStringLiteral("0212"));
            return;
        }
        // Reloaded: the other client's value is shown, this card's other change is kept.
        QCOMPARE(column("gsm1").toString(), QStringLiteral("0533"));
        // After a reload nothing has been written, so telefon1 is still NULL.
        QVERIFY(column("telefon1").isNull());
        QCOMPARE(card->fieldValue(QStringLiteral("gsm1")).toString(), QStringLiteral("0533"));
        QCOMPARE(card->fieldValue(QStringLiteral("telefon1")).toString(), QStringLiteral("0212"));
        // The second save asks nothing more, as the prompt count stays at 1. It writes telefon1
        // and leaves gsm1 at the reloaded value.
        failOnDbError([&] { saved = card->save(); });
        QVERIFY(saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(column("gsm1").toString(), QStringLiteral("0533"));
        QCOMPARE(column("telefon1").toString(), QStringLiteral("0212"));
    }

    // Seeds a deleted company, a live company and a person linked to the deleted one.
    void companyPickerFollowsCompanyCards()
    {
        const int gone =
            ContactsFixture::addCompany(QStringLiteral("Kapanmış"), {{QStringLiteral("sil"), 1}});
        ContactsFixture::addCompany(QStringLiteral("Açık"));
        const int kid =
            ContactsFixture::addPerson(QStringLiteral("Eski Çalışan"), {{QStringLiteral("firmaid"), gone}});
        TfKisiEkle *fresh = openCard(0);
        // A new card offers only the live company.
        QCOMPARE(fresh->companyBox()->count(), 1); // deleted companies are not offered
        TfKisiEkle *old = openCard(kid);
        QCOMPARE(old->companyBox()->currentText(), QStringLiteral("Kapanmış")); // but a card keeps its own
        // Delete clears the old card's company to index -1.
        QTest::keyClick(old->companyBox(), Qt::Key_Delete);
        QCOMPARE(old->companyBox()->currentIndex(), -1);

        // A new company is saved from its own card while both person cards are open.
        Contacts::openCompanyCard(0);
        auto *company = m_fx.windows<CardWindow>(QStringLiteral("FirmaEkle")).first();
        type(company, QStringLiteral("firma"), QStringLiteral("Yepyeni"));
        QVERIFY(company->save());
        // Open person cards gain the new company in their lists, and none of their current choices
        // changes.
        QVERIFY(fresh->companyBox()->findText(QStringLiteral("Yepyeni")) >= 0);
        QCOMPARE(fresh->companyBox()->currentIndex(), -1);
        QCOMPARE(old->companyBox()->currentIndex(), -1); // the user's cleared choice stays cleared
    }

    // A name pasted from a word processor into the card is stored with plain punctuation, and
    // the same text pasted into the list's search box finds it.
    void pastedPunctuationIsStoredAndFoundPlain_data() { addTypographicRows(); }
    // The pasted name carries the typographic form between two plain parts; the expected name
    // carries the plain form.
    void pastedPunctuationIsStoredAndFoundPlain()
    {
        QFETCH(QString, typographic);
        QFETCH(QString, plain);
        ContactsFixture::addPerson(QStringLiteral("Başka Kişi"));
        const QString pasted = QStringLiteral("Ayşe") + typographic + QStringLiteral("Nur");
        const QString expected = QStringLiteral("Ayşe") + plain + QStringLiteral("Nur");
        TfKisiEkle *card = openCard(0);
        QVERIFY(card);
        // The editor converts on paste, so the field value is already plain before saving.
        pasteInto(card->editor(QStringLiteral("adsoyad")), pasted);
        QCOMPARE(card->fieldValue(QStringLiteral("adsoyad")).toString(), expected);
        PromptRecorder prompts;
        QVERIFY(card->save());
        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        // The only row besides "Başka Kişi" is the pasted name, and it is stored in plain form.
        QCOMPARE(Db::scalar(QStringLiteral("select adsoyad from t_kisi where adsoyad<>'Başka Kişi'")).toString(),
                 expected);

        TfKisiYonetim *list = openList();
        QVERIFY(list);
        // Pasting into the search box converts in the same way, so the search finds exactly that
        // row.
        pasteInto(list->searchBox(), pasted);
        QCOMPARE(list->searchBox()->text(), expected);
        QTest::keyClick(list->searchBox(), Qt::Key_Return);
        QCOMPARE(names(list), QStringList{expected});
    }

    // The card works from the keyboard: the first field has the focus, Tab walks the fields as
    // they stand and then the buttons, Enter saves, Escape closes without saving.
    void cardByKeyboard()
    {
        // QPointer becomes null when the card is deleted after closing, so the waits below can
        // test it without a dangling pointer.
        QPointer<TfKisiEkle> card = openCard(0);
        QVERIFY(card);
        // The card is made the active window first, because focus and key clicks go to the active
        // window.
        card->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(card));
        // The expected Tab order: eleven field editors, from the name to the notes.
        const QStringList fields{"adsoyad", "firmaid", "telefon1", "dahili1", "telefon2", "dahili2",
                                 "gsm1",    "gsm2",    "eposta",   "eposta2", "notlar"};
        QCOMPARE(QApplication::focusWidget(), card->editor(fields.first()));
        for (int i = 1; i < fields.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), card->editor(fields.at(i)));
        }
        // After the last field, Tab moves to the save button and then to the cancel button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), card->saveButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), card->cancelButton());

        QWidget *name = card->editor(QStringLiteral("adsoyad"));
        name->setFocus();
        QTest::keyClicks(name, QStringLiteral("Klavye Kisi"));
        PromptRecorder prompts;
        // Return in a field saves without prompts. QTRY_VERIFY then waits until the card is hidden
        // or deleted.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(sqlCount(QStringLiteral("t_kisi"), QStringLiteral("adsoyad='Klavye Kisi'")), 1);
        QTRY_VERIFY(!card || !card->isVisible());

        QPointer<TfKisiEkle> other = openCard(0);
        QVERIFY(other);
        QTest::keyClicks(other->editor(QStringLiteral("adsoyad")), QStringLiteral("Vazgecilen"));
        // Escape closes the card, and nothing typed in it is stored.
        QTest::keyClick(other->editor(QStringLiteral("adsoyad")), Qt::Key_Escape);
        QTRY_VERIFY(!other || !other->isVisible());
        QCOMPARE(sqlCount(QStringLiteral("t_kisi"), QStringLiteral("adsoyad='Vazgecilen'")), 0);
    }

    // A long company name is shown whole on one line in the drop-down list, and the box keeps
    // the card at its own width.
    void longCompanyNamesStayOnOneLine()
    {
        // A name long enough to be wider than the card.
        const QString longName =
            QStringLiteral("Kuzey Anadolu Tekstil Dokuma Boya Apre Sanayi ve Ticaret Anonim Şirketi");
        ContactsFixture::addCompany(longName);
        ContactsFixture::addCompany(QStringLiteral("Kısa"));
        TfKisiEkle *card = openCard(0);
        QComboBox *box = card->companyBox();
        auto *view = qobject_cast<QTableView *>(box->view());
        QVERIFY(view);
        QVERIFY(!view->wordWrap());
        // "needed" is the pixel width of the long name in the popup's font.
        const int needed = view->fontMetrics().horizontalAdvance(longName);
        // The closed box stays narrower than its longest name, so the card keeps its own width.
        QVERIFY2(box->sizeHint().width() < needed, "the box would widen the card to the longest name");
        box->setCurrentIndex(box->findText(longName));
        box->showPopup();
        QVERIFY(view->isVisible());
        // With the popup open, both the column and the viewport are wide enough to show the whole
        // name.
        QVERIFY2(view->columnWidth(0) >= needed, qPrintable(QString::number(view->columnWidth(0))));
        QVERIFY(view->viewport()->width() >= needed);
        box->hidePopup();
    }

    // The person gets one live document and one deleted document; another person gets none.
    void documentDetail()
    {
        const int kid = ContactsFixture::addPerson(QStringLiteral("İlgili"));
        ContactsFixture::addPerson(QStringLiteral("Başkası"));
        const int live = ContactsFixture::addDocument(QStringLiteral("Sözleşme"));
        const int deleted = ContactsFixture::addDocument(QStringLiteral("Silinen Evrak"), 1);
        ContactsFixture::link(live, kid);
        ContactsFixture::link(deleted, kid);
        TfKisiYonetim *list = openList();
        // The row is 0 or 1 depending on the sort, so 1 - row below selects the other person.
        const int row = names(list).indexOf(QStringLiteral("İlgili"));
        list->view()->setCurrentIndex(list->view()->model()->index(row, 0));
        // A document deleted in the archive is still one the person is linked to: it is listed.
        QCOMPARE(ContactsFixture::column(list->detailView()->model(), 0),
                 (QStringList{QStringLiteral("Sözleşme"), QStringLiteral("Silinen Evrak")}));
        QCOMPARE(list->detailView()->model()->index(0, 1).data().toString(), QStringLiteral("Sözleşme-no"));

        // The other person has no linked documents, so the detail view empties when the selection
        // moves to them.
        list->view()->setCurrentIndex(list->view()->model()->index(1 - row, 0));
        QCOMPARE(list->detailView()->model()->rowCount(), 0);

        list->view()->setCurrentIndex(list->view()->model()->index(row, 0));
        QList<int> opened;
        // setDocumentOpener replaces what a double click does with a lambda that records the eid.
        Contacts::setDocumentOpener([&opened](int eid) { opened << eid; });
        // The signal is emitted directly for the first detail row, which is the live document.
        emit list->detailView()->doubleClicked(list->detailView()->model()->index(0, 0));
        // Reset to nullptr straight away, so no later test calls the lambda that holds a reference
        // to this function's local list.
        Contacts::setDocumentOpener(nullptr);
        QCOMPARE(opened, QList<int>{live});
    }

    // The format is carried as an int and cast back to ExportFormat in the test.
    void exportWithDocuments_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("extension");
        QTest::newRow("text") << int(ExportFormat::Text) << QStringLiteral(".txt");
        QTest::newRow("html") << int(ExportFormat::Html) << QStringLiteral(".html");
    }

    void exportWithDocuments()
    {
        QFETCH(int, format);
        QFETCH(QString, extension);
        const int kid = ContactsFixture::addPerson(QStringLiteral("Şükrü Çağlar"),
                                                   {{QStringLiteral("gsm1"), QStringLiteral("0533 111")}});
        ContactsFixture::addPerson(QStringLiteral("Ayşe İnce"));
        ContactsFixture::addPerson(QStringLiteral("Silik"), {{QStringLiteral("sil"), 1}});
        ContactsFixture::link(ContactsFixture::addDocument(QStringLiteral("Ğ belgesi")), kid);
        TfKisiYonetim *list = openList();
        QTemporaryDir dir;
        // The save dialog is answered with a name that has no extension; the export adds ".txt" or
        // ".html" according to the format.
        PromptRecorder prompts(true, dir.filePath(QStringLiteral("kisiler")));
        QVERIFY(list->exportList(ExportFormat(format)));
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].caption, QStringLiteral("Dosya Kaydet"));
        QFile file(dir.filePath(QStringLiteral("kisiler")) + extension);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString content = QString::fromUtf8(file.readAll());
        // Expected in the file: the person and document header captions, both live persons, the
        // phone number and the document title.
        for (const QString &expected :
             {QStringLiteral("Ad Soyad"), QStringLiteral("Firma / Şirket"), QStringLiteral("E-Posta - 2"),
              QStringLiteral("Ayşe İnce"), QStringLiteral("Şükrü Çağlar"), QStringLiteral("0533 111"),
              QStringLiteral("Başlık"), QStringLiteral("Kayıt Zamanı"), QStringLiteral("Ğ belgesi")})
            QVERIFY2(content.contains(expected), qPrintable(expected));
        // The deleted person is not exported.
        QVERIFY(!content.contains(QStringLiteral("Silik")));
        // Master rows in the list's order, the document under its own person.
        const qsizetype ayse = content.indexOf(QStringLiteral("Ayşe İnce"));
        const qsizetype sukru = content.indexOf(QStringLiteral("Şükrü Çağlar"));
        const qsizetype doc = content.indexOf(QStringLiteral("Ğ belgesi"));
        QVERIFY(ayse < sukru);
        QVERIFY(sukru < doc);
        if (format == int(ExportFormat::Text)) {
            const QStringList lines = content.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QVERIFY(lines[0].startsWith(QStringLiteral("Ad Soyad")));
            QVERIFY(lines[1].startsWith(QStringLiteral("Ayşe İnce")));
            QVERIFY(lines[2].startsWith(QStringLiteral("Şükrü Çağlar")));
            QVERIFY(lines[3].contains(QStringLiteral("Başlık")));
            QVERIFY(lines[4].contains(QStringLiteral("Ğ belgesi")));
        }
    }
};

KARDELA_TEST_MAIN(TestPersons)
#include "tst_persons.moc"
