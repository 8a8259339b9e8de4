#pragma once
// Built-in values kept in kardela-defaults.ini beside the program rather than in the code.

#include <QString>

struct Defaults {
    QString databasePassword;
    QString accountName;
    QString accountPassword;
    QString adoUser;
    QString adoPassword;
    // Extra trust anchors for the SMTP server's certificate (an in-house CA); empty: system store.
    QString smtpCaFile;

    // Reads ProgramDir/kardela-defaults.ini; missing keys read as empty.
    static Defaults load();
};
