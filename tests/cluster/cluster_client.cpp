// One workstation of the cluster tests and benchmark, in a process of its own (the program has
// one shared connection): signs in, then enters and saves new documents through the document
// window, each with two pages, its own related person and one attached file. Reports each
// outcome as a line on standard output:
//   saved <n> <eid> <port>      the save of document n landed; port of the server in use
//   failed <n> <class>: <text>  the save failed; the same window saves again
//   uncertain <n>               the commit's outcome was unknown; the archive tells
//   error <n> <text>            a step before the save failed; the document starts over
// Usage: cluster_client <servers> <port> <password> <tag> <count> [storage]
// Document n has the title "<tag>-<n>"; its person "<tag>-<n>" must exist.

#include "AttachmentList.h"
#include "Database.h"
#include "Globals.h"
#include "KardelaApplication.h"
#include "LookupCombo.h"
#include "Prompts.h"
#include "TestGui.h"
#include "frmEvrakEkle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace
{
void report(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

QString describe(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const KardelaError *>(&e))
        return k->className() + QStringLiteral(": ") + k->message().simplified();
    return QString::fromLocal8Bit(e.what());
}

// Fills a new window: person, two pages, one file. False when a step failed.
bool fill(TfEvrakEkle &w, const QString &title, const QString &folder)
{
    w.titleEdit()->setText(title);
    const QVariant person = Db::scalar(QStringLiteral("select kid from t_kisi where adsoyad=:a"),
                                       {{QStringLiteral(":a"), title}});
    w.personBox()->setValue(person);
    w.addRelatedPerson();
    for (int page = 1; page <= 2; ++page)
        Db::exec(QStringLiteral("insert into t_belge(eid,sira,ocr) values(:e,1,:o)"),
                 {{QStringLiteral(":e"), w.documentKey()},
                  {QStringLiteral(":o"), QStringLiteral("%1 sayfa %2").arg(title).arg(page)}});
    const QString path = folder + QLatin1Char('/') + title + QStringLiteral(".txt");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(title.toUtf8());
    file.close();
    w.attachments()->addFiles({path});
    while (w.attachments()->busy())
        pause(10);
    return true;
}

bool landed(const QString &title)
{
    for (;;) {
        try {
            return Db::scalar(QStringLiteral("select count(*) from t_evrak where baslik=:b"),
                              {{QStringLiteral(":b"), title}})
                       .toInt() > 0;
        } catch (const DbError &) {
            pause(200);
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    KardelaApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fputs("usage: cluster_client <servers> <port> <password> <tag> <count> [storage]\n", stderr);
        return 2;
    }
    ConnectionSettings settings;
    settings.host = args[1];
    settings.port = args[2].toInt();
    settings.user = QStringLiteral("root");
    settings.password = args[3];
    settings.database = QStringLiteral("kardela2");
    const QString tag = args[4];
    const int count = args[5].toInt();
    QString error;
    if (!Db::open(settings, &error)) {
        std::fprintf(stderr, "connect failed: %s\n", qPrintable(error));
        return 1;
    }
    CurrentUser.kid = 1;
    CurrentUser.kullanici = QStringLiteral("kardela");
    CurrentUser.hak_evrak_degistir = true;
    CurrentUser.dizin = (args.size() > 6 ? args[6] : home.path()) + QLatin1Char('/');
    QDir().mkpath(CurrentUser.dizin);
    QTemporaryDir files;
    PromptRecorder prompts;

    for (int n = 1; n <= count; ++n) {
        const QString title = QStringLiteral("%1-%2").arg(tag).arg(n);
        bool done = false;
        for (int attempt = 0; !done && attempt < 20; ++attempt) {
            std::unique_ptr<TfEvrakEkle> w;
            try {
                EditDocumentId = 0;
                w = std::make_unique<TfEvrakEkle>();
                if (!fill(*w, title, files.path())) {
                    report(QStringLiteral("error %1 file").arg(n));
                    continue;
                }
            } catch (const std::exception &e) {
                report(QStringLiteral("error %1 %2").arg(n).arg(describe(e)));
                pause(300);
                continue; // rows written under the abandoned key stay unseen
            }
            QObject::connect(w.get(), &TfEvrakEkle::saved, w.get(), [&](int eid) {
                report(QStringLiteral("saved %1 %2 %3").arg(n).arg(eid).arg(Db::currentServer().port));
            });
            for (int tries = 0; !done && tries < 20; ++tries) {
                try {
                    done = w->save();
                    if (!done) {
                        report(QStringLiteral("failed %1 refused: %2")
                                   .arg(n)
                                   .arg(prompts.lastText().simplified()));
                        break; // a new window with a new key
                    }
                } catch (const DbCommitUncertain &) {
                    report(QStringLiteral("uncertain %1").arg(n));
                    // As the message asks: look in the archive, enter it again only when missing.
                    done = landed(title);
                    if (done)
                        report(QStringLiteral("saved %1 0 %2").arg(n).arg(Db::currentServer().port));
                    break;
                } catch (const std::exception &e) {
                    report(QStringLiteral("failed %1 %2").arg(n).arg(describe(e)));
                    pause(300);
                }
            }
            if (!done)
                w->cancel();
            w.reset();
        }
        if (!done) {
            report(QStringLiteral("gave up %1").arg(n));
            return 1;
        }
    }
    return 0;
}
