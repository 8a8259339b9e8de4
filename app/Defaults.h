#pragma once
// Built-in values kept in kardela-defaults.ini (beside the program, or installed in share/kardela)
// rather than in the code.

#include <QString>

struct Defaults {
    QString databasePassword;
    QString accountName;
    QString accountPassword;
    QString adoUser;
    QString adoPassword;
    // Extra trust anchors for the SMTP server's certificate (an in-house CA); empty: system store.
    QString smtpCaFile;

    // Reads kardela-defaults.ini where ProgramFiles finds it; missing keys read as empty.
    static Defaults load();
};
