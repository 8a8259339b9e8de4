#pragma once
// A searchable PDF of stored pages: each page's image as it is stored (JPEG bytes, Group 4 data)
// or losslessly, with the recognised words laid over it as invisible text, so that a reader
// finds and copies them. PDF/A-2b: the font embedded, XMP metadata, an sRGB output intent.

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>

namespace SearchablePdf
{

// One recognised word, in pixels of the upright page.
struct Word {
    QRect box;
    QRect line; // the box of its line: all words of a line share size and baseline
    QString text;
};

// The words of tesseract's TSV output (level 5 rows with text), in reading order.
QList<Word> readWordBoxes(const QString &tsvPath);

// One page to write: its stored file and a name for messages (the page id).
struct Page {
    QString file;
    QString name;
};

struct Result {
    int written = 0;        // pages in the PDF
    QStringList failures;   // one Turkish line per page left out or written without text
    bool cancelled = false; // nothing was written
    QString error;          // the PDF itself could not be written; nothing was written
};

using Progress = std::function<void(int pagesDone, int pageCount)>;

// Recognises the pages side by side (one single-threaded `ocr --words` per core) and writes
// the PDF in page order as a part file that is synced and renamed into place. A page that
// cannot be read is left out with a message; with no page written there is no file. Blocks;
// `progress` is told and `cancelled` asked on the calling thread only. Cancelled, it leaves no
// file.
Result write(const QList<Page> &pages, const QString &pdfPath, const QString &title,
             const Progress &progress = {}, const std::function<bool()> &cancelled = {});

} // namespace SearchablePdf
