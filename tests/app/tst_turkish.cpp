/*
 * Checks that once Turkish::install has run on the application, the program shows Turkish whatever
 * the machine's locale is. It covers the default QLocale and collation, the standard button texts,
 * the file dialogs and message boxes opened through Prompts, and the calendar popup of DateBox.
 * Two helpers collect the visible button and label texts of a dialog. The tests compare these
 * texts with the expected Turkish words and reject a list of English defaults. For modal dialogs,
 * whileModal receives two lambdas: the first opens the dialog, and the second gets the dialog
 * widget while it is shown. Each of these tests also saves a screenshot.
 */
#include "DateBox.h"
#include "Prompts.h"
#include "TestGui.h"
#include "Turkish.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCollator>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTranslator>

namespace
{
// Button texts as the user reads them: without the mnemonic marker.
QStringList buttonTexts(QWidget *window)
{
    QStringList out;
    // A button counts only if it would be visible with the dialog, so buttons the dialog hides in
    // its current mode cannot pass or fail a check. Buttons without text, such as icon-only tool
    // buttons, are left out.
    for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
        if (b->isVisibleTo(window) && !b->text().isEmpty())
            out << b->text().remove(QLatin1Char('&'));
    return out;
}

QStringList labelTexts(QWidget *window)
{
    QStringList out;
    // Unlike buttonTexts, this keeps empty labels. They match no expected word, so they change no
    // result. Ampersands are removed here as well, turning a buddy label such as "&Dosya adı:"
    // into "Dosya adı:".
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->isVisibleTo(window))
            out << l->text().remove(QLatin1Char('&'));
    return out;
}

// These are the texts the untranslated Qt dialogs show. If any of them appears on a button or
// label, a string reached the user untranslated.
const QStringList EnglishWords{
    QStringLiteral("OK"),     QStringLiteral("Cancel"),   QStringLiteral("Open"),
    QStringLiteral("Save"),   QStringLiteral("Yes"),      QStringLiteral("No"),
    QStringLiteral("Choose"), QStringLiteral("Look in:"), QStringLiteral("File name:")};
} // namespace

// Qt Test runs the private slots in declaration order, and each _data slot feeds rows to the test
// of the same name. initTestCase therefore installs the language before any check reads the locale
// or a translated text.
class TestTurkish : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tests run with LC_ALL=C.UTF-8: whatever the machine says, the program speaks Turkish.
        QVERIFY(Turkish::install(*QCoreApplication::instance()));
    }

    void localeIsTurkish()
    {
        // A default-constructed QLocale is the application default, so these checks see what
        // install set up.
        const QLocale locale;
        QCOMPARE(locale.language(), QLocale::Turkish);
        QCOMPARE(locale.territory(), QLocale::Turkey);
        QCOMPARE(locale.monthName(12), QStringLiteral("Aralık"));
        // The Turkish format groups thousands with a dot and uses a comma for decimals, so 1234.5
        // with one decimal becomes "1.234,5".
        QCOMPARE(locale.toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
        QCOMPARE(locale.firstDayOfWeek(), Qt::Monday);
        // Sorting: the dotless ı comes before i, ç after c, ş after s.
        QStringList words{QStringLiteral("ilik"),  QStringLiteral("ıslak"), QStringLiteral("şeker"),
                          QStringLiteral("sabun"), QStringLiteral("çay"),   QStringLiteral("dal")};
        // QCollator() also takes the default locale. A plain code-point comparison would put
        // "çay", "ıslak" and "şeker" after "sabun", since ç, ı and ş lie above every ASCII letter.
        std::sort(words.begin(), words.end(), QCollator());
        QCOMPARE(words,
                 QStringList({QStringLiteral("çay"), QStringLiteral("dal"), QStringLiteral("ıslak"),
                              QStringLiteral("ilik"), QStringLiteral("sabun"), QStringLiteral("şeker")}));
    }

    void installingTwiceAddsNoSecondTranslator()
    {
        QVERIFY(Turkish::install(*QCoreApplication::instance()));
        // This counts the QTranslator objects whose parent is the application. It relies on
        // install parenting its translator there, and the count must stay at one after a second
        // call.
        QCOMPARE(QCoreApplication::instance()->findChildren<QTranslator *>().size(), 1);
    }

    // Each row names the Prompts call to make, the accept button text it should show and the label
    // beside its name field. Only the folder row expects "Dizin:".
    void fileDialogsAreTurkish_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("accept");
        QTest::addColumn<QString>("label");
        QTest::newRow("open") << "open"
                              << "Aç"
                              << "Dosya adı:";
        QTest::newRow("open several") << "openFiles"
                                      << "Aç"
                                      << "Dosya adı:";
        QTest::newRow("save") << "save"
                              << "Kaydet"
                              << "Dosya adı:";
        QTest::newRow("folder") << "folder"
                                << "Seç"
                                << "Dizin:";
    }
    void fileDialogsAreTurkish()
    {
        QFETCH(QString, kind);
        QFETCH(QString, accept);
        QFETCH(QString, label);
        // A real directory holding one empty PNG gives the dialog a place to open and an entry
        // that passes the "Resimler (*.png)" filter.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile(dir.filePath(QStringLiteral("sayfa.png"))).open(QIODevice::WriteOnly);
        QStringList buttons, labels;
        bool nonNative = false;
        QString shot;
        const bool shown = whileModal(
            [&] {
                // A folder offered as the name would turn "Kaydet" into "Aç", which enters it.
                QString value =
                    kind == QLatin1String("save") ? dir.filePath(QStringLiteral("liste.xls")) : dir.path();
                QStringList values;
                const QString filter = QStringLiteral("Resimler (*.png)");
                if (kind == QLatin1String("open"))
                    Prompts::openFile(nullptr, QStringLiteral("Resim Aç"), filter, &value);
                else if (kind == QLatin1String("openFiles"))
                    Prompts::openFiles(nullptr, QStringLiteral("Resimleri Aç"), filter, &values);
                else if (kind == QLatin1String("save"))
                    Prompts::saveFile(nullptr, QStringLiteral("Farklı Kaydet"), filter, &value);
                else
                    Prompts::chooseFolder(nullptr, QStringLiteral("Klasör Seçin"), &value);
            },
            [&](QWidget *dialog) {
                auto *files = qobject_cast<QFileDialog *>(dialog);
                // A native dialog has no Qt widgets to read. A window that is not a QFileDialog
                // leaves nonNative false, and the test fails.
                nonNative = files && files->testOption(QFileDialog::DontUseNativeDialog);
                buttons = buttonTexts(dialog);
                labels = labelTexts(dialog);
                shot = saveScreenshot(dialog, QStringLiteral("file-dialog-") + kind);
            });
        QVERIFY(shown);
        QVERIFY2(nonNative, "a native dialog follows the desktop's language, not the program's");
        QVERIFY2(buttons.contains(accept), qPrintable(buttons.join(QLatin1Char('|'))));
        QVERIFY2(buttons.contains(QStringLiteral("İptal")), qPrintable(buttons.join(QLatin1Char('|'))));
        QVERIFY2(labels.contains(label), qPrintable(labels.join(QLatin1Char('|'))));
        // This rejects dialogs that are translated only in part: the English defaults must be
        // absent even when the Turkish texts are present.
        for (const QString &english : EnglishWords) {
            QVERIFY2(!buttons.contains(english), qPrintable(english));
            QVERIFY2(!labels.contains(english), qPrintable(english));
        }
        QVERIFY(!shot.isEmpty());
    }

    void messageBoxesAreTurkish_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("information") << "inform" << QStringList{QStringLiteral("Tamam")};
        QTest::newRow("question") << "ask" << QStringList{QStringLiteral("Evet"), QStringLiteral("Hayır")};
        QTest::newRow("input") << "input" << QStringList{QStringLiteral("Tamam"), QStringLiteral("İptal")};
    }
    void messageBoxesAreTurkish()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expected);
        QStringList buttons;
        QString shot;
        const bool shown = whileModal(
            [&] {
                if (kind == QLatin1String("inform")) {
                    Prompts::inform(nullptr, QStringLiteral("Evrak kaydedildi."));
                } else if (kind == QLatin1String("ask")) {
                    Prompts::ask(nullptr, QStringLiteral("Programdan çıkmak istiyor musunuz?"));
                } else {
                    QString value;
                    Prompts::input(nullptr, QString(), QStringLiteral("Yeni Kategori Adı:"), &value);
                }
            },
            [&](QWidget *box) {
                buttons = buttonTexts(box);
                shot = saveScreenshot(box, QStringLiteral("message-box-") + kind);
            });
        QVERIFY(shown);
        // Both lists are sorted before comparing because a dialog button box places its buttons by
        // the platform's layout, not in the order given here.
        buttons.sort();
        expected.sort();
        QCOMPARE(buttons, expected);
        QVERIFY(!shot.isEmpty());
    }

    void standardButtonsAreTurkish_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << "Tamam";
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << "İptal";
        QTest::newRow("yes") << int(QDialogButtonBox::Yes) << "Evet";
        QTest::newRow("no") << int(QDialogButtonBox::No) << "Hayır";
        QTest::newRow("open") << int(QDialogButtonBox::Open) << "Aç";
        QTest::newRow("save") << int(QDialogButtonBox::Save) << "Kaydet";
        QTest::newRow("close") << int(QDialogButtonBox::Close) << "Kapat";
    }
    void standardButtonsAreTurkish()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
        // Standard button texts come from Qt's own translations through the installed translator.
        // Ampersands are removed because Qt marks mnemonics in them.
        QCOMPARE(box.button(QDialogButtonBox::StandardButton(button))->text().remove(QLatin1Char('&')), text);
    }

    void calendarIsTurkish()
    {
        DateBox date;
        // A December date makes the calendar open on that month, so its month button must read
        // "Aralık".
        date.setValue(QDate(2026, 12, 14));
        date.resize(160, date.sizeHint().height());
        date.show();
        QVERIFY(QTest::qWaitForWindowExposed(&date));
        // The drop-down arrow opens the calendar.
        QStyleOptionComboBox option;
        option.initFrom(&date);
        option.editable = true;
        option.subControls = QStyle::SC_All;
        const QRect arrow =
            date.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, &date);
        QTest::mouseClick(&date, Qt::LeftButton, {}, arrow.center());
        // The click must open a popup, and the calendar widget has to sit inside that popup.
        QWidget *popup = QApplication::activePopupWidget();
        QVERIFY(popup);
        QCalendarWidget *calendar = date.calendarWidget();
        QVERIFY(popup->isAncestorOf(calendar));
        QCOMPARE(calendar->locale().language(), QLocale::Turkish);
        QCOMPARE(calendar->firstDayOfWeek(), Qt::Monday);
        QStringList texts;
        for (QToolButton *b : calendar->findChildren<QToolButton *>())
            texts << b->text();
        QVERIFY2(texts.contains(QStringLiteral("Aralık")), qPrintable(texts.join(QLatin1Char('|'))));
        QVERIFY(!texts.contains(QStringLiteral("December")));
        // The day names in the header row.
        const QAbstractItemModel *days = calendar->findChild<QAbstractItemView *>()->model();
        QStringList header;
        for (int c = 0; c < days->columnCount(); ++c)
            header << days->data(days->index(0, c)).toString();
        // Monday's short name must exist and come before Sunday's. For example, Pzt at index 0 and
        // Paz at index 6 passes, while a header with Paz first fails, as does a header without
        // Pzt.
        const int monday = header.indexOf(QStringLiteral("Pzt"));
        QVERIFY2(monday >= 0 && monday < header.indexOf(QStringLiteral("Paz")),
                 qPrintable(header.join(QLatin1Char('|'))));
        QVERIFY(!saveScreenshot(popup, QStringLiteral("calendar")).isEmpty());
        // The popup is closed so it does not keep the input for the tests that follow.
        popup->close();
    }
};

KARDELA_TEST_MAIN(TestTurkish)
#include "tst_turkish.moc"
