#pragma once
// The program's pictures: its own icon and the command icons (all from one set, in 16 and 32
// pixel sizes, so the ribbon's buttons look alike).

#include <QIcon>

// The program's icon, for every window's title bar and the desktop's menus.
QIcon programIcon();

// A command icon by its file name in the set ("document-new").
QIcon commandIcon(const QString &name);
