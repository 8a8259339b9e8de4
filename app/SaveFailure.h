#pragma once
// What a window says when a write the user started did not happen, or may not have: one wording
// for every window, with the reason in plain Turkish. The error record is written as well.

#include <QString>
#include <exception>

class QWidget;

namespace SaveFailure
{

// The writes the windows start, each named for its messages.
enum class Write {
    Document,
    Card,
    User,
    ListName,
    ListRename,
    ListDelete,
    PersonLink,
    PersonUnlink,
    Pages,
    Attachment,
    PageEdit
};

// Why the write failed, in plain Turkish, without a full stop ("veritabanı bağlantısı kesildi").
QString reason(const std::exception &error);

// The whole message: that the write did not happen, why, what is kept and what to do; for a
// commit whose outcome is unknown (DbCommitUncertain), that nobody knows whether it was stored
// and that the user should look before saving again.
QString message(Write write, const std::exception &error);

// The message for a row another client deleted (or soft-deleted) while the window had it open.
QString deletedElsewhere(Write write);

// Whether the write may have been stored although it failed (DbCommitUncertain).
bool outcomeUnknown(const std::exception &error);

// Writes the error record under the window's class name, then shows the message in a box of
// the window (through Prompts).
void report(QWidget *window, Write write, const std::exception &error);

// The status-bar text when an error record could not be written: why not, and the error itself,
// both in plain words.
QString unrecordedText(const QString &recordFailure, const QString &error);

} // namespace SaveFailure
