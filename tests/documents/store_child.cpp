// One workstation storing files into the archive, in a process of its own, so that a test can
// trace its system calls or kill it at one of them. Connects to the test server, then stores the
// given files as the pages (or the attachments) of document `key`, and reports on standard
// output:
//   stored <id>       a page row or an attachment row was stored
//   message <text>    what the window would tell the user
//   done              the work ended
// Usage: store_child <port> <password> <storage folder> <key> pages|files <file>...

#include "AttachmentList.h"
#include "Database.h"
#include "Globals.h"
#include "PageImporter.h"
#include "Prompts.h"

#include <QApplication>
#include <QEventLoop>
#include <QTreeWidget>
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
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7) {
        report(QStringLiteral("usage: store_child <port> <password> <storage> <key> pages|files <file>..."));
        return 2;
    }
    ConnectionSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = args.at(1).toInt();
    settings.user = QStringLiteral("root");
    settings.password = args.at(2);
    settings.database = QStringLiteral("kardela2");
    QString error;
    if (!Db::open(settings, &error)) {
        report(QStringLiteral("message ") + error);
        return 2;
    }
    CurrentUser.kid = 1;
    CurrentUser.dizin = args.at(3);
    const int key = args.at(4).toInt();
    const QString mode = args.at(5);
    const QStringList files = args.mid(6);
    Prompts::setAnswerer([](const Prompts::Prompt &p, QString *) {
        report(QStringLiteral("message ") + p.text.simplified());
        return true;
    });

    if (mode == QLatin1String("files")) {
        AttachmentList list;
        list.setDocumentKey(key);
        list.addFiles(files);
        // Each file goes on from the copier's signal: the loop runs until the last is through.
        if (list.busy()) {
            QEventLoop adding;
            QObject::connect(&list, &AttachmentList::addingFinished, &adding, &QEventLoop::quit);
            adding.exec();
        }
        for (int i = 0; i < list.grid()->topLevelItemCount(); ++i)
            report(QStringLiteral("stored ") + list.grid()->topLevelItem(i)->text(AttachmentList::ColumnNo));
        report(QStringLiteral("done"));
        return 0;
    }

    PageImporter importer(key);
    QStringList messages;
    const QList<PageSource> sources = PageImporter::sourcesForFiles(files, &messages);
    QObject::connect(&importer, &PageImporter::pageStored,
                     [](qint64 bid) { report(QStringLiteral("stored %1").arg(bid)); });
    QObject::connect(&importer, &PageImporter::finished, &app, [&app](const QStringList &said, bool) {
        for (const QString &m : said)
            report(QStringLiteral("message ") + m.simplified());
        app.quit();
    });
    importer.start(sources, false, messages);
    if (importer.isRunning())
        app.exec();
    report(QStringLiteral("done"));
    return 0;
}
