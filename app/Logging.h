#pragma once
// The shared routines: version, data folder, error and activity records, e-mail check,
// dealer logo.

#include <QString>

class QLabel;

// Version of the running program ("2.0.0.207"), from the build.
QString ProgramVersion();

// Generic data location + "Kardela/", created when missing. Throws KardelaError on failure.
QString computeAppDataDir();

// Records an error: context, " - ", class name, ": ", message. Makes the error pane blink.
// A failure to write the record is shown in the status bar and not recorded again.
void LogError(const QString &context, const QString &className, const QString &message);

// Action codes of the activity log.
enum class Activity { DocumentDeleted = 1, DocumentChanged = 3, PageWrittenToFile = 4, DocumentCreated = 6 };

// Records an action on a document by the signed-in user. Throws DbError on failure.
void LogActivity(int documentId, Activity code);

bool IsValidEmail(const QString &address);

// Puts the dealer logo on a window's logo when this build carries another product name.
void ApplyDealerLogo(QLabel *image);
