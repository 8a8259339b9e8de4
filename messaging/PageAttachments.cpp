#include "PageAttachments.h"

#include "PageImageIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace
{
// A hard link costs no copying and keeps the page as it was even if its stored file is replaced
// meanwhile; across file systems (a storage folder on a share) a copy does the same.
bool linkOrCopy(const QString &from, const QString &to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}
} // namespace

QStringList PageAttachmentList(int eid, const QList<PageRef> &pages, const QString &dizin,
                               const QString &folder)
{
    using namespace PageImageIO;
    const QDir dir(folder);
    QStringList list;
    std::unique_ptr<MultiPageTiffWriter> merged;
    const QString mergedPath = dir.filePath(QStringLiteral("tif_%1.tif").arg(eid));
    for (const PageRef &page : pages) {
        const QString stored = storedPagePath(dizin, page.bid, page.formatCode);
        if (!QFileInfo(stored).isFile())
            throw AttachmentError(QStringLiteral("Sayfa dosyası bulunamadı: ") +
                                  QFileInfo(stored).fileName());
        if (page.formatCode == MultiPageTiffPage) {
            if (!merged) {
                merged = std::make_unique<MultiPageTiffWriter>(mergedPath);
                list << mergedPath;
            }
            merged->addPage(readTiffPage(stored, 0));
            continue;
        }
        const QString copy = dir.filePath(QString::number(page.bid) + storedExtension(page.formatCode));
        QFile::remove(copy);
        if (!linkOrCopy(stored, copy))
            throw AttachmentError(QStringLiteral("Sayfa dosyası kopyalanamadı: ") +
                                  QFileInfo(stored).fileName());
        list << copy;
    }
    if (merged)
        merged->finish();
    return list;
}
