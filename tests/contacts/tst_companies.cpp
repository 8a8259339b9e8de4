/*
 * Exercises the company list and company card windows end to end against a running test server.
 * One ContactsFixture starts the server and signs in once in initTestCase. reset runs before every
 * test function and every data row, so each test seeds its own rows through the fixture's static
 * helpers. Windows are opened either by a main-window command or by Contacts::openCompanyCard.
 * Results are read from the list's model and labels, and anything that reaches the database is
 * checked with sqlCount, sqlValue or Db::exec. PromptRecorder objects answer and record the
 * prompts shown while they live, and UrlCatcher collects the URLs that would go to the desktop.
 */
#include "ContactsFixture.h"
#include "ContactsWindows.h"
#include "Globals.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmFirmaEkle.h"
#include "frmFirmaYonetim.h"
#include "frmGovde.h"
#include "frmKisiYonetim.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>

namespace
{
// Column 0 of the company list model holds the company name; names() reads that column.
enum CompanyColumn { Firma = 0 };

// Takes the list by value and sorts the copy, so a comparison ignores the order the rows arrive in
// and leaves the caller's list untouched.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Finds the editor by field name. A QVERIFY failure here returns only from this helper: the test
// is marked failed, but the calling function carries on.
void type(CardWindow *card, const QString &field, const QString &text)
{
    auto *edit = qobject_cast<QLineEdit *>(card->editor(field));
    QVERIFY(edit);
    edit->setText(text);
}
} // namespace

class TestCompanies : public QObject
{
    Q_OBJECT

private:
    // Shared by every test function; its server and main window live from initTestCase to
    // cleanupTestCase.
    ContactsFixture m_fx;

    // Each trigger opens another list window. The last one found is returned, or nullptr if the
    // command opened none, so a caller that opens two lists gets two different windows.
    TfFirmaYonetim *openList()
    {
        m_fx.govde()->trigger(Command::FirmaKartlari);
        const auto lists = m_fx.windows<TfFirmaYonetim>(QStringLiteral("FirmaYonetim"));
        return lists.isEmpty() ? nullptr : lists.last();
    }
    // An fid of 0 opens an empty card for a new company, as newCardDefaultsAndSaves shows; a
    // nonzero fid opens that company for editing.
    TfFirmaEkle *openCard(int fid)
    {
        Contacts::openCompanyCard(fid);
        const auto cards = m_fx.windows<TfFirmaEkle>(QStringLiteral("FirmaEkle"));
        return cards.isEmpty() ? nullptr : cards.last();
    }
    // The names as the grid shows them, top to bottom, so the view's sort order is part of every
    // comparison made with it.
    QStringList names(TfFirmaYonetim *list) { return ContactsFixture::column(list->view()->model(), Firma); }

private slots:
    void initTestCase()
    {
        QString error;
        // Nothing else can run without the server; the fixture's reason becomes the failure
        // message.
        QVERIFY2(m_fx.start(&error), qPrintable(error));
        // New cards default to this country and existingCardIsUpdated selects it. A failure in
        // initTestCase stops the whole suite here instead of in those tests.
        QVERIFY2(sqlCount(QStringLiteral("t_ulke"), QStringLiteral("uid=964")) == 1, "country 964 missing");
    }
    void cleanupTestCase() { m_fx.stop(); }
    // Runs before each test function and before each data row, so every test starts with empty
    // contacts tables, no open windows and full person rights.
    void init() { m_fx.reset(); }

    void commandsOpenListsAndCards()
    {
        // A stale id is planted first. F7 must still open a new card and set EditCompanyId back to
        // 0 rather than edit company 12.
        EditCompanyId = 12;
        QTest::keyClick(m_fx.govde(), Qt::Key_F7);
        const auto cards = m_fx.windows<TfFirmaEkle>(QStringLiteral("FirmaEkle"));
        QCOMPARE(cards.size(), 1);
        QVERIFY(cards[0]->isNew());
        QCOMPARE(EditCompanyId, 0);
        QCOMPARE(cards[0]->windowTitle(), QStringLiteral("Yeni Firma Ekle"));
        QVERIFY(cards[0]->windowFlags() & Qt::WindowStaysOnTopHint);

        // F8 opens the list maximized inside its MDI subwindow, under the base object name with no
        // suffix because it is the only list.
        QTest::keyClick(m_fx.govde(), Qt::Key_F8);
        const auto lists = m_fx.windows<TfFirmaYonetim>(QStringLiteral("FirmaYonetim"));
        QCOMPARE(lists.size(), 1);
        QCOMPARE(lists[0]->objectName(), QStringLiteral("fFirmaYonetim"));
        QCOMPARE(lists[0]->windowTitle(), QStringLiteral("Firma Yönetimi"));
        QVERIFY(qobject_cast<QMdiSubWindow *>(lists[0]->parentWidget())->isMaximized());
    }

    // Worked numbers: i runs 1..33, giving "Firma 99" down to "Firma 67", and only i=33 is
    // deleted, leaving 32 live rows. The first page holds 30 of them, i=3..32 (Firma 68..97), so
    // the two oldest keys drop off; the view then sorts them by name.
    void firstPageAllAndCount()
    {
        for (int i = 1; i <= 33; ++i)
            ContactsFixture::addCompany(QStringLiteral("Firma %1").arg(100 - i),
                                        {{QStringLiteral("sil"), i == 33 ? 1 : 0}});
        TfFirmaYonetim *list = openList();
        QStringList expected;
        for (int i = 32; i >= 3; --i)
            expected << QStringLiteral("Firma %1").arg(100 - i);
        QCOMPARE(names(list), sorted(expected));
        QCOMPARE(list->countLabel()->text(), QStringLiteral("30"));
        QVERIFY(list->banner()->isVisible());
        // showAll lifts the 30-row limit and shows all 32 live rows. The deleted "Firma 67" stays
        // out and the banner goes away.
        list->showAll();
        QCOMPARE(list->countLabel()->text(), QStringLiteral("32"));
        QVERIFY(!names(list).contains(QStringLiteral("Firma 67")));
        QVERIFY(!list->banner()->isVisible());
    }

    // Each row gives a search text and the live companies it must find, and each seeded company
    // matches through a different column. The apostrophe and backslash rows check that text is
    // matched as typed, "%" acts as a wildcard, and upper-case Turkish letters match their
    // lower-case forms.
    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("city") << QStringLiteral("Eskişehir") << QStringList{QStringLiteral("Şehir Ltd")};
        QTest::newRow("fax") << QStringLiteral("0312 44") << QStringList{QStringLiteral("Faks A.Ş.")};
        QTest::newRow("country") << QStringLiteral("Türkmen") << QStringList{QStringLiteral("Ülkeli")};
        QTest::newRow("address") << QStringLiteral("Atatürk Cad") << QStringList{QStringLiteral("Adresli")};
        QTest::newRow("apostrophe") << QStringLiteral("McDonald's")
                                    << QStringList{QStringLiteral("McDonald's")};
        QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringList{QStringLiteral("Ters a\\b")};
        QTest::newRow("percent is a wildcard")
            << QStringLiteral("Faks%Ş") << QStringList{QStringLiteral("Faks A.Ş.")};
        QTest::newRow("turkish letters")
            << QStringLiteral("ŞEHİR") << QStringList{QStringLiteral("Şehir Ltd")};
        QTest::newRow("nothing") << QStringLiteral("yokyok") << QStringList{};
        QTest::newRow("euro sign") << QStringLiteral("€") << QStringList{};
        QTest::newRow("cyrillic") << QStringLiteral("Отчёт") << QStringList{};
    }

    void search()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Each of these companies matches exactly one row of search_data, through the column that
        // row is named after.
        ContactsFixture::addCompany(QStringLiteral("Şehir Ltd"),
                                    {{QStringLiteral("sehir"), QStringLiteral("Eskişehir")}});
        ContactsFixture::addCompany(QStringLiteral("Faks A.Ş."),
                                    {{QStringLiteral("faks"), QStringLiteral("0312 444")}});
        const int uid = ContactsFixture::insert(QStringLiteral("t_ulke"),
                                                {{QStringLiteral("ulke"), QStringLiteral("Türkmenistan")}});
        ContactsFixture::addCompany(QStringLiteral("Ülkeli"), {{QStringLiteral("ulkeid"), uid}});
        ContactsFixture::addCompany(QStringLiteral("Adresli"),
                                    {{QStringLiteral("adres"), QStringLiteral("Atatürk Cad. 5")}});
        ContactsFixture::addCompany(QStringLiteral("McDonald's"));
        ContactsFixture::addCompany(QStringLiteral("Ters a\\b"));
        // A deleted company matching on the country, the city, the fax and the notes.
        ContactsFixture::addCompany(QStringLiteral("Silinmiş"),
                                    {{QStringLiteral("ulkeid"), uid},
                                     {QStringLiteral("sehir"), QStringLiteral("Eskişehir")},
                                     {QStringLiteral("faks"), QStringLiteral("0312 44")},
                                     {QStringLiteral("notlar"), QStringLiteral("McDonald's a\\b")},
                                     {QStringLiteral("sil"), 1}});
        TfFirmaYonetim *list = openList();
        // t_hata is counted before the search, so the final check sees only error rows the search
        // itself added.
        const int errors = sqlCount(QStringLiteral("t_hata"));
        list->searchBox()->setText(text);
        // Return runs the search; the test does not rely on setText alone.
        QTest::keyClick(list->searchBox(), Qt::Key_Return);
        // The country row added above is removed before the comparisons, so it goes even when one
        // of them fails. The list has already loaded its rows by then.
        Db::exec(QStringLiteral("delete from t_ulke where uid=:u"), {{QStringLiteral(":u"), uid}});
        QCOMPARE(sorted(names(list)), sorted(expected));
        // The count label follows the hits: "1" for the city row and "0" for the rows that find
        // nothing.
        QCOMPARE(list->countLabel()->text(), QString::number(expected.size()));
        // Text the columns cannot hold finds nothing and is no error.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), errors);
    }

    void columnValueFilters()
    {
        // Two countries are added: two companies get "Ülke T", one gets "Ülke A" and one gets
        // none.
        const int tr = ContactsFixture::insert(QStringLiteral("t_ulke"), {{QStringLiteral("ulke"), QStringLiteral("Ülke T")}});
        const int de = ContactsFixture::insert(QStringLiteral("t_ulke"), {{QStringLiteral("ulke"), QStringLiteral("Ülke A")}});
        ContactsFixture::addCompany(QStringLiteral("Ankara Ltd"), {{QStringLiteral("ulkeid"), tr}});
        ContactsFixture::addCompany(QStringLiteral("İzmir A.Ş."), {{QStringLiteral("ulkeid"), tr}});
        ContactsFixture::addCompany(QStringLiteral("Berlin GmbH"), {{QStringLiteral("ulkeid"), de}});
        ContactsFixture::addCompany(QStringLiteral("Ülkesiz"));
        TfFirmaYonetim *list = openList();
        // Index 3 of the company list is the country column.
        const int ulke = 3;
        QMenu *menu = list->columnFilterMenu(ulke);
        auto *values = menu->findChild<QListWidget *>(QStringLiteral("lstDegerler"));
        QVERIFY(values);
        QStringList shown;
        for (int i = 0; i < values->count(); ++i)
            shown << values->item(i)->text();
        // The values are offered sorted, with "(Boş)" first for the company that has no country.
        QCOMPARE(shown, QStringList({"(Boş)", "Ülke A", "Ülke T"}));
        // Unchecking "(Boş)" and "Ülke A" leaves only "Ülke T", so Ankara Ltd and İzmir A.Ş.
        // remain and the count reads 2.
        values->item(0)->setCheckState(Qt::Unchecked);
        values->item(1)->setCheckState(Qt::Unchecked);
        menu->findChild<QPushButton *>(QStringLiteral("btnSuzTamam"))->click();
        QCOMPARE(sorted(names(list)), QStringList({"Ankara Ltd", "İzmir A.Ş."}));
        QCOMPARE(list->countLabel()->text(), QStringLiteral("2"));
        // The filter stays through a search, and is removed by its own button.
        list->searchBox()->setText(QStringLiteral("a"));
        // Worked case: without the filter, "a" would also find Berlin GmbH through its country
        // "Ülke A". The result still being two rows shows the filter outlived the search.
        QTest::keyClick(list->searchBox(), Qt::Key_Return);
        QCOMPARE(sorted(names(list)), QStringList({"Ankara Ltd", "İzmir A.Ş."}));
        menu = list->columnFilterMenu(ulke);
        // With the filter removed, the search "a" still applies. Berlin GmbH comes back through
        // its country, and Ülkesiz, with no "a" in any column, stays out.
        menu->findChild<QPushButton *>(QStringLiteral("btnSuzKaldir"))->click();
        QCOMPARE(sorted(names(list)), QStringList({"Ankara Ltd", "Berlin GmbH", "İzmir A.Ş."}));
        // Removes the two country rows this test added.
        Db::exec(QStringLiteral("delete from t_ulke where uid in (:a, :b)"), {{QStringLiteral(":a"), tr}, {QStringLiteral(":b"), de}});
    }

    void contextMenu_data()
    {
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("opened");
        QTest::newRow("both") << QStringLiteral("bilgi@ornek.com") << QStringLiteral("www.ornek.com")
                              << QStringLiteral("http://www.ornek.com");
        QTest::newRow("no web") << QStringLiteral("bilgi@ornek.com") << QString() << QString();
        QTest::newRow("no mail, https") << QString() << QStringLiteral("https://ornek.com.tr/a?b=1")
                                        << QStringLiteral("https://ornek.com.tr/a?b=1");
        QTest::newRow("file scheme is refused")
            << QString() << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("local path is refused") << QString() << QStringLiteral("/usr/bin/xterm") << QString();
    }

    void contextMenu()
    {
        QFETCH(QString, mail);
        QFETCH(QString, web);
        QFETCH(QString, opened);
        ContactsFixture::addCompany(QStringLiteral("Menülü"),
                                    {{QStringLiteral("eposta"), mail}, {QStringLiteral("web"), web}});
        TfFirmaYonetim *list = openList();
        // Below the rows there is no row: the menu does not open.
        const QPoint empty(5, list->view()->viewport()->height() - 5);
        QVERIFY(!list->view()->indexAt(empty).isValid());
        QVERIFY(!ContactsFixture::contextMenuOpens(list, empty));
        QVERIFY(ContactsFixture::contextMenuOpens(list, list->view()->visualRect(list->view()->model()->index(0, 0)).center()));
        list->view()->setCurrentIndex(list->view()->model()->index(0, 0));
        // contextMenuOpens closes the menu at once, so the menu is prepared directly for the
        // current record in order to read the actions' enabled states.
        list->prepareContextMenu(list->currentRecord());
        QVERIFY(!list->contextMenu()->isEmpty());
        QCOMPARE(list->mailAction()->isEnabled(), !mail.isEmpty());
        QCOMPARE(list->webAction()->isEnabled(), !web.isEmpty());

        // Created just before the triggers, so it holds only the URLs they produce.
        UrlCatcher urls;
        list->webAction()->trigger();
        // Worked case: for "no web" the web action is disabled and nothing is caught. For the file
        // row the action is enabled but still opens nothing.
        QCOMPARE(urls.urls.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(urls.urls[0], QUrl(opened));
        urls.urls.clear();
        list->mailAction()->trigger();
        QCOMPARE(urls.urls.size(), mail.isEmpty() ? 0 : 1);
        // The address is used as typed, with "mailto:" in front.
        if (!mail.isEmpty())
            QCOMPARE(urls.urls[0], QUrl(QStringLiteral("mailto:") + mail));
    }

    void deleteAsksAndMarks()
    {
        // "A Gidecek" sorts before "B Kalacak", so row 0 of the grid is the company that gets
        // deleted.
        const int gone = ContactsFixture::addCompany(QStringLiteral("A Gidecek"));
        ContactsFixture::addCompany(QStringLiteral("B Kalacak"));
        const int kid =
            ContactsFixture::addPerson(QStringLiteral("Çalışan"), {{QStringLiteral("firmaid"), gone}});
        TfFirmaYonetim *list = openList();
        // A second list checks that a deletion refreshes every open list, not only the one it was
        // made from.
        TfFirmaYonetim *other = openList();
        list->view()->setCurrentIndex(list->view()->model()->index(0, 0));
        {
            // Answers no. It lives in its own scope so that a different recorder answers the next
            // trigger.
            PromptRecorder no(false);
            list->deleteAction()->trigger();
            QCOMPARE(no.lastText(), QStringLiteral("Bu kaydı silmek istiyor musunuz?"));
        }
        QCOMPARE(sqlCount(QStringLiteral("t_firma"), QStringLiteral("sil=1")), 0);
        {
            PromptRecorder yes(true);
            list->deleteAction()->trigger();
        }
        // Deletion only sets sil to 1; the row stays in the table.
        QCOMPARE(
            sqlValue(QStringLiteral("select sil from t_firma where fid=:f"), {{QStringLiteral(":f"), gone}})
                .toInt(),
            1);
        // The linked person still points at the deleted company through firmaid.
        QCOMPARE(
            sqlValue(QStringLiteral("select firmaid from t_kisi where kid=:k"), {{QStringLiteral(":k"), kid}})
                .toInt(),
            gone);
        for (TfFirmaYonetim *l : {list, other}) {
            QCOMPARE(names(l), QStringList{QStringLiteral("B Kalacak")});
            QCOMPARE(l->countLabel()->text(), QStringLiteral("1"));
        }
    }

    // Two lists are open during the save, so both must pick up the new company.
    void newCardDefaultsAndSaves()
    {
        ContactsFixture::addCompany(QStringLiteral("Önceki"));
        TfFirmaYonetim *first = openList();
        TfFirmaYonetim *second = openList();
        TfFirmaEkle *card = openCard(0);
        // A new card preselects TfFirmaEkle::DefaultCountry in the box and in the field value; the
        // stored ulkeid checked below shows it is 964.
        QCOMPARE(card->countryBox()->currentData().toInt(), TfFirmaEkle::DefaultCountry);
        QCOMPARE(card->fieldValue(QStringLiteral("ulkeid")).toInt(), TfFirmaEkle::DefaultCountry);
        QCOMPARE(card->infoBox()->title(), QStringLiteral("Yeni Firma Ekle"));
        type(card, QStringLiteral("firma"), QStringLiteral("Yeni Çağ Ltd"));
        type(card, QStringLiteral("web"), QStringLiteral("www.yenicag.com"));
        type(card, QStringLiteral("eposta"),
             QStringLiteral("geçersiz adres")); // companies' addresses are not checked
        QTest::mouseClick(card->saveButton(), Qt::LeftButton);
        // Flushes pending deleteLater calls so that a card closed by the save is gone before
        // named() looks for it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_fx.named(QStringLiteral("FirmaEkle")).isEmpty());
        QSqlQuery q = Db::exec(QStringLiteral("select ulkeid, web, eposta, sil from t_firma where firma=:f"),
                               {{QStringLiteral(":f"), QStringLiteral("Yeni Çağ Ltd")}});
        QVERIFY(q.next());
        // The values are stored exactly as typed: no scheme is added to web, and the invalid
        // address is kept.
        QCOMPARE(q.value(0).toInt(), 964);
        QCOMPARE(q.value(1).toString(), QStringLiteral("www.yenicag.com"));
        QCOMPARE(q.value(2).toString(), QStringLiteral("geçersiz adres"));
        QCOMPARE(q.value(3).toInt(), 0);
        for (TfFirmaYonetim *l : {first, second}) {
            QCOMPARE(sorted(names(l)), sorted({QStringLiteral("Önceki"), QStringLiteral("Yeni Çağ Ltd")}));
            QCOMPARE(l->countLabel()->text(), QStringLiteral("2"));
        }
    }

    void deleteKeyClearsTheCountry()
    {
        TfFirmaEkle *card = openCard(0);
        type(card, QStringLiteral("firma"), QStringLiteral("Ülkesiz"));
        // Delete on the country box clears it to index -1 instead of keeping the default.
        QTest::keyClick(card->countryBox(), Qt::Key_Delete);
        QCOMPARE(card->countryBox()->currentIndex(), -1);
        QVERIFY(card->save());
        // A cleared country is stored as NULL, not as the default country.
        QVERIFY(sqlValue(QStringLiteral("select ulkeid from t_firma where firma='Ülkesiz'")).isNull());
    }

    void linksOpenOnDoubleClick()
    {
        TfFirmaEkle *card = openCard(0);
        type(card, QStringLiteral("eposta"), QStringLiteral("satis@ornek.com"));
        type(card, QStringLiteral("web"), QStringLiteral("www.ornek.com"));
        UrlCatcher urls;
        QTest::mouseDClick(card->editor(QStringLiteral("eposta")), Qt::LeftButton);
        QTest::mouseDClick(card->editor(QStringLiteral("web")), Qt::LeftButton);
        QTest::mouseDClick(card->editor(QStringLiteral("telefon")), Qt::LeftButton);
        QCOMPARE(urls.urls, (QList<QUrl>{QUrl(QStringLiteral("mailto:satis@ornek.com")),
                                         QUrl(QStringLiteral("http://www.ornek.com"))}));
    }

    void emptyNameSavesNothingSilently_data()
    {
        QTest::addColumn<QString>("name");
        // A null string and a string of blanks both count as an empty name.
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << QStringLiteral("  ");
    }

    void emptyNameSavesNothingSilently()
    {
        QFETCH(QString, name);
        TfFirmaEkle *card = openCard(0);
        type(card, QStringLiteral("firma"), name);
        type(card, QStringLiteral("telefon"), QStringLiteral("0212"));
        // Records any prompt the save would show.
        PromptRecorder prompts;
        QTest::mouseClick(card->saveButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Nothing is asked and nothing is written, and the card stays open.
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(sqlCount(QStringLiteral("t_firma")), 0);
        QCOMPARE(m_fx.named(QStringLiteral("FirmaEkle")).size(), 1);
    }

    void existingCardIsUpdated()
    {
        const int fid = ContactsFixture::addCompany(
            QStringLiteral("Eski Ad"),
            {{QStringLiteral("adres"), QStringLiteral("Satır 1\nSatır 2")}, {QStringLiteral("ulkeid"), 964}});
        // The person exists only so that a person list shows the company's name in its column 1.
        const int kid =
            ContactsFixture::addPerson(QStringLiteral("Bağlı Kişi"), {{QStringLiteral("firmaid"), fid}});
        Q_UNUSED(kid)
        m_fx.govde()->trigger(Command::KisiKartlari);
        // The person list is opened before the rename and kept open, to check that it follows the
        // change without being reopened.
        auto *persons = m_fx.windows<TfKisiYonetim>(QStringLiteral("KisiYonetim")).first();
        QCOMPARE(persons->view()->model()->index(0, 1).data().toString(), QStringLiteral("Eski Ad"));

        TfFirmaEkle *card = openCard(fid);
        QCOMPARE(card->windowTitle(), QStringLiteral("Firma Düzenle"));
        // The multi-line address loads back with its line break intact.
        QCOMPARE(card->fieldValue(QStringLiteral("adres")).toString(), QStringLiteral("Satır 1\nSatır 2"));
        QCOMPARE(card->countryBox()->currentData().toInt(), 964);
        type(card, QStringLiteral("firma"), QStringLiteral("Yeni Ad"));
        QVERIFY(card->save());
        QCOMPARE(
            sqlValue(QStringLiteral("select firma from t_firma where fid=:f"), {{QStringLiteral(":f"), fid}})
                .toString(),
            QStringLiteral("Yeni Ad"));
        // There is still one row in t_firma: saving an opened card updates it instead of inserting
        // a new one.
        QCOMPARE(sqlCount(QStringLiteral("t_firma")), 1);
        // Person lists show the company's name and follow the change.
        QCOMPARE(persons->view()->model()->index(0, 1).data().toString(), QStringLiteral("Yeni Ad"));
    }

    void exportTheList()
    {
        ContactsFixture::addCompany(QStringLiteral("İhracat Şirketi"),
                                    {{QStringLiteral("telefon"), QStringLiteral("0216 1")}});
        ContactsFixture::addCompany(QStringLiteral("Silik"), {{QStringLiteral("sil"), 1}});
        TfFirmaYonetim *list = openList();
        QTemporaryDir dir;
        // The recorder answers the save dialog with a ".xls" name. The text export writes
        // "firmalar.txt" in the same folder, so the chosen format sets the extension.
        PromptRecorder prompts(true, dir.filePath(QStringLiteral("firmalar.xls")));
        QVERIFY(list->exportList(ExportFormat::Text));
        QCOMPARE(prompts.prompts[0].caption, QStringLiteral("Dosya Kaydet"));
        QFile file(dir.filePath(QStringLiteral("firmalar.txt")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Two non-empty lines: the header with the column captions, then the single live company.
        // The deleted "Silik" is not exported.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("Firma")));
        QVERIFY(lines[0].contains(QStringLiteral("Şehir")));
        QVERIFY(lines[1].startsWith(QStringLiteral("İhracat Şirketi")));
        QVERIFY(lines[1].contains(QStringLiteral("0216 1")));
    }
};

KARDELA_TEST_MAIN(TestCompanies)
#include "tst_companies.moc"
