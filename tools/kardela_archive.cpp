// kardela-archive: proves that the archive still holds what it was given, backs it up and brings
// it back.
//
//   kardela-archive [--host H] [--port P] [--user U] [--database D] check [--repair]
//   kardela-archive [...] backup DIR
//   kardela-archive [...] restore DIR
// The password is read from the environment variable MYSQL_PWD.
//
// check: every page and attachment row against its file in the storage folders the user
// accounts name (missing, empty, size or checksum changed, not a whole page), and every file of
// those folders that no row owns. Prints the problems, one a line, then a summary; exit code 0
// when the archive is whole, 1 when anything is wrong, 2 when it cannot run. --repair records
// the checksums of files stored without one and removes part files older than a day; it never
// deletes a stored file or a row.
// backup: one consistent copy of the database (mariadb-dump --single-transaction) and of every
// file its rows name, with a manifest of SHA-256 sums, in a new folder DIR/<date-time>; files
// unchanged since the previous backup in DIR are hard-linked from it. Verified at the end.
// restore: into an empty (or absent) database and empty storage folders; verifies every file
// against the manifest and runs the check.

#include "AttachmentStorage.h"
#include "Database.h"
#include "FileCopier.h"
#include "PageImageIO.h"
#include "StoredFiles.h"
#include "ToolConnection.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentMap>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{

// Each value is the process exit code that main returns through int(): 0 when nothing is wrong, 1
// when problems were found or files were missing, 2 when the command could not do its work.
enum class Exit { Whole = 0, Problems = 1, CannotRun = 2 };

// Thrown when the command cannot do its work at all.
struct CannotRun {
    // The text main prints after "kardela-archive: " on stderr before it exits with code 2.
    QString why;
};

// Flushed after each line so every report line reaches a pipe or file at once, in order with the
// progress text on stderr.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// A progress line that rewrites itself, on a terminal only.
class Progress
{
public:
    // Progress is drawn only when stderr (descriptor 2) is a terminal, so redirected output never
    // fills with carriage returns. The clock starts at construction for the throttle in show().
    explicit Progress(QString what) : m_what(std::move(what)), m_shown(::isatty(2)) { m_clock.start(); }
    ~Progress() { clear(); }
    // Redraws at most once every 200 ms, but the final call (done == total) always draws. Example:
    // calls at 50 ms and 120 ms after a draw at 0 ms are skipped, and the one at 210 ms draws.
    void show(qint64 done, qint64 total)
    {
        if (!m_shown || (done < total && m_clock.elapsed() - m_last < 200))
            return;
        m_last = m_clock.elapsed();
        std::fprintf(stderr, "\r%s %lld / %lld", qPrintable(m_what), done, total);
        std::fflush(stderr);
        m_dirty = true;
    }
    // Carriage return plus the erase-to-end-of-line sequence. It writes only after something was
    // drawn, so calling it twice, or when not on a terminal, prints nothing. Report lines call it
    // first so they do not land inside a progress line.
    void clear()
    {
        if (m_dirty)
            std::fprintf(stderr, "\r\033[K");
        m_dirty = false;
    }

private:
    QString m_what;
    bool m_shown;
    bool m_dirty = false;
    QElapsedTimer m_clock;
    // Starts 1000 ms in the past so the first show() passes the 200 ms test and draws at once.
    qint64 m_last = -1000;
};

// The storage folders the user accounts name, each with '/' at its end.
QStringList storageFolders()
{
    QStringList folders;
    // The distinct rows are raw column text, so two spellings that storageFolder turns into the
    // same folder are merged by the contains() test. Empty results are dropped, and the order is
    // the query's.
    QSqlQuery q = Db::exec(QStringLiteral("select distinct dizin from t_kullanici where dizin is not null"));
    while (q.next()) {
        const QString folder = AttachmentStorage::storageFolder(q.value(0).toString());
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    return folders;
}

// One file a row names.
struct Kept {
    StoredFiles::FileKind kind = StoredFiles::FileKind::Page;
    qint64 id = 0;
    qint64 document = 0;
    // The sira column. It picks both the stored file's name and the decoder that pageDamage uses.
    int formatCode = 0;
    QString name; // attachments: the stored name
    // Set by locate. It is the first candidate path when no folder has the file, so a "missing"
    // report still names a path.
    QString path; // where it was found, or where it should be
    bool found = false;
    // Invalid when t_ozet holds no digest for this row.
    StoredFiles::Digest recorded;

    QString row() const
    {
        return kind == StoredFiles::FileKind::Page
                   ? QStringLiteral("page %1 of document %2").arg(id).arg(document)
                   : QStringLiteral("attachment %1 of document %2").arg(id).arg(document);
    }
};

// The file of a page or an attachment in the first folder that has it.
void locate(Kept &k, const QStringList &folders)
{
    // Folders are tried in order and the first one holding a regular file wins. Example: with
    // folders A/ and B/ and the file only in B, k.path first gets A's candidate, then B's path,
    // and found becomes true. A folder whose path function throws PageImageError, leaving path
    // empty, is skipped.
    for (const QString &folder : folders) {
        QString path;
        try {
            path = k.kind == StoredFiles::FileKind::Page
                       ? PageImageIO::storedPagePath(folder, k.id, k.formatCode)
                       : AttachmentStorage::storedPath(folder, k.name);
        } catch (const PageImageError &) {
        }
        if (path.isEmpty())
            continue;
        if (k.path.isEmpty())
            k.path = path;
        if (QFileInfo(path).isFile()) {
            k.path = path;
            k.found = true;
            return;
        }
    }
}

// Every page and attachment row, with the digest recorded for its file.
QList<Kept> keptFiles(const QStringList &folders)
{
    // Keyed by the first character of tur and by kimlik. Pages are looked up under 'B' and
    // attachments under 'D' below.
    QHash<QPair<QChar, qint64>, StoredFiles::Digest> digests;
    try {
        QSqlQuery d = Db::exec(QStringLiteral("select tur, kimlik, sha256, boyut from t_ozet"));
        while (d.next())
            digests.insert(qMakePair(d.value(0).toString().at(0), d.value(1).toLongLong()),
                           StoredFiles::Digest{d.value(2).toString().toLatin1(), d.value(3).toLongLong()});
    } catch (const DbError &e) {
        // MariaDB/MySQL error 1146 means the table does not exist. Without t_ozet every file has
        // no recorded digest, and any other database error still ends the command.
        if (e.sqlError.nativeErrorCode() != QLatin1String("1146"))
            throw;
    }
    QList<Kept> kept;
    // Ordered by id so the report lists pages in a stable order.
    QSqlQuery pages = Db::exec(QStringLiteral("select bid, eid, sira from t_belge order by bid"));
    while (pages.next()) {
        Kept k;
        k.id = pages.value(0).toLongLong();
        k.document = pages.value(1).toLongLong();
        k.formatCode = pages.value(2).toInt();
        k.recorded = digests.value(qMakePair(QChar(u'B'), k.id));
        kept << k;
    }
    // Only attachment rows that name a file. Null or empty names own nothing.
    QSqlQuery files =
        Db::exec(QStringLiteral("select dokuman_id, evrak_id, dokuman from t_dokuman "
                                "where dokuman is not null and dokuman <> '' order by dokuman_id"));
    while (files.next()) {
        Kept k;
        k.kind = StoredFiles::FileKind::Attachment;
        k.id = files.value(0).toLongLong();
        k.document = files.value(1).toLongLong();
        k.name = files.value(2).toString();
        k.recorded = digests.value(qMakePair(QChar(u'D'), k.id));
        kept << k;
    }
    // Files are located only after both queries have read every row.
    for (Kept &k : kept)
        locate(k, folders);
    return kept;
}

// Whether a page file decodes whole; the decoder's words when it does not.
QString pageDamage(const Kept &k)
{
    // TIFF formats are opened and page 0 is checked. A page the checker had to convert counts as
    // damage, because the viewer cannot show it as stored. Every other format code is checked as
    // JPEG.
    try {
        if (k.formatCode == PageImageIO::SinglePageTiff || k.formatCode == PageImageIO::MultiPageTiffPage) {
            PageImageIO::TiffPages tiff(k.path);
            const PageImageIO::CheckedPage page = tiff.checkPage(0, 0, false);
            if (page.converted)
                return QStringLiteral("the viewer cannot show it (%1)").arg(page.note);
        } else {
            PageImageIO::checkJpegPage(k.path, false);
        }
    } catch (const KardelaError &e) {
        // simplified() folds the decoder's message onto one line so it fits the one-line report.
        return e.message().simplified();
    }
    return {};
}

struct Finding {
    // The kind of problem, which becomes the first word of the report line.
    QString problem; // its kind ("damaged"); empty: the file is sound
    QString detail;
    StoredFiles::Digest digest;
};

// The checks run in a fixed order and the first failure is returned: empty, unreadable, size
// differs, checksum differs, then (pages only) damaged. The digest stays invalid when the file is
// empty or unreadable, and attachments are never decoded.
Finding inspect(const Kept &k)
{
    Finding f;
    const qint64 size = QFileInfo(k.path).size();
    if (size == 0) {
        f.problem = QStringLiteral("empty");
        return f;
    }
    try {
        f.digest = StoredFiles::digestOf(k.path);
    } catch (const StorageError &e) {
        f.problem = QStringLiteral("unreadable");
        f.detail = e.message();
        return f;
    }
    // Size is compared before the checksum so a truncated file reports both byte counts. Example:
    // "1200 bytes, 4096 recorded". Without a recorded digest neither comparison runs.
    if (k.recorded.isValid() && k.recorded.size != f.digest.size) {
        f.problem = QStringLiteral("size differs");
        f.detail = QStringLiteral("%1 bytes, %2 recorded").arg(f.digest.size).arg(k.recorded.size);
        return f;
    }
    if (k.recorded.isValid() && k.recorded.sha256 != f.digest.sha256) {
        f.problem = QStringLiteral("checksum differs");
        f.detail = QStringLiteral("not the bytes that were stored");
        return f;
    }
    if (k.kind == StoredFiles::FileKind::Page) {
        const QString damage = pageDamage(k);
        if (!damage.isEmpty()) {
            f.problem = QStringLiteral("damaged");
            f.detail = damage;
        }
    }
    return f;
}

// Asked again at report time by id, so a row deleted after keptFiles read it, its file removed
// first, is not reported as missing.
bool rowStillThere(const Kept &k)
{
    return k.kind == StoredFiles::FileKind::Page
               ? Db::scalar(QStringLiteral("select count(*) from t_belge where bid=:id"),
                            {{QStringLiteral(":id"), k.id}})
                         .toInt() > 0
               : Db::scalar(QStringLiteral("select count(*) from t_dokuman where dokuman_id=:id"),
                            {{QStringLiteral(":id"), k.id}})
                         .toInt() > 0;
}

// Files younger than this may belong to a store still in progress on another client.
constexpr qint64 InFlightSeconds = 600;

// Missing files are reported first, in row order. Then the found files are inspected in parallel
// and reported in row order, and after them the unowned files of each folder. A summary line comes
// last. Only lines counted by the problem lambda decide the exit code.
Exit check(bool repair)
{
    const QStringList folders = storageFolders();
    if (folders.isEmpty())
        throw CannotRun{QStringLiteral("no user account names a storage folder")};
    QList<Kept> kept = keptFiles(folders);
    int problems = 0;
    int recordedNow = 0;
    int unrecorded = 0;
    // Prints "kind: path (about)", leaving out the parentheses when about is empty, and counts the
    // line as a problem.
    const auto problem = [&problems](const QString &kind, const QString &path, const QString &about) {
        ++problems;
        say(kind + QStringLiteral(": ") + path +
            (about.isEmpty() ? QString() : QStringLiteral(" (") + about + QLatin1Char(')')));
    };

    // Indexes into kept of the located files. findings[n] below belongs to kept[present[n]].
    QList<int> present;
    for (int i = 0; i < kept.size(); ++i) {
        if (kept[i].found)
            present << i;
        else if (rowStillThere(kept[i])) // a row deleted meanwhile, its file first, is no loss
            problem(QStringLiteral("missing"), kept[i].path, kept[i].row());
    }

    Progress progress(QStringLiteral("checking files"));
    std::atomic_int done{0};
    QMutex lock;
    const int total = int(present.size());
    // blockingMapped runs inspect on the global thread pool and returns results in the order of
    // present. Progress is not guarded itself: a thread that finds the lock held skips drawing
    // instead of waiting, so at most one thread draws at a time.
    const QList<Finding> findings = QtConcurrent::blockingMapped<QList<Finding>>(present, [&](int i) {
        const Finding f = inspect(kept[i]);
        const int n = ++done;
        if (lock.tryLock()) {
            progress.show(n, total);
            lock.unlock();
        }
        return f;
    });
    // Cleared before any report line of the loop below is printed.
    progress.clear();

    QSet<QString> owned;
    for (int n = 0; n < present.size(); ++n) {
        const Kept &k = kept[present[n]];
        const Finding &f = findings[n];
        // Every located path is owned, damaged ones included, so a file already reported is not
        // reported again as "no row".
        owned.insert(k.path);
        if (!f.problem.isEmpty()) {
            problem(f.problem, k.path,
                    k.row() + (f.detail.isEmpty() ? QString() : QStringLiteral(": ") + f.detail));
            continue;
        }
        // Only sound files with a computed digest and none recorded count as unrecorded.
        if (k.recorded.isValid() || !f.digest.isValid())
            continue;
        ++unrecorded;
        // Runs only with --repair. insert ignore turns a duplicate-key clash into no change
        // instead of an error, and recordedNow counts every insert sent.
        if (repair) {
            // Marked as recorded by the check, not by the client that stored the file.
            Db::exec(QStringLiteral("insert ignore into t_ozet(tur, kimlik, sha256, boyut, kaynak) "
                                    "values(:tur, :id, :sha, :size, 'D')"),
                     {{QStringLiteral(":tur"),
                       k.kind == StoredFiles::FileKind::Page ? QStringLiteral("B") : QStringLiteral("D")},
                      {QStringLiteral(":id"), k.id},
                      {QStringLiteral(":sha"), QString::fromLatin1(f.digest.sha256)},
                      {QStringLiteral(":size"), f.digest.size}});
            ++recordedNow;
        }
    }

    // Files of the folders that no row owns.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Counts only part files actually deleted.
    int removed = 0;
    for (const QString &folder : folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo &file : entries) {
            if (owned.contains(file.filePath()))
                continue;
            // Age is measured in UTC against one instant taken before the loop. A modification
            // time in the future gives a negative age and is skipped like a store in progress.
            // Example: modified 300 s ago gives 300 < 600, skipped.
            const qint64 age = file.lastModified().toUTC().secsTo(now);
            if (age < InFlightSeconds)
                continue;
            if (StoredFiles::isPartName(file.fileName())) {
                // Deleted only with --repair and when older than 86,400 s. A part file between ten
                // minutes and a day old, or one whose removal fails, falls through and is
                // reported.
                if (repair && age > 24 * 3600 && QFile::remove(file.filePath())) {
                    say(QStringLiteral("removed part file: ") + file.filePath());
                    ++removed;
                    continue;
                }
                problem(QStringLiteral("part file"), file.filePath(),
                        QStringLiteral("left by an interrupted store"));
            } else {
                problem(QStringLiteral("no row"), file.filePath(),
                        QStringLiteral("no page or attachment names it"));
            }
        }
    }

    // Counts every row, missing files included. Attachments are the rest of kept.
    int pages = 0;
    for (const Kept &k : std::as_const(kept))
        pages += k.kind == StoredFiles::FileKind::Page;
    QString summary = QStringLiteral("%1 pages and %2 attachments in %3 folders: ")
                          .arg(pages)
                          .arg(kept.size() - pages)
                          .arg(folders.size());
    summary +=
        problems == 0 ? QStringLiteral("the archive is whole") : QStringLiteral("%1 problems").arg(problems);
    if (repair)
        summary +=
            QStringLiteral("; %1 checksums recorded, %2 part files removed").arg(recordedNow).arg(removed);
    else if (unrecorded > 0)
        summary +=
            QStringLiteral("; %1 files have no recorded checksum (--repair records them)").arg(unrecorded);
    say(summary + QLatin1Char('.'));
    // Unrecorded checksums and removed part files do not count as problems. Only counted report
    // lines decide between 0 and 1.
    return problems == 0 ? Exit::Whole : Exit::Problems;
}

// ---------------------------------------------------------------------------------------------
// Backup and restore

const QString ManifestName = QStringLiteral("MANIFEST");
const QString DumpName = QStringLiteral("database.sql");
// Written by backup and read by restore, which refuses to fill any of these folders that already
// hold files.
const QString FoldersName = QStringLiteral("FOLDERS"); // the storage folders, one a line

// One line of a manifest: a kept file, where it lives in the backup and where it came from.
struct Entry {
    // The digest text from StoredFiles. It also names the object file under files/, so equal bytes
    // share one object.
    QByteArray sha256;
    qint64 size = 0;
    qint64 modified = 0; // milliseconds since the epoch
    // The path the file was found at. restore writes the file back to this exact path.
    QString original;
};

// Each line holds four tab-separated fields: digest, size, modified, original. A missing file
// gives an empty list, and lines with any other field count are skipped.
QList<Entry> readManifest(const QString &folder)
{
    QList<Entry> entries;
    QFile f(folder + QLatin1Char('/') + ManifestName);
    if (!f.open(QIODevice::ReadOnly))
        return entries;
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().chopped(1).split('\t');
        if (fields.size() == 4)
            entries << Entry{fields[0], fields[1].toLongLong(), fields[2].toLongLong(),
                             QString::fromUtf8(fields[3])};
    }
    return entries;
}

// Content-addressed: two rows whose files hold the same bytes map to one object file.
QString objectPath(const QString &backup, const QByteArray &sha256)
{
    return backup + QStringLiteral("/files/") + QString::fromLatin1(sha256);
}

// Set once in main before any command runs. The client helpers below read it.
ConnectionSettings g_settings;

// The password reaches the client tools in MYSQL_PWD, not among their arguments.
QProcessEnvironment clientEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_PWD"), g_settings.password);
    return env;
}

// Uses the first address Db::serverList gives, or the configured host and port when the list is
// empty.
QStringList clientOptions()
{
    const std::vector<Db::ServerAddress> servers = Db::serverList(g_settings.host, g_settings.port);
    const Db::ServerAddress server =
        servers.empty() ? Db::ServerAddress{g_settings.host, g_settings.port} : servers.front();
    return {QStringLiteral("--host=") + server.host, QStringLiteral("--port=%1").arg(server.port),
            QStringLiteral("--user=") + g_settings.user, QStringLiteral("--default-character-set=utf8mb4")};
}

// The first name found on PATH wins. The error names the first one listed.
QString findClient(const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    throw CannotRun{QStringLiteral("%1 is not installed").arg(names.first())};
}

// The fields of the rows of `table` in a dump: INSERT statements with numbers, NULL or quoted
// strings with backslash escapes; a statement's rows on one line or one a line (strings hold
// their line breaks escaped, so a line ending in ';' ends the statement).
QList<QStringList> dumpedRows(const QString &dump, const QString &table)
{
    // Example: the line INSERT INTO `t_x` VALUES (1,'a\'b',NULL),(2,'c',0x41); gives the rows [1,
    // a'b, null] and [2, c, 0x41]. NULL becomes a null QString, which reads as empty and converts
    // to 0.
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly))
        throw CannotRun{QStringLiteral("cannot read %1").arg(dump)};
    // The closing backquote in the prefix keeps a table such as t_belge2 from matching t_belge.
    const QByteArray head = "INSERT INTO `" + table.toUtf8() + "` VALUES";
    QList<QStringList> rows;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        if (!line.startsWith(head))
            continue;
        // A statement split over several lines is joined until a line ends in ';'.
        while (!line.trimmed().endsWith(';') && !f.atEnd())
            line += f.readLine();
        // Parsing starts right after VALUES.
        int i = int(head.size());
        const int n = int(line.size());
        const auto skipBlanks = [&] {
            while (i < n && (line[i] == ' ' || line[i] == '\n' || line[i] == '\r' || line[i] == '\t'))
                ++i;
        };
        skipBlanks();
        // Each '(' opens one row. The ';' ending the statement stops the loop because it is not
        // '('.
        while (i < n && line[i] == '(') {
            ++i;
            QStringList fields;
            for (;;) {
                if (line[i] == '\'') {
                    QByteArray text;
                    for (++i; i < n && line[i] != '\''; ++i) {
                        char c = line[i];
                        if (c == '\\' && i + 1 < n) {
                            c = line[++i];
                            switch (c) {
                            case '0':
                                c = '\0';
                                break;
                            case 'n':
                                c = '\n';
                                break;
                            case 'r':
                                c = '\r';
                                break;
                            case 't':
                                c = '\t';
                                break;
                            case 'b':
                                c = '\b';
                                break;
                            case 'Z':
                                c = '\032';
                                break;
                            default:
                                break;
                            }
                        }
                        text += c;
                    }
                    // The index moves past the closing quote to the ',' or ')' that follows.
                    ++i; // the closing quote
                    fields << QString::fromUtf8(text);
                } else {
                    // Unquoted values (numbers, NULL and the 0x hex text of --hex-blob) are taken
                    // up to the next ',' or ')' and trimmed.
                    const int start = i;
                    while (i < n && line[i] != ',' && line[i] != ')')
                        ++i;
                    const QByteArray token = line.mid(start, i - start).trimmed();
                    fields << (token == "NULL" ? QString() : QString::fromUtf8(token));
                }
                if (i >= n || line[i] == ')')
                    break;
                ++i; // ','
            }
            rows << fields;
            // Steps over ')', the blanks and the ',' between rows, leaving i on the next '(' or on
            // ';'.
            ++i; // ')'
            skipBlanks();
            if (i < n && line[i] == ',')
                ++i;
            skipBlanks();
        }
    }
    return rows;
}

// The zero-based column position in the live database, used to pick fields from the dump's rows.
// This assumes the dump writes columns in the same order as information_schema reports them.
int columnIndex(const QString &table, const QString &column)
{
    return Db::scalar(QStringLiteral("select ordinal_position - 1 from information_schema.columns "
                                     "where table_schema=database() and table_name=:t and column_name=:c"),
                      {{QStringLiteral(":t"), table}, {QStringLiteral(":c"), column}})
        .toInt();
}

// Copies `from` into the new file `to`, syncs it and returns its digest.
StoredFiles::Digest copyInto(const QString &from, const QString &to)
{
    // Copies into a part file beside the target, then moves it into place. If the target already
    // exists, the part is removed, the existing file is kept, and the digest returned is still the
    // one of the bytes just copied.
    const QString part =
        StoredFiles::partPath(QFileInfo(to).absolutePath() + QLatin1Char('/'), QStringLiteral(".part"));
    const FileCopier::Result copied = FileCopier::copyFileToPart(from, part, [](qint64, qint64) {});
    // A failed copy ends the whole command.
    if (!copied.ok)
        throw CannotRun{copied.error};
    if (StoredFiles::moveUnlessTaken(part, to) != StoredFiles::Move::Done) {
        QFile::remove(part);
        if (!QFileInfo(to).isFile())
            throw CannotRun{QStringLiteral("cannot write %1").arg(to)};
    }
    return copied.digest;
}

// The files are gathered in a hidden folder in this order: dump, folder list, manifest, objects,
// verification. The folder is renamed to kardela-<time> only when all of it has passed.
Exit backup(const QString &dir)
{
    if (!QDir().mkpath(dir))
        throw CannotRun{QStringLiteral("cannot create %1").arg(dir)};
    const QString root = QDir(dir).absolutePath();
    // The newest earlier backup lends its unchanged files.
    QString previous;
    // The names carry yyyyMMdd-HHmmss, so name order is time order. The newest folder holding a
    // MANIFEST is used, and the hidden building folders do not match the pattern.
    const QStringList earlier = QDir(root).entryList({QStringLiteral("kardela-*")}, QDir::Dirs, QDir::Name);
    for (auto it = earlier.crbegin(); it != earlier.crend(); ++it)
        if (QFileInfo::exists(root + QLatin1Char('/') + *it + QLatin1Char('/') + ManifestName)) {
            previous = root + QLatin1Char('/') + *it;
            break;
        }
    // Keyed by original path. It is empty when no earlier backup exists, so every file is copied.
    QHash<QString, Entry> before;
    for (const Entry &e : readManifest(previous))
        before.insert(e.original, e);

    // Local time to the second. A second backup in the same second finds the target existing and
    // stops.
    const QString name =
        QStringLiteral("kardela-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString target = root + QLatin1Char('/') + name;
    // A leftover from an interrupted run under the same name is removed below before work starts.
    const QString building = root + QStringLiteral("/.") + name + QStringLiteral(".yaziliyor");
    if (QFileInfo::exists(target))
        throw CannotRun{QStringLiteral("%1 exists already").arg(target)};
    QDir(building).removeRecursively();
    if (!QDir().mkpath(building + QStringLiteral("/files")))
        throw CannotRun{QStringLiteral("cannot create %1").arg(building)};

    // One snapshot of every table: the rows it holds name the files to copy.
    QProcess dump;
    // --single-transaction makes the dump one consistent snapshot. --hex-blob writes binary values
    // as 0x text, which dumpedRows reads as unquoted tokens. There is no timeout, and any failure
    // of the tool stops the backup with its stderr text.
    dump.setProcessEnvironment(clientEnvironment());
    dump.setStandardOutputFile(building + QLatin1Char('/') + DumpName);
    dump.start(findClient({QStringLiteral("mariadb-dump"), QStringLiteral("mysqldump")}),
               clientOptions() + QStringList{QStringLiteral("--single-transaction"),
                                             QStringLiteral("--quick"), QStringLiteral("--routines"),
                                             QStringLiteral("--triggers"), QStringLiteral("--hex-blob"),
                                             g_settings.database});
    if (!dump.waitForFinished(-1) || dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0)
        throw CannotRun{QStringLiteral("the database could not be dumped: ") +
                        QString::fromLocal8Bit(dump.readAllStandardError()).trimmed()};
    // The dump is synced before the file list is built from it.
    StoredFiles::syncData(building + QLatin1Char('/') + DumpName);

    // Folders and files come from the dumped rows, not the live tables, so the copied files match
    // the snapshot in the dump.
    QStringList folders;
    const int dizin = columnIndex(QStringLiteral("t_kullanici"), QStringLiteral("dizin"));
    for (const QStringList &row :
         dumpedRows(building + QLatin1Char('/') + DumpName, QStringLiteral("t_kullanici"))) {
        const QString folder = AttachmentStorage::storageFolder(row.value(dizin));
        if (!folder.isEmpty() && !folders.contains(folder))
            folders << folder;
    }
    {
        // One folder per line plus a final newline. With no folders it holds a single blank line,
        // which restore skips.
        QFile list(building + QLatin1Char('/') + FoldersName);
        if (!list.open(QIODevice::WriteOnly) ||
            list.write(folders.join(QLatin1Char('\n')).toUtf8() + '\n') < 0)
            throw CannotRun{QStringLiteral("cannot write %1").arg(list.fileName())};
    }
    // The same rows keptFiles reads, without recorded digests. The backup computes its own.
    QList<Kept> kept;
    const int bid = columnIndex(QStringLiteral("t_belge"), QStringLiteral("bid"));
    const int eid = columnIndex(QStringLiteral("t_belge"), QStringLiteral("eid"));
    const int sira = columnIndex(QStringLiteral("t_belge"), QStringLiteral("sira"));
    for (const QStringList &row :
         dumpedRows(building + QLatin1Char('/') + DumpName, QStringLiteral("t_belge"))) {
        Kept k;
        k.id = row.value(bid).toLongLong();
        k.document = row.value(eid).toLongLong();
        k.formatCode = row.value(sira).toInt();
        kept << k;
    }
    const int did = columnIndex(QStringLiteral("t_dokuman"), QStringLiteral("dokuman_id"));
    const int evrak = columnIndex(QStringLiteral("t_dokuman"), QStringLiteral("evrak_id"));
    const int dokuman = columnIndex(QStringLiteral("t_dokuman"), QStringLiteral("dokuman"));
    for (const QStringList &row :
         dumpedRows(building + QLatin1Char('/') + DumpName, QStringLiteral("t_dokuman"))) {
        // A null or empty name is skipped, like keptFiles' where clause.
        if (row.value(dokuman).isEmpty())
            continue;
        Kept k;
        k.kind = StoredFiles::FileKind::Attachment;
        k.id = row.value(did).toLongLong();
        k.document = row.value(evrak).toLongLong();
        k.name = row.value(dokuman);
        kept << k;
    }

    QFile manifest(building + QLatin1Char('/') + ManifestName);
    if (!manifest.open(QIODevice::WriteOnly))
        throw CannotRun{QStringLiteral("cannot write %1").arg(manifest.fileName())};
    int missing = 0;
    int linked = 0;
    int copied = 0;
    // Object paths already present in this backup, so a second row with the same bytes neither
    // links nor copies again.
    QSet<QString> written;
    QList<Entry> entries;
    // Only these are re-hashed at the end.
    QList<Entry> copiedNow; // read back at the end; linked files were when they were copied
    Progress progress(QStringLiteral("copying files"));
    for (int i = 0; i < kept.size(); ++i) {
        Kept &k = kept[i];
        progress.show(i + 1, kept.size());
        locate(k, folders);
        // A missing file stays out of the manifest and makes the exit code 1, but the backup still
        // completes.
        if (!k.found) {
            progress.clear();
            say(QStringLiteral("missing: ") + k.path + QStringLiteral(" (") + k.row() +
                QStringLiteral("; not in the backup)"));
            ++missing;
            continue;
        }
        const QFileInfo info(k.path);
        // Size and modification time are read before copying. The next backup compares against
        // them.
        Entry entry{QByteArray(), info.size(), info.lastModified().toMSecsSinceEpoch(), k.path};
        const auto old = before.constFind(k.path);
        // Unchanged is judged by path, size and millisecond modification time only, without
        // reading the bytes. The object must also still exist in the previous backup.
        if (old != before.cend() && old->size == entry.size && old->modified == entry.modified &&
            QFileInfo(objectPath(previous, old->sha256)).isFile()) {
            // Unchanged since the previous backup: the same bytes are linked, not copied again.
            entry.sha256 = old->sha256;
            const QString to = objectPath(building, entry.sha256);
            // A hard link shares the previous backup's object. EEXIST is accepted because an
            // object with that digest may already be present.
            if (!written.contains(to) &&
                ::link(QFile::encodeName(objectPath(previous, entry.sha256)).constData(),
                       QFile::encodeName(to).constData()) != 0 &&
                errno != EEXIST)
                throw CannotRun{QStringLiteral("cannot link %1").arg(to)};
            written.insert(to);
            ++linked;
        } else {
            // The scratch name is reused for every copy, so it is removed before each one.
            const QString scratch = building + QStringLiteral("/files/.kopya");
            QFile::remove(scratch);
            entry.sha256 = copyInto(k.path, scratch).sha256;
            const QString to = objectPath(building, entry.sha256);
            // QFile::rename does not overwrite. When the object is already present, the scratch
            // copy is dropped and the existing object stands.
            if (written.contains(to) || !QFile::rename(scratch, to))
                QFile::remove(scratch); // the same bytes are there already
            written.insert(to);
            copiedNow << entry;
            ++copied;
        }
        entries << entry;
        // Written as each file is handled, in the tab-separated form readManifest expects.
        manifest.write(entry.sha256 + '\t' + QByteArray::number(entry.size) + '\t' +
                       QByteArray::number(entry.modified) + '\t' + entry.original.toUtf8() + '\n');
    }
    progress.clear();
    // flush() and fdatasync on the file's descriptor make the manifest durable before
    // verification.
    if (!manifest.flush() || ::fdatasync(manifest.handle()) != 0)
        throw CannotRun{QStringLiteral("cannot write %1").arg(manifest.fileName())};
    manifest.close();
    StoredFiles::syncFolder(building + QStringLiteral("/files"));

    // What was written is read back before the backup takes its name.
    int bad = 0;
    Progress verifying(QStringLiteral("verifying"));
    // Each copied object is hashed again. A StorageError while reading counts as not verified.
    for (int i = 0; i < copiedNow.size(); ++i) {
        verifying.show(i + 1, copiedNow.size());
        const QString object = objectPath(building, copiedNow[i].sha256);
        try {
            if (StoredFiles::digestOf(object).sha256 == copiedNow[i].sha256)
                continue;
        } catch (const StorageError &) {
        }
        verifying.clear();
        say(QStringLiteral("not verified: ") + object + QStringLiteral(" (copy of ") + copiedNow[i].original +
            QLatin1Char(')'));
        ++bad;
    }
    // The size check covers every entry, linked ones included.
    for (const Entry &e : std::as_const(entries))
        if (QFileInfo(objectPath(building, e.sha256)).size() != e.size) {
            say(QStringLiteral("not verified: ") + objectPath(building, e.sha256));
            ++bad;
        }
    verifying.clear();
    // With any mismatch the backup stays under its hidden building name and the command exits with
    // code 2.
    if (bad > 0)
        throw CannotRun{QStringLiteral("%1 files of the backup do not match what was copied").arg(bad)};
    // The rename is the step that makes the backup visible. Syncing root makes the new name
    // durable.
    if (!QDir().rename(building, target))
        throw CannotRun{QStringLiteral("cannot name the backup %1").arg(target)};
    StoredFiles::syncFolder(root);
    say(QStringLiteral(
            "Backup %1: the database and %2 files (%3 copied, %4 unchanged and linked), verified%5.")
            .arg(target)
            .arg(entries.size())
            .arg(copied)
            .arg(linked)
            .arg(missing > 0 ? QStringLiteral("; %1 files were missing").arg(missing) : QString()));
    // Missing source files make the exit code 1 even though the backup was written.
    return missing > 0 ? Exit::Problems : Exit::Whole;
}

// Nothing is written until every refusal check has passed. The dump is loaded before the files are
// copied, and the check runs last on a fresh connection.
Exit restore(const QString &dir)
{
    // A backup folder, or a folder of backups: the newest.
    QString backup = QDir(dir).absolutePath();
    // A folder holding a MANIFEST is a backup itself. Otherwise the newest kardela-* subfolder by
    // name is taken, and the DumpName test below stops one with no dump.
    if (!QFileInfo::exists(backup + QLatin1Char('/') + ManifestName)) {
        const QStringList all = QDir(backup).entryList({QStringLiteral("kardela-*")}, QDir::Dirs, QDir::Name);
        if (all.isEmpty())
            throw CannotRun{QStringLiteral("%1 holds no backup").arg(dir)};
        backup += QLatin1Char('/') + all.last();
    }
    if (!QFileInfo::exists(backup + QLatin1Char('/') + DumpName))
        throw CannotRun{QStringLiteral("%1 holds no database copy").arg(backup)};
    // An absent manifest gives no entries, so only the database is restored.
    const QList<Entry> entries = readManifest(backup);

    // Nothing is changed over a live archive.
    const int tables =
        Db::scalar(QStringLiteral("select count(*) from information_schema.tables where table_schema=:d"),
                   {{QStringLiteral(":d"), g_settings.database}})
            .toInt();
    // Only rows in t_evrak, t_belge or t_dokuman refuse the restore. A database with other tables,
    // or with these three empty, is accepted. The database name has passed main's character check
    // before it is placed between backquotes.
    if (tables > 0) {
        for (const QString &table :
             {QStringLiteral("t_evrak"), QStringLiteral("t_belge"), QStringLiteral("t_dokuman")}) {
            const bool exists =
                Db::scalar(QStringLiteral("select count(*) from information_schema.tables "
                                          "where table_schema=:d and table_name=:t"),
                           {{QStringLiteral(":d"), g_settings.database}, {QStringLiteral(":t"), table}})
                    .toInt() > 0;
            if (exists &&
                Db::scalar(QStringLiteral("select count(*) from `%1`.`%2`").arg(g_settings.database, table))
                        .toInt() > 0)
                throw CannotRun{
                    QStringLiteral("the database %1 already holds an archive (%2 has rows); restore "
                                   "only into an empty one")
                        .arg(g_settings.database, table)};
        }
    }
    // Every parent folder of a manifest entry plus every listed storage folder must hold no files.
    // Subfolders do not count, and absent folders pass.
    QSet<QString> folders;
    for (const Entry &e : entries)
        folders.insert(QFileInfo(e.original).absolutePath());
    QFile list(backup + QLatin1Char('/') + FoldersName);
    if (list.open(QIODevice::ReadOnly))
        for (const QByteArray &line : list.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                folders.insert(QDir(QString::fromUtf8(line.trimmed())).absolutePath());
    for (const QString &folder : std::as_const(folders))
        if (!QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty())
            throw CannotRun{QStringLiteral("the storage folder %1 already holds files; restore only into "
                                           "empty folders")
                                .arg(folder)};
    // Every object is confirmed present before the database is touched.
    for (const Entry &e : entries)
        if (!QFileInfo(objectPath(backup, e.sha256)).isFile())
            throw CannotRun{QStringLiteral("the backup lacks the copy of %1").arg(e.original)};

    // Created only if absent, with latin5 and latin5_turkish_ci as its defaults. The client below
    // is given the database name as its last argument, so the dump's statements run in it.
    Db::exec(
        QStringLiteral("create database if not exists `%1` character set latin5 collate latin5_turkish_ci")
            .arg(g_settings.database));
    // The dump file is the client's standard input. There is no timeout, and a failure stops the
    // restore with the client's stderr text.
    QProcess load;
    load.setProcessEnvironment(clientEnvironment());
    load.setStandardInputFile(backup + QLatin1Char('/') + DumpName);
    load.start(findClient({QStringLiteral("mariadb"), QStringLiteral("mysql")}),
               clientOptions() + QStringList{g_settings.database});
    if (!load.waitForFinished(-1) || load.exitStatus() != QProcess::NormalExit || load.exitCode() != 0)
        throw CannotRun{QStringLiteral("the database could not be loaded: ") +
                        QString::fromLocal8Bit(load.readAllStandardError()).trimmed()};

    int bad = 0;
    Progress progress(QStringLiteral("restoring files"));
    // Each file goes back to its original path. A digest that differs from the manifest is
    // reported and counted, and the loop goes on.
    for (int i = 0; i < entries.size(); ++i) {
        progress.show(i + 1, entries.size());
        const Entry &e = entries[i];
        QDir().mkpath(QFileInfo(e.original).absolutePath());
        if (copyInto(objectPath(backup, e.sha256), e.original).sha256 != e.sha256) {
            progress.clear();
            say(QStringLiteral("not verified: ") + e.original);
            ++bad;
        }
    }
    progress.clear();
    // Each folder is synced once the files are in place.
    for (const QString &folder : std::as_const(folders))
        StoredFiles::syncFolder(folder);
    say(QStringLiteral("Restored %1 into %2 with %3 files%4; checking the archive.")
            .arg(backup, g_settings.database)
            .arg(entries.size())
            .arg(bad > 0 ? QStringLiteral(", %1 of them not verified").arg(bad) : QString()));
    // The loaded tables are read on a fresh connection.
    QString error;
    // Connects with g_settings, whose database field was not cleared as it was for the first
    // connection.
    if (!Db::open(g_settings, &error))
        throw CannotRun{error};
    const Exit checked = check(false);
    // Unverified files force exit code 1. Otherwise the check's result is returned.
    return bad > 0 ? Exit::Problems : checked;
}

} // namespace

int main(int argc, char **argv)
{
    // Page decoding needs the image plugins, not a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Checks, backs up and restores a Kardela archive."));
    parser.addHelpOption();
    // Built on the parser before process() and read back through settings() after it.
    const ToolConnection connection(parser);
    const QCommandLineOption repair(
        QStringLiteral("repair"),
        QStringLiteral("With check: record missing checksums, remove part files older "
                       "than a day."));
    parser.addOption(repair);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("check, backup DIR or restore DIR"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    const QString command = args.value(0);
    // The only accepted forms are "check" alone, or "backup" or "restore" with exactly one folder.
    // Anything else exits with code 2, and --repair is ignored outside check.
    if (!(command == QLatin1String("check") && args.size() == 1) &&
        !((command == QLatin1String("backup") || command == QLatin1String("restore")) && args.size() == 2)) {
        std::fprintf(stderr, "kardela-archive: give check, backup DIR or restore DIR (see --help)\n");
        return int(Exit::CannotRun);
    }

    g_settings = connection.settings();
    // The name is placed between backquotes in restore's SQL and passed to the client tools, so
    // only these characters are accepted.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9_$]+$"));
    if (!plainName.match(g_settings.database).hasMatch()) {
        std::fprintf(stderr, "kardela-archive: the database name may hold letters, digits, _ and $ only\n");
        return int(Exit::CannotRun);
    }
    // A restore may find its database absent: it connects to the server first.
    ConnectionSettings connect = g_settings;
    // The database may not exist yet, so restore first connects to the server alone.
    if (command == QLatin1String("restore"))
        connect.database.clear();
    QString error;
    // Checking and backing up read whole tables at once: the long budget.
    Db::setBudget(Db::Budget::Long);
    if (!Db::open(connect, &error)) {
        std::fprintf(stderr, "kardela-archive: cannot connect: %s\n", qPrintable(error));
        return int(Exit::CannotRun);
    }
    // CannotRun and KardelaError print their message and give exit code 2. Any other exception is
    // not caught here.
    try {
        if (command == QLatin1String("check"))
            return int(check(parser.isSet(repair)));
        if (command == QLatin1String("backup"))
            return int(backup(args.at(1)));
        return int(restore(args.at(1)));
    } catch (const CannotRun &e) {
        std::fprintf(stderr, "kardela-archive: %s\n", qPrintable(e.why));
    } catch (const KardelaError &e) {
        std::fprintf(stderr, "kardela-archive: %s\n", qPrintable(e.message()));
    }
    return int(Exit::CannotRun);
}
