/*
 * Binds the user-activity and error-log commands to factories that create and show each list as an
 * MDI child of the main window; only the activity list is limited to administrators.
 */
#include "LogWindows.h"

#include "Globals.h"
#include "frmGovde.h"
#include "frmHata.h"
#include "frmKullaniciHareket.h"

void registerLogWindows(TfGovde &govde)
{
    // For a non-administrator the factory creates nothing and returns nullptr.
    govde.registerWindow(Command::KullaniciHareketleri, [](TfGovde *g) -> QWidget * {
        // Every user's actions are an administrator's business only.
        if (!CurrentUser.yonetici)
            return nullptr;
        auto *window = new TfKullaniciHareket;
        g->showWindow(window, QStringLiteral("KullaniciHareket"), TfGovde::Placement::Mdi);
        return window;
    });
    // There is no administrator check here, because TfHata itself limits a non-administrator to
    // their own records.
    govde.registerWindow(Command::HataKayitlari, [](TfGovde *g) -> QWidget * {
        auto *window = new TfHata;
        g->showWindow(window, QStringLiteral("Hata"), TfGovde::Placement::Mdi);
        return window;
    });
}
