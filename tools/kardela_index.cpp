// kardela-index: brings the word index over the recognised page text up to date, for a
// database that has just received it or after many pages were written by other programs.
// Works in short batches beside running clients and reports its progress.
//
//   kardela-index [--host H] [--port P] [--user U] [--database D] [--batch N] [--clean]
// The password is read from the environment variable MYSQL_PWD. --clean then also takes pages
// that were changed or deleted out of the lists of the words they no longer hold.

#include "Database.h"
#include "TextIndex.h"
#include "ToolConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brings the Kardela page text index up to date."));
    parser.addHelpOption();
    const ToolConnection connection(parser);
    const QCommandLineOption batch(QStringLiteral("batch"), QStringLiteral("Pages per transaction."),
                                   QStringLiteral("pages"), QStringLiteral("20000"));
    const QCommandLineOption clean(
        QStringLiteral("clean"),
        QStringLiteral("Also remove changed and deleted pages from the lists of words "
                       "they no longer hold."));
    parser.addOptions({batch, clean});
    parser.process(app);

    const ConnectionSettings settings = connection.settings();
    QString error;
    // Batches of many thousand pages: the long budget, on every connection of the tool.
    Db::setBudget(Db::Budget::Long);
    if (!Db::open(settings, &error)) {
        std::fprintf(stderr, "kardela-index: cannot connect: %s\n", qPrintable(error));
        return 1;
    }
    try {
        const int size = std::max(1, parser.value(batch).toInt());
        // Folding moves much text from the server: a connection of its own, uncompressed.
        {
            QSqlError failure;
            if (!Db::openOwnConnection(QStringLiteral("dizin"), &failure, Db::Budget::Long, false)) {
                std::fprintf(stderr, "kardela-index: cannot connect: %s\n", qPrintable(failure.text()));
                return 1;
            }
        }
        const int waiting = TextIndex::pendingCount();
        if (waiting == 0) {
            std::printf("Text index is up to date.\n");
        } else {
            std::printf("Indexing the text of about %d pages...\n", waiting);
            QElapsedTimer clock;
            clock.start();
            qint64 done = 0;
            qint64 lastReport = -10000;
            TextIndex::Folder folder(QStringLiteral("dizin"));
            while (const int n = folder.fold(size)) {
                done += n;
                if (clock.elapsed() - lastReport >= 2000) {
                    lastReport = clock.elapsed();
                    std::printf("  %lld pages indexed (%lld%%), %.0f s\n", done,
                                std::min<qint64>(100, done * 100 / std::max(1, waiting)),
                                clock.elapsed() / 1000.0);
                    std::fflush(stdout);
                }
            }
            std::printf("Text index is up to date: %lld pages in %.1f s (%.0f pages/s).\n", done,
                        clock.elapsed() / 1000.0, done * 1000.0 / std::max<qint64>(1, clock.elapsed()));
        }
        if (parser.isSet(clean)) {
            QElapsedTimer clock;
            clock.start();
            qint64 pages = 0, removed = 0;
            TextIndex::Cleaner cleaner(QStringLiteral("dizin"));
            // In rounds of `size` pages, each a walk over all lists in short transactions.
            while (const int n = cleaner.begin(size)) {
                std::printf("Cleaning the lists of %d changed or deleted pages...\n", n);
                std::fflush(stdout);
                qint64 lastReport = clock.elapsed();
                while (cleaner.step()) {
                    if (clock.elapsed() - lastReport >= 2000) {
                        lastReport = clock.elapsed();
                        std::printf("  %lld of %lld lists cleaned (%lld%%), %.0f s\n", cleaner.listsDone(),
                                    cleaner.listsTotal(),
                                    std::min<qint64>(100, cleaner.listsDone() * 100 /
                                                              std::max<qint64>(1, cleaner.listsTotal())),
                                    clock.elapsed() / 1000.0);
                        std::fflush(stdout);
                    }
                }
                pages += n;
                removed += cleaner.entriesRemoved();
            }
            std::printf("Lists are clean: %lld pages, %lld entries removed in %.1f s.\n", pages, removed,
                        clock.elapsed() / 1000.0);
        }
    } catch (const KardelaError &e) {
        std::fprintf(stderr, "kardela-index: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
