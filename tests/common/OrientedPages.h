#pragma once
// Pages stored turned, with the tag that tells how to stand them upright: a TIFF's Orientation, a
// JPEG's EXIF orientation. The upright page is white with a black block in its top-left corner,
// so a page shown turned the wrong way or mirrored is told apart from one shown upright.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QTransform>
#include <QtEndian>
#include <tiffio.h>

namespace OrientedPages
{

// The page as it is meant to be seen: `size`, black in its top-left sixteenth.
inline QImage upright(const QSize &size = QSize(240, 160))
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter(&page).fillRect(QRect(0, 0, size.width() / 4, size.height() / 4), Qt::black);
    return page;
}

// The rows as a camera or scanner stores them for `orientation` 6 (to be turned a quarter
// clockwise) or 8 (a quarter counter-clockwise).
inline QImage stored(const QImage &upright, int orientation)
{
    return upright.transformed(QTransform().rotate(orientation == 6 ? -90 : 90));
}

// Writes `rows` as a one-page TIFF tagged with `orientation`: "rgb" (8-bit RGB, LZW), "grey"
// (8-bit, LZW) or "mono" (1-bit, Group 4).
inline bool writeTiff(const QString &path, const QImage &rows, const QString &kind, int orientation)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    const bool mono = kind == QLatin1String("mono"), grey = kind == QLatin1String("grey");
    const QImage image = mono   ? rows.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither)
                         : grey ? rows.convertToFormat(QImage::Format_Grayscale8)
                                : rows.convertToFormat(QImage::Format_RGB888);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, mono ? 1 : 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, mono || grey ? 1 : 3);
    // Qt's Mono: index 0 is black after a threshold conversion of a black-and-white page.
    const bool zeroIsBlack = mono && qGray(image.color(0)) < 128;
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 mono   ? (zeroIsBlack ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE)
                 : grey ? PHOTOMETRIC_MINISBLACK
                        : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, mono ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(orientation));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 32);
    const qsizetype rowBytes = mono ? (image.width() + 7) / 8 : grey ? image.width() : image.width() * 3;
    QByteArray row(rowBytes, '\0');
    for (int y = 0; y < image.height(); ++y) {
        memcpy(row.data(), image.constScanLine(y), size_t(rowBytes));
        if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(tif);
            return false;
        }
    }
    const bool ok = TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return ok;
}

// Writes `rows` as a JPEG whose EXIF block gives `orientation`, as a phone writes its photos.
inline bool writeJpeg(const QString &path, const QImage &rows, int orientation)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (!writer.write(rows))
        return false;
    // APP1: "Exif", two zero bytes, a little-endian TIFF header and one directory of one entry.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0", 14);
    exif += QByteArray("\x01\0", 2);                   // one entry
    exif += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8); // 0x0112, SHORT, count 1
    exif += char(orientation);
    exif += QByteArray(3, '\0');
    exif += QByteArray(4, '\0'); // no next directory
    QByteArray segment("\xFF\xE1", 2);
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xFF);
    segment += exif;
    QByteArray bytes = buffer.data();
    bytes.insert(2, segment);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Empty when `image` shows the page of upright(size) upright; otherwise what is wrong.
inline QString notUpright(const QImage &image, const QSize &size = QSize(240, 160))
{
    if (image.size() != size)
        return QStringLiteral("size %1 x %2").arg(image.width()).arg(image.height());
    const auto grey = [&image](double fx, double fy) {
        return qGray(image.pixel(int(fx * image.width()), int(fy * image.height())));
    };
    if (grey(0.12, 0.12) > 64)
        return QStringLiteral("top left not black");
    for (const auto &[fx, fy] : {std::pair{0.88, 0.12}, std::pair{0.12, 0.88}, std::pair{0.88, 0.88}})
        if (grey(fx, fy) < 192)
            return QStringLiteral("black at %1, %2").arg(fx).arg(fy);
    return {};
}

} // namespace OrientedPages
