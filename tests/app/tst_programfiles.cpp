// Where the program finds its companion programs and data files: beside the program file (the
// build tree) or in the installed layout under the same prefix, and what --check-install says.

#include "Defaults.h"
#include "ExternalTool.h"
#include "Globals.h"
#include "Logging.h"
#include "ProgramFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// A prefix-relative folder of the installed layout, ending with '/'.
const QString kCompanionDir = QStringLiteral(KARDELA_INSTALL_COMPANIONDIR "/");
// The data counterpart of kCompanionDir; both come from build macros, so the rows below follow
// whatever layout the build installs to.
const QString kDataDir = QStringLiteral(KARDELA_INSTALL_DATADIR "/");

// Creates missing parent folders first, so a row can place a file in a nested installed folder
// that init did not make; returns false only when the file cannot be opened, and executable adds
// just the owner's execute bit.
bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return true;
}

// exitCode stays -1 when the process did not finish within the wait or did not exit normally, so a
// check against 0 or 1 cannot pass by accident.
struct Run {
    int exitCode = -1;
    QString output;
};

// Merges stderr into stdout so the output checks see both streams; output is read even after a
// timeout, so a failure message still shows what the program printed.
Run runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run run;
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}
} // namespace

// Each test gets a fresh temporary prefix with an empty bin folder, and Program.ProgramDir points
// at that bin, so the lookup code treats it as the program's own folder and the installed folders
// as its siblings under the same prefix.
class TestProgramFiles : public QObject
{
    Q_OBJECT

private:
    // Recreated in init; replacing it destroys the previous QTemporaryDir, which removes the files
    // the last test placed.
    std::unique_ptr<QTemporaryDir> m_prefix;
    QString m_savedProgramDir;

    QString prefixPath(const QString &relative) const { return m_prefix->filePath(relative); }

private slots:
    void init()
    {
        m_prefix = std::make_unique<QTemporaryDir>();
        QVERIFY(m_prefix->isValid());
        QVERIFY(QDir().mkpath(prefixPath(QStringLiteral("bin"))));
        // Restored in cleanup, so later tests in the same process see the real program folder
        // again.
        m_savedProgramDir = Program.ProgramDir;
        Program.ProgramDir = prefixPath(QStringLiteral("bin")) + QLatin1Char('/');
    }
    void cleanup() { Program.ProgramDir = m_savedProgramDir; }

    // When no placement qualifies, the expected answer is still the path beside the program even
    // though nothing exists there. A tool counts only if it is executable and sits in the
    // companion folder, and a data file only in the data folder; a file in the other kind's folder
    // is not found.
    void fileIsFound_data()
    {
        QTest::addColumn<bool>("companion");
        QTest::addColumn<QStringList>("placed"); // prefix-relative folders holding the file
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("expected"); // prefix-relative folder of the answer
        const QString bin = QStringLiteral("bin/");
        QTest::newRow("tool beside the program") << true << QStringList{bin} << true << bin;
        QTest::newRow("tool installed") << true << QStringList{kCompanionDir} << true << kCompanionDir;
        // Installed in /usr/bin, the program has ImageMagick's convert beside it.
        QTest::newRow("tool in both: installed wins")
            << true << QStringList{kCompanionDir, bin} << true << kCompanionDir;
        QTest::newRow("tool missing") << true << QStringList{} << true << bin;
        QTest::newRow("tool not executable") << true << QStringList{kCompanionDir} << false << bin;
        QTest::newRow("tool among the data") << true << QStringList{kDataDir} << true << bin;
        QTest::newRow("data beside the program") << false << QStringList{bin} << false << bin;
        QTest::newRow("data installed") << false << QStringList{kDataDir} << false << kDataDir;
        QTest::newRow("data in both: installed wins")
            << false << QStringList{kDataDir, bin} << false << kDataDir;
        QTest::newRow("data missing") << false << QStringList{} << false << bin;
        QTest::newRow("data among the tools") << false << QStringList{kCompanionDir} << false << bin;
    }
    void fileIsFound()
    {
        QFETCH(bool, companion);
        QFETCH(QStringList, placed);
        QFETCH(bool, executable);
        QFETCH(QString, expected);
        // Every placed copy uses the same name and the same shell-script content, which serves as
        // a tool and as a data file alike.
        const QString name = companion ? QStringLiteral("ocr") : QStringLiteral("sozlesme.txt");
        for (const QString &folder : placed)
            QVERIFY(writeFile(prefixPath(folder + name), "#!/bin/sh\n", executable));
        const QString found = companion ? ProgramFiles::companionProgram(name) : ProgramFiles::dataFile(name);
        // Both sides go through cleanPath, so a doubled or missing '/' in the returned path does
        // not fail the comparison.
        QCOMPARE(QDir::cleanPath(found), QDir::cleanPath(prefixPath(expected + name)));
    }

    // Checks the callers rather than ProgramFiles itself: ExternalTool and Defaults must both find
    // files that exist only in the installed folders.
    void installedFilesReachTheirUsers()
    {
        QVERIFY(writeFile(prefixPath(kCompanionDir + QStringLiteral("convert")), "#!/bin/sh\n", true));
        QVERIFY(writeFile(prefixPath(kDataDir + QStringLiteral("kardela-defaults.ini")),
                          "[account]\nname=kurulu\n"));
        QCOMPARE(QDir::cleanPath(ExternalTool::programPath(QStringLiteral("convert"))),
                 prefixPath(kCompanionDir + QStringLiteral("convert")));
        QCOMPARE(Defaults::load().accountName, QStringLiteral("kurulu"));
    }

    // One row with every file present, then one row for each of the four files, leaving just that
    // file out.
    void checkInstallNamesWhatIsMissing_data()
    {
        QTest::addColumn<QString>("leftOut");
        QTest::newRow("complete") << QString();
        for (const char *name : {"ocr", "convert", "kardela-defaults.ini", "sozlesme.txt"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void checkInstallNamesWhatIsMissing()
    {
        QFETCH(QString, leftOut);
        const QStringList tools{QStringLiteral("ocr"), QStringLiteral("convert")};
        const QStringList data{QStringLiteral("kardela-defaults.ini"), QStringLiteral("sozlesme.txt")};
        for (const QString &name : tools + data) {
            if (name != leftOut)
                QVERIFY(writeFile(prefixPath((tools.contains(name) ? kCompanionDir : kDataDir) + name), "x",
                                  tools.contains(name)));
        }
        QString report;
        // checkInstall succeeds only in the complete row, and its report has a line for each file
        // giving either the found path or "missing".
        QCOMPARE(ProgramFiles::checkInstall(&report), leftOut.isEmpty());
        for (const QString &name : tools + data) {
            const QString line =
                name + QStringLiteral(": ") +
                (name == leftOut ? QStringLiteral("missing")
                                 : prefixPath((tools.contains(name) ? kCompanionDir : kDataDir) + name));
            QVERIFY2(report.contains(line), qPrintable(report));
        }
        // The report also lists database driver availability, and this test requires the QMYSQL
        // driver to load in the test environment.
        QVERIFY2(report.contains(QStringLiteral("QMYSQL: available")), qPrintable(report));
    }

    // The real program in the build tree, and the same program copied alone into a bare folder.
    void programAnswersWithoutWindow_data()
    {
        QTest::addColumn<bool>("alone");
        QTest::newRow("build tree") << false;
        QTest::newRow("program alone") << true;
    }
    void programAnswersWithoutWindow()
    {
        QFETCH(bool, alone);
        // Assumes the test binary is built into the same folder as the program.
        QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/kardela");
        QVERIFY(QFile::exists(program));
        if (alone) {
            // The copy lands in the temporary bin, whose sibling folders are empty, so none of the
            // four files can be found beside it or in the installed layout.
            const QString copy = prefixPath(QStringLiteral("bin/kardela"));
            QVERIFY(QFile::copy(program, copy));
            program = copy;
        }
        const Run version = runProgram(program, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QCOMPARE(version.output, QStringLiteral("Kardela %1\n").arg(ProgramVersion()));

        const Run check = runProgram(program, {QStringLiteral("--check-install")});
        // --check-install exits with 1 when any file is missing and with 0 in the build tree,
        // where all four files sit beside the program.
        QVERIFY2(check.exitCode == (alone ? 1 : 0), qPrintable(check.output));
        const QString dir = QFileInfo(program).absolutePath() + QLatin1Char('/');
        for (const char *name : {"ocr", "convert", "kardela-defaults.ini", "sozlesme.txt"}) {
            const QString line = QString::fromLatin1(name) + QStringLiteral(": ") +
                                 (alone ? QStringLiteral("missing") : dir + QString::fromLatin1(name));
            QVERIFY2(check.output.contains(line), qPrintable(check.output));
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_programfiles.moc"
