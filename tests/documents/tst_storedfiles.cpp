// Files the archive keeps survive a lost answer and a killed process: every committed row has its
// file with the right bytes, a file of a stored row is never removed, no row is stored twice, and
// what an interrupted store leaves behind is recognisable by its name. Pages and attachments are
// stored by a child process that is traced (the order of its syncs, renames and COMMIT) or killed
// at a chosen system call, and in process through a relay that cuts the connection.

#include "AttachmentList.h"
#include "Database.h"
#include "FaultProxy.h"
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
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

namespace
{
enum class Kind { Pages, Files };

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A stored row and the file it names.
struct Row {
    qint64 id = 0;
    QString file;
};

QList<Row> storedRows(Kind kind, int key, const QString &folder)
{
    QList<Row> rows;
    if (kind == Kind::Pages) {
        QSqlQuery q = Db::exec(QStringLiteral("select bid, sira from t_belge where eid=:e order by bid"),
                               {{QStringLiteral(":e"), key}});
        while (q.next())
            rows << Row{q.value(0).toLongLong(),
                        PageImageIO::storedPagePath(folder, q.value(0).toLongLong(), q.value(1).toInt())};
    } else {
        QSqlQuery q = Db::exec(
            QStringLiteral("select dokuman_id, dokuman from t_dokuman where evrak_id=:e order by dokuman_id"),
            {{QStringLiteral(":e"), key}});
        while (q.next())
            rows << Row{q.value(0).toLongLong(), folder + q.value(1).toString()};
    }
    return rows;
}
} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(FaultProxy::Cut)

class TestStoredFiles : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    QTemporaryDir m_work;
    std::unique_ptr<QTemporaryDir> m_storage;
    QStringList m_sources; // the files stored, each with bytes of its own
    int m_key = -3100;

    QString folder() const { return m_storage->path() + QLatin1Char('/'); }

    QStringList sources(int count) const { return m_sources.mid(0, count); }

    // After any interruption: each row has its file holding its source's bytes, in order; no
    // source is stored twice; every other file in the folder is a part file or a page file
    // whose row never landed. `expected` rows, or -1 for any number.
    void checkArchive(Kind kind, const QStringList &stored, int expected)
    {
        const QList<Row> rows = storedRows(kind, m_key, folder());
        if (expected >= 0)
            QCOMPARE(rows.size(), expected);
        QVERIFY(rows.size() <= stored.size());
        QSet<QString> owned;
        QSet<QByteArray> seen;
        for (int i = 0; i < rows.size(); ++i) {
            const QByteArray bytes = readFile(rows[i].file);
            QVERIFY2(
                !bytes.isEmpty(),
                qPrintable(QStringLiteral("row %1 without its file %2").arg(rows[i].id).arg(rows[i].file)));
            QVERIFY2(!seen.contains(bytes), qPrintable(QStringLiteral("stored twice: ") + rows[i].file));
            seen.insert(bytes);
            // Pages come in the order of their files; attachments are found by name.
            const QString source =
                kind == Kind::Pages ? stored.at(i) : m_work.filePath(QFileInfo(rows[i].file).fileName());
            QVERIFY2(bytes == readFile(source), qPrintable(rows[i].file));
            owned.insert(QFileInfo(rows[i].file).fileName());
        }
        static const QRegularExpression pageName(QStringLiteral("^_(\\d+)\\.(jpg|tif)$"));
        const QStringList left = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : left) {
            if (owned.contains(name) || StoredFiles::isPartName(name))
                continue;
            const auto m = pageName.match(name);
            QVERIFY2(kind == Kind::Pages && m.hasMatch(),
                     qPrintable(QStringLiteral("unrecognised file ") + name));
            QCOMPARE(
                sqlValue(QStringLiteral("select count(*) from t_belge where bid=:b and eid=:e"),
                         {{QStringLiteral(":b"), m.captured(1).toLongLong()}, {QStringLiteral(":e"), m_key}})
                    .toInt(),
                0);
        }
    }

    QString child() const { return QCoreApplication::applicationDirPath() + QStringLiteral("/store_child"); }

    QStringList childArgs(Kind kind, const QStringList &files) const
    {
        return QStringList{child(),
                           QString::number(m_server.port()),
                           m_server.password(),
                           folder(),
                           QString::number(m_key),
                           kind == Kind::Pages ? QStringLiteral("pages") : QStringLiteral("files")} +
               files;
    }

    // Runs the child under strace with the given extra options; returns its trace.
    QStringList traced(Kind kind, const QStringList &files, const QStringList &options, QString *output)
    {
        const QString trace = m_work.filePath(QStringLiteral("trace.txt"));
        QFile::remove(trace);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("strace"),
                QStringList{
                    QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-yy"), QStringLiteral("-s"),
                    QStringLiteral("128"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
                    QStringLiteral("trace=fdatasync,fsync,rename,renameat,renameat2,link,linkat,sendto,"
                                   "write,writev")} +
                    options + QStringList{QStringLiteral("--")} + childArgs(kind, files));
        if (!p.waitForFinished(120000))
            p.kill();
        *output = QString::fromUtf8(p.readAll());
        QFile f(trace);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
            QFAIL("strace is missing (scripts/test installs it)");
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        Program.AppDataDir = m_work.filePath(QStringLiteral("data")) + QLatin1Char('/');
        QVERIFY(QDir().mkpath(Program.AppDataDir));
        CurrentUser.kid = 1;
        // JPEG files of distinct bytes: a page of JPEG is stored as it came.
        for (int i = 0; i < 20; ++i) {
            QImage image(120 + i, 90, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).fillRect(QRect(5 + 3 * i, 5, 20, 20), Qt::black);
            m_sources << m_work.filePath(QStringLiteral("sayfa%1.jpg").arg(i));
            QVERIFY(image.save(m_sources.last(), "JPEG"));
        }
    }

    void init()
    {
        failOnDbError([] {
            Db::exec(QStringLiteral("delete from t_belge"));
            Db::exec(QStringLiteral("delete from t_dokuman"));
        });
        m_storage = std::make_unique<QTemporaryDir>();
        CurrentUser.dizin = folder();
    }

    // The order that survives a power cut, read off the system calls of a real store: each
    // file's data is synced, then it takes its final name, then its folder is synced, and only
    // then is the transaction that stores its row committed.
    void store_syncsAndNamesBeforeCommit_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("pages") << Kind::Pages << 3;
        QTest::newRow("attachments") << Kind::Files << 2;
    }
    void store_syncsAndNamesBeforeCommit()
    {
        QFETCH(Kind, kind);
        QFETCH(int, count);
        QString output;
        const QStringList trace = traced(kind, sources(count), {}, &output);
        QVERIFY2(output.contains(QStringLiteral("done")), qPrintable(output));
        const QList<Row> rows = storedRows(kind, m_key, folder());
        QCOMPARE(rows.size(), count);

        // Lines are "<pid> call(args) = result"; fds show their paths as <path>.
        // A call of another thread may be split over two lines (unfinished ... resumed): the
        // call's start counts, failed renames do not.
        static const QRegularExpression renameLine(
            QStringLiteral("rename(?:at2?)?\\((?:[^,]*, )?\"([^\"]+)\", (?:[^,]*, )?\"([^\"]+)\""));
        static const QRegularExpression syncLine(QStringLiteral("\\b(fdatasync|fsync)\\(\\d+<([^>]+)>"));
        QList<int> commits;
        for (int i = 0; i < trace.size(); ++i)
            if (trace[i].contains(QLatin1String("COMMIT")) && !trace[i].contains(QLatin1String("write(1")))
                commits << i;
        QVERIFY(!commits.isEmpty());
        const QString storageFolder = m_storage->path();
        for (const Row &row : rows) {
            int renamed = -1;
            QString part;
            for (int i = 0; i < trace.size() && renamed < 0; ++i) {
                const auto m = renameLine.match(trace[i]);
                if (m.hasMatch() && m.captured(2) == row.file && !trace[i].contains(QLatin1String("= -1"))) {
                    renamed = i;
                    part = m.captured(1);
                }
            }
            QVERIFY2(renamed >= 0, qPrintable(QStringLiteral("no rename to ") + row.file));
            int dataSynced = -1;
            int folderSynced = -1;
            for (int i = 0; i < trace.size(); ++i) {
                const auto m = syncLine.match(trace[i]);
                if (!m.hasMatch())
                    continue;
                if (m.captured(2) == part && i < renamed)
                    dataSynced = i;
                if (m.captured(2) == storageFolder && i > renamed && folderSynced < 0)
                    folderSynced = i;
            }
            QVERIFY2(dataSynced >= 0,
                     qPrintable(QStringLiteral("data not synced before the rename: ") + part));
            QVERIFY2(folderSynced >= 0,
                     qPrintable(QStringLiteral("folder not synced after the rename of ") + row.file));
            // The commit that stored the row is the first one after the folder's sync.
            const auto commit =
                std::find_if(commits.cbegin(), commits.cend(), [renamed](int c) { return c > renamed; });
            QVERIFY2(commit != commits.cend(),
                     qPrintable(QStringLiteral("no COMMIT after the rename of ") + row.file));
            QVERIFY2(folderSynced < *commit,
                     qPrintable(QStringLiteral("COMMIT before the folder was synced: ") + row.file));
        }
    }

    // Killed at a sync or a rename, a store leaves each page either whole or not stored at all.
    void killedWhileStoring_eachFileWholeOrAbsent_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("when");
        QTest::newRow("pages, first rename") << Kind::Pages << "renameat2" << 1;
        QTest::newRow("pages, twelfth rename") << Kind::Pages << "renameat2" << 12;
        QTest::newRow("pages, seventh data sync") << Kind::Pages << "fdatasync" << 7;
        QTest::newRow("pages, folder sync") << Kind::Pages << "fsync" << 1;
        QTest::newRow("attachments, second rename") << Kind::Files << "renameat2" << 2;
        QTest::newRow("attachments, second data sync") << Kind::Files << "fdatasync" << 2;
    }
    void killedWhileStoring_eachFileWholeOrAbsent()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, call);
        QFETCH(int, when);
        QString output;
        // As many files as a user imports at once.
        const QStringList files = sources(kind == Kind::Pages ? 20 : 5);
        traced(kind, files,
               {QStringLiteral("-e"), QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(when)},
               &output);
        QVERIFY2(!output.contains(QStringLiteral("done")),
                 qPrintable(QStringLiteral("not killed: ") + output));
        // The server ends the killed client's transaction when it sees the connection close
        // (slowly on a busy machine); this client's own session is not waited for.
        QTRY_COMPARE_WITH_TIMEOUT(sqlValue(QStringLiteral("select count(*) from information_schema.innodb_trx "
                                                          "where trx_mysql_thread_id <> connection_id()"))
                                      .toInt(),
                                  0, 60000);
        checkArchive(kind, files, -1);
        // Storing again afterwards works, whatever was left behind (attachments of the same
        // names get names of their own, so they go to a folder of their own).
        const auto restore = qScopeGuard([this] { m_key = -3100; });
        m_key = -3101;
        if (kind == Kind::Files)
            init();
        traced(kind, files, {}, &output);
        QVERIFY2(output.contains(QStringLiteral("done")), qPrintable(output));
        checkArchive(kind, files, int(files.size()));
    }

    // A connection lost at a store's COMMIT, or at the insert of its row: the outcome is settled
    // before any file is touched, a file of a stored row stays, and nothing is stored twice.
    void lostAnswer_settledBeforeFilesTouched_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<FaultProxy::Cut>("cut");
        QTest::addColumn<bool>("reachable"); // whether the server can be asked afterwards
        QTest::addColumn<int>("expected");   // rows stored, -1 when not known
        using C = FaultProxy::Cut;
        QTest::newRow("pages: commit ran, answer lost, server gone")
            << Kind::Pages << QByteArray("COMMIT") << C::AfterServer << false << -1;
        QTest::newRow("pages: commit ran, answer lost")
            << Kind::Pages << QByteArray("COMMIT") << C::AfterServer << true << 3;
        QTest::newRow("pages: commit never arrived")
            << Kind::Pages << QByteArray("COMMIT") << C::BeforeServer << true << 3;
        QTest::newRow("attachment: insert ran, answer lost")
            << Kind::Files << QByteArray("insert into t_dokuman") << C::AfterServer << true << 1;
        QTest::newRow("attachment: commit ran, answer lost, server gone")
            << Kind::Files << QByteArray("COMMIT") << C::AfterServer << false << -1;
        QTest::newRow("attachment: commit never arrived")
            << Kind::Files << QByteArray("COMMIT") << C::BeforeServer << true << 1;
    }
    void lostAnswer_settledBeforeFilesTouched()
    {
        QFETCH(Kind, kind);
        QFETCH(QByteArray, statement);
        QFETCH(FaultProxy::Cut, cut);
        QFETCH(bool, reachable);
        QFETCH(int, expected);
        FaultProxy proxy(m_server.port());
        QVERIFY(proxy.start());
        ConnectionSettings through = settingsOf(m_server);
        through.port = proxy.port();
        QVERIFY(Db::open(through));
        const auto reconnect = qScopeGuard([this] { QVERIFY(Db::open(settingsOf(m_server))); });
        PromptRecorder prompts;
        proxy.setRefusing(!reachable);
        proxy.cutNextStatement(statement, cut);
        const QStringList files = sources(kind == Kind::Pages ? 3 : 1);
        QStringList told; // what the user is told
        try {
            if (kind == Kind::Pages) {
                PageImporter importer(m_key);
                connect(&importer, &PageImporter::finished, this,
                        [&told](const QStringList &messages, bool) { told << messages; });
                QStringList messages;
                importer.start(PageImporter::sourcesForFiles(files, &messages), false, messages);
                QTRY_VERIFY_WITH_TIMEOUT(!importer.isRunning(), 60000);
            } else {
                AttachmentList list;
                list.setDocumentKey(m_key);
                list.addFiles(files);
                QTRY_VERIFY_WITH_TIMEOUT(!list.busy(), 60000);
            }
        } catch (const KardelaError &e) {
            qInfo("store ended with %s: %s", qPrintable(e.className()), qPrintable(e.message()));
        }
        for (const Prompts::Prompt &p : std::as_const(prompts.prompts))
            told << p.text;
        QVERIFY(proxy.commitCut());
        proxy.setRefusing(false);
        QVERIFY(Db::open(settingsOf(m_server)));
        checkArchive(kind, files, expected);
        if (expected > 0) {
            // Settled as stored: nothing for the user to do, nothing left behind.
            QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
            QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), expected);
        } else {
            // Not known: the user is told so, in Turkish.
            QVERIFY2(told.join(QLatin1Char('\n')).contains(QStringLiteral("öğrenilemedi")),
                     qPrintable(told.join(QLatin1Char('\n'))));
        }
    }

    // A replaced file whose transaction does not land comes back under its name; the new bytes
    // go back to their part, which the caller removes. One that lands drops the old copy.
    void replacedFile_backUnlessLanded_data()
    {
        QTest::addColumn<bool>("lands");
        QTest::newRow("lands") << true;
        QTest::newRow("rolled back") << false;
    }
    void replacedFile_backUnlessLanded()
    {
        QFETCH(bool, lands);
        const QString target = folder() + QStringLiteral("_7.jpg");
        const QString part = StoredFiles::partPath(folder(), QStringLiteral(".jpg"));
        for (const auto &[path, bytes] :
             {std::pair{target, QByteArray("eski")}, std::pair{part, QByteArray("yeni")}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        bool stored = false;
        try {
            stored = StoredFiles::store([&](StoredFiles::Placement &files) {
                files.replace(part, target);
                // What another reader sees meanwhile is always a whole file.
                if (readFile(target) != "yeni")
                    throw StorageError(QStringLiteral("not in place"));
                if (!lands)
                    Db::exec(QStringLiteral("insert into t_yok_boyle_tablo values (1)"));
                return true;
            });
        } catch (const DbError &) {
        }
        QCOMPARE(stored, lands);
        QCOMPARE(readFile(target), lands ? QByteArray("yeni") : QByteArray("eski"));
        QCOMPARE(QFile::exists(part), !lands);
        // No old copy stays behind.
        QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), lands ? 1 : 2);
    }
};

QTEST_MAIN(TestStoredFiles)
#include "tst_storedfiles.moc"
