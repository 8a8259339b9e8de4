/*
 * Checks the about window: its title, the bold caption with product name and version, the web and
 * mailto links built from Program's maker fields, and the agreement text. One main window is built
 * for the whole run before any about window. The agreement test points Program.ProgramDir at a
 * temporary folder, with and without sozlesme.txt. This shows that the text is read when the
 * window is built and that it is empty when the file is missing.
 */
#include "Globals.h"
#include "TestGui.h"
#include "frmGovde.h"
#include "frmHakkinda.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <memory>

class TestAbout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { m_govde = std::make_unique<TfGovde>(); }

    void showsProductAndVersion()
    {
        TfHakkinda about;
        QCOMPARE(about.windowTitle(), QStringLiteral("Kardela Hakkında"));
        QCOMPARE(about.captionLabel()->text(), QStringLiteral("Kardela 2.0.0.207"));
        QVERIFY(about.captionLabel()->font().bold());
        QVERIFY(about.webLabel()->text().contains(Program.MakerWeb));
        QVERIFY(about.emailLabel()->text().contains(QStringLiteral("mailto:") + Program.MakerEmail));
    }

    void agreementComesFromProgramFolder_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("present") << true;
        QTest::newRow("missing") << false;
    }
    void agreementComesFromProgramFolder()
    {
        QFETCH(bool, present);
        QTemporaryDir dir;
        const QString saved = Program.ProgramDir;
        // ProgramDir is given with a trailing slash, the same form as the value it replaces.
        Program.ProgramDir = dir.path() + QLatin1Char('/');
        if (present) {
            QFile f(dir.filePath(QStringLiteral("sozlesme.txt")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Madde 1: Çalışma koşulları\nMadde 2\n");
        }
        TfHakkinda about;
        // Restored as soon as the window is built and before the compare, which returns early on
        // failure, so later tests see the real folder. This order also shows that the file is read
        // in the constructor.
        Program.ProgramDir = saved;
        QCOMPARE(about.agreement()->toPlainText(),
                 present ? QStringLiteral("Madde 1: Çalışma koşulları\nMadde 2\n") : QString());
    }

    void installedAgreementIsFound()
    {
        TfHakkinda about;
        // Runs with the run's own ProgramDir, so it passes only where the installed agreement file
        // is found there.
        QVERIFY(about.agreement()->toPlainText().contains(QStringLiteral("SÖZLEŞMESİ")));
    }

private:
    std::unique_ptr<TfGovde> m_govde;
};

KARDELA_TEST_MAIN(TestAbout)
#include "tst_about.moc"
