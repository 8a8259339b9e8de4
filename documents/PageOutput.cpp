/*
 * Writes pages out of the program: the displayed page to an image file, the page files to a
 * printer or a PDF, and a JPEG copy for an outside viewer. Drawing goes through renderEach, which
 * fits each image inside the margins of a paged device, one sheet per image. exportPdf draws into
 * a part file, appends an incremental update that carries the document information, and renames
 * the part to the target only at the end. The checks for the user come before any writing: stored
 * files are never written over, existing files need consent, and unreadable page files stop
 * printing.
 */
#include "PageOutput.h"

#include "Globals.h"
#include "Logging.h"
#include "PagePrintPreview.h"
#include "Prompts.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>
#include <cstdio>

namespace PageOutput
{

namespace
{

using PageImageIO::OutputFormat;

QString quoted(const QString &path)
{
    // Only the file name, in double quotes, for messages to the user.
    return QStringLiteral("\"%1\"").arg(QFileInfo(path).fileName());
}

// An existing file of the user's storage folder: a stored page or attachment, never written over.
bool isStoredFile(const QString &path)
{
    const QFileInfo target(path);
    // Compared by folder: the target's folder against the storage folder, where the added slash
    // makes absolutePath give the folder itself. A file that does not exist yet never counts, and
    // neither does anything when the storage folder is empty.
    return !CurrentUser.dizin.isEmpty() && target.exists() &&
           target.absoluteDir() == QDir(QFileInfo(CurrentUser.dizin + QLatin1Char('/')).absolutePath());
}

// A PDF text string as UTF-16BE hex, so any text survives without escaping rules.
QByteArray pdfText(const QString &text)
{
    QByteArray out("<FEFF");
    // Each UTF-16 unit becomes four upper-case hex digits: 'A' gives 0041, so "Ab" is written as
    // <FEFF00410062>.
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    out += '>';
    return out;
}

// QPdfWriter has no author field: the document information is replaced by an incremental
// update appended to the finished file (a new version of the information object, its cross
// reference entry and a trailer pointing back to the original one). `tail` is the end of the file
// (its trailer), starting `tailAt` bytes into it; returns the bytes to append.
QByteArray documentInfoUpdate(const QByteArray &tail, qint64 tailAt)
{
    // The last "trailer" and "startxref" are taken, those of the latest revision; startxref has to
    // come after the trailer.
    const qsizetype trailerAt = tail.lastIndexOf("trailer");
    const qsizetype startAt = tail.lastIndexOf("startxref");
    if (trailerAt < 0 || startAt < trailerAt)
        throw PageImageError(QStringLiteral("PDF dosyasının belge bilgileri yazılamadı."));
    const QString trailer = QString::fromLatin1(tail.mid(trailerAt, startAt - trailerAt));
    const auto root = QRegularExpression(QStringLiteral("/Root\\s+(\\d+)\\s+(\\d+)\\s+R")).match(trailer);
    const auto size = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(trailer);
    const auto info = QRegularExpression(QStringLiteral("/Info\\s+(\\d+)\\s+(\\d+)\\s+R")).match(trailer);
    // The offset after startxref is read from at most 64 bytes.
    const auto prev = QRegularExpression(QStringLiteral("startxref\\s+(\\d+)"))
                          .match(QString::fromLatin1(tail.mid(startAt, 64)));
    if (!root.hasMatch() || !size.hasMatch() || !prev.hasMatch())
        throw PageImageError(QStringLiteral("PDF dosyasının belge bilgileri yazılamadı."));

    int sizeValue = size.captured(1).toInt();
    // Without an /Info entry the new object takes the number Size, the next free one, and Size
    // grows by one: /Size 12 gives object 12 0 and /Size 13. An existing Info object keeps its
    // number and generation and is superseded by this newer version.
    int infoNumber = sizeValue;
    int infoGeneration = 0;
    if (info.hasMatch()) {
        infoNumber = info.captured(1).toInt();
        infoGeneration = info.captured(2).toInt();
    } else {
        ++sizeValue;
    }

    QByteArray out;
    // A newline goes first when the file lacks one, so the object starts on its own line; objectAt
    // counts that newline.
    if (!tail.endsWith('\n'))
        out += '\n';
    // Offsets are absolute in the file: with tailAt 10000, a 4096-byte tail and one added newline,
    // the object starts at byte 14097.
    const qint64 objectAt = tailAt + tail.size() + out.size();
    const QByteArray blank = pdfText(QStringLiteral(" "));
    out += QByteArray::number(infoNumber) + ' ' + QByteArray::number(infoGeneration) + " obj\n<<\n";
    out += "/Author " + pdfText(QString::fromLatin1(PdfAuthor)) + '\n';
    out += "/Title " + blank + "\n/Subject " + blank + "\n/Creator " + blank + '\n';
    out += "/Producer " +
           pdfText(Program.ProductName.isEmpty() ? QStringLiteral("Kardela") : Program.ProductName) + '\n';
    out += "/CreationDate (D:" +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
           "Z)\n>>\nendobj\n";
    const qint64 xrefAt = tailAt + tail.size() + out.size();
    // A cross reference subsection of one entry: a 10-digit offset, a 5-digit generation, "n" and
    // a two-character line end.
    out += "xref\n" + QByteArray::number(infoNumber) + " 1\n";
    out += QByteArray::number(objectAt).rightJustified(10, '0') + ' ' +
           QByteArray::number(infoGeneration).rightJustified(5, '0') + " n \n";
    // /Prev points at the earlier cross reference, so readers still find every other object
    // through it.
    out += "trailer\n<<\n/Size " + QByteArray::number(sizeValue) + "\n/Root " + root.captured(1).toLatin1() +
           ' ' + root.captured(2).toLatin1() + " R\n/Info " + QByteArray::number(infoNumber) + ' ' +
           QByteArray::number(infoGeneration) + " R\n/Prev " + prev.captured(1).toLatin1() + "\n>>\n";
    out += "startxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

template <typename PageAt>
void renderEach(QPagedPaintDevice &device, qsizetype count, PageAt pageAt,
                const std::function<void(int)> &pageDone = {})
{
    if (count == 0)
        return;
    // The margins are set before the painter begins, so the area below is already the part inside
    // them.
    device.setPageMargins(QMarginsF(PrintMarginMm, PrintMarginMm, PrintMarginMm, PrintMarginMm),
                          QPageLayout::Millimeter);
    QPainter painter;
    if (!painter.begin(&device))
        throw PageImageError(QStringLiteral("Sayfalar yazdırılmak üzere hazırlanamadı."));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // Coordinates start at the top left corner inside the margins.
    const QRectF area(0, 0, device.width(), device.height());
    for (qsizetype i = 0; i < count; ++i) {
        // A new sheet only between pages, since begin already opens the first one.
        if (i > 0)
            device.newPage();
        const QImage image = pageAt(i);
        // A page that could not be read leaves its sheet blank but still counts, so pageDone hears
        // of every index.
        if (!image.isNull() && image.width() > 0 && image.height() > 0) {
            // Scaled to fit with its aspect kept, then centred: a 1000x2000 image in a 2000x2800
            // area becomes 1400x2800, 300 in from the left.
            QSizeF size = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), size);
            target.moveCenter(area.center());
            painter.drawImage(target, image);
        }
        if (pageDone)
            pageDone(int(i));
    }
    painter.end();
}

} // namespace

const QList<FileFormat> &fileFormats()
{
    static const QList<FileFormat> formats{
        {QStringLiteral("JPG"), QStringLiteral("jpg"), QStringLiteral("JPG Dosyası (*.jpg)"),
         OutputFormat::Jpg},
        {QStringLiteral("PNG"), QStringLiteral("png"), QStringLiteral("PNG Dosyası (*.png)"),
         OutputFormat::Png},
        {QStringLiteral("BMP"), QStringLiteral("bmp"), QStringLiteral("BMP Dosyası (*.bmp)"),
         OutputFormat::Bmp},
        {QStringLiteral("GIF"), QStringLiteral("gif"), QStringLiteral("GIF Dosyası (*.gif)"),
         OutputFormat::Gif},
        {QStringLiteral("TIF"), QStringLiteral("tif"), QStringLiteral("TIF Dosyası (*.tif)"),
         OutputFormat::Tif},
    };
    return formats;
}

const FileFormat &fileFormat(OutputFormat format)
{
    for (const FileFormat &f : fileFormats()) {
        if (f.format == format)
            return f;
    }
    // A format missing from the list falls back to the first entry, JPG.
    return fileFormats().first();
}

std::optional<QImage> saveDisplayedPage(QWidget *parent, const QImage &image, OutputFormat format,
                                        int documentKey, const QString &storedFile, bool edited)
{
    if (image.isNull())
        return std::nullopt; // nothing displayed: nothing to do
    const FileFormat &f = fileFormat(format);
    QString path;
    if (!Prompts::saveFile(parent, QStringLiteral("Dosyaya Kaydet"), f.filter, &path))
        return std::nullopt;
    // A name typed without an extension gets the one of the chosen format.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + f.extension;
    if (isStoredFile(path)) {
        Prompts::inform(
            parent,
            QStringLiteral("%1 arşivin kayıtlı bir dosyası; üzerine yazılamaz. Başka bir ad ya da "
                           "dizin seçin.")
                .arg(quoted(path)),
            Prompts::Kind::Warning);
        return std::nullopt;
    }
    if (QFileInfo::exists(path) &&
        !Prompts::ask(parent, QStringLiteral("%1 dosyası zaten var. Üzerine yazılsın mı?").arg(quoted(path))))
        return std::nullopt;
    QImage written = image;
    const bool storedJpeg = !storedFile.isEmpty() && PageImageIO::isJpegFile(storedFile);
    // An unedited JPEG page saved as JPG is copied byte for byte. Anything else is encoded again,
    // with the stored JPEG's estimated quality when that estimate is above 0, else
    // StoredJpegQuality.
    if (format == OutputFormat::Jpg && storedJpeg && !edited) {
        PageImageIO::copyOutputFile(storedFile, path);
    } else {
        const int quality = storedJpeg ? PageImageIO::estimateJpegQuality(storedFile) : -1;
        written = PageImageIO::writeOutput(image, path, format,
                                           quality > 0 ? quality : PageImageIO::StoredJpegQuality);
    }
    LogActivity(documentKey, Activity::PageWrittenToFile);
    // After a copy the caller gets the displayed image back; otherwise it gets what writeOutput
    // handed back.
    return written;
}

QString viewerCopyPath()
{
    return Program.AppDataDir + QStringLiteral("ackydt.jpg");
}

QString writeViewerCopy(const QImage &image)
{
    const QString path = viewerCopyPath();
    // Written beside and renamed over the old copy in one step.
    PageImageIO::writeJpeg(image, path);
    return path;
}

void openInExternalViewer(const QImage &image)
{
    // A failed write throws before opening, so a stale or missing copy is never shown.
    const QString path = writeViewerCopy(image);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        throw PageImageError(QStringLiteral("%1 dosyası açılamadı.").arg(quoted(path)));
}

void renderPages(QPagedPaintDevice &device, const QList<QImage> &pages)
{
    renderEach(device, pages.size(), [&](qsizetype i) { return pages.at(i); });
}

void renderPageFiles(QPagedPaintDevice &device, const QStringList &paths,
                     const std::function<void(int)> &pageDone)
{
    // Each file is read only when its sheet is drawn, so one decoded page is held at a time.
    renderEach(
        device, paths.size(), [&](qsizetype i) { return PageImageIO::readImage(paths.at(i)); }, pageDone);
}

void exportPdf(const QStringList &paths, const QString &pdfPath, const std::function<void(int)> &pageDone)
{
    // Written to a part file as the pages are drawn (held in memory, a document of hundreds of
    // pages took gigabytes), then completed with its document information and renamed.
    const QString part = pdfPath + QStringLiteral(".yaziliyor");
    // Any throw from here on removes the part file; the guard is dismissed only after the rename
    // succeeds.
    auto removePart = qScopeGuard([&] { QFile::remove(part); });
    const auto failed = [&] {
        return PageImageError(QStringLiteral("%1 dosyası yazılamadı.").arg(quoted(pdfPath)));
    };
    {
        // The writer lives in its own block, so it is gone before the file is opened again.
        QPdfWriter writer(part);
        writer.setTitle(QStringLiteral(" "));
        writer.setCreator(QStringLiteral(" "));
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        renderPageFiles(writer, paths, pageDone);
    }
    QFile file(part);
    if (!file.open(QIODevice::ReadWrite))
        throw failed();
    // The trailer is looked for in the last 4096 bytes, or in the whole file when it is shorter.
    const qint64 tailAt = std::max<qint64>(0, file.size() - 4096);
    if (!file.seek(tailAt))
        throw failed();
    const QByteArray update = documentInfoUpdate(file.readAll(), tailAt);
    if (!file.seek(file.size()) || file.write(update) != update.size() || !file.flush())
        throw failed();
    file.close();
    // When the rename fails this throws, and the guard removes the part file.
    if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(pdfPath).constData()) != 0)
        throw failed();
    removePart.dismiss();
}

QStringList unreadablePages(const QStringList &paths)
{
    QStringList bad;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // Missing files, folders, unreadable files and empty files count as bad; no image is
        // decoded here.
        if (!info.isFile() || !info.isReadable() || info.size() == 0)
            bad << path;
    }
    return bad;
}

PagePrintPreview *openPrintPreview(QWidget *parent, const QStringList &paths)
{
    if (paths.isEmpty())
        return nullptr;
    const QStringList bad = unreadablePages(paths);
    // A single bad page stops the whole print, and the message names each bad page by its file
    // name.
    if (!bad.isEmpty()) {
        QStringList names;
        for (const QString &path : bad)
            names << QFileInfo(path).fileName();
        Prompts::inform(parent,
                        QStringLiteral("Şu sayfaların kayıtlı görüntü dosyası bulunamadı ya da okunamadı, "
                                       "yazdırma yapılmadı:\n%1")
                            .arg(names.join(QLatin1Char('\n'))),
                        Prompts::Kind::Warning);
        return nullptr;
    }
    // A fresh preview per call: closing it drops its pages.
    auto *preview = new PagePrintPreview(paths, parent);
    // The preview frees itself when closed; this code keeps no pointer to it.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->setModal(false);
    preview->show();
    return preview;
}

} // namespace PageOutput
