#pragma once
// Where the program finds its companion programs (ocr, convert) and its data files
// (kardela-defaults.ini, sozlesme.txt): in the installed layout, found relative to the program
// file so that any install prefix works, else beside the program file, as in the build tree.

#include <QString>
#include <QStringList>
#include <optional>

namespace ProgramFiles
{
// The folder of the running program file, ending with '/'.
QString runningProgramDir();

// Folders searched in order, each ending with '/': the installed folder, then Program.ProgramDir.
QStringList companionFolders();
QStringList dataFolders();

// The first of the folders holding the file; Program.ProgramDir + name when none does, so that
// a failure names the place beside the program.
QString companionProgram(const QString &name);
QString dataFile(const QString &name);

// Prints where each companion program, data file and the database driver was found; false
// when something is missing.
bool checkInstall(QString *report);

// Answers --version and --check-install without a window (no display needed): the exit code,
// or nothing when neither option was given.
std::optional<int> answerInformationOption(int &argc, char **argv);
} // namespace ProgramFiles
