#pragma once
// What the throwaway servers of the tests share: finding the MariaDB programs, waiting for a
// short command, and running SQL through the command-line client.

#include <QString>
#include <QStringList>

class QProcess;

namespace ServerTools
{
// The first of the programs found in the usual system folders, else the first name as given.
QString findProgram(const QStringList &names);
// Waits for a short command: false when it hung, crashed or failed.
bool finished(QProcess &process, int msecs);
// Runs statements as root on the loopback port (the password passes in the client's own
// environment) and returns the output; on failure *ok is false and *error holds the client's
// message.
QString runSql(int port, const QString &password, const QString &statements, bool *ok, QString *error);
} // namespace ServerTools
