/*
 * Turns each reference list into its window class, shows it either alone or through the main
 * window's placement, and binds the five list commands to that opener. A shown window is then
 * centred on its screen's usable area, or on the main window when its definition asks for it.
 */
#include "LookupsWindows.h"

#include "frmDolapTanim.h"
#include "frmDosyaTanim.h"
#include "frmEtiketTanim.h"
#include "frmEvrakKategoriTanim.h"
#include "frmEvrakTipTanim.h"
#include "frmGovde.h"

#include <QScreen>

namespace
{
LookupListWindow *create(LookupList which)
{
    // Every enumerator has a case; the nullptr after the switch is reached only for a value
    // outside the enumeration.
    switch (which) {
    case LookupList::Types:
        return new TfEvrakTipTanim;
    case LookupList::Categories:
        return new TfEvrakKategoriTanim;
    case LookupList::Cabinets:
        return new TfDolapTanim;
    case LookupList::Files:
        return new TfDosyaTanim;
    case LookupList::Labels:
        return new TfEtiketTanim;
    }
    return nullptr;
}
} // namespace

LookupListWindow *openLookupWindow(LookupList which)
{
    LookupListWindow *window = create(which);
    TfGovde *govde = TfGovde::instance();
    // Without a main window nothing else owns the window, so it deletes itself when closed.
    if (!govde) {
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }
    govde->showWindow(window, window->definition().windowName, TfGovde::Placement::Floating);
    // Without a screen the area stays invalid and the window keeps the place showWindow gave it,
    // unless it centres on the main window.
    QRect area = window->screen() ? window->screen()->availableGeometry() : QRect();
    if (window->definition().centreOnMainWindow)
        area = govde->frameGeometry();
    if (area.isValid()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(area.center());
        window->move(frame.topLeft());
    }
    return window;
}

void registerLookupsWindows(TfGovde &govde)
{
    const std::pair<Command, LookupList> commands[] = {{Command::EvrakTipleri, LookupList::Types},
                                                       {Command::EvrakKategorileri, LookupList::Categories},
                                                       {Command::DolapTanimlari, LookupList::Cabinets},
                                                       {Command::DosyaTanimlari, LookupList::Files},
                                                       {Command::EtiketTanimlari, LookupList::Labels}};
    for (const auto &[command, which] : commands)
        govde.registerWindow(command, [which](TfGovde *) -> QWidget * { return openLookupWindow(which); });
}
