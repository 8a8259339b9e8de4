#include "FileCopier.h"

#include "StoredFiles.h"

#include "WorkPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr qint64 BlockSize = 64 * 1024;
// Bytes the kernel copies per call while progress is reported.
constexpr qint64 KernelBlockSize = 8 * 1024 * 1024;

// Copies up to `count` bytes from the current offset of `in` to that of `out` inside the kernel.
// Returns the bytes copied, 0 at the end of the input, -1 when the kernel cannot do it for these
// files (then nothing was copied and the caller reads and writes itself) or on an error.
qint64 kernelCopy(int in, int out, qint64 count, bool *unsupported)
{
    *unsupported = false;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(count), 0);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        // Older kernels, other file systems and special files: plain reads and writes instead.
        *unsupported =
            errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF;
        return -1;
    }
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Copies the rest of `in` to `out`: in the kernel where it can, else by reads and writes.
// `progress` gets the bytes done after each block. False (errno set) on a read or write error.
bool copyContent(int in, int out, const std::function<void(qint64)> &progress)
{
    qint64 done = 0;
    bool unsupported = false;
    for (;;) {
        const qint64 n = kernelCopy(in, out, KernelBlockSize, &unsupported);
        if (n == 0)
            return true;
        if (n < 0) {
            if (!unsupported)
                return false;
            break;
        }
        done += n;
        progress(done);
    }
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(in, block.data(), size_t(BlockSize));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, block.constData(), got))
            return false;
        done += got;
        progress(done);
    }
}

QString partName(const QString &target)
{
    const QFileInfo info(target);
    // Not derived from the target's name: a name near the file system's 255-byte limit must
    // not fail because of a longer part name.
    return StoredFiles::partPath(info.absolutePath() + QLatin1Char('/'), QStringLiteral(".part"));
}
} // namespace

namespace
{
// Copies `source` into the new file `out` (closed at the end); `progress` as for copyFile.
// Fills result.error and removes `out` on failure; `sync` flushes the copy's data to the disk.
bool writeCopy(const QString &source, const QString &out, bool sync, FileCopier::Result &result,
               const std::function<void(qint64, qint64)> &progress)
{
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Kaynak dosya okunamadı: ") + QDir::toNativeSeparators(source);
        return false;
    }
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.error = QStringLiteral("Hedef klasöre yazılamıyor: ") +
                       QDir::toNativeSeparators(QFileInfo(out).absolutePath()) + QStringLiteral(" (") +
                       file.errorString() + QLatin1Char(')');
        return false;
    }
    auto fail = [&](const QString &why) {
        file.close();
        file.remove();
        result.error = why;
        return false;
    };
    const qint64 total = in.size();
    int lastShare = -1;
    progress(0, total);
    const auto report = [&](qint64 done) {
        // Report each per-mille step only, so a large file does not flood the event queue.
        const int share = total > 0 ? int(done * 1000 / total) : 1000;
        if (share != lastShare) {
            lastShare = share;
            progress(done, total);
        }
    };
    // Nothing has gone through either QFile's buffer yet: the descriptors stand at the start.
    if (!copyContent(in.handle(), file.handle(), report))
        return fail(QStringLiteral("Dosya yazılamadı: ") + QString::fromLocal8Bit(std::strerror(errno)));
    if (sync && ::fdatasync(file.handle()) != 0)
        return fail(QStringLiteral("Dosya diske yazılamadı: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Dosya yazılamadı: ") + file.errorString());
    progress(total, total);
    return true;
}
} // namespace

FileCopier::Result FileCopier::copyFile(const QString &source, const QString &target, Existing existing,
                                        const std::function<void(qint64, qint64)> &progress)
{
    Result result;
    const QFileInfo targetInfo(target);
    if (!targetInfo.absoluteDir().exists()) {
        result.error =
            QStringLiteral("Hedef klasör bulunamadı: ") + QDir::toNativeSeparators(targetInfo.absolutePath());
        return result;
    }
    if (existing == Existing::Keep && targetInfo.exists()) {
        result.error = QStringLiteral("Hedefte aynı adlı bir dosya var: ") + QDir::toNativeSeparators(target);
        return result;
    }
    const QString part = partName(target);
    if (!writeCopy(source, part, false, result, progress))
        return result;
    auto fail = [&](const QString &why) {
        QFile::remove(part);
        result.error = why;
        return result;
    };
    if (existing == Existing::Replace) {
        // One step: the existing file stays untouched until the complete copy takes its place.
        if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
            return fail(QStringLiteral("Mevcut dosya değiştirilemedi: ") + QDir::toNativeSeparators(target) +
                        QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) +
                        QLatin1Char(')'));
        result.ok = true;
        return result;
    }
    // QFile::rename never replaces an existing file, so a name taken meanwhile fails here.
    QFile out(part);
    if (!out.rename(target))
        return fail(QStringLiteral("Dosya kaydedilemedi: ") + QDir::toNativeSeparators(target) +
                    QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
    result.ok = true;
    return result;
}

FileCopier::Result FileCopier::copyFileToPart(const QString &source, const QString &part,
                                              const std::function<void(qint64, qint64)> &progress)
{
    Result result;
    if (!writeCopy(source, part, true, result, progress))
        return result;
    try {
        result.digest = StoredFiles::digestOf(part);
    } catch (const StorageError &e) {
        QFile::remove(part);
        result.error = e.message();
        return result;
    }
    result.ok = true;
    return result;
}

bool FileCopier::copyToPart(const QString &source, const QString &part)
{
    return start([this, source, part] {
        return copyFileToPart(source, part,
                              [this](qint64 done, qint64 total) { emit progressChanged(done, total); });
    });
}

bool FileCopier::copy(const QString &source, const QString &target, Existing existing)
{
    return start([this, source, target, existing] {
        return copyFile(source, target, existing,
                        [this](qint64 done, qint64 total) { emit progressChanged(done, total); });
    });
}

bool FileCopier::start(const std::function<Result()> &work)
{
    if (m_busy)
        return false;
    m_busy = true;
    // Progress from the worker reaches this thread queued, ahead of the watcher's end.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcher<Result>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_busy = false;
        emit copied(watcher->result());
    });
    m_running = QtConcurrent::run(WorkPool::instance(), work);
    watcher->setFuture(m_running);
    return true;
}

FileCopier::~FileCopier()
{
    m_running.waitForFinished();
}

bool FileCopier::cloneFile(const QString &source, const QString &target, QString *error)
{
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = QStringLiteral("Kaynak dosya okunamadı: %1 (%2)")
                     .arg(QDir::toNativeSeparators(source), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int out =
        ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        *error = QStringLiteral("Dosya yazılamadı: %1 (%2)")
                     .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(errno)));
        ::close(in);
        return false;
    }
    // A clone shares the source's blocks until either is changed: no bytes move at all.
    bool ok = ::ioctl(out, FICLONE, in) == 0 || copyContent(in, out, [](qint64) {});
    const int copyErrno = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        *error = QStringLiteral("Dosya yazılamadı: %1 (%2)")
                     .arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(std::strerror(copyErrno)));
        ::unlink(QFile::encodeName(target).constData());
    }
    return ok;
}
