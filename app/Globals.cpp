/*
 * Defines the shared run-wide values and sets the program ones at start-up.
 */
#include "Globals.h"

#include "Logging.h"
#include "ProgramFiles.h"

TProgram Program;
TKullanici CurrentUser;

int EditDocumentId = 0;
int EditPersonId = 0;
int EditCompanyId = 0;
int SavePagesDocumentId = 0;
int ScannerChoice = 0;

// Example: with EditDocumentId at 42 the call returns 42 and leaves 0, so a second call returns 0.
int takeHandOver(int &value)
{
    const int v = value;
    value = 0;
    return v;
}

void initProgramValues()
{
    Program.ProductName = QStringLiteral("Kardela");
    Program.VersionText = ProgramVersion();
    // Built from the two values set just above, so these lines must keep their order.
    Program.AppCaption = Program.ProductName + QLatin1Char(' ') + Program.VersionText;
    Program.AppDataDir = computeAppDataDir();
    Program.ProgramDir = ProgramFiles::runningProgramDir();
    Program.MakerName = QStringLiteral("Kardela Yazılım Geliştirme");
    Program.MakerWeb = QStringLiteral("https://www.kardela.com.tr");
    Program.MakerEmail = QStringLiteral("destek@kardela.com.tr");
}
