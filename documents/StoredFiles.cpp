/*
 * Carries out the archive's crash-safe file placement with POSIX calls: part files named with a
 * random UUID, fdatasync or fsync of files and folders, and renames that do not replace an
 * existing name. A Placement records each part moved under its target name, plus a hard-linked old
 * copy when a file was replaced, so that it can undo the moves in reverse order, delete the old
 * copies, or leave everything for a later check. store ties this to Db::runTransactionIf: each
 * attempt first takes back what an earlier attempt placed, then runs the work and syncs the
 * touched folders, and only a kept commit deletes the old copies. digestOf and recordDigests
 * compute SHA-256 sums and record them in the caller's transaction.
 */
#include "StoredFiles.h"

#include "Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace StoredFiles
{

namespace
{
QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Opens the path only to flush it: fdatasync for a file's data, fsync for a folder so that its
// name entries reach the disk. The call is retried while a signal interrupts it (EINTR), and the
// error text is taken before close, which may change errno.
void sync(const QString &path, int flags, bool dataOnly, const QString &what)
{
    const int fd = ::open(nativeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        throw StorageError(QStringLiteral("%1 diske yazılamadı: %2 (%3)")
                               .arg(what, QDir::toNativeSeparators(path), systemError()));
    int rc;
    do
        rc = dataOnly ? ::fdatasync(fd) : ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    const QString why = rc != 0 ? systemError() : QString();
    ::close(fd);
    if (rc != 0)
        throw StorageError(
            QStringLiteral("%1 diske yazılamadı: %2 (%3)").arg(what, QDir::toNativeSeparators(path), why));
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath() + QLatin1Char('/');
}
} // namespace

QString partPath(const QString &folder, const QString &suffix)
{
    // The UUID makes each call's name unique, e.g. folder "/a/" and suffix ".jpg" give
    // "/a/.kardela-<uuid>.jpg".
    return folder + QLatin1String(PartPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces) + suffix;
}

bool isPartName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(PartPrefix));
}

void syncData(const QString &path)
{
    sync(path, O_RDONLY, true, QStringLiteral("Dosya"));
}

void syncFolder(const QString &path)
{
    sync(path, O_RDONLY | O_DIRECTORY, false, QStringLiteral("Klasör"));
}

Digest digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw StorageError(QStringLiteral("Dosya okunamadı: %1 (%2)")
                               .arg(QDir::toNativeSeparators(path), file.errorString()));
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    // Reads unbuffered in 1 MiB blocks, so a large file is hashed without loading it whole; size
    // counts exactly the bytes hashed.
    QByteArray block(1 << 20, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        // The context is freed before throwing, so a read error does not leak it.
        if (n < 0) {
            EVP_MD_CTX_free(context);
            throw StorageError(QStringLiteral("Dosya okunamadı: %1 (%2)")
                                   .arg(QDir::toNativeSeparators(path), file.errorString()));
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(context, block.constData(), size_t(n));
        size += n;
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, sum, &length);
    EVP_MD_CTX_free(context);
    // Hex-encoding the 32-byte SHA-256 sum gives the 64 lower-case digits that Digest documents.
    return Digest{QByteArray(reinterpret_cast<const char *>(sum), int(length)).toHex(), size};
}

void recordDigests(FileKind kind, const QList<QPair<qint64, Digest>> &files)
{
    // With no files there is nothing to insert, and an empty values list would not be valid SQL.
    if (files.isEmpty())
        return;
    QStringList rows;
    Binds binds;
    binds.emplace_back(QStringLiteral(":tur"),
                       kind == FileKind::Page ? QStringLiteral("B") : QStringLiteral("D"));
    // Builds one multi-row insert with numbered placeholders, e.g. two files give "(:tur, :k0,
    // :s0, :b0, 'K'), (:tur, :k1, :s1, :b1, 'K')"; :tur is shared by all rows.
    for (int i = 0; i < files.size(); ++i) {
        rows << QStringLiteral("(:tur, :k%1, :s%1, :b%1, 'K')").arg(i);
        binds.emplace_back(QStringLiteral(":k%1").arg(i), files[i].first);
        binds.emplace_back(QStringLiteral(":s%1").arg(i), QString::fromLatin1(files[i].second.sha256));
        binds.emplace_back(QStringLiteral(":b%1").arg(i), files[i].second.size);
    }
    try {
        Db::exec(QStringLiteral("insert into t_ozet(tur, kimlik, sha256, boyut, kaynak) values %1 "
                                "on duplicate key update sha256=values(sha256), boyut=values(boyut), "
                                "kaynak='K', zaman=now()")
                     .arg(rows.join(QStringLiteral(", "))),
                 binds);
    } catch (const DbError &e) {
        // MySQL error 1146 means the table does not exist, so a database without t_ozet skips the
        // digests; any other error is rethrown.
        if (e.sqlError.nativeErrorCode() != QLatin1String("1146"))
            throw;
    }
}

Move moveUnlessTaken(const QString &from, const QString &to)
{
    const QByteArray source = nativeName(from);
    const QByteArray target = nativeName(to);
    // RENAME_NOREPLACE does the check and the rename in one step; EEXIST means the name is taken.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::Taken;
    // EINVAL or ENOSYS mean the flag or the call is not supported here; any other errno is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS)
        return Move::Failed;
    // A file system without that rename: a hard link never replaces a name either.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return Move::Done;
    }
    if (errno == EEXIST)
        return Move::Taken;
    // Nor links (some network shares): look first.
    if (QFileInfo::exists(to) || QFileInfo(to).isSymLink())
        return Move::Taken;
    // Only this last fallback leaves a gap between the check and the rename.
    return ::rename(source.constData(), target.constData()) == 0 ? Move::Done : Move::Failed;
}

Move Placement::place(const QString &part, const QString &target)
{
    // Only a successful move is recorded; on Taken or Failed the part stays where it is, for the
    // caller to handle.
    const Move move = moveUnlessTaken(part, target);
    if (move == Move::Done)
        m_placed << Placed{part, target, QString()};
    return move;
}

void Placement::replace(const QString &part, const QString &target)
{
    // The old file keeps a second name until the outcome is known: a rename over it never
    // leaves a moment without a file under `target`.
    QString old = partPath(folderOf(target), QLatin1String(".eski"));
    // ENOENT means no file is under `target` yet, so the rename below simply creates it and there
    // is no old copy to keep.
    if (::link(nativeName(target).constData(), nativeName(old).constData()) != 0) {
        if (errno != ENOENT)
            throw StorageError(QStringLiteral("Sayfa dosyası değiştirilemedi: %1 (%2)")
                                   .arg(QDir::toNativeSeparators(target), systemError()));
        old.clear(); // nothing there to keep
    }
    // rename replaces `target` in one step; if it fails, the extra link is removed and the old
    // file stays only under its own name.
    if (::rename(nativeName(part).constData(), nativeName(target).constData()) != 0) {
        const QString why = systemError();
        if (!old.isEmpty())
            ::unlink(nativeName(old).constData());
        throw StorageError(QStringLiteral("Sayfa dosyası değiştirilemedi: %1 (%2)")
                               .arg(QDir::toNativeSeparators(target), why));
    }
    m_placed << Placed{part, target, old};
}

void Placement::syncFolders()
{
    // Several files in one folder need that folder synced only once.
    QSet<QString> done;
    for (const Placed &p : std::as_const(m_placed)) {
        const QString folder = folderOf(p.target);
        if (!done.contains(folder)) {
            syncFolder(folder);
            done.insert(folder);
        }
    }
}

void Placement::takeBack()
{
    // Undoes the moves in reverse order. A new file is renamed back to its part name. For a
    // replaced file, the new bytes are first linked under the part name, then the old copy is
    // renamed over `target`, which restores the old file in one step.
    for (auto it = m_placed.crbegin(); it != m_placed.crend(); ++it) {
        const QByteArray target = nativeName(it->target);
        const QByteArray part = nativeName(it->part);
        if (it->old.isEmpty()) {
            ::rename(target.constData(), part.constData());
        } else {
            // The new bytes keep their part name; the old file takes its own back in one step.
            ::link(target.constData(), part.constData());
            ::rename(nativeName(it->old).constData(), target.constData());
        }
    }
    m_placed.clear();
}

void Placement::keep()
{
    // Only replaced entries have an old copy to delete.
    for (const Placed &p : std::as_const(m_placed))
        if (!p.old.isEmpty())
            ::unlink(nativeName(p.old).constData());
    m_placed.clear();
}

void Placement::leave()
{
    // Forgets the entries without touching any file, so that neither takeBack nor keep can act on
    // them later.
    m_placed.clear();
}

bool store(const std::function<bool(Placement &)> &work)
{
    Placement placement;
    try {
        const bool kept = Db::runTransactionIf([&] {
            // A repeated run starts again from the part files.
            placement.takeBack();
            // When work declines, its placements are undone inside the same attempt, and false is
            // passed on as the decision not to keep them.
            if (!work(placement)) {
                placement.takeBack();
                return false;
            }
            // The folders are synced before returning true, so the names are on disk before the
            // commit that points at them.
            placement.syncFolders();
            return true;
        });
        // Old copies are deleted only after a commit has landed.
        if (kept)
            placement.keep();
        return kept;
    } catch (const DbCommitUncertain &) {
        placement.leave();
        throw;
    } catch (...) {
        // Any other failure, including a StorageError from syncFolders, undoes the placements
        // before it is rethrown.
        placement.takeBack();
        throw;
    }
}

} // namespace StoredFiles
