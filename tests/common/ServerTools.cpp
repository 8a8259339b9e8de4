/*
 * Helpers for the throwaway test servers: finding a MariaDB program in four system folders,
 * judging whether a short child process ended well within a time limit, and piping SQL text into
 * the command-line client over the loopback port. runSql builds on the other two, with findProgram
 * choosing the client and finished bounding the wait.
 */
#include "ServerTools.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace ServerTools
{

QString findProgram(const QStringList &names)
{
    for (const QString &name : names) {
        for (const char *dir : {"/usr/sbin/", "/usr/bin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
            const QString path = QString::fromLatin1(dir) + name;
            if (QFile::exists(path))
                return path;
        }
    }
    // When no folder has any of the names, the first name is returned bare and QProcess then looks
    // it up on PATH; names must not be empty.
    return names.first();
}

bool finished(QProcess &process, int msecs)
{
    // The wait comes first, so exit status and exit code are read only after the process has
    // ended.
    return process.waitForFinished(msecs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

QString runSql(int port, const QString &password, const QString &statements, bool *ok, QString *error)
{
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password reaches the client through MYSQL_PWD on a copy of the system environment, which
    // keeps it off the argument list.
    env.insert(QStringLiteral("MYSQL_PWD"), password);
    client.setProcessEnvironment(env);
    client.start(findProgram({QStringLiteral("mariadb"), QStringLiteral("mysql")}),
                 {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"), QStringLiteral("-P%1").arg(port),
                  QStringLiteral("-uroot"), QStringLiteral("--default-character-set=utf8mb4"),
                  QStringLiteral("--batch"), QStringLiteral("--skip-column-names")});
    bool good = client.waitForStarted();
    if (good) {
        // Statements go in on standard input, and closing the write channel gives the client
        // end-of-file so it runs them and exits; without it the 300 s wait would run out.
        client.write(statements.toUtf8());
        client.closeWriteChannel();
        good = finished(client, 300000);
    }
    if (ok)
        *ok = good;
    if (!good && error)
        *error = QString::fromLocal8Bit(client.readAllStandardError());
    // Output is returned even on failure, holding whatever the client printed before it stopped;
    // --batch and --skip-column-names make it tab-separated rows without a header line.
    return QString::fromUtf8(client.readAllStandardOutput());
}

} // namespace ServerTools
