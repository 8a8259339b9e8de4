/*
 * Qt Test cases that drive the five lookup-list windows (types, categories, cabinets, files and
 * labels) against a test database server and check both the windows and the stored rows.
 * initTestCase starts the server, builds the main window and connects once for the whole run. init
 * then empties every lookup table and the error table t_hata before each test, so each test starts
 * with no rows. The anonymous-namespace helpers build a window for a LookupList value, insert rows
 * straight into a table, and read rows back, so tests can compare exact names and sil flags apart
 * from what a window shows. Buttons are clicked through QTest, and PromptRecorder records each
 * prompt and answers it with preset values.
 */
#include "Database.h"
#include "ForeignText.h"
#include "Globals.h"
#include "LookupsWindows.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmDolapTanim.h"
#include "frmDosyaTanim.h"
#include "frmEtiketTanim.h"
#include "frmEvrakKategoriTanim.h"
#include "frmEvrakTipTanim.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <memory>

// Lets LookupList be used as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(LookupList)

namespace
{
// Builds the concrete window for a list, owned by the caller; nullptr is returned only for a value
// outside the five cases, and every test passes one of those five.
std::unique_ptr<LookupListWindow> makeWindow(LookupList which)
{
    switch (which) {
    case LookupList::Types:
        return std::make_unique<TfEvrakTipTanim>();
    case LookupList::Categories:
        return std::make_unique<TfEvrakKategoriTanim>();
    case LookupList::Cabinets:
        return std::make_unique<TfDolapTanim>();
    case LookupList::Files:
        return std::make_unique<TfDosyaTanim>();
    case LookupList::Labels:
        return std::make_unique<TfEtiketTanim>();
    }
    return nullptr;
}

// One table row as storedRows reads it; sil is 0 for a live row and 1 for a row marked deleted,
// and windows list only sil 0 rows.
struct StoredRow {
    int key;
    QString name;
    int sil;
};

// Every row of the member's table, compared exactly on the client.
QList<StoredRow> storedRows(const LookupDefinition &s)
{
    // Table and column names come from the definition and are spliced in with arg because they
    // cannot be bound parameters. Ordering by key keeps the result stable, and expectations such
    // as {0, 1, 0} assume keys follow insertion order.
    QSqlQuery q = Db::exec(
        QStringLiteral("select %1, %2, sil from %3 order by %1").arg(s.keyColumn, s.nameColumn, s.table));
    QList<StoredRow> rows;
    while (q.next())
        rows << StoredRow{q.value(0).toInt(), q.value(1).toString(), q.value(2).toInt()};
    return rows;
}

// Returns the sil of every row whose name matches exactly, case and blanks included, in key order.
// With three seeded "Fatura" rows flagged 0, 1 and 0 it yields {0, 1, 0}, and an empty list means
// no row bears the name.
QList<int> silOf(const LookupDefinition &s, const QString &name)
{
    QList<int> out;
    for (const StoredRow &r : storedRows(s))
        if (r.name == name)
            out << r.sil;
    return out;
}

// Writes rows directly, bypassing the windows, with name and sil bound as parameters so quotes
// need no escaping; the key is left to the table. A window shows these rows only if it is built or
// reloaded afterwards.
void seed(const LookupDefinition &s, const QList<std::pair<QString, int>> &rows)
{
    for (const auto &[name, sil] : rows)
        Db::exec(QStringLiteral("insert into %1(%2, sil) values(:ad, :sil)").arg(s.table, s.nameColumn),
                 {{QStringLiteral(":ad"), name}, {QStringLiteral(":sil"), sil}});
}

// The five lists, used to build data rows and to clear every table in init.
const QList<LookupList> AllLists{LookupList::Types, LookupList::Categories, LookupList::Cabinets,
                                 LookupList::Files, LookupList::Labels};

// The window name serves as the readable tag of each data row.
QString listName(LookupList l)
{
    return lookupDefinition(l).windowName;
}
} // namespace

class TestLookups : public QObject
{
    Q_OBJECT

private:
    // Test database server, started once for the whole test case.
    TestServer m_server;
    // Main window kept alive for the whole run, since the lookup commands are registered on it and
    // the last test signs in through it.
    std::unique_ptr<TfGovde> m_govde;

private slots:
    void initTestCase()
    {
        // On failure, the server's own error text is reported.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        m_govde = std::make_unique<TfGovde>();
        registerLookupsWindows(*m_govde);
        QVERIFY(connectTo(m_server));
        writeConnectionFile(m_server);
    }

    void init()
    {
        // Rows are deleted, not the tables, so each test starts empty; t_hata is cleared too,
        // because tests assert its count as 0 or 1.
        for (LookupList l : AllLists)
            Db::exec(QStringLiteral("delete from ") + lookupDefinition(l).table);
        Db::exec(QStringLiteral("delete from t_hata"));
    }

    // Captions of the category window and one caption of each other window.
    void windowTexts()
    {
        TfEvrakKategoriTanim w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Evrak Kategorileri"));
        QCOMPARE(w.renameButton()->text(), QStringLiteral("Seçili Kategoriyi Düzenle"));
        QCOMPARE(w.deleteButton()->text(), QStringLiteral("Seçili Kateogriyi Sil"));
        QCOMPARE(w.addButton()->text(), QStringLiteral("Ekle"));
        QCOMPARE(TfEvrakTipTanim().windowTitle(), QStringLiteral("Evrak Tipleri"));
        QCOMPARE(TfDolapTanim().deleteButton()->text(), QStringLiteral("Seçili Dolabı Sil"));
        QCOMPARE(TfDosyaTanim().renameButton()->text(), QStringLiteral("Seçili Dosyayı Düzenle"));
        QCOMPARE(TfEtiketTanim().windowTitle(), QStringLiteral("Etiket Tanımları"));
    }

    // Every button shows its whole caption with the style's margins, none touching its border.
    void buttonsFitTheirCaptions_data()
    {
        // One row per list, tagged with its window name.
        QTest::addColumn<LookupList>("which");
        for (LookupList l : AllLists)
            QTest::newRow(qPrintable(listName(l))) << l;
    }
    void buttonsFitTheirCaptions()
    {
        QFETCH(LookupList, which);
        auto w = makeWindow(which);
        w->show();
        // Sizes and positions are only final once the window is exposed, so they are read after
        // this wait.
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (QPushButton *b : w->findChildren<QPushButton *>()) {
            // A width below the size hint would clip the caption; the failure message names the
            // button.
            QVERIFY2(b->width() >= b->sizeHint().width(), qPrintable(b->text()));
            // The button's rectangle, mapped into window coordinates, must lie wholly inside the
            // window.
            QVERIFY2(w->rect().contains(QRect(b->mapTo(w.get(), QPoint()), b->size())), qPrintable(b->text()));
        }
        const QRect rename(w->renameButton()->mapTo(w.get(), QPoint()), w->renameButton()->size());
        const QRect remove(w->deleteButton()->mapTo(w.get(), QPoint()), w->deleteButton()->size());
        // The rename and delete buttons must not overlap.
        QVERIFY(!rename.intersects(remove));
    }

    // Add, rename and delete through the buttons, with names that must be stored as typed.
    void addRenameDelete_data()
    {
        QTest::addColumn<LookupList>("which");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("renamed");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("question");
        // Names with quotes, backslashes, Turkish letters, an SQL fragment and LIKE wildcards,
        // each of which must come back character for character.
        const QList<std::pair<const char *, QString>> names{
            {"quote", QStringLiteral("Ali'nin \"özel\" dosyası")},
            {"backslash", QStringLiteral("C:\\Arşiv\\2024\\")},
            {"turkish", QStringLiteral("ĞÜŞİÖÇ ğüşıöç")},
            {"injection", QStringLiteral("x'); delete from t_kullanici; -- \\'")},
            {"wildcards", QStringLiteral("%_ yüzde")},
        };
        const QList<std::tuple<LookupList, const char *, const char *>> members{
            {LookupList::Types, "Evrak Tipi Adı:", "Seçilen evrak tipini silmek istiyor musunuz?"},
            {LookupList::Categories, "Yeni Kategori Adı:", "Seçilen kategoriyi silmek istiyor musunuz?"},
            {LookupList::Cabinets, "Yeni Dolap Adı:", "Seçilen dolabı silmek istiyor musunuz?"},
            {LookupList::Files, "Yeni Dosya Adı:", "Seçilen dosyayı silmek istiyor musunuz?"},
            {LookupList::Labels, "Yeni Etiket Adı:", "Seçilen etiketi silmek istiyor musunuz?"},
        };
        // Five lists by five names gives 25 rows. The renamed value appends a quoted word, a
        // backslash and a dotted capital I, so the rename path meets the same characters.
        for (const auto &[which, prompt, question] : members)
            for (const auto &[tag, name] : names)
                QTest::addRow("%s %s", qPrintable(listName(which)), tag)
                    << which << name << name + QStringLiteral(" 'yeni' \\ İ") << QString::fromUtf8(prompt)
                    << QString::fromUtf8(question);
    }
    void addRenameDelete()
    {
        QFETCH(LookupList, which);
        QFETCH(QString, name);
        QFETCH(QString, renamed);
        QFETCH(QString, prompt);
        QFETCH(QString, question);
        // Counted first, so the end of the test can show that no name, the SQL fragment included,
        // removed rows from t_kullanici.
        const int users = sqlCount(QStringLiteral("t_kullanici"));
        auto w = makeWindow(which);
        const LookupDefinition &s = w->definition();

        w->nameEdit()->setText(name);
        QTest::mouseClick(w->addButton(), Qt::LeftButton);
        QCOMPARE(w->names(), QStringList{name});
        // A successful add empties the name box.
        QVERIFY(w->nameEdit()->text().isEmpty());
        QCOMPARE(silOf(s, name), QList<int>{0});

        // The recorder catches the prompts raised while it lives; inputValue is the text the Input
        // prompt returns.
        PromptRecorder prompts;
        prompts.inputValue = renamed;
        QVERIFY(w->selectName(name));
        QTest::mouseClick(w->renameButton(), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 1);
        // Renaming asks exactly once, with the list's own prompt text and the program caption.
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Input);
        QCOMPARE(prompts.prompts.first().text, prompt);
        QCOMPARE(prompts.prompts.first().caption, Program.AppCaption);
        QCOMPARE(w->names(), QStringList{renamed});
        QCOMPARE(silOf(s, renamed), QList<int>{0});
        QVERIFY(silOf(s, name).isEmpty());

        // The recorder's default answer lets the deletion go ahead, after a Question prompt.
        QVERIFY(w->selectName(renamed));
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 2);
        QCOMPARE(prompts.prompts.last().kind, Prompts::Kind::Question);
        QCOMPARE(prompts.lastText(), question);
        QVERIFY(w->names().isEmpty());
        // Labels go for good; the other lists keep the row, marked deleted.
        QCOMPARE(silOf(s, renamed), which == LookupList::Labels ? QList<int>{} : QList<int>{1});
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici")), users);
        // None of these names may leave an error record.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    // The first four lists rename and delete every row bearing exactly the selected name.
    void renameAndDeleteActOnEveryRowOfTheName_data()
    {
        QTest::addColumn<LookupList>("which");
        for (LookupList l :
             {LookupList::Types, LookupList::Categories, LookupList::Cabinets, LookupList::Files})
            QTest::addRow("%s", qPrintable(listName(l))) << l;
    }
    void renameAndDeleteActOnEveryRowOfTheName()
    {
        QFETCH(LookupList, which);
        const LookupDefinition s = lookupDefinition(which);
        // Three rows named exactly "Fatura", one already deleted, plus near-misses that differ
        // only in case or a trailing blank, and an unrelated row.
        seed(s, {{QStringLiteral("Fatura"), 0},
                 {QStringLiteral("Fatura"), 1},
                 {QStringLiteral("Fatura"), 0},
                 {QStringLiteral("FATURA"), 0},
                 {QStringLiteral("Fatura "), 0},
                 {QStringLiteral("Sözleşme"), 0}});
        auto w = makeWindow(which);
        // The deleted "Fatura" row is hidden, so the window shows two of the three.
        QCOMPARE(w->names().count(QStringLiteral("Fatura")), 2);

        PromptRecorder prompts;
        prompts.inputValue = QStringLiteral("Fatura 2024");
        QVERIFY(w->selectName(QStringLiteral("Fatura")));
        QTest::mouseClick(w->renameButton(), Qt::LeftButton);
        // All three exact rows are renamed, the deleted one included, and each keeps its sil: {0,
        // 1, 0}.
        QCOMPARE(silOf(s, QStringLiteral("Fatura 2024")), (QList<int>{0, 1, 0}));
        QVERIFY(silOf(s, QStringLiteral("Fatura")).isEmpty());
        // Other letter case and trailing blanks make other names.
        QCOMPARE(silOf(s, QStringLiteral("FATURA")), QList<int>{0});
        QCOMPARE(silOf(s, QStringLiteral("Fatura ")), QList<int>{0});
        // The hidden third row stays hidden, so the count is still two.
        QCOMPARE(w->names().count(QStringLiteral("Fatura 2024")), 2);

        QVERIFY(w->selectName(QStringLiteral("Fatura 2024")));
        QTest::mouseClick(w->deleteButton(), Qt::LeftButton);
        // Deletion marks all three rows, so each becomes 1.
        QCOMPARE(silOf(s, QStringLiteral("Fatura 2024")), (QList<int>{1, 1, 1}));
        QCOMPARE(silOf(s, QStringLiteral("Sözleşme")), QList<int>{0});
        QVERIFY(!w->names().contains(QStringLiteral("Fatura 2024")));
        // The upper-case row differs by case, so it stays listed.
        QVERIFY(w->names().contains(QStringLiteral("FATURA")));
    }

    void labelsActOnTheSelectedRowOnly()
    {
        const LookupDefinition s = lookupDefinition(LookupList::Labels);
        // Two live "Acil" rows and a deleted "Arşiv", which the window hides.
        seed(s, {{QStringLiteral("Acil"), 0}, {QStringLiteral("Acil"), 0}, {QStringLiteral("Arşiv"), 1}});
        TfEtiketTanim w;
        QCOMPARE(w.names(), (QStringList{QStringLiteral("Acil"), QStringLiteral("Acil")}));

        PromptRecorder prompts;
        // The answer carries blanks that labels trim before storing.
        prompts.inputValue = QStringLiteral("  Çok Acil  ");
        // Picks the second "Acil" directly, so only that row should change.
        w.list()->setCurrentRow(1);
        QTest::mouseClick(w.renameButton(), Qt::LeftButton);
        // Of the two "Acil" rows, one remains and one became "Çok Acil".
        QCOMPARE(silOf(s, QStringLiteral("Acil")), QList<int>{0});
        QCOMPARE(silOf(s, QStringLiteral("Çok Acil")), QList<int>{0});

        QVERIFY(w.selectName(QStringLiteral("Acil")));
        QTest::mouseClick(w.deleteButton(), Qt::LeftButton);
        // Labels remove the row for good: three rows become two, the hidden "Arşiv" and "Çok
        // Acil".
        QCOMPARE(storedRows(s).size(), 2);
        QVERIFY(silOf(s, QStringLiteral("Acil")).isEmpty());
        QCOMPARE(w.names(), QStringList{QStringLiteral("Çok Acil")});
    }

    void labelNamesAreTrimmed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("blanks around")
            << QStringLiteral("  Gizli \t") << QStringList{QStringLiteral("Gizli")};
        // A name of blanks only trims to nothing, so no row is added.
        QTest::newRow("only blanks") << QStringLiteral("   ") << QStringList{};
        // Only the outer blanks go; the double inner blank is kept.
        QTest::newRow("inner blanks kept")
            << QStringLiteral(" Çok  Gizli ") << QStringList{QStringLiteral("Çok  Gizli")};
    }
    void labelNamesAreTrimmed()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, stored);
        TfEtiketTanim w;
        w.nameEdit()->setText(typed);
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        QStringList names;
        for (const StoredRow &r : storedRows(w.definition()))
            names << r.name;
        // The table and the window must agree on the trimmed result.
        QCOMPARE(names, stored);
        QCOMPARE(w.names(), stored);
    }

    void otherListsStoreTheBoxAsTyped()
    {
        TfDolapTanim w;
        w.nameEdit()->setText(QStringLiteral("  Dolap 1 "));
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        // Cabinets keep leading and trailing blanks exactly as typed.
        QCOMPARE(storedRows(w.definition()).first().name, QStringLiteral("  Dolap 1 "));
    }

    // Nothing to do: no statement, no message, no error record.
    void silentStops_data()
    {
        QTest::addColumn<LookupList>("which");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("inputValue");
        QTest::addColumn<int>("promptCount");
        // Six stops per list, 30 rows in all. An action ending in "-none" clears the selection
        // first. promptCount is 0 when the window stops before asking, and 1 when it asks and the
        // answer is No, Cancel or empty.
        for (LookupList l : AllLists) {
            const QString n = listName(l);
            QTest::addRow("%s empty box", qPrintable(n))
                << l << QStringLiteral("add") << true << QString() << 0;
            QTest::addRow("%s rename without selection", qPrintable(n))
                << l << QStringLiteral("rename-none") << true << QStringLiteral("X") << 0;
            QTest::addRow("%s delete without selection", qPrintable(n))
                << l << QStringLiteral("delete-none") << true << QString() << 0;
            QTest::addRow("%s rename cancelled", qPrintable(n))
                << l << QStringLiteral("rename") << false << QStringLiteral("X") << 1;
            QTest::addRow("%s rename empty answer", qPrintable(n))
                << l << QStringLiteral("rename") << true << QString() << 1;
            QTest::addRow("%s delete answered No", qPrintable(n))
                << l << QStringLiteral("delete") << false << QString() << 1;
        }
    }
    void silentStops()
    {
        QFETCH(LookupList, which);
        QFETCH(QString, action);
        QFETCH(bool, answer);
        QFETCH(QString, inputValue);
        QFETCH(int, promptCount);
        const LookupDefinition s = lookupDefinition(which);
        seed(s, {{QStringLiteral("Mevcut"), 0}});
        auto w = makeWindow(which);
        PromptRecorder prompts(answer);
        prompts.inputValue = inputValue;
        // Only the "-none" actions go without a selection; setCurrentRow(-1) clears it.
        if (!action.endsWith(QStringLiteral("-none")))
            QVERIFY(w->selectName(QStringLiteral("Mevcut")));
        else
            w->list()->setCurrentRow(-1);
        // "add" picks the add button, both rename actions pick rename, and every other action
        // picks delete.
        QPushButton *button = action == QStringLiteral("add")               ? w->addButton()
                              : action.startsWith(QStringLiteral("rename")) ? w->renameButton()
                                                                            : w->deleteButton();
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), promptCount);
        // Whatever stopped, the seeded row stays single, live and listed, and no error is
        // recorded.
        QCOMPARE(silOf(s, QStringLiteral("Mevcut")), QList<int>{0});
        QCOMPARE(storedRows(s).size(), 1);
        QCOMPARE(w->names(), QStringList{QStringLiteral("Mevcut")});
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    void listsShowLiveRowsInTheirOrder_data()
    {
        QTest::addColumn<LookupList>("which");
        QTest::addColumn<QStringList>("expected");
        // Turkish order puts "Cari" before "Çek" and the dotless "Irak" before "İade".
        const QStringList sorted{QStringLiteral("Cari"), QStringLiteral("Çek"), QStringLiteral("Dekont"),
                                 QStringLiteral("Irak"), QStringLiteral("İade")};
        // Types keep the table's own order; the others sort by name, the Turkish way.
        QTest::newRow("types") << LookupList::Types
                               << QStringList{QStringLiteral("Dekont"), QStringLiteral("Çek"),
                                              QStringLiteral("İade"), QStringLiteral("Cari"),
                                              QStringLiteral("Irak")};
        for (LookupList l :
             {LookupList::Categories, LookupList::Cabinets, LookupList::Files, LookupList::Labels})
            QTest::addRow("%s", qPrintable(listName(l))) << l << sorted;
    }
    void listsShowLiveRowsInTheirOrder()
    {
        QFETCH(LookupList, which);
        QFETCH(QStringList, expected);
        // The two rows with sil 1 must not appear in any list.
        seed(lookupDefinition(which), {{QStringLiteral("Dekont"), 0},
                                 {QStringLiteral("Silinmiş"), 1},
                                 {QStringLiteral("Çek"), 0},
                                 {QStringLiteral("İade"), 0},
                                 {QStringLiteral("Cari"), 0},
                                 {QStringLiteral("Aaa silindi"), 1},
                                 {QStringLiteral("Irak"), 0}});
        auto w = makeWindow(which);
        QCOMPARE(w->names(), expected);
    }

    // Two category windows and one cabinet window stay open at once, so a change made in one shows
    // up in the others without a manual reload.
    void openWindowsFollowChanges()
    {
        TfEvrakKategoriTanim first;
        TfEvrakKategoriTanim second;
        TfDolapTanim cabinets;
        first.nameEdit()->setText(QStringLiteral("Yazışma"));
        QTest::mouseClick(first.addButton(), Qt::LeftButton);
        // The add made in the first window appears in the second.
        QCOMPARE(second.names(), QStringList{QStringLiteral("Yazışma")});

        PromptRecorder prompts;
        prompts.inputValue = QStringLiteral("Resmi Yazışma");
        QVERIFY(second.selectName(QStringLiteral("Yazışma")));
        QTest::mouseClick(second.renameButton(), Qt::LeftButton);
        QCOMPARE(first.names(), QStringList{QStringLiteral("Resmi Yazışma")});

        cabinets.nameEdit()->setText(QStringLiteral("Dolap A"));
        QTest::mouseClick(cabinets.addButton(), Qt::LeftButton);
        QVERIFY(first.selectName(QStringLiteral("Resmi Yazışma")));
        QTest::mouseClick(first.deleteButton(), Qt::LeftButton);
        QVERIFY(second.names().isEmpty());
        // Deleting a category leaves the cabinet window showing only its own row.
        QCOMPARE(cabinets.names(), QStringList{QStringLiteral("Dolap A")});
    }

    // A name the column cannot hold is refused with a message naming the field; nothing is
    // stored and no error is recorded.
    void namesArePlainOrRefused_data() { addForeignTextRows(100); }
    void namesArePlainOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        TfEvrakKategoriTanim w;
        typeInto(w.nameEdit(), typed);
        PromptRecorder prompts;
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        const QList<StoredRow> rows = storedRows(w.definition());
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
        // An empty message means the text is accepted; the stored form may differ from the typed
        // one and is compared to the stored column.
        if (message.isEmpty()) {
            QVERIFY(prompts.prompts.isEmpty());
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().name, stored);
            return;
        }
        QCOMPARE(rows.size(), 0);
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.lastText().contains(message), qPrintable(prompts.lastText()));
        // The refusal names the field in quotes at its very start.
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"Kategori Adı\"")),
                 qPrintable(prompts.lastText()));

        // The same through the rename question.
        seed(w.definition(), {{QStringLiteral("Eski"), 0}});
        // The row was seeded directly, so the window must reload before it can be selected.
        w.reload();
        QVERIFY(w.selectName(QStringLiteral("Eski")));
        // This recorder answers the rename question with the same refused text.
        PromptRecorder renaming(true, typed);
        QTest::mouseClick(w.renameButton(), Qt::LeftButton);
        // The refused rename leaves the old name in place.
        QCOMPARE(storedRows(w.definition()).first().name, QStringLiteral("Eski"));
        QVERIFY2(renaming.lastText().contains(message), qPrintable(renaming.lastText()));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    void failingStatementIsRecordedAndKeepsTheBox()
    {
        TfDosyaTanim w;
        const QString name = QStringLiteral("Arşiv 2024");
        w.nameEdit()->setText(name);
        // The server refuses the insert: here the table is gone for a moment.
        Db::exec(QStringLiteral("rename table t_dosya to t_dosya_yedek"));
        PromptRecorder prompts;
        QTest::mouseClick(w.addButton(), Qt::LeftButton);
        Db::exec(QStringLiteral("rename table t_dosya_yedek to t_dosya"));
        QCOMPARE(prompts.prompts.size(), 1);
        // The failure is shown once, with this prefix followed by the error.
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("Ad eklenemedi: ")), qPrintable(prompts.lastText()));
        QCOMPARE(storedRows(w.definition()).size(), 0);
        // The box keeps the typed name, so it can be added again.
        QCOMPARE(w.nameEdit()->text(), name);
        // Exactly one error record is written, and its text contains "DbError".
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 1);
        QVERIFY(sqlValue(QStringLiteral("select hata from t_hata"))
                    .toString()
                    .contains(QStringLiteral("DbError")));
    }

    void commandsOpenTheWindowsForAdministrators()
    {
        PromptRecorder prompts;
        // Parented to the main window, which then owns it.
        TfGiris *giris = new TfGiris(m_govde.get());
        QVERIFY(signInAs(*m_govde, *giris, QStringLiteral("kardela"), QStringLiteral("tovemar")));
        const QList<std::tuple<Command, const char *, const char *>> commands{
            {Command::EvrakTipleri, "EvrakTipTanim", "Evrak Tipleri"},
            {Command::EvrakKategorileri, "EvrakKategoriTanim", "Evrak Kategorileri"},
            {Command::DolapTanimlari, "DolapTanim", "Dolap Tanımları"},
            {Command::DosyaTanimlari, "DosyaTanim", "Dosya Tanımları"},
            {Command::EtiketTanimlari, "EtiketTanim", "Etiket Tanımları"}};
        for (const auto &[command, name, caption] : commands) {
            // Each command must sit in the general menu.
            QVERIFY(m_govde->generalMenu()->actions().contains(m_govde->action(command)));
            m_govde->trigger(command);
            // Triggering twice must give two windows, so each command opens a new window instead
            // of reusing one.
            m_govde->trigger(command);
            const QList<QWidget *> open = m_govde->windowsNamed(QString::fromLatin1(name));
            QCOMPARE(open.size(), 2);
            QCOMPARE(open.first()->windowTitle(), QString::fromUtf8(caption));
            // The opened windows must stay above the main window.
            QVERIFY(open.first()->windowFlags() & Qt::WindowStaysOnTopHint);
            for (QWidget *w : open)
                w->close();
        }
        // Runs the pending deferred deletions, so closed windows are gone before checking that
        // none named EvrakTipTanim remain.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(m_govde->windowsNamed(QStringLiteral("EvrakTipTanim")).isEmpty());
    }
};

KARDELA_TEST_MAIN(TestLookups)
#include "tst_lookups.moc"
