#pragma once
// The shared routines: version, data folder, error and activity records, e-mail check,
// dealer logo.

#include <QString>

class QLabel;
class QPixmap;

// Version of the running program ("2.0.0.207"), from the build.
QString ProgramVersion();

// Generic data location + "Kardela/", created when missing. Throws KardelaError on failure.
QString computeAppDataDir();

// Records an error: context, " - ", class name, ": ", message, and tells ErrorNotifier (the
// error pane blinks). A failure to write the record goes to ErrorNotifier::recordFailed and is
// not recorded again; `plain` is the error in plain Turkish for the user (the message when empty
// and the error is not the database's).
void LogError(const QString &context, const QString &className, const QString &message,
              const QString &plain = QString());

// Action codes of the activity log.
enum class Activity { DocumentDeleted = 1, DocumentChanged = 3, PageWrittenToFile = 4, DocumentCreated = 6 };

// Records an action on a document by the signed-in user. Throws DbError on failure.
void LogActivity(int documentId, Activity code);

bool IsValidEmail(const QString &address);

// Puts the dealer logo on a window's logo when this build carries another product name.
void ApplyDealerLogo(QLabel *image);
// The dealer-logo picture that ApplyDealerLogo uses (the main window hands over its own).
void setDealerLogo(const QPixmap &logo);
