#pragma once
// Shared pieces of the page output tests: prompt answering per kind, TIFF tags, pdfinfo.

#include "Prompts.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QSize>
#include <QString>

#include <tiffio.h>

// Records prompts; file and folder dialogs get `path`, questions get `yes`, a cancelled
// file dialog when `cancelFiles` is set.
class OutputPrompts
{
public:
    OutputPrompts()
    {
        Prompts::setAnswerer([this](const Prompts::Prompt &p, QString *value) {
            prompts << p;
            switch (p.kind) {
            case Prompts::Kind::Question:
                return yes;
            case Prompts::Kind::SaveFile:
            case Prompts::Kind::OpenFile:
            case Prompts::Kind::Folder:
                if (cancelFiles)
                    return false;
                *value = path;
                return true;
            default:
                return true;
            }
        });
    }
    ~OutputPrompts() { Prompts::setAnswerer(nullptr); }
    OutputPrompts(const OutputPrompts &) = delete;
    OutputPrompts &operator=(const OutputPrompts &) = delete;

    QList<Prompts::Prompt> prompts;
    QString path;
    bool yes = true;
    bool cancelFiles = false;

    QList<Prompts::Prompt> ofKind(Prompts::Kind kind) const
    {
        QList<Prompts::Prompt> found;
        for (const auto &p : prompts)
            if (p.kind == kind)
                found << p;
        return found;
    }
};

struct TiffTags {
    int pages = 0;
    QList<uint16_t> compression;
    QList<uint16_t> bits;
    QList<uint16_t> samples;
    QList<QSize> sizes;
};

inline TiffTags tiffTagsOf(const QString &path)
{
    TiffTags tags;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return tags;
    do {
        uint32_t w = 0, h = 0;
        uint16_t c = 0, b = 0, s = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &c);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &b);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s);
        tags.sizes << QSize(int(w), int(h));
        tags.compression << c;
        tags.bits << b;
        tags.samples << s;
        ++tags.pages;
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return tags;
}

// pdfinfo's "Key: value" lines (values trimmed; a key is listed only when the file has it),
// its complaints under "stderr"; empty when pdfinfo fails.
inline QMap<QString, QString> pdfInfoOf(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    QMap<QString, QString> info;
    // poppler repairs a damaged file silently apart from its complaints here.
    const QString complaints = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (!complaints.isEmpty())
        info.insert(QStringLiteral("stderr"), complaints);
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            info.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return info;
}

// A page image of the given size in one colour with a dark band, so each page is told apart.
inline QImage pageImage(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = size.height() / 3; y < size.height() / 3 + 10 && y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}
