#pragma once
// Adds pages to a document: the pages are checked (and, only where their format needs it,
// decoded and encoded) off the window's thread, two side by side unless they are recognised, in
// chunks of a quarter of a second's reading; the rows of each chunk are inserted by one
// statement in one transaction in page order, each synced file put in place under the id of its
// own row before that transaction commits, and, when asked, each page recognised by the OCR tool
// while the next pages are already read and stored.

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "PageList.h"
#include "StoredFiles.h"

class OcrJob;

// One page to add.
struct PageSource {
    enum class Kind { ImageFile, TiffPage, RenderedJpeg, Image };
    Kind kind = Kind::ImageFile;
    QString path; // the file to read (not for Image)
    int tiffIndex = 0;
    quint64 tiffOffset = 0; // where the page's directory lies (0: found by its index)
    QImage image;           // a scanned image (Kind::Image)
    int formatCode = 0;
};

// A page read and encoded into a part file of the storage folder, waiting for its row.
struct PreparedPage {
    QImage image;     // kept only when the page is to be recognised
    QString partPath; // the encoded and synced file, renamed to the page's own name by the
                      // transaction that inserts its row
    QString error;    // for the user; the page is skipped
    QString note;     // for the user; the page is stored all the same (converted to be shown)
    StoredFiles::Digest digest;
};

class PageImporter : public QObject
{
    Q_OBJECT
public:
    explicit PageImporter(int documentKey, QObject *parent = nullptr);
    ~PageImporter() override;

    void setDocumentKey(int key) { m_key = key; }

    // The pages of image files in the given order: every page of a TIFF (format code 2 for a
    // file of several pages, 1 for one; its bytes decide, not its name), one JPEG page for any
    // other file. Files that give no
    // page and TIFFs damaged part way add a message for the user.
    static QList<PageSource> sourcesForFiles(const QStringList &paths, QStringList *messages);

    // The one statement that inserts the rows of pages of document `key` with these format
    // codes, in this order, handing back their ids.
    static QString rowsInsert(int key, const QList<int> &formatCodes);

    // How a page that cannot be stored by its bytes is decoded: PageImageIO::readImage, which
    // stops once `cancelled` says so. Tests put in a reader of their own (empty: the usual one).
    using PageReader = std::function<QImage(const QString &path, const std::function<bool()> &cancelled)>;
    static void setPageReader(const PageReader &reader);

    // Starts adding; `recognize` runs the OCR tool on every page. Messages gathered beforehand
    // (see sourcesForFiles) are reported again with `finished`.
    void start(const QList<PageSource> &sources, bool recognize, const QStringList &messages = {});
    // Starts adding pages that arrive one by one (a feeder batch): append() each, close() after
    // the last. Pages are stored as they arrive; recognition follows behind them.
    void startOpen(bool recognize);
    void append(const PageSource &source);
    void close();
    // Stops after the pages already stored; their rows and files stay.
    void cancel();
    bool isRunning() const { return m_running; }
    // Whether the pages of this run are recognised (their text is stored after their rows).
    bool recognizes() const { return m_recognize; }

    int total() const { return int(m_sources.size()); }
    int done() const { return m_done; }
    // The rows this run stored, in page order (their text is still empty).
    const QList<PageRow> &storedRows() const { return m_stored; }

signals:
    void pageStored(qint64 bid);
    void progressChanged(int done, int total);
    // Messages for the user (damaged or unreadable input, a storage folder that cannot be
    // written); `cancelled` when stopped by cancel().
    void finished(const QStringList &messages, bool cancelled);

private:
    void begin(const QList<PageSource> &sources, bool recognize, const QStringList &messages, bool open);
    void pump();
    void readNextChunk();
    void onPrepared();
    bool storeReady(int count);
    void deleteRows(const QList<qint64> &bids);
    void startRecognition(qint64 bid, const QImage &image);
    void startWaitingRecognitions();
    void recognitionDone();
    void fail(const QString &message);
    void finishIfDone();

    int m_key = 0;
    bool m_running = false;
    bool m_recognize = false;
    bool m_cancelled = false;
    bool m_stopReading = false;
    QList<PageSource> m_sources;
    int m_nextRead = 0;  // next source to prepare
    int m_nextStore = 0; // index of the page the next stored row belongs to
    int m_done = 0;      // pages stored and, when asked, recognised
    QList<PreparedPage> m_ready;
    QList<PageRow> m_stored;
    QFutureWatcher<QList<PreparedPage>> m_reader;
    // Set to stop the chunk being read after its current page.
    std::shared_ptr<std::atomic_bool> m_stopChunk = std::make_shared<std::atomic_bool>(false);
    // A chunk ends after this many milliseconds of reading or this many pages.
    static constexpr int ChunkTime = 250;
    static constexpr int MaxChunk = 1000;
    // Set from starting a read until its result is taken: the future itself may already be
    // finished while its result still waits in the event queue.
    bool m_readPending = false;
    bool m_open = false; // more pages may be appended
    QList<OcrJob *> m_ocr;
    // Stored pages waiting for a free recognition slot; storing runs ahead of them this far.
    QList<QPair<qint64, QImage>> m_waitingOcr;
    static constexpr int MaxWaitingRecognitions = 2;
    QStringList m_messages;
    int m_maxRecognitions = 2;
};
