#include "FileCopier.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace
{
constexpr qint64 BlockSize = 64 * 1024;

QString partName(const QString &target)
{
    const QFileInfo info(target);
    // Not derived from the target's name: a name near the file system's 255-byte limit must
    // not fail because of a longer part name.
    return info.absolutePath() + QStringLiteral("/.kardela-%1.part")
                                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}
} // namespace

FileCopier::Result FileCopier::copyFile(const QString &source, const QString &target, Existing existing,
                                        const std::function<void(qint64, qint64)> &progress)
{
    Result result;
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("Kaynak dosya okunamadı: ") + QDir::toNativeSeparators(source);
        return result;
    }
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
    QFile out(partName(target));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.error = QStringLiteral("Hedef klasöre yazılamıyor: ") +
                       QDir::toNativeSeparators(targetInfo.absolutePath()) + QStringLiteral(" (") +
                       out.errorString() + QLatin1Char(')');
        return result;
    }
    auto fail = [&](const QString &why) {
        out.close();
        out.remove();
        result.error = why;
        return result;
    };
    const qint64 total = in.size();
    qint64 done = 0;
    int lastShare = -1;
    progress(0, total);
    QByteArray block(BlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(block.data(), BlockSize);
        if (got < 0)
            return fail(QStringLiteral("Kaynak dosya okunamadı: ") + in.errorString());
        if (got == 0)
            break;
        if (out.write(block.constData(), got) != got)
            return fail(QStringLiteral("Dosya yazılamadı: ") + out.errorString());
        done += got;
        // Report each per-mille step only, so a large file does not flood the event queue.
        const int share = total > 0 ? int(done * 1000 / total) : 1000;
        if (share != lastShare) {
            lastShare = share;
            progress(done, total);
        }
    }
    if (!out.flush())
        return fail(QStringLiteral("Dosya yazılamadı: ") + out.errorString());
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("Dosya yazılamadı: ") + out.errorString());
    if (existing == Existing::Replace) {
        // One step: the existing file stays untouched until the complete copy takes its place.
        if (::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
            return fail(QStringLiteral("Mevcut dosya değiştirilemedi: ") + QDir::toNativeSeparators(target) +
                        QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char(')'));
        progress(done, total);
        result.ok = true;
        return result;
    }
    // QFile::rename never replaces an existing file, so a name taken meanwhile fails here.
    if (!out.rename(target))
        return fail(QStringLiteral("Dosya kaydedilemedi: ") + QDir::toNativeSeparators(target) +
                    QStringLiteral(" (") + out.errorString() + QLatin1Char(')'));
    progress(done, total);
    result.ok = true;
    return result;
}

FileCopier::Result FileCopier::copy(const QString &source, const QString &target, Existing existing)
{
    m_busy = true;
    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<Result>::finished, &loop, &QEventLoop::quit);
    // Signals emitted from the worker reach receivers on this thread queued, between repaints.
    watcher.setFuture(QtConcurrent::run([this, source, target, existing] {
        return copyFile(source, target, existing,
                        [this](qint64 done, qint64 total) { emit progressChanged(done, total); });
    }));
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // Let the last progress reports arrive before the caller hides the progress.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    m_busy = false;
    return watcher.result();
}
