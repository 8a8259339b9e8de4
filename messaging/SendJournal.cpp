/*
 * Keeps the JSON journal of completed sends. Each public call takes a lock file beside the
 * journal, reads the whole array, changes it and writes it back through a part file that is
 * renamed over the old one. Records are keyed by pid. Entries without a positive pid are dropped
 * when read. An empty list removes the file instead of writing an empty array.
 */
#include "SendJournal.h"

#include "Globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <fcntl.h>
#include <unistd.h>

namespace
{
// A missing or unopenable file gives an empty list. So does text that does not parse as a JSON
// array, since the array of a failed parse is empty.
QList<SentRecord> readUnlocked(const QString &path)
{
    QFile f(path);
    QList<SentRecord> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject o = v.toObject();
        // An object with no "pid" key reads as 0 and is skipped. The notice is kept under "not"
        // and reads back as empty when absent.
        if (o.value(QStringLiteral("pid")).toInt() > 0)
            out << SentRecord{o.value(QStringLiteral("pid")).toInt(),
                              o.value(QStringLiteral("not")).toString()};
    }
    return out;
}

// Part file, its data on disk, the rename, then the folder: a power cut leaves the old journal
// or the new one, never a torn one.
bool writeUnlocked(const QString &path, const QList<SentRecord> &records)
{
    // Removing the last record deletes the file, and an already missing file counts as success.
    if (records.isEmpty())
        return !QFileInfo::exists(path) || QFile::remove(path);
    QJsonArray array;
    for (const SentRecord &r : records) {
        QJsonObject o{{QStringLiteral("pid"), r.pid}};
        // An empty notice is left out, which readUnlocked reads back as empty.
        if (!r.notice.isEmpty())
            o.insert(QStringLiteral("not"), r.notice);
        array.append(o);
    }
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Compact);
    const QByteArray part = QFile::encodeName(path + QStringLiteral(".part"));
    // Mode 0600 keeps the journal readable by its user alone. O_TRUNC drops whatever an earlier
    // failed write left in the part file.
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write or a failed flush fails the call. Close is still done, and its own failure
    // also counts.
    bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(part.constData(), QFile::encodeName(path).constData()) == 0;
    // On failure the part file is removed and the old journal stays as it was.
    if (!ok) {
        ::unlink(part.constData());
        return false;
    }
    // Syncing the folder makes the rename itself durable. A folder that cannot be opened does not
    // fail the call, since the data is already in place.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// Two windows of the same user share the file: each change is read, merged and written under
// one lock.
struct Locked {
    explicit Locked(const QString &path) : lock(path + QStringLiteral(".lock"))
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Waits up to five seconds for another window. When the lock is not taken, callers leave
        // the file alone. The lock is released when Locked goes out of scope.
        held = lock.tryLock(5000);
    }
    QLockFile lock;
    bool held = false;
};
} // namespace

namespace SendJournal
{

QString defaultPath()
{
    return Program.AppDataDir + QStringLiteral("eposta-gonderilen.json");
}

QList<SentRecord> read(const QString &path)
{
    Locked locked(path);
    // A lock not obtained reads the same as no journal at all.
    return locked.held ? readUnlocked(path) : QList<SentRecord>{};
}

bool add(const QString &path, const QList<SentRecord> &records)
{
    Locked locked(path);
    if (!locked.held)
        return false;
    QList<SentRecord> all = readUnlocked(path);
    // A pid already kept keeps its first record, even if the new one has another notice. For
    // example, kept {7} plus added {7, 9} writes {7, 9}.
    for (const SentRecord &r : records) {
        const auto same =
            std::find_if(all.begin(), all.end(), [&](const SentRecord &o) { return o.pid == r.pid; });
        if (same == all.end())
            all << r;
    }
    return writeUnlocked(path, all);
}

bool remove(const QString &path, const QList<int> &pids)
{
    Locked locked(path);
    if (!locked.held)
        return false;
    QList<SentRecord> all = readUnlocked(path);
    // Pids not in the journal are ignored. Removing every record ends with writeUnlocked deleting
    // the file.
    all.removeIf([&](const SentRecord &r) { return pids.contains(r.pid); });
    return writeUnlocked(path, all);
}

} // namespace SendJournal
