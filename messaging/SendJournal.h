#pragma once
// Sends that went out but whose result could not yet be written to the database (it was away,
// or the program was closing), kept in a small file in the per-user data folder until they are:
// a message is never sent a second time because its result was lost.

#include <QList>
#include <QString>

struct SentRecord {
    int pid = 0;
    QString notice; // refused addresses to record on the row; empty when there were none
};

namespace SendJournal
{
// The journal of the running user's data folder.
QString defaultPath();
// The records kept; empty when there is no journal or it cannot be read.
QList<SentRecord> read(const QString &path);
// Adds records (merged with those kept, by pid); false when the file could not be written.
bool add(const QString &path, const QList<SentRecord> &records);
// Removes the records of these rows, and the file with the last of them.
bool remove(const QString &path, const QList<int> &pids);
} // namespace SendJournal
