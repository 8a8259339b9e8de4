#pragma once
// Copies a document's page images into a message's own working folder as attachments: single
// TIFF and JPEG pages as they are, the pages taken from multi-page TIFFs merged into one
// multi-page TIFF in page-id order. Touches no database; runs on any thread.

#include "KardelaError.h"

#include <QList>
#include <QString>
#include <QStringList>

struct PageRef {
    int bid = 0;
    int formatCode = 0; // t_belge.sira
};

class AttachmentError : public KardelaError
{
public:
    using KardelaError::KardelaError;
    QString className() const override { return QStringLiteral("AttachmentError"); }
};

// Pages in page-id order. Returns the full paths of the attachments in list order ("<bid>.tif",
// "tif_<eid>.tif" at the place of the first merged page, "<bid>.jpg"). Throws AttachmentError
// (or PageImageError) when a stored page is missing or cannot be read: the message must not go
// out without it.
QStringList PageAttachmentList(int eid, const QList<PageRef> &pages, const QString &dizin,
                               const QString &folder);
