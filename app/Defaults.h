#pragma once
// Built-in values kept in kardela-defaults.ini beside the program rather than in the code.

#include <QString>

struct Defaults {
    QString databasePassword;
    QString accountName;
    QString accountPassword;
    QString adoUser;
    QString adoPassword;

    // Reads ProgramDir/kardela-defaults.ini; missing keys read as empty.
    static Defaults load();
};
