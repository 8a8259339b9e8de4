// One workstation of the history test, in a process of its own, on the program's Db layer: for
// a bounded time it alternates a counter increment (update, read back, log the value it read)
// and an append of its own next number to a list, each through Db::runTransaction. Reports each
// outcome as a line on standard output:
//   ok inc <value> | ok add <n>                 acknowledged
//   failed inc | failed add <n> <class>         told that nothing was stored
//   unknown inc | unknown add <n>               the commit's outcome could not be learned
// Usage: history_client <servers> <password> <tag> <seconds>

#include "Database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>

namespace
{
void report(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fputs("usage: history_client <servers> <password> <tag> <seconds>\n", stderr);
        return 2;
    }
    ConnectionSettings settings;
    settings.host = args[1];
    settings.port = 3306;
    settings.user = QStringLiteral("root");
    settings.password = args[2];
    settings.database = QStringLiteral("kardela2");
    const QString tag = args[3];
    const qint64 until = args[4].toLongLong() * 1000;
    QString error;
    if (!Db::open(settings, &error)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    int appended = 0;
    for (int op = 0; clock.elapsed() < until; ++op) {
        const bool increment = op % 2 == 0;
        const int n = increment ? 0 : ++appended;
        const QString what = increment ? QStringLiteral("inc") : QStringLiteral("add %1").arg(n);
        int value = 0;
        try {
            Db::runTransaction([&] {
                if (increment) {
                    Db::exec(QStringLiteral("update h_sayac set v=v+1 where id=1"));
                    value = Db::scalar(QStringLiteral("select v from h_sayac where id=1")).toInt();
                    Db::exec(QStringLiteral("insert into h_log(v,istemci) values(:v,:i)"),
                             {{QStringLiteral(":v"), value}, {QStringLiteral(":i"), tag}});
                } else {
                    Db::exec(QStringLiteral("insert into h_liste(istemci,sira) values(:i,:n)"),
                             {{QStringLiteral(":i"), tag}, {QStringLiteral(":n"), n}});
                }
            });
            report(increment ? QStringLiteral("ok inc %1").arg(value) : QStringLiteral("ok ") + what);
        } catch (const DbCommitUncertain &) {
            report(QStringLiteral("unknown ") + what);
        } catch (const DbError &e) {
            report(QStringLiteral("failed %1 %2 %3").arg(what, e.className(), e.sqlError.nativeErrorCode()));
            QThread::msleep(100);
        }
    }
    return 0;
}
