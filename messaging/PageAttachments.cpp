#include "PageAttachments.h"

#include "PageImageIO.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        if (!QFile::copy(stored, copy))
            throw AttachmentError(QStringLiteral("Sayfa dosyası kopyalanamadı: ") +
                                  QFileInfo(stored).fileName());
        list << copy;
    }
    if (merged)
        merged->finish();
    return list;
}
