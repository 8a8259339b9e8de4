/*
 * Walks a folder tree depth first on a worker thread and reports Word, Excel, PowerPoint and PDF
 * files. It sorts files by their last extension into a pending list. The list is emitted through
 * batchFound when it reaches the batch size, or at the end of a folder's files once the flush
 * interval has passed. Before each file and each subfolder, the walk checks a shared atomic cancel
 * flag. A scan always ends by emitting finished with the flag's state.
 */
#include "LibraryScanner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace
{
// Found rows reach the grid at least this often even when a batch fills slowly.
constexpr qint64 kFlushIntervalMs = 400;

// Registering these types when the program starts lets queued cross-thread signals carry
// LibraryFile lists.
struct Registration {
    Registration()
    {
        qRegisterMetaType<LibraryFile>();
        qRegisterMetaType<QList<LibraryFile>>();
    }
};
const Registration registration;
} // namespace

QString libraryKind(const QString &fileName)
{
    // The text after the last dot counts, so "a.tar.PDF" gives "pdf" and then "PDF". A name with
    // no dot has no kind.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString ext = fileName.mid(dot + 1).toLower();
    static const QList<std::pair<QStringList, QString>> kinds{
        {{QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("docm")}, QStringLiteral("Word")},
        {{QStringLiteral("xls"), QStringLiteral("xlsx"), QStringLiteral("xlsm"), QStringLiteral("xlsb")},
         QStringLiteral("Excel")},
        {{QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("pptm")},
         QStringLiteral("PowerPoint")},
        {{QStringLiteral("pdf")}, QStringLiteral("PDF")}};
    for (const auto &[extensions, kind] : kinds)
        if (extensions.contains(ext))
            return kind;
    return {};
}

QString libraryFolder(const QString &path)
{
    // On Windows, "C:/Docs" becomes "C:\Docs\". A path that already ends with a separator gets no
    // second one.
    QString folder = QDir::toNativeSeparators(path);
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder;
}

// A batch size of zero or less becomes 1, so every found file is flushed on its own.
LibraryScanner::LibraryScanner(CancelFlag cancel, int batchSize, QObject *parent)
    : QObject(parent), m_cancel(std::move(cancel)), m_batchSize(qMax(1, batchSize))
{
}

void LibraryScanner::scan(const QString &root)
{
    m_pending.clear();
    // The flush interval is counted from the start of the scan.
    m_lastFlush = QDateTime::currentMSecsSinceEpoch();
    walk(QDir(root).absolutePath());
    // A cancelled scan drops its pending rows instead of reporting them.
    if (!cancelled())
        flush();
    emit finished(cancelled());
}

void LibraryScanner::walk(const QString &folder)
{
    if (cancelled())
        return;
    const QDir dir(folder);
    const QString stored = libraryFolder(dir.absolutePath());
    // Unreadable folders simply list nothing.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : files) {
        if (cancelled())
            return;
        const QString kind = libraryKind(name);
        if (kind.isEmpty())
            continue;
        m_pending.push_back({name, stored, kind});
        if (m_pending.size() >= m_batchSize)
            flush();
    }
    // Time is checked only after a folder's files, so a slow walk still reports every 400 ms or
    // so.
    if (!m_pending.isEmpty() && QDateTime::currentMSecsSinceEpoch() - m_lastFlush >= kFlushIntervalMs)
        flush();
    const QStringList folders = dir.entryList(
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : folders) {
        if (cancelled())
            return;
        // Hidden folders are listed, but dot-named ones are passed over. Hidden files are kept.
        if (name.startsWith(QLatin1Char('.')))
            continue;
        walk(dir.filePath(name));
    }
}

void LibraryScanner::flush()
{
    // The timer restarts even when nothing is pending.
    m_lastFlush = QDateTime::currentMSecsSinceEpoch();
    if (m_pending.isEmpty())
        return;
    emit batchFound(m_pending);
    m_pending.clear();
}
