#include "PageImporter.h"

#include "Database.h"
#include "ExternalTool.h"
#include "FileCopier.h"
#include "Globals.h"
#include "Logging.h"
#include "PageImageIO.h"
#include "PageList.h"
#include "SaveFailure.h"
#include "StoredFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace
{

PageImporter::PageReader g_pageReader;

QImage readPage(const QString &path, const std::function<bool()> &cancelled)
{
    return g_pageReader ? g_pageReader(path, cancelled) : PageImageIO::readImage(path, cancelled);
}

// Puts one page into a part file of the storage folder off the window's thread. Every page is
// decoded to its end first, and a page that does not decode cleanly is refused. A page keeps the
// bytes it came with wherever no conversion is needed: a JPEG file (the converter's PDF pages
// included) is copied, a single-page TIFF is copied whole, a page of a multi-page TIFF by its
// compressed strips with its tags. A TIFF page the viewer cannot show, and images of other
// formats, are decoded and encoded (PageImageIO::writeStoredPage). A decode stops once
// `cancelled` says so. Never throws.
PreparedPage preparePage(const PageSource &source, const QString &folder, bool keepImage,
                         std::unique_ptr<PageImageIO::TiffPages> &tiff,
                         const std::function<bool()> &cancelled)
{
    PreparedPage page;
    QString part;
    try {
        part = StoredFiles::partPath(folder, PageImageIO::storedExtension(source.formatCode));
        const auto notWritten = [&folder] {
            return PageImageError(QStringLiteral("Sayfa dosyası belge klasörüne yazılamadı: %1").arg(folder));
        };
        bool stored = false;
        PageImageIO::CheckedPage checked;
        if ((source.kind == PageSource::Kind::ImageFile || source.kind == PageSource::Kind::RenderedJpeg) &&
            source.formatCode == PageImageIO::StoredJpeg && PageImageIO::isJpegFile(source.path)) {
            // One decode checks the page; its pixels are kept only for recognition.
            checked.image = PageImageIO::checkJpegPage(source.path, keepImage, cancelled);
            QString why;
            if (!FileCopier::cloneFile(source.path, part, &why))
                throw notWritten();
            stored = true;
            page.image = checked.image;
        } else if (source.kind == PageSource::Kind::TiffPage) {
            // The pages of one file come one after another: its handle is kept between them.
            if (!tiff || tiff->path() != source.path)
                tiff = std::make_unique<PageImageIO::TiffPages>(source.path);
            checked = tiff->checkPage(source.tiffIndex, source.tiffOffset, keepImage);
            page.note = checked.note;
            if (!checked.converted)
                stored = tiff->copyPage(source.tiffIndex, source.tiffOffset, part,
                                        source.formatCode == PageImageIO::SinglePageTiff);
            if (stored && keepImage)
                page.image = checked.image;
        }
        if (!stored) {
            QImage image;
            switch (source.kind) {
            case PageSource::Kind::TiffPage:
                // Checked above: converted, or of a compression whose bytes are not copied.
                image = checked.image.isNull() ? tiff->readPage(source.tiffIndex, source.tiffOffset)
                                               : checked.image;
                break;
            case PageSource::Kind::Image:
                image = source.image;
                if (qint64(image.width()) * image.height() > PageImageIO::MaxPagePixels)
                    throw PageImageError(QStringLiteral("Görüntü çok büyük (%1 x %2 piksel).")
                                             .arg(image.width())
                                             .arg(image.height()));
                break;
            default:
                image = readPage(source.path, cancelled);
            }
            if (image.isNull())
                throw PageImageError(QStringLiteral("Sayfa görüntüsü boş."));
            try {
                PageImageIO::writeStoredPage(image, part, source.formatCode);
            } catch (const PageImageError &e) {
                QFile::remove(part);
                throw PageImageError(QStringLiteral("Sayfa dosyası belge klasörüne yazılamadı: %1\n%2")
                                         .arg(folder, e.message()));
            }
            if (keepImage)
                page.image = image;
        }
        // Its bytes are on the disk before it takes a name that a row points at.
        StoredFiles::syncData(part);
        page.digest = StoredFiles::digestOf(part);
        page.partPath = part;
    } catch (const KardelaError &e) {
        if (!part.isEmpty())
            QFile::remove(part);
        page.error = e.message();
    } catch (const std::exception &e) {
        if (!part.isEmpty())
            QFile::remove(part);
        page.error = QString::fromLocal8Bit(e.what());
    }
    return page;
}

// The importer's own threads: its reading never waits behind the viewer's decodes.
QThreadPool *importThreads()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(qApp);
        p->setMaxThreadCount(qMax(2, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

// Prepares the first pages of a chunk: the first page at least, the others while the chunk has
// taken less than `budgetMs`; stops early once `stop` is set. Pages that are not recognised
// (nothing of them is kept in memory) are prepared by two threads side by side; each takes the
// next page in order and finishes every page it took, so the pages prepared are always the
// first ones of the chunk.
QList<PreparedPage> prepareChunk(const QList<PageSource> &sources, const QString &folder, bool keepImage,
                                 const std::shared_ptr<std::atomic_bool> &stop, int budgetMs)
{
    QElapsedTimer clock;
    clock.start();
    const int count = int(sources.size());
    std::vector<PreparedPage> pages(size_t(count), PreparedPage{});
    std::atomic_int next{0};
    const std::function<bool()> cancelled = [&stop] { return stop->load(); };
    const auto work = [&] {
        // Each thread keeps the handle of the TIFF it reads from page to page.
        std::unique_ptr<PageImageIO::TiffPages> tiff;
        for (;;) {
            int i = next.load();
            do {
                if (stop->load() || i >= count || (i > 0 && clock.elapsed() >= budgetMs))
                    return;
            } while (!next.compare_exchange_weak(i, i + 1));
            pages[size_t(i)] = preparePage(sources.at(i), folder, keepImage, tiff, cancelled);
        }
    };
    QFuture<void> second;
    if (!keepImage && count > 1)
        second = QtConcurrent::run(importThreads(), work);
    work();
    second.waitForFinished();
    const int done = qMin(next.load(), count);
    return QList<PreparedPage>(pages.begin(), pages.begin() + done);
}

} // namespace

PageImporter::PageImporter(int documentKey, QObject *parent) : QObject(parent), m_key(documentKey)
{
    m_maxRecognitions = qBound(1, QThread::idealThreadCount(), 2);
    connect(&m_reader, &QFutureWatcher<QList<PreparedPage>>::finished, this, &PageImporter::onPrepared);
}

PageImporter::~PageImporter()
{
    // The worker's part file must not outlive us.
    if (m_readPending) {
        m_reader.disconnect(this);
        m_stopChunk->store(true);
        m_reader.waitForFinished();
        for (const PreparedPage &p : m_reader.result())
            QFile::remove(p.partPath);
    }
    for (const PreparedPage &p : std::as_const(m_ready))
        QFile::remove(p.partPath);
}

void PageImporter::setPageReader(const PageReader &reader)
{
    g_pageReader = reader;
}

QList<PageSource> PageImporter::sourcesForFiles(const QStringList &paths, QStringList *messages)
{
    QList<PageSource> sources;
    for (const QString &path : paths) {
        // A TIFF named .jpg is taken as the TIFF it is.
        if (!PageImageIO::isTiffPath(path) && !PageImageIO::isTiffFile(path)) {
            PageSource s;
            s.kind = PageSource::Kind::ImageFile;
            s.path = path;
            s.formatCode = PageImageIO::StoredJpeg;
            sources << s;
            continue;
        }
        try {
            const PageImageIO::TiffInfo info = PageImageIO::inspectTiff(path);
            if ((info.damaged || info.capped) && !info.message.isEmpty())
                *messages << info.message;
            if (info.pages == 0 && !info.damaged)
                *messages << QStringLiteral("\"%1\" dosyasında sayfa yok.").arg(QFileInfo(path).fileName());
            // Page count of the whole file decides the code, also when damage cut it short.
            const int code =
                info.pages > 1 || info.damaged ? PageImageIO::MultiPageTiffPage : PageImageIO::SinglePageTiff;
            for (int i = 0; i < info.pages; ++i) {
                PageSource s;
                s.kind = PageSource::Kind::TiffPage;
                s.path = path;
                s.tiffIndex = i;
                s.tiffOffset = info.offsets.value(i);
                s.formatCode = code;
                sources << s;
            }
        } catch (const PageImageError &e) {
            *messages << e.message();
        }
    }
    return sources;
}

void PageImporter::start(const QList<PageSource> &sources, bool recognize, const QStringList &messages)
{
    begin(sources, recognize, messages, false);
}

void PageImporter::begin(const QList<PageSource> &sources, bool recognize, const QStringList &messages,
                         bool open)
{
    Q_ASSERT(!m_running);
    m_sources = sources;
    m_recognize = recognize;
    m_messages = messages;
    m_cancelled = false;
    m_stopReading = false;
    m_nextRead = m_nextStore = m_done = 0;
    m_stored.clear();
    m_ready.clear();
    m_waitingOcr.clear();
    m_open = open;
    m_running = true;
    try {
        // Fails early for a user without a usable storage folder.
        PageImageIO::storedPagePath(CurrentUser.dizin, 1, 0);
    } catch (const PageImageError &e) {
        m_stopReading = true;
        m_messages << e.message();
    }
    emit progressChanged(0, total());
    pump();
    finishIfDone();
}

void PageImporter::startOpen(bool recognize)
{
    begin({}, recognize, {}, true);
}

void PageImporter::append(const PageSource &source)
{
    if (!m_running || !m_open)
        return;
    m_sources << source;
    emit progressChanged(m_done, total());
    pump();
}

void PageImporter::close()
{
    m_open = false;
    finishIfDone();
}

void PageImporter::cancel()
{
    if (!m_running)
        return;
    m_cancelled = true;
    m_stopReading = true;
    m_open = false;
    m_waitingOcr.clear();
    m_stopChunk->store(true);
    for (const PreparedPage &p : std::as_const(m_ready))
        QFile::remove(p.partPath);
    m_ready.clear();
    const QList<OcrJob *> jobs = m_ocr;
    for (OcrJob *job : jobs)
        job->cancel();
    finishIfDone();
}

void PageImporter::pump()
{
    // The next pages are read while those already read are stored.
    readNextChunk();
    while (!m_stopReading && !m_ready.isEmpty()) {
        const int room =
            m_recognize ? MaxWaitingRecognitions - int(m_waitingOcr.size()) : int(m_ready.size());
        if (room <= 0)
            break;
        if (!storeReady(room))
            return;
        readNextChunk();
    }
}

void PageImporter::readNextChunk()
{
    // Pages waiting for recognition hold their images: then no more are read until they are
    // stored. Other pages are stored as soon as they are ready, so reading goes on meanwhile.
    if (m_stopReading || m_readPending || m_nextRead >= m_sources.size() ||
        (m_recognize && !m_ready.isEmpty()))
        return;
    // Recognised pages go one at a time to keep the recognisers fed. Other pages are read as
    // long as a chunk takes less than ChunkTime, and the rows of a chunk share one transaction:
    // a short import commits once, a long one shows its progress after every chunk.
    const int count = qMin(int(m_sources.size()) - m_nextRead, m_recognize ? 1 : MaxChunk);
    const QList<PageSource> chunk = m_sources.mid(m_nextRead, count);
    const QString folder =
        QFileInfo(PageImageIO::storedPagePath(CurrentUser.dizin, 1, 0)).absolutePath() + QLatin1Char('/');
    m_stopChunk = std::make_shared<std::atomic_bool>(false);
    m_readPending = true;
    m_reader.setFuture(
        QtConcurrent::run(importThreads(), prepareChunk, chunk, folder, m_recognize, m_stopChunk, ChunkTime));
}

void PageImporter::onPrepared()
{
    m_readPending = false;
    const QList<PreparedPage> pages = m_reader.result();
    m_nextRead += int(pages.size());
    for (const PreparedPage &p : pages)
        if (!p.note.isEmpty() && p.error.isEmpty())
            m_messages << p.note;
    if (m_stopReading) {
        for (const PreparedPage &p : pages)
            QFile::remove(p.partPath);
        finishIfDone();
        return;
    }
    m_ready << pages;
    pump();
    finishIfDone();
}

QString PageImporter::rowsInsert(int key, const QList<int> &formatCodes)
{
    // One statement for all rows, handing back their ids (on a cluster of several servers they
    // are not consecutive). The driver's prepared statements give no rows for an insert, so it
    // goes as text: every value in it is a number of the program's own.
    QString sql = QStringLiteral("insert into t_belge (eid, sira, ocr) values ");
    for (int i = 0; i < formatCodes.size(); ++i) {
        const int code = formatCodes.at(i);
        sql += QStringLiteral("%1(%2, %3, '')")
                   .arg(i > 0 ? QStringLiteral(", ") : QString())
                   .arg(key)
                   .arg(code == PageImageIO::StoredJpeg ? QStringLiteral("NULL") : QString::number(code));
    }
    return sql + QStringLiteral(" returning bid");
}

bool PageImporter::storeReady(int count)
{
    // The rows of the ready pages in one transaction; each file takes its row's name before the
    // COMMIT, so that no committed row is ever without its file.
    QList<QPair<int, PreparedPage>> rows;
    for (int i = 0; i < count && !m_ready.isEmpty(); ++i) {
        const PreparedPage page = m_ready.takeFirst();
        const int index = m_nextStore++;
        if (!page.error.isEmpty()) {
            m_messages << page.error;
            ++m_done;
            emit progressChanged(m_done, total());
            continue;
        }
        rows << qMakePair(index, page);
    }
    if (rows.isEmpty())
        return true;
    const auto removeParts = [&rows](int from) {
        for (int i = from; i < rows.size(); ++i)
            QFile::remove(rows.at(i).second.partPath);
    };

    QList<int> codes;
    for (const auto &row : rows)
        codes << m_sources.at(row.first).formatCode;
    const QString sql = rowsInsert(m_key, codes);
    QList<qint64> bids;
    int placed = 0;
    QString problem;
    bool stored = false;
    try {
        stored = StoredFiles::store([&](StoredFiles::Placement &files) {
            // A repeated transaction starts over.
            bids.clear();
            placed = 0;
            problem.clear();
            QSqlQuery q(Db::connection());
            q.setForwardOnly(true);
            if (!q.exec(sql))
                throw DbError(sql, {}, q.lastError());
            while (q.next())
                bids << q.value(0).toLongLong();
            // Ids grow in the order the rows were inserted, which is page order.
            std::sort(bids.begin(), bids.end());
            // Rows whose ids are not known could never get their files: none is kept.
            if (bids.size() != rows.size() ||
                std::any_of(bids.cbegin(), bids.cend(), [](qint64 bid) { return bid <= 0; })) {
                problem = QStringLiteral("Yeni belge indeksi alinamadi.");
                return false;
            }
            for (; placed < rows.size(); ++placed) {
                const auto &[index, page] = rows.at(placed);
                const QString target = PageImageIO::storedPagePath(CurrentUser.dizin, bids.at(placed),
                                                                   m_sources.at(index).formatCode);
                // A file already under this name may belong to another database sharing the
                // folder: it is never replaced, the page is not added.
                const StoredFiles::Move move = files.place(page.partPath, target);
                if (move == StoredFiles::Move::Taken)
                    problem = QStringLiteral("Sayfa dosyası yazılamadı, aynı adlı bir dosya zaten var: %1")
                                  .arg(target);
                else if (move == StoredFiles::Move::Failed)
                    problem = QStringLiteral("Sayfa dosyası yazılamadı: %1").arg(target);
                if (!problem.isEmpty())
                    break;
            }
            // No row may stay without its file: the rows from the failed page on go again.
            if (placed < rows.size())
                deleteRows(bids.mid(placed));
            QList<QPair<qint64, StoredFiles::Digest>> digests;
            for (int i = 0; i < placed; ++i)
                digests << qMakePair(bids.at(i), rows.at(i).second.digest);
            StoredFiles::recordDigests(StoredFiles::FileKind::Page, digests);
            return placed > 0;
        });
    } catch (const DbCommitUncertain &e) {
        // The files placed stay under their names: they may belong to stored rows.
        removeParts(placed);
        LogError(QStringLiteral("Belge"), e.className(), e.message(), SaveFailure::reason(e));
        fail(SaveFailure::message(SaveFailure::Write::Pages, e));
        return false;
    } catch (const KardelaError &e) {
        removeParts(0);
        LogError(QStringLiteral("Belge"), e.className(), e.message(), SaveFailure::reason(e));
        fail(SaveFailure::message(SaveFailure::Write::Pages, e));
        return false;
    }
    if (!stored) {
        removeParts(0);
        if (problem == QLatin1String("Yeni belge indeksi alinamadi.")) {
            LogError(QStringLiteral("Indeks"), QStringLiteral("TfEvrakEkle"), problem);
            fail(QString());
        } else {
            LogError(QStringLiteral("Belge"), QStringLiteral("TFileIO"), problem);
            fail(problem);
        }
        return false;
    }

    for (int i = 0; i < placed; ++i) {
        const int index = rows.at(i).first;
        PageRow row;
        row.bid = bids.at(i);
        row.formatCode = m_sources.at(index).formatCode;
        m_stored << row;
        emit pageStored(row.bid);
        if (m_recognize)
            startRecognition(row.bid, rows.at(i).second.image);
        else
            ++m_done;
    }
    if (placed < rows.size()) {
        removeParts(placed);
        LogError(QStringLiteral("Belge"), QStringLiteral("TFileIO"), problem);
        fail(problem);
        return false;
    }
    // Once per chunk, and not for the last one, which ends the import anyway: every change of
    // the progress shown costs the window a repaint.
    if (!m_recognize && (m_done < total() || m_open))
        emit progressChanged(m_done, total());
    return true;
}

void PageImporter::deleteRows(const QList<qint64> &bids)
{
    QStringList names;
    Binds binds;
    for (qint64 bid : bids) {
        names << QStringLiteral(":b%1").arg(names.size());
        binds.emplace_back(names.last(), bid);
    }
    Db::exec(QStringLiteral("delete from t_belge where bid in (%1)").arg(names.join(QStringLiteral(", "))),
             binds);
}

void PageImporter::startRecognition(qint64 bid, const QImage &image)
{
    m_waitingOcr << qMakePair(bid, image);
    startWaitingRecognitions();
}

void PageImporter::startWaitingRecognitions()
{
    while (!m_waitingOcr.isEmpty() && m_ocr.size() < m_maxRecognitions) {
        const auto [bid, image] = m_waitingOcr.takeFirst();
        auto *job = new OcrJob(this);
        m_ocr << job;
        auto done = [this, job] {
            m_ocr.removeOne(job);
            job->deleteLater();
            recognitionDone();
        };
        connect(job, &OcrJob::recognized, this, [bid, done](const QString &text) {
            try {
                PageList::storeText(bid, text);
            } catch (const KardelaError &e) {
                LogError(QStringLiteral("OCR"), e.className(), e.message());
            }
            done();
        });
        // A failed run leaves the page without text; the error record tells why.
        connect(job, &OcrJob::failed, this, done);
        connect(job, &OcrJob::cancelled, this, done);
        try {
            job->start(image, QString::number(bid));
        } catch (const PageImageError &e) {
            LogError(QStringLiteral("OCR"), e.className(), e.message());
            m_ocr.removeOne(job);
            job->deleteLater();
            ++m_done;
            emit progressChanged(m_done, total());
        }
    }
}

void PageImporter::recognitionDone()
{
    ++m_done;
    emit progressChanged(m_done, total());
    startWaitingRecognitions();
    pump();
    finishIfDone();
}

void PageImporter::fail(const QString &message)
{
    if (!message.isEmpty())
        m_messages << message;
    m_stopReading = true;
    m_stopChunk->store(true);
    for (const PreparedPage &p : std::as_const(m_ready))
        QFile::remove(p.partPath);
    m_ready.clear();
}

void PageImporter::finishIfDone()
{
    if (!m_running || m_readPending || !m_ocr.isEmpty() || !m_waitingOcr.isEmpty())
        return;
    if (m_open || (!m_stopReading && (m_nextRead < m_sources.size() || !m_ready.isEmpty())))
        return;
    m_running = false;
    m_messages.removeDuplicates();
    emit finished(m_messages, m_cancelled);
}
