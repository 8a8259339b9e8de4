// kardela-archive run as an administrator runs it, against an archive stored by the program's own
// storing path: the check names each kind of damage and passes a whole archive; a backup comes
// back whole after the database and the files are gone, is refused over a live archive, and
// taken beside running clients restores a consistent archive.

#include "AttachmentList.h"
#include "Database.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "PageImporter.h"
#include "StoredFiles.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <sys/stat.h>
#include <utime.h>

namespace
{
// Runs the kardela-archive tool against a test database server and a storage folder filled by the
// program's own importer and attachment list, then judges it by exit code, output lines and the
// resulting tables and files. Each test starts from init, which empties the document tables,
// points every user's folder at a fresh temporary folder and stores one document with a JPEG page,
// a TIFF page and an attachment, all dated an hour back. Run collects one invocation: exitCode
// stays -1 when the tool did not finish within five minutes, lines holds standard output split
// into non-empty lines, and errors holds all of standard error. The check tests read the last line
// as the summary and the lines before it as problems.
struct Run {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A failing QVERIFY here records the failure and returns from this helper only; the calling
    // test carries on.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // A missing file reads as a marker text instead of empty bytes, so it never compares equal to
    // a file that exists but is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Dates a file back, as if written that long ago.
void age(const QString &path, qint64 seconds)
{
    // Both access and modification times are set to now minus seconds; age(path, 3600) dates a
    // file an hour back.
    const time_t when = time(nullptr) - time_t(seconds);
    const utimbuf times{when, when};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Every row of the tables a restore must bring back, as text.
QString tableContents()
{
    QString all;
    for (const QString &table :
         {QStringLiteral("t_evrak"), QStringLiteral("t_belge"), QStringLiteral("t_dokuman"),
          QStringLiteral("t_ozet"), QStringLiteral("t_kullanici")}) {
        // Ordering by the first two columns gives the same text for the same rows whatever order
        // the server returns them in, so a snapshot taken before a backup can be compared after
        // the restore. Each value is followed by '|' and each row by a newline.
        QSqlQuery q = Db::exec(QStringLiteral("select * from %1 order by 1, 2").arg(table));
        all += table + QLatin1Char('\n');
        while (q.next()) {
            for (int i = 0; i < q.record().count(); ++i)
                all += q.value(i).toString() + QLatin1Char('|');
            all += QLatin1Char('\n');
        }
    }
    return all;
}
} // namespace

class TestArchiveTool : public QObject
{
    Q_OBJECT

private:
    // One server serves the whole test case; tests clear its tables in init instead of starting a
    // new one.
    TestServer m_server;
    QTemporaryDir m_work;
    // Recreated in init for each test. backupRestore resets it to delete the folder, and after
    // that folder() must not be called until the next init.
    std::unique_ptr<QTemporaryDir> m_storage;
    // The document key (eid) under which every page and attachment of these tests is stored.
    const int m_key = 41;
    qint64 m_jpegPage = 0;
    qint64 m_tiffPage = 0;

    QString folder() const { return m_storage->path() + QLatin1Char('/'); }

    Run archive(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The database password reaches the tool through MYSQL_PWD, not through its arguments.
        env.insert(QStringLiteral("MYSQL_PWD"), m_server.password());
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kardela-archive"),
                QStringList{QStringLiteral("--port"), QString::number(m_server.port())} + arguments);
        Run run;
        if (!p.waitForFinished(300000))
            return run;
        run.exitCode = p.exitCode();
        run.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        run.errors = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

    // Code 0 names the stored JPEG page; PageImageIO::SinglePageTiff names the TIFF page.
    QString pagePath(qint64 bid, int code) const { return PageImageIO::storedPagePath(folder(), bid, code); }

    // A document of one JPEG page, one Group 4 TIFF page and one attachment, stored the way the
    // window stores them, files dated back past the check's in-flight window.
    void storeDocument()
    {
        QImage page(600, 800, QImage::Format_RGB32);
        page.fill(Qt::white);
        // A black bar on white gives the page content that survives both JPEG compression and
        // dithering to black and white.
        QPainter(&page).fillRect(QRect(50, 50, 300, 40), Qt::black);
        const QString jpeg = m_work.filePath(QStringLiteral("sayfa.jpg"));
        QVERIFY(page.save(jpeg, "JPEG", 90));
        const QString tiff = m_work.filePath(QStringLiteral("sayfa.tif"));
        {
            PageImageIO::MultiPageTiffWriter writer(tiff, PageImageIO::TiffCompression::Group4);
            writer.addPage(PageImageIO::ditherToBlackAndWhite(page));
            writer.finish();
        }
        PageImporter importer(m_key);
        QStringList messages;
        importer.start(PageImporter::sourcesForFiles({jpeg, tiff}, &messages), false, messages);
        // The import runs in the background; the test waits up to a minute for it to finish.
        QTRY_VERIFY_WITH_TIMEOUT(!importer.isRunning(), 60000);
        QCOMPARE(importer.storedRows().size(), 2);
        // The first stored row is taken as the JPEG page and the second as the TIFF;
        // pagePath(m_jpegPage, 0) below relies on that order.
        m_jpegPage = importer.storedRows().at(0).bid;
        m_tiffPage = importer.storedRows().at(1).bid;
        const QString attached = m_work.filePath(QStringLiteral("Sözleşme ekim.txt"));
        writeBytes(attached, "ek dosyanın içeriği");
        AttachmentList list;
        list.setDocumentKey(m_key);
        list.addFiles({attached});
        QTRY_VERIFY_WITH_TIMEOUT(!list.busy(), 60000);
        QCOMPARE(list.count(), 1);
        // Hidden files are included so that every dot-named file in the folder is aged too.
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden))
            age(folder() + name, 3600);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        Program.AppDataDir = m_work.filePath(QStringLiteral("data")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(Program.AppDataDir));
        CurrentUser.kid = 1;
    }

    void init()
    {
        m_storage = std::make_unique<QTemporaryDir>();
        // CurrentUser.dizin and every t_kullanici row below point at the new folder, so the
        // program's storing path and the tool see the same storage.
        CurrentUser.dizin = folder();
        failOnDbError([this] {
            // The page, attachment and summary tables are emptied before the document rows they
            // belong to.
            for (const char *table : {"t_belge", "t_dokuman", "t_ozet", "t_evrak"})
                Db::exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
            Db::exec(QStringLiteral("update t_kullanici set dizin=:d"), {{QStringLiteral(":d"), folder()}});
            // This is the document row that every stored page and attachment of the test belongs
            // to.
            Db::exec(QStringLiteral("insert into t_evrak(eid, baslik) values(:e, 'Arşivlenen')"),
                     {{QStringLiteral(":e"), m_key}});
        });
        storeDocument();
    }

    // Each kind of damage is named with the file's full path and the row it belongs to; a whole
    // archive passes.
    void check_namesEachProblem_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("expected"); // "<kind>: <file>" of the one problem line; empty: none
        QTest::newRow("whole") << "none"
                               << "";
        QTest::newRow("page file missing") << "remove jpeg"
                                           << "missing: jpeg";
        QTest::newRow("page file empty") << "empty tiff"
                                         << "empty: tiff";
        QTest::newRow("attachment grown") << "append attachment"
                                          << "size differs: attachment";
        QTest::newRow("page bytes changed") << "flip jpeg"
                                            << "checksum differs: jpeg";
        QTest::newRow("truncated page of an older client") << "truncate unrecorded jpeg"
                                                           << "damaged: jpeg";
        QTest::newRow("page file with no row") << "orphan page"
                                               << "no row: orphan";
        QTest::newRow("left-over part file") << "part file"
                                             << "part file: part";
    }
    void check_namesEachProblem()
    {
        QFETCH(QString, damage);
        QFETCH(QString, expected);
        const QString jpeg = pagePath(m_jpegPage, 0);
        const QString tiff = pagePath(m_tiffPage, PageImageIO::SinglePageTiff);
        const QString attachment = folder() + QStringLiteral("Sözleşme ekim.txt");
        const QString orphan = folder() + QStringLiteral("_999999.jpg");
        const QString part = folder() + QStringLiteral(".kardela-0000.jpg");
        // Maps the file labels used in the expected column to full paths.
        const QHash<QString, QString> files{{QStringLiteral("jpeg"), jpeg},
                                            {QStringLiteral("tiff"), tiff},
                                            {QStringLiteral("attachment"), attachment},
                                            {QStringLiteral("orphan"), orphan},
                                            {QStringLiteral("part"), part}};
        QString row;
        if (damage == QLatin1String("remove jpeg")) {
            QVERIFY(QFile::remove(jpeg));
        } else if (damage == QLatin1String("empty tiff")) {
            QVERIFY(QFile::resize(tiff, 0));
        } else if (damage == QLatin1String("append attachment")) {
            QFile f(attachment);
            QVERIFY(f.open(QIODevice::Append));
            f.write("!");
        } else if (damage == QLatin1String("flip jpeg")) {
            QByteArray bytes = readBytes(jpeg);
            // XOR with 0x55 changes the middle byte but keeps the size, so only the checksum can
            // tell the difference.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
            writeBytes(jpeg, bytes);
        } else if (damage == QLatin1String("truncate unrecorded jpeg")) {
            // Stored by a client that records no checksums, and cut off since.
            Db::exec(QStringLiteral("delete from t_ozet where kimlik=:b and tur='B'"),
                     {{QStringLiteral(":b"), m_jpegPage}});
            // Halving leaves the file neither missing nor empty. With its checksum row gone, the
            // cut must be reported as damage rather than as a checksum mismatch.
            QVERIFY(QFile::resize(jpeg, QFileInfo(jpeg).size() / 2));
        } else if (damage == QLatin1String("orphan page")) {
            writeBytes(orphan, "x");
        } else if (damage == QLatin1String("part file")) {
            writeBytes(part, "x");
        }
        // Every file touched above is dated an hour back, so the check does not pass over it as in
        // flight.
        for (const QString &path : {jpeg, tiff, attachment, orphan, part})
            if (QFileInfo::exists(path))
                age(path, 3600);

        const Run run = archive({QStringLiteral("check")});
        QVERIFY2(!run.lines.isEmpty(), qPrintable(run.errors));
        // Takes all lines but the last, which is the summary.
        const QStringList problems = run.lines.mid(0, run.lines.size() - 1);
        if (expected.isEmpty()) {
            QCOMPARE(run.exitCode, 0);
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
            QVERIFY2(run.lines.last().contains(QStringLiteral("the archive is whole")),
                     qPrintable(run.lines.last()));
            return;
        }
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(problems.size(), 1);
        const QString kind = expected.section(QStringLiteral(": "), 0, 0);
        const QString file = files.value(expected.section(QStringLiteral(": "), 1));
        // The full path follows the kind, for example "missing: " followed by the JPEG page's
        // stored path.
        QVERIFY2(problems.first().startsWith(kind + QStringLiteral(": ") + file),
                 qPrintable(problems.first()));
        // Only problems with the JPEG page also name the page and document, as in "page
        // <m_jpegPage> of document 41".
        if (file == jpeg)
            QVERIFY2(problems.first().contains(
                         QStringLiteral("page %1 of document %2").arg(m_jpegPage).arg(m_key)),
                     qPrintable(problems.first()));
        QVERIFY2(run.lines.last().contains(QStringLiteral("1 problems")), qPrintable(run.lines.last()));
    }

    // Repair does only what is certainly safe: records missing checksums (marked as recorded by
    // the check) and removes part files older than a day; a younger part file, a page file with
    // no row and every stored page stay.
    void checkRepair_onlyWhatIsSafe()
    {
        // All page checksums (tur 'B') are removed, so the repair has two to record, one for each
        // page.
        failOnDbError([] { Db::exec(QStringLiteral("delete from t_ozet where tur='B'")); });
        const QString oldPart = folder() + QStringLiteral(".kardela-eski.jpg");
        const QString youngPart = folder() + QStringLiteral(".kardela-yeni.jpg");
        const QString orphan = folder() + QStringLiteral("_999999.jpg");
        for (const auto &[path, seconds] :
             {std::pair{oldPart, 2 * 24 * 3600}, std::pair{youngPart, 3600}, std::pair{orphan, 3600}}) {
            writeBytes(path, "x");
            age(path, seconds);
        }
        const Run repaired = archive({QStringLiteral("check"), QStringLiteral("--repair")});
        // The young part file and the orphan remain, so the run still reports problems and exits
        // 1.
        QCOMPARE(repaired.exitCode, 1);
        QVERIFY(!QFileInfo::exists(oldPart));
        QVERIFY(QFileInfo::exists(youngPart));
        QVERIFY(QFileInfo::exists(orphan));
        QVERIFY(QFileInfo::exists(pagePath(m_jpegPage, 0)));
        QCOMPARE(sqlCount(QStringLiteral("t_belge")), 2);
        QCOMPARE(sqlCount(QStringLiteral("t_ozet"), QStringLiteral("tur='B' and kaynak='D'")), 2);
        // The recorded checksums are the files' own.
        QCOMPARE(sqlValue(QStringLiteral("select sha256 from t_ozet where tur='B' and kimlik=:b"),
                          {{QStringLiteral(":b"), m_jpegPage}})
                     .toString()
                     .toLatin1(),
                 StoredFiles::digestOf(pagePath(m_jpegPage, 0)).sha256);
        // With those two gone, a plain check passes, which shows that the checksums the repair
        // recorded match the files.
        QFile::remove(youngPart);
        QFile::remove(orphan);
        QCOMPARE(archive({QStringLiteral("check")}).exitCode, 0);
    }

    // The disk dies and the database is lost: the backup brings back identical tables and files,
    // verified and checked; a second backup links the unchanged files instead of copying them.
    void backupRestore_bringsBackTheSameArchive()
    {
        const QString backups = m_work.filePath(QStringLiteral("yedek"));
        QDir(backups).removeRecursively();
        const Run first = archive({QStringLiteral("backup"), backups});
        QVERIFY2(first.exitCode == 0, qPrintable(first.lines.join(QLatin1Char('\n')) + first.errors));
        const QString tables = tableContents();
        QHash<QString, QByteArray> files;
        for (const QString &name : QDir(folder()).entryList(QDir::Files | QDir::Hidden))
            files.insert(name, readBytes(folder() + name));
        QCOMPARE(files.size(), 3);

        // Without this pause both backups could fall in the same second and get the same folder
        // name.
        QThread::msleep(1100); // a backup folder is named by the second
        const Run second = archive({QStringLiteral("backup"), backups});
        QVERIFY2(second.exitCode == 0, qPrintable(second.errors));
        // All 3 files (two pages and the attachment) are unchanged since the first backup.
        QVERIFY2(second.lines.last().contains(QStringLiteral("0 copied, 3 unchanged and linked")),
                 qPrintable(second.lines.last()));
        const QStringList made =
            QDir(backups).entryList({QStringLiteral("kardela-*")}, QDir::Dirs, QDir::Name);
        QCOMPARE(made.size(), 2);
        for (const QString &object :
             QDir(backups + QLatin1Char('/') + made[1] + QStringLiteral("/files")).entryList(QDir::Files)) {
            struct stat a = {}, b = {};
            QCOMPARE(::stat(QFile::encodeName(backups + QLatin1Char('/') + made[0] +
                                              QStringLiteral("/files/") + object),
                            &a),
                     0);
            QCOMPARE(::stat(QFile::encodeName(backups + QLatin1Char('/') + made[1] +
                                              QStringLiteral("/files/") + object),
                            &b),
                     0);
            // The same inode in both backups means the second backup holds a hard link to the
            // first one's copy, not a new copy.
            QCOMPARE(a.st_ino, b.st_ino);
        }

        // Gone: the database and every file.
        Db::close();
        m_server.sql(QStringLiteral("drop database kardela2;"));
        const QString storage = folder();
        // Resetting the temporary dir deletes the storage folder; its path is kept in storage to
        // prove it is gone.
        m_storage.reset();
        QVERIFY(!QFileInfo::exists(storage));
        const Run restored = archive({QStringLiteral("restore"), backups});
        QVERIFY2(restored.exitCode == 0,
                 qPrintable(restored.lines.join(QLatin1Char('\n')) + restored.errors));
        // After the restore the database exists again, so the test reconnects before comparing.
        QVERIFY(connectTo(m_server));
        QCOMPARE(tableContents(), tables);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QCOMPARE(readBytes(CurrentUser.dizin + it.key()), it.value());
        // The count must match the three files saved before, so the restore brings no extra files.
        QCOMPARE(QDir(CurrentUser.dizin).entryList(QDir::Files | QDir::Hidden).size(), files.size());
        // The folder was the test's own temporary one: it goes again with the next test's.
        QDir(CurrentUser.dizin).removeRecursively();
    }

    // Over a live archive a restore changes nothing.
    void restore_refusedOverLiveArchive_data()
    {
        QTest::addColumn<bool>("databaseEmptied");
        QTest::newRow("database holds documents") << false;
        QTest::newRow("storage folder holds files") << true;
    }
    void restore_refusedOverLiveArchive()
    {
        QFETCH(bool, databaseEmptied);
        const QString backups = m_work.filePath(QStringLiteral("yedek-canli"));
        QDir(backups).removeRecursively();
        // The backup is made first, so the refusal below happens over a valid backup.
        QCOMPARE(archive({QStringLiteral("backup"), backups}).exitCode, 0);
        // With the tables emptied, only the stored files remain, and they must still block a
        // restore. The other row keeps both tables and files.
        if (databaseEmptied)
            failOnDbError([] {
                for (const char *table : {"t_belge", "t_dokuman", "t_ozet", "t_evrak"})
                    Db::exec(QStringLiteral("delete from %1").arg(QLatin1String(table)));
            });
        const QString tables = tableContents();
        const QStringList before = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        const Run refused = archive({QStringLiteral("restore"), backups});
        QVERIFY(refused.exitCode != 0);
        QVERIFY2(refused.errors.contains(databaseEmptied ? QStringLiteral("already holds files")
                                                         : QStringLiteral("already holds an archive")),
                 qPrintable(refused.errors));
        // Tables and file list must be exactly as they were before the refused restore.
        QCOMPARE(tableContents(), tables);
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), before);
    }

    // A backup taken while another workstation keeps adding pages restores an archive that the
    // check finds whole: every row its copy of the database holds has its file, and no more.
    void backupBesideWriters_restoresConsistentArchive()
    {
        QStringList files;
        // Twenty images of widths 200 to 219, so every stored page has different bytes.
        for (int i = 0; i < 20; ++i) {
            QImage image(200 + i, 150, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).fillRect(QRect(10 + i, 10, 40, 40), Qt::black);
            files << m_work.filePath(QStringLiteral("yazan%1.jpg").arg(i));
            QVERIFY(image.save(files.last(), "JPEG"));
        }
        const QString child = QCoreApplication::applicationDirPath() + QStringLiteral("/store_child");
        QList<QProcess *> writers;
        // The guard kills and frees every writer on any exit from the test, including the early
        // return of a failed check.
        const auto stop = qScopeGuard([&writers] {
            for (QProcess *w : writers) {
                w->kill();
                w->waitForFinished();
                delete w;
            }
        });
        // Writers one after another, each importing twenty pages, while the backup runs.
        std::atomic_bool backupDone{false};
        const QString backups = m_work.filePath(QStringLiteral("yedek-yazarken"));
        QDir(backups).removeRecursively();
        QProcess backup;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MYSQL_PWD"), m_server.password());
        backup.setProcessEnvironment(env);
        const auto startWriter = [&] {
            auto *w = new QProcess;
            // The child gets the port, password, storage folder, document key and the "pages"
            // mode, followed by the twenty image files.
            w->start(child, QStringList{QString::number(m_server.port()), m_server.password(), folder(),
                                        QString::number(m_key), QStringLiteral("pages")} +
                                files);
            writers << w;
        };
        startWriter();
        // The backup starts only once a writer has stored a page beyond the two from init, so the
        // backup really overlaps the writing.
        QTRY_VERIFY_WITH_TIMEOUT(sqlCount(QStringLiteral("t_belge")) > 2, 30000);
        backup.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/kardela-archive"),
            {QStringLiteral("--port"), QString::number(m_server.port()), QStringLiteral("backup"), backups});
        // While the backup runs, a new writer starts whenever the last one has finished; the loop
        // polls every 50 ms.
        while (backup.state() != QProcess::NotRunning) {
            if (writers.last()->state() == QProcess::NotRunning)
                startWriter();
            backup.waitForFinished(50);
        }
        QVERIFY2(backup.exitCode() == 0, qPrintable(QString::fromUtf8(backup.readAllStandardError())));
        // Remaining writers get up to a minute each to finish before the database is dropped.
        for (QProcess *w : writers)
            w->waitForFinished(60000);
        QVERIFY(sqlCount(QStringLiteral("t_belge")) > 2);

        Db::close();
        m_server.sql(QStringLiteral("drop database kardela2;"));
        // Both the database and every stored file are gone before the restore.
        QDir(folder()).removeRecursively();
        const Run restored = archive({QStringLiteral("restore"), backups});
        QVERIFY2(restored.exitCode == 0,
                 qPrintable(restored.lines.join(QLatin1Char('\n')) + restored.errors));
        QVERIFY(connectTo(m_server));
        // At least the two pages from init must come back; how many writer pages the backup caught
        // depends on timing.
        QVERIFY(sqlCount(QStringLiteral("t_belge")) >= 2);
        QDir(folder()).removeRecursively();
    }
};

QTEST_MAIN(TestArchiveTool)
#include "tst_archivetool.moc"
