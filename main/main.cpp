#include "KardelaApplication.h"
#include "KardelaError.h"
#include "ProgramFiles.h"
#include "Prompts.h"
#include "Turkish.h"
#include "Windows.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QScreen>
#include <memory>

int main(int argc, char **argv)
{
    // Answered before any window, so that they work without a display.
    if (const std::optional<int> code = ProgramFiles::answerInformationOption(argc, argv))
        return *code;
    KardelaApplication app(argc, argv);
    if (!Turkish::install(app))
        qWarning("Qt's Turkish translations (qtbase_tr.qm) were not found; standard dialogs stay in English.");
    // Ties the windows to the menu entry kardela.desktop (its icon on Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("kardela"));
    QApplication::setApplicationName(QStringLiteral("Kardela 2.0"));
    std::unique_ptr<TfGovde> govde;
    try {
        govde = std::make_unique<TfGovde>();
    } catch (const KardelaError &e) {
        Prompts::inform(nullptr, e.message(), Prompts::Kind::Error, QStringLiteral("Kardela"));
        return 1;
    }
    registerAllWindows(*govde);
    auto *giris = new TfGiris(govde.get());
    giris->show();
    // Without a window manager "maximised" means nothing: start with the whole screen anyway.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        govde->setGeometry(screen->availableGeometry());
    govde->showMaximized();
    const int code = QApplication::exec();
    return code;
}
