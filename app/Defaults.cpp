/*
 * Reads the built-in defaults from an ini file each time load is called; nothing is cached.
 */
#include "Defaults.h"

#include "ProgramFiles.h"

#include <QSettings>

Defaults Defaults::load()
{
    // A missing file or key gives an invalid value, whose toString is an empty string.
    QSettings ini(ProgramFiles::dataFile(QStringLiteral("kardela-defaults.ini")), QSettings::IniFormat);
    Defaults d;
    d.databasePassword = ini.value(QStringLiteral("database/password")).toString();
    d.accountName = ini.value(QStringLiteral("account/name")).toString();
    d.accountPassword = ini.value(QStringLiteral("account/password")).toString();
    d.adoUser = ini.value(QStringLiteral("ado/user")).toString();
    d.adoPassword = ini.value(QStringLiteral("ado/password")).toString();
    d.smtpCaFile = ini.value(QStringLiteral("smtp/cafile")).toString();
    return d;
}
