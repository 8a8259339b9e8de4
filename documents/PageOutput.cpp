#include "PageOutput.h"

#include "Globals.h"
#include "Logging.h"
#include "Prompts.h"

#include <QAction>
#include <QBuffer>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QToolBar>
#include <QUrl>

namespace PageOutput
{

namespace
{

using PageImageIO::OutputFormat;

QString quoted(const QString &path)
{
    return QStringLiteral("\"%1\"").arg(QFileInfo(path).fileName());
}

// A PDF text string as UTF-16BE hex, so any text survives without escaping rules.
QByteArray pdfText(const QString &text)
{
    QByteArray out("<FEFF");
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    out += '>';
    return out;
}

// QPdfWriter has no author field: the document information is replaced by an incremental
// update appended to the finished file (a new version of the information object, its cross
// reference entry and a trailer pointing back to the original one).
QByteArray withDocumentInfo(const QByteArray &pdf)
{
    const qsizetype trailerAt = pdf.lastIndexOf("trailer");
    const qsizetype startAt = pdf.lastIndexOf("startxref");
    if (trailerAt < 0 || startAt < trailerAt)
        throw PageImageError(QStringLiteral("PDF dosyasının belge bilgileri yazılamadı."));
    const QString trailer = QString::fromLatin1(pdf.mid(trailerAt, startAt - trailerAt));
    const auto root = QRegularExpression(QStringLiteral("/Root\\s+(\\d+)\\s+(\\d+)\\s+R")).match(trailer);
    const auto size = QRegularExpression(QStringLiteral("/Size\\s+(\\d+)")).match(trailer);
    const auto info = QRegularExpression(QStringLiteral("/Info\\s+(\\d+)\\s+(\\d+)\\s+R")).match(trailer);
    const auto prev = QRegularExpression(QStringLiteral("startxref\\s+(\\d+)"))
                          .match(QString::fromLatin1(pdf.mid(startAt, 64)));
    if (!root.hasMatch() || !size.hasMatch() || !prev.hasMatch())
        throw PageImageError(QStringLiteral("PDF dosyasının belge bilgileri yazılamadı."));

    int sizeValue = size.captured(1).toInt();
    int infoNumber = sizeValue;
    int infoGeneration = 0;
    if (info.hasMatch()) {
        infoNumber = info.captured(1).toInt();
        infoGeneration = info.captured(2).toInt();
    } else {
        ++sizeValue;
    }

    QByteArray out = pdf;
    if (!out.endsWith('\n'))
        out += '\n';
    const qsizetype objectAt = out.size();
    const QByteArray blank = pdfText(QStringLiteral(" "));
    out += QByteArray::number(infoNumber) + ' ' + QByteArray::number(infoGeneration) + " obj\n<<\n";
    out += "/Author " + pdfText(QString::fromLatin1(PdfAuthor)) + '\n';
    out += "/Title " + blank + "\n/Subject " + blank + "\n/Creator " + blank + '\n';
    out += "/Producer " +
           pdfText(Program.ProductName.isEmpty() ? QStringLiteral("Kardela") : Program.ProductName) + '\n';
    out += "/CreationDate (D:" +
           QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
           "Z)\n>>\nendobj\n";
    const qsizetype xrefAt = out.size();
    out += "xref\n" + QByteArray::number(infoNumber) + " 1\n";
    out += QByteArray::number(objectAt).rightJustified(10, '0') + ' ' +
           QByteArray::number(infoGeneration).rightJustified(5, '0') + " n \n";
    out += "trailer\n<<\n/Size " + QByteArray::number(sizeValue) + "\n/Root " + root.captured(1).toLatin1() +
           ' ' + root.captured(2).toLatin1() + " R\n/Info " + QByteArray::number(infoNumber) + ' ' +
           QByteArray::number(infoGeneration) + " R\n/Prev " + prev.captured(1).toLatin1() + "\n>>\n";
    out += "startxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    return out;
}

template <typename PageAt> void renderEach(QPagedPaintDevice &device, qsizetype count, PageAt pageAt)
{
    if (count == 0)
        return;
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
        if (i > 0)
            device.newPage();
        const QImage image = pageAt(i);
        if (image.isNull() || image.width() <= 0 || image.height() <= 0)
            continue;
        QSizeF size = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), size);
        target.moveCenter(area.center());
        painter.drawImage(target, image);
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
    return fileFormats().first();
}

std::optional<QImage> saveDisplayedPage(QWidget *parent, const QImage &image, OutputFormat format,
                                        int documentKey)
{
    if (image.isNull())
        return std::nullopt; // nothing displayed: nothing to do
    const FileFormat &f = fileFormat(format);
    QString path;
    if (!Prompts::saveFile(parent, QStringLiteral("Dosyaya Kaydet"), f.filter, &path))
        return std::nullopt;
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + f.extension;
    if (QFileInfo::exists(path) &&
        !Prompts::ask(parent, QStringLiteral("%1 dosyası zaten var. Üzerine yazılsın mı?").arg(quoted(path))))
        return std::nullopt;
    const QImage written = PageImageIO::writeOutput(image, path, format);
    LogActivity(documentKey, Activity::PageWrittenToFile);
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

void renderPageFiles(QPagedPaintDevice &device, const QStringList &paths)
{
    renderEach(device, paths.size(), [&](qsizetype i) { return PageImageIO::readImage(paths.at(i)); });
}

void exportPdf(const QStringList &paths, const QString &pdfPath)
{
    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral(" "));
        writer.setCreator(QStringLiteral(" "));
        writer.setResolution(300);
        writer.setPageSize(QPageSize(QPageSize::A4));
        renderPageFiles(writer, paths);
    }
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(withDocumentInfo(pdf)) < 0 || !file.commit())
        throw PageImageError(QStringLiteral("%1 dosyası yazılamadı.").arg(quoted(pdfPath)));
}

QStringList unreadablePages(const QStringList &paths)
{
    QStringList bad;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable() || info.size() == 0)
            bad << path;
    }
    return bad;
}

QPrintPreviewDialog *openPrintPreview(QWidget *parent, const QStringList &paths)
{
    if (paths.isEmpty())
        return nullptr;
    const QStringList bad = unreadablePages(paths);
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
    // A fresh preview and printer per call: closing it drops its pages.
    auto *preview = new QPrintPreviewDialog(parent);
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->setWindowTitle(QStringLiteral("Baskı Önizleme"));
    preview->setModal(false);
    QObject::connect(preview, &QPrintPreviewDialog::paintRequested, preview,
                     [preview, paths](QPrinter *printer) {
                         // Nothing may be thrown through the preview's own code.
                         try {
                             renderPageFiles(*printer, paths);
                         } catch (const PageImageError &e) {
                             Prompts::inform(preview, e.message(), Prompts::Kind::Warning);
                         }
                     });
    if (auto *bar = preview->findChild<QToolBar *>()) {
        bar->addSeparator();
        QAction *pdf = bar->addAction(QStringLiteral("PDF olarak kaydet"));
        pdf->setObjectName(QStringLiteral("actPdf"));
        QObject::connect(pdf, &QAction::triggered, preview, [preview, paths] {
            QString path;
            if (!Prompts::saveFile(preview, QStringLiteral("PDF Olarak Kaydet"),
                                   QStringLiteral("PDF Dosyası (*.pdf)"), &path))
                return;
            if (QFileInfo(path).suffix().isEmpty())
                path += QStringLiteral(".pdf");
            if (QFileInfo::exists(path) &&
                !Prompts::ask(preview,
                              QStringLiteral("%1 dosyası zaten var. Üzerine yazılsın mı?").arg(quoted(path))))
                return;
            try {
                exportPdf(paths, path);
            } catch (const PageImageError &e) {
                Prompts::inform(preview, e.message(), Prompts::Kind::Warning);
            }
        });
    }
    preview->show();
    return preview;
}

} // namespace PageOutput
