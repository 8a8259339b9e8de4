/*
 * Registers the own-account window, shown floating and centred on its screen, and the users grid,
 * an MDI child available only to administrators.
 */
#include "UserWindows.h"

#include "Globals.h"
#include "frmGovde.h"
#include "frmKullanici.h"
#include "frmKullaniciEkle.h"

#include <QScreen>

void registerUserWindows(TfGovde &govde)
{
    govde.registerWindow(Command::KullaniciBilgileri, [](TfGovde *g) -> QWidget * {
        auto *window = new TfKullanici;
        g->showWindow(window, QStringLiteral("Kullanici"), TfGovde::Placement::Floating);
        // The frame rectangle is centred on the screen's available area, which leaves out task
        // bars, and the window is moved to its top-left corner. With no screen, the window stays
        // where showWindow put it.
        if (QScreen *screen = window->screen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        return window;
    });
    govde.registerWindow(Command::KullaniciTanimlari, [](TfGovde *g) -> QWidget * {
        // The ribbon offers it to administrators only; the window keeps to that as well.
        if (!CurrentUser.yonetici)
            return nullptr;
        auto *window = new TfKullaniciEkle;
        g->showWindow(window, QStringLiteral("KullaniciEkle"), TfGovde::Placement::Mdi);
        return window;
    });
}
