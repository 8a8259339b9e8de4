#pragma once
// Ways a page leaves the program: the displayed page written to a file of the user's choice,
// opened in the system's image program, and the pages of a document printed through a print
// preview or exported as PDF.

#include "PageImageIO.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class PagePrintPreview;
class QPagedPaintDevice;
class QWidget;

namespace PageOutput
{

// One item of the "Geçerli belgeyi kaydet" menu.
struct FileFormat {
    QString caption;   // "JPG", "PNG", ...
    QString extension; // default extension, without the dot
    QString filter;    // file dialog filter
    PageImageIO::OutputFormat format;
};

// The five items in menu order: JPG, PNG, BMP, GIF, TIF.
const QList<FileFormat> &fileFormats();
const FileFormat &fileFormat(PageImageIO::OutputFormat format);

// Document properties of exported PDF files.
inline constexpr auto PdfAuthor = "Kardela 2.0 - Zoriv Ovavo Otomasyonu";

// Asks for a file ("Dosyaya Kaydet") and writes `image` there in `format`: the default
// extension is added to a name without one, an existing file is replaced only after a Yes,
// and the activity record (code 4) is written for `documentKey`. Returns the image as written
// (black and white for TIF, so the viewer can show it), or nothing when the user cancelled.
// A failing write throws PageImageError and records nothing.
// `storedFile` is the page's stored file, when the image is that page: as JPG a page not
// `edited` is written as the stored file's bytes, an edited one at the stored JPEG's quality.
// The archive's own stored files are never replaced.
std::optional<QImage> saveDisplayedPage(QWidget *parent, const QImage &image,
                                        PageImageIO::OutputFormat format, int documentKey,
                                        const QString &storedFile = QString(), bool edited = true);

// The working copy for the external image program: AppDataDir + "ackydt.jpg".
QString viewerCopyPath();

// Replaces the working copy with `image` as JPEG and returns its path. Throws PageImageError.
QString writeViewerCopy(const QImage &image);

// Writes the working copy and opens it with the system's default program for JPEG files.
void openInExternalViewer(const QImage &image);

// Margins around every printed page image, in millimetres.
inline constexpr qreal PrintMarginMm = 10.0;

// Draws one page per image on `device`: 10 mm margins, the image scaled to fit inside them with
// its aspect ratio kept and centred. Starts with the device's current page (a fresh device or
// printer holds none yet), so each call gives exactly pages.size() pages.
void renderPages(QPagedPaintDevice &device, const QList<QImage> &pages);

// The same from stored page files, each read only while its page is drawn and let go before the
// next; `pageDone` is told each page drawn. Throws PageImageError naming the first file that
// cannot be read.
void renderPageFiles(QPagedPaintDevice &device, const QStringList &paths,
                     const std::function<void(int)> &pageDone = {});

// Writes the page files as a PDF with the author above and a blank title, subject and creator,
// straight to the disk page by page. The file appears complete or not at all. Throws
// PageImageError.
void exportPdf(const QStringList &paths, const QString &pdfPath,
               const std::function<void(int)> &pageDone = {});

// Files of `paths` that are missing or unreadable, for telling the user before printing.
QStringList unreadablePages(const QStringList &paths);

// Print preview of the page files, one page image per printed page. Shows a warning listing
// unreadable files instead when any page cannot be read, and does nothing for an empty list.
// The preview is not modal, frees itself when closed and offers "PDF olarak kaydet"; every
// call starts from no pages. Returns the preview (nullptr when none was opened).
PagePrintPreview *openPrintPreview(QWidget *parent, const QStringList &paths);

} // namespace PageOutput
