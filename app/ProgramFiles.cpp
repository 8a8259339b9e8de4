/*
 * Locates the program's companion programs and data files by trying the installed folder first and
 * then the program's own folder, and reports what it found. Every lookup goes through firstHolding
 * with an ordered folder list, and the fallback keeps a path beside the program so that a later
 * error names a concrete place. Program.ProgramDir must be set before any of these run;
 * answerInformationOption sets it itself before checking the install.
 */
#include "ProgramFiles.h"

#include "Globals.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <cstdio>
#include <cstring>

namespace ProgramFiles
{
namespace
{
QString installedFolder(const char *relative)
{
    // cleanPath resolves any '..' in the relative part, so the folder is an ordinary path ending
    // in one '/'.
    return QDir::cleanPath(Program.ProgramDir + QLatin1String(relative)) + QLatin1Char('/');
}

QString firstHolding(const QStringList &folders, const QString &name, bool executable)
{
    for (const QString &folder : folders) {
        const QFileInfo info(folder + name);
        // Programs must be executable and data files readable; a file that exists without that
        // right counts as absent.
        if (info.isFile() && (executable ? info.isExecutable() : info.isReadable()))
            return info.filePath();
    }
    return {};
}
} // namespace

QString runningProgramDir()
{
    return QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
}

// The installed folders come first: installed in /usr/bin, the program has other packages'
// programs beside it, such as ImageMagick's convert.
QStringList companionFolders()
{
    return {installedFolder(KARDELA_COMPANION_RELDIR), Program.ProgramDir};
}

QStringList dataFolders()
{
    return {installedFolder(KARDELA_DATA_RELDIR), Program.ProgramDir};
}

QString companionProgram(const QString &name)
{
    const QString found = firstHolding(companionFolders(), name, true);
    return found.isEmpty() ? Program.ProgramDir + name : found;
}

QString dataFile(const QString &name)
{
    const QString found = firstHolding(dataFolders(), name, false);
    return found.isEmpty() ? Program.ProgramDir + name : found;
}

bool checkInstall(QString *report)
{
    bool complete = true;
    QStringList lines;
    const auto look = [&](const QString &name, const QStringList &folders, bool executable) {
        const QString found = firstHolding(folders, name, executable);
        if (found.isEmpty()) {
            complete = false;
            lines << name + QStringLiteral(": missing (looked in ") + folders.join(QStringLiteral(", ")) +
                         QLatin1Char(')');
        } else {
            lines << name + QStringLiteral(": ") + found;
        }
    };
    // Every item is looked up even after one is missing, so the report lists all gaps at once.
    look(QStringLiteral("ocr"), companionFolders(), true);
    look(QStringLiteral("convert"), companionFolders(), true);
    look(QStringLiteral("kardela-defaults.ini"), dataFolders(), false);
    look(QStringLiteral("sozlesme.txt"), dataFolders(), false);
    // Without the MariaDB driver nobody can sign in.
    const QString driver = QStringLiteral("QMYSQL");
    if (QSqlDatabase::isDriverAvailable(driver)) {
        lines << driver + QStringLiteral(": available");
    } else {
        complete = false;
        lines << driver + QStringLiteral(": missing (Qt SQL driver for MariaDB)");
    }
    if (report)
        *report = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return complete;
}

std::optional<int> answerInformationOption(int &argc, char **argv)
{
    bool version = false;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        // Options are matched anywhere on the command line; when both are given, the install check
        // runs and also prints the version.
        version = version || std::strcmp(argv[i], "--version") == 0;
        check = check || std::strcmp(argv[i], "--check-install") == 0;
    }
    if (!version && !check)
        return std::nullopt;
    const QByteArray versionLine = QStringLiteral("Kardela %1\n").arg(ProgramVersion()).toUtf8();
    if (!check) {
        std::fputs(versionLine.constData(), stdout);
        return 0;
    }
    // An application object is created only for the check, since the program's own path needs it;
    // --version prints without one.
    QCoreApplication app(argc, argv);
    Program.ProgramDir = runningProgramDir();
    QString report;
    const bool complete = checkInstall(&report);
    std::fputs(versionLine.constData(), stdout);
    std::fputs(
        ("kardela: " + QCoreApplication::applicationFilePath() + QLatin1Char('\n')).toUtf8().constData(),
        stdout);
    std::fputs(report.toUtf8().constData(), stdout);
    // Exit code 1 tells a script that something is missing.
    return complete ? 0 : 1;
}
} // namespace ProgramFiles
