/*
 * Shows one document's pages, each with its image and recognised text. The page list, acquisition,
 * viewer tools and output commands are separate pieces, and all of them are guarded by one busy
 * state: `beginWork` and `endWork` set `m_work`, and `updateActions` enables every piece from it.
 * Storing text alone writes it right away. Storing an edited image first writes it to a part file
 * on a worker, through `m_store`. `finishStoring` then moves that part file into place and updates
 * the row in one transaction. Any edited-image store started by `storeCurrent` must end in
 * `finishStoring`, either from the watcher or called directly, before the section is free again.
 */
#include "PageSection.h"
#include "WorkPool.h"

#include "Database.h"
#include "ExternalTool.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "PageAcquisition.h"
#include "PageImageIO.h"
#include "PageImporter.h"
#include "PageNavigator.h"
#include "PageOutputCommands.h"
#include "PagePanels.h"
#include "SaveFailure.h"
#include "PageViewer.h"
#include "PageViewerTools.h"
#include "Prompts.h"
#include "StoredFiles.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QUuid>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <cstdio>

namespace
{
// Shown by the viewer in place of a page whose path cannot be resolved or whose file is not on
// disk.
const QString MissingFileText = QStringLiteral("Sayfa dosyası bulunamadı");

// Writes an edited page into a part file beside its stored file, syncs it and takes its digest;
// the part takes the stored file's place together with the row's change. Runs on a worker.
WrittenPage writeEditedPage(const QImage &image, const QString &part, int formatCode)
{
    // On success `error` stays empty and `digest` is filled; `finishStoring` treats an empty
    // `error` as a written page.
    WrittenPage written;
    try {
        PageImageIO::writeStoredPage(image, part, formatCode);
        StoredFiles::syncData(part);
        written.digest = StoredFiles::digestOf(part);
    } catch (const KardelaError &e) {
        // The failed part is deleted here, so nothing half-written is left beside the stored file.
        QFile::remove(part);
        written.error = e.message();
    }
    return written;
}
} // namespace

// ---------------------------------------------------------------------------------------------

PageSection::PageSection(int documentKey, QWidget *parent) : QWidget(parent), m_key(documentKey)
{
    setObjectName(QStringLiteral("PageSection"));
    m_viewer = new PageViewer;
    m_navigator = new PageNavigator(this);
    // The acquisition calls `prepareForAdding` before new pages come in, so an edit of the shown
    // page is stored first.
    m_acquisition = new PageAcquisition(documentKey, this, [this] { return prepareForAdding(); });
    m_tools = new PageViewerTools(m_viewer, this);
    m_output = new PageOutputCommands(
        m_viewer, this, [this] { return m_key; },
        [this] {
            // The paths of all rows, in list order.
            QStringList paths;
            for (const PageRow &r : pages().rows())
                paths << PageList::filePath(r);
            return paths;
        },
        [this] {
            // The viewer shows the current row's stored file (or nothing, for a page not stored).
            const int index = currentIndex();
            // No row, or a new row that has no stored file yet, gives an empty path.
            if (index < 0 || rowState() == RowState::Inserting)
                return QString();
            // A row whose path cannot be resolved gives an empty path instead of letting the error
            // out of the callback.
            try {
                return PageList::filePath(pages().at(index));
            } catch (const PageImageError &) {
                return QString();
            }
        });
    m_ocr = new OcrJob(this);

    // Owned here until the window puts it into its own tab.
    m_ocrEdit = new OcrTextEdit(this);
    m_ocrEdit->hide();
    m_ocrEdit->setObjectName(QStringLiteral("mOCR"));
    // Read-only until `showCurrent` puts a row's text into it.
    m_ocrEdit->setReadOnly(true);
    Latin5::convertAsTyped(m_ocrEdit);

    // The toolbar in its order: the ways in, the ways out, recognition, the viewer's tools.
    m_toolBar = new QToolBar;
    m_toolBar->setObjectName(QStringLiteral("pageTools"));
    m_acquisition->addTo(m_toolBar);
    m_toolBar->addSeparator();
    m_output->addTo(m_toolBar);
    m_toolBar->addSeparator();
    // Kept as a member because the OCR action is in none of the pieces' maps, and `action` returns
    // it directly.
    m_ocrAction = m_toolBar->addAction(QStringLiteral("OCR"));
    m_ocrAction->setToolTip(QStringLiteral("OCR Uygula"));
    m_ocrAction->setStatusTip(QStringLiteral("OCR Uygula"));
    connect(m_ocrAction, &QAction::triggered, this, &PageSection::recognizeCurrentPage);
    m_toolBar->addSeparator();
    m_tools->addTo(m_toolBar);

    auto *top = new QWidget;
    auto *topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->addStretch();
    m_showPages = new QPushButton(QStringLiteral("&Belgeleri Göster"));
    connect(m_showPages, &QPushButton::clicked, this, &PageSection::openPages);
    topRow->addWidget(m_showPages);
    topRow->addWidget(m_navigator->toolBar());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(top);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_acquisition->scannerBar());
    auto *host = new QWidget;
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_viewer, 0, 0);
    m_panels = new PagePanels(host, m_navigator->counterPane(), this);
    connect(m_panels, &PagePanels::openClicked, this, &PageSection::openPages);
    connect(m_panels, &PagePanels::cancelClicked, this, &PageSection::cancelWork);
    layout->addWidget(host, 1);
    layout->addWidget(m_panels->statusBar());

    // These commands go through the section, because they change the viewer and the text as well
    // as the row state.
    connect(m_navigator->action(Command::New), &QAction::triggered, this, &PageSection::startNewPage);
    connect(m_navigator->action(Command::Delete), &QAction::triggered, this, &PageSection::deleteCurrentPage);
    connect(m_navigator->action(Command::Edit), &QAction::triggered, this, &PageSection::editCurrentPage);
    connect(m_navigator->action(Command::Store), &QAction::triggered, this, &PageSection::storeChanges);
    connect(m_navigator->action(Command::Cancel), &QAction::triggered, this, &PageSection::cancelChanges);
    connect(m_navigator->action(Command::Refresh), &QAction::triggered, this, &PageSection::refresh);
    // On every row change, the new-document panel goes away once there is a row, the fit is
    // applied again, and the row is shown.
    connect(m_navigator, &PageNavigator::currentChanged, this, [this] {
        if (m_navigator->currentIndex() >= 0 && m_panels->newDocumentPanel()->isVisible())
            m_panels->newDocumentPanel()->hide();
        m_tools->fitAgain();
        showCurrent();
        updateActions();
    });

    connect(m_viewer, &PageViewer::imageChanged, this, [this] {
        updatePanes();
        updateActions();
    });
    connect(m_viewer, &PageViewer::editQueued, this, &PageSection::updateActions);
    // This resumes a recognition that `recognizeCurrentPage` put off while the page was still
    // loading.
    connect(m_viewer, &PageViewer::loadFinished, this, [this] {
        if (m_ocrWaitsForPage) {
            m_ocrWaitsForPage = false;
            startRecognition();
        }
    });
    // `textChanged` also fires when the code fills the memo; `m_loadingText` keeps that from
    // counting as typing. Only a stored row (bid above 0) enters editing this way.
    connect(m_ocrEdit, &QPlainTextEdit::textChanged, this, [this] {
        // Typing in the text puts the page into editing.
        if (!m_loadingText && rowState() == RowState::Browsing && currentBid() > 0)
            setState(RowState::Editing);
    });

    connect(m_acquisition, &PageAcquisition::workStarted, this, &PageSection::beginWork);
    connect(m_acquisition, &PageAcquisition::workEnded, this, &PageSection::endWork);
    connect(m_acquisition, &PageAcquisition::progressChanged, this, &PageSection::onProgress);
    connect(m_acquisition, &PageAcquisition::pageStored, m_navigator, &PageNavigator::startStoring);
    connect(m_acquisition, &PageAcquisition::importFinished, this, &PageSection::onImportFinished);
    connect(m_acquisition, &PageAcquisition::finished, this, &PageSection::workFinished);

    // `endWork` comes first, so that `storeCurrent` can begin its own Store work when the image
    // was edited.
    connect(m_ocr, &OcrJob::recognized, this, [this](const QString &text) {
        endWork();
        if (currentIndex() >= 0) {
            if (rowState() == RowState::Browsing)
                setState(RowState::Editing);
            // What the code page cannot hold is marked, so that a page is never left unsaved
            // for a character the recogniser guessed.
            m_ocrEdit->setPlainText(Latin5::storable(text));
            // If the text is refused, nothing is stored and the page stays in editing with the
            // recognised text.
            storeCurrent([this] { showOcrTab(); });
        }
        // After an edited-image store the section is busy again, so `workFinished` is left to
        // `finishStoring`; for a text-only store it is emitted here.
        if (!isBusy())
            emit workFinished();
    });
    // A failed run keeps the page's text as it is: the error record tells what went wrong.
    connect(m_ocr, &OcrJob::failed, this, [this] {
        endWork();
        emit workFinished();
    });
    connect(m_ocr, &OcrJob::cancelled, this, [this] {
        endWork();
        emit workFinished();
    });

    // For a new document the list is open at once. For an existing one, the open panel and the
    // button wait for the user.
    if (m_key < 0) {
        m_pagesOpen = true;
        m_panels->newDocumentPanel()->show();
        m_panels->openPanel()->hide();
        m_showPages->hide();
    } else {
        m_pagesOpen = false;
        m_navigator->toolBar()->hide();
        m_panels->newDocumentPanel()->hide();
        m_panels->openPanel()->show();
        m_showPages->show();
    }
    m_navigator->updateCounter();
    updatePanes();
    updateActions();
}

// Passing false waits for a write in progress without a prompt and without emitting `workFinished`
// from a dying widget.
PageSection::~PageSection()
{
    // An edit being written is finished, never lost with the window.
    finishStoring(false);
    // The jobs end their tools and threads on the way out; no signal may reach a half-gone section.
    m_ocr->disconnect(this);
    m_acquisition->disconnect(this);
    m_navigator->disconnect(this);
}

QWidget *PageSection::ocrView() const
{
    return m_ocrEdit;
}

QAction *PageSection::action(Command command) const
{
    // Other commands are looked up in the navigator, acquisition, tools and output maps, in that
    // order; the first action found wins.
    if (command == Command::Ocr)
        return m_ocrAction;
    for (const QMap<Command, QAction *> *map :
         {&m_navigator->actions(), &m_acquisition->actions(), &m_tools->actions(), &m_output->actions()}) {
        if (QAction *a = map->value(command))
            return a;
    }
    return nullptr;
}

bool PageSection::hasUnsavedChanges() const
{
    // Only a row in editing can hold changes, so a new row in Inserting reports none.
    if (rowState() != RowState::Editing || currentIndex() < 0)
        return false;
    // Both sides become CR LF before comparing. The stored text is first folded to LF, then
    // widened, so "a\r\nb\nc" becomes "a\r\nb\r\nc", which is what the memo's "a\nb\nc" turns
    // into.
    const QString text = m_ocrEdit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QString stored = pages().at(currentIndex()).ocr;
    stored.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // The image counts only when there is one and the viewer marks it modified.
    return text != stored || (m_viewer->hasImage() && m_viewer->isModified());
}

PageSection::RowState PageSection::rowState() const
{
    return m_navigator->state();
}

const PageList &PageSection::pages() const
{
    return m_navigator->pages();
}

int PageSection::currentIndex() const
{
    return m_navigator->currentIndex();
}

qint64 PageSection::currentBid() const
{
    return m_navigator->currentBid();
}

// ---------------------------------------------------------------------------------------------
// The page list

void PageSection::setDocumentKey(int key)
{
    // The bid is read before the key changes, so the reload can keep the same page.
    const qint64 bid = currentBid();
    m_key = key;
    m_acquisition->setDocumentKey(key);
    // The list is reloaded only if it is open and no work is running.
    if (m_pagesOpen && !isBusy())
        reload(bid);
}

void PageSection::openPages()
{
    // Opening again does nothing.
    if (m_pagesOpen)
        return;
    m_pagesOpen = true;
    m_showPages->hide();
    m_panels->openPanel()->hide();
    m_navigator->toolBar()->show();
    reload(0);
}

void PageSection::reload(qint64 keepBid)
{
    m_navigator->load(m_key, keepBid);
}

void PageSection::showCurrent()
{
    // Set while the memo is filled, so its `textChanged` does not start editing.
    m_loadingText = true;
    const int index = currentIndex();
    if (index < 0) {
        m_viewer->clear();
        m_ocrEdit->clear();
        m_ocrEdit->setReadOnly(true);
        m_loadingText = false;
        return;
    }
    const PageRow &row = pages().at(index);
    // The text is shown even when the image file turns out to be missing below.
    m_ocrEdit->setPlainText(row.ocr);
    m_ocrEdit->setReadOnly(false);
    m_loadingText = false;

    QString path;
    try {
        path = PageList::filePath(row);
    } catch (const PageImageError &) {
        m_viewer->clear(MissingFileText);
        return;
    }
    if (!QFileInfo::exists(path)) {
        // Never leave the previous page's image standing in for this one.
        m_viewer->clear(MissingFileText);
        return;
    }
    // Read on a worker: stepping through pages never waits for a decode.
    m_viewer->load(path);
}

void PageSection::refresh()
{
    // Only while browsing, so a reload cannot throw away an edit or a new row.
    if (rowState() == RowState::Browsing && m_pagesOpen)
        reload(currentBid());
}

void PageSection::startNewPage()
{
    if (!m_pagesOpen || isBusy() || rowState() != RowState::Browsing)
        return;
    m_panels->newDocumentPanel()->hide();
    setState(RowState::Inserting);
    m_viewer->clear();
    // Clearing the memo emits `textChanged`; the flag keeps that from counting as typing.
    m_loadingText = true;
    m_ocrEdit->clear();
    // A new row has no text to edit until an image is added.
    m_ocrEdit->setReadOnly(true);
    m_loadingText = false;
    updatePanes();
}

void PageSection::deleteCurrentPage()
{
    if (rowState() != RowState::Browsing || isBusy() || currentIndex() < 0)
        return;
    if (!Prompts::ask(this, QStringLiteral("Mevcut belge silinsin mi?")))
        return;
    // Copied rather than referenced, because `reload` below renews the list.
    const PageRow row = pages().at(currentIndex());
    const bool fileRemoved = PageList::remove(row);
    reload(0);
    emit pagesChanged();
    // The row is gone either way; the warning only says that its file stayed on disk.
    if (!fileRemoved)
        Prompts::inform(this, QStringLiteral("Sayfa silindi, ancak dosyası silinemedi."),
                        Prompts::Kind::Warning);
}

void PageSection::editCurrentPage()
{
    if (rowState() == RowState::Browsing && !isBusy() && currentIndex() >= 0)
        setState(RowState::Editing);
}

void PageSection::storeChanges()
{
    if (isBusy())
        return;
    // Leaving Inserting through "store" is the same as cancelling it.
    if (rowState() == RowState::Inserting) {
        // A page row holds nothing before an image was added: leaving it stores nothing.
        cancelChanges();
        return;
    }
    if (rowState() == RowState::Editing)
        storeCurrent();
}

void PageSection::storeCurrent(const std::function<void()> &then)
{
    // With no row there is nothing to store.
    if (currentIndex() < 0)
        return;
    const PageRow row = pages().at(currentIndex());
    // Recognised text keeps CR LF line breaks; the memo shows them as plain line ends.
    const QString text = m_ocrEdit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Checked before anything is written, so that a refused text leaves the page as it was.
    const QString refusal = Latin5::refusal(QStringLiteral("OCR Çıktısı"), text,
                                            Latin5::column(QStringLiteral("t_belge"), QStringLiteral("ocr")));
    // A non-empty refusal means the text cannot be held by the column. Nothing is written, and the
    // page stays in editing with the memo focused.
    if (!refusal.isEmpty()) {
        showOcrTab();
        Prompts::inform(this, refusal, Prompts::Kind::Warning);
        m_ocrEdit->setFocus();
        return;
    }
    // Without an edited image the store is immediate, and `then` runs before returning.
    if (!m_viewer->isModified() || !m_viewer->hasImage()) {
        storeText(row.bid, text);
        if (then)
            then();
        return;
    }
    QString target;
    try {
        // If the path cannot be resolved, the error is logged and shown, and the row stays in
        // editing with nothing written.
        target = PageList::filePath(row);
    } catch (const PageImageError &e) {
        LogError(QStringLiteral("Belge"), e.className(), e.message());
        Prompts::inform(this, e.message(), Prompts::Kind::Warning);
        return;
    }
    // The edited image is encoded and written on a worker; the toolbar and the text wait.
    beginWork(Work::Store, false);
    onProgress(QStringLiteral("Kaydediliyor "), 0, -1);
    m_navigator->startStoring();
    // The part file is made in the target's directory, with the extension of the row's stored
    // format.
    const QString part = StoredFiles::partPath(QFileInfo(target).absolutePath() + QLatin1Char('/'),
                                               PageImageIO::storedExtension(row.formatCode));
    // Holds everything `finishStoring` needs; `image` is compared against the viewer's image
    // there.
    m_storing = PendingStore{row.bid, text, part, target, m_viewer->image(), then};
    m_store = new QFutureWatcher<WrittenPage>(this);
    // The watcher belongs to the section, and its end runs `finishStoring(true)` on the GUI
    // thread.
    connect(m_store, &QFutureWatcherBase::finished, this, [this] { finishStoring(true); });
    m_store->setFuture(
        QtConcurrent::run(WorkPool::instance(), writeEditedPage, m_viewer->image(), part, row.formatCode));
}

bool PageSection::finishStoring(bool tellUser)
{
    // With no image write in progress, success means the row is back to browsing. After a
    // text-only store this gives true; after a refused text the row is still in editing, which
    // gives false.
    if (!m_store)
        return rowState() == RowState::Browsing;
    // Disconnected first, so a direct call (destructor, `prepareForAdding`) is not followed by a
    // second call from the signal. `waitForFinished` blocks until the worker returns.
    m_store->disconnect(this);
    m_store->waitForFinished();
    const WrittenPage written = m_store->result();
    const QString error = written.error;
    const StoredFiles::Digest digest = written.digest;
    delete m_store;
    m_store = nullptr;
    // `m_storing` is reset here, so the next store starts from an empty `PendingStore`.
    const PendingStore store = std::exchange(m_storing, PendingStore{});
    // Storing and work end before the outcome is known, so the section is free whether the store
    // succeeds or not.
    m_navigator->stopStoring();
    endWork();
    QString problem = error;
    if (problem.isEmpty()) {
        // The edited file takes the page's name and the text its row in one transaction; when
        // that does not land, the old file is back under its name.
        try {
            // The file swap, the text and the digest are placed together; returning true lets the
            // placement go ahead.
            StoredFiles::store([&](StoredFiles::Placement &files) {
                files.replace(store.part, store.target);
                PageList::storeText(store.bid, store.text);
                StoredFiles::recordDigests(StoredFiles::FileKind::Page, {qMakePair(store.bid, digest)});
                return true;
            });
        } catch (const DbCommitUncertain &e) {
            LogError(QStringLiteral("Belge"), e.className(), e.message(), SaveFailure::reason(e));
            problem = SaveFailure::message(SaveFailure::Write::PageEdit, e);
        } catch (const KardelaError &e) {
            QFile::remove(store.part);
            LogError(QStringLiteral("Belge"), e.className(), e.message(), SaveFailure::reason(e));
            problem = SaveFailure::message(SaveFailure::Write::PageEdit, e);
        }
    } else {
        // `writeEditedPage` already removed the part, so only the log is left to do.
        LogError(QStringLiteral("Belge"), QStringLiteral("PageImageError"), error);
    }
    // Returning false leaves the row in editing. With `tellUser` false the failure is only logged.
    if (!problem.isEmpty()) {
        // Not stored (or not known to be): the page stays in editing with its changes.
        if (tellUser) {
            Prompts::inform(this, problem, Prompts::Kind::Warning);
            emit workFinished();
        }
        return false;
    }
    // Only if the viewer still shows the image that was written does it take that image as its
    // unmodified state.
    if (m_viewer->image().cacheKey() == store.image.cacheKey())
        m_viewer->setImage(store.image); // the stored file now holds it: nothing to undo
    // The row's state changes only if the stored row is still the current one.
    if (currentBid() == store.bid) {
        m_navigator->setCurrentText(store.text);
        setState(RowState::Browsing);
    }
    // `then` and `workFinished` are for the normal path; the destructor's call skips both.
    if (tellUser) {
        if (store.then)
            store.then();
        emit workFinished();
    }
    return true;
}

void PageSection::storeText(qint64 bid, const QString &text)
{
    // Written right away on the GUI thread, with no busy state.
    PageList::storeText(bid, text);
    if (currentBid() == bid) {
        m_navigator->setCurrentText(text);
        setState(RowState::Browsing);
    }
}

void PageSection::cancelChanges()
{
    // There is nothing to cancel while browsing, or while work runs.
    if (isBusy() || rowState() == RowState::Browsing)
        return;
    setState(RowState::Browsing);
    // A new document left with no rows shows its new-document panel again.
    if (currentIndex() < 0 && pages().count() == 0 && m_key < 0)
        m_panels->newDocumentPanel()->show();
    // The stored text and file are shown again, which throws away the edits.
    showCurrent();
    updateActions();
}

void PageSection::setState(RowState state)
{
    m_navigator->setState(state);
    // The select tool is for editing only, so leaving editing switches to pan.
    if (state == RowState::Browsing && m_viewer->tool() == PageViewer::Tool::Select)
        m_tools->usePanTool();
    updateActions();
}

void PageSection::updatePanes()
{
    m_panels->showImageInfo(m_viewer->image());
}

void PageSection::updateActions()
{
    // Pieces are enabled only with no work running and the list open.
    const bool free = m_work == Work::None && m_pagesOpen;
    const bool browsing = rowState() == RowState::Browsing;
    const bool changing = !browsing;
    const bool image = m_viewer->hasImage();
    const bool row = currentIndex() >= 0;

    m_acquisition->updateEnabled(m_work, m_pagesOpen, changing);
    // A pending new row does not stop recognition: it is discarded and the page shown again.
    m_ocrAction->setEnabled(free && row && (image || rowState() == RowState::Inserting));
    m_tools->updateEnabled(free, free && changing && image && row);
    // Output works only while browsing a non-empty list.
    m_output->updateEnabled(free, browsing && !pages().rows().isEmpty());
    m_navigator->updateEnabled(free);
    // The button depends only on work, so it stays usable while the list is still closed.
    m_showPages->setEnabled(m_work == Work::None);
}

// ---------------------------------------------------------------------------------------------
// Long work and its overlay

void PageSection::beginWork(Work work, bool cancellable)
{
    m_work = work;
    // The text being stored is the text shown: no typing in it meanwhile.
    m_ocrEdit->setReadOnly(true);
    m_panels->beginWork(cancellable);
    updateActions();
}

void PageSection::endWork()
{
    m_work = Work::None;
    // Editable again unless there is no row or a new row is pending.
    m_ocrEdit->setReadOnly(currentIndex() < 0 || rowState() == RowState::Inserting);
    m_panels->endWork();
    updateActions();
}

void PageSection::onProgress(const QString &text, int done, int total)
{
    m_panels->setProgress(text, done, total);
}

void PageSection::cancelWork()
{
    // A recognition still waiting for its page has not reached the job, so clearing the flag ends
    // it. Any other work goes to whichever piece runs it.
    if (m_work == Work::Ocr && m_ocrWaitsForPage) {
        m_ocrWaitsForPage = false;
        endWork();
        emit workFinished();
    } else if (m_work == Work::Ocr)
        m_ocr->cancel();
    else
        m_acquisition->cancel(m_work);
}

bool PageSection::prepareForAdding()
{
    // Pages can be added only with the list open, nothing running, and the row in Inserting or
    // Editing.
    if (isBusy() || !m_pagesOpen || rowState() == RowState::Browsing)
        return false;
    // Edits of the shown page are kept before new pages arrive.
    if (rowState() == RowState::Editing) {
        // Whether or not the image was edited, `finishStoring(true)` waits for the store and
        // reports whether the row reached browsing.
        storeCurrent();
        if (!finishStoring(true))
            return false;
    }
    return true;
}

void PageSection::onImportFinished(qint64 firstBid, const QStringList &messages)
{
    // The navigator's storing ends before the result is looked at.
    m_navigator->stopStoring();
    // A `firstBid` of 0 means no page was added.
    if (firstBid != 0) {
        m_navigator->setState(RowState::Browsing);
        m_panels->newDocumentPanel()->hide();
        // Show the first page added, the way a multi-page import reads. Rows without recognised
        // text are added as they are; recognition stored text after them, so those are read.
        const PageImporter *importer = m_acquisition->importer();
        // Recognised text was written after the rows were added, so the list is read again;
        // otherwise the added rows are appended without a reload.
        if (importer->recognizes())
            reload(firstBid);
        else
            m_navigator->addRows(importer->storedRows(), firstBid);
        emit pagesChanged();
    }
    // All messages go into one warning, even when nothing was added.
    if (!messages.isEmpty())
        Prompts::inform(this, messages.join(QLatin1Char('\n')), Prompts::Kind::Warning);
    emit workFinished();
}

// ---------------------------------------------------------------------------------------------
// "OCR Uygula"

void PageSection::recognizeCurrentPage()
{
    if (isBusy() || currentIndex() < 0)
        return;
    // Cancelling shows the current page again, so its image may still be loading below.
    if (rowState() == RowState::Inserting)
        cancelChanges();
    if (m_viewer->isLoading()) {
        // The page shown again is still being read: recognition starts once it is there.
        beginWork(Work::Ocr, true);
        m_ocrWaitsForPage = true;
        return;
    }
    // Without an image there is nothing to recognise, and no work is begun.
    if (!m_viewer->hasImage())
        return;
    beginWork(Work::Ocr, true);
    startRecognition();
}

void PageSection::startRecognition()
{
    // The page loaded without an image, so the waiting recognition ends here.
    if (!m_viewer->hasImage()) {
        endWork();
        emit workFinished();
        return;
    }
    try {
        m_ocr->start(m_viewer->image(), QString::number(currentBid()));
    } catch (const PageImageError &e) {
        endWork();
        LogError(QStringLiteral("OCR"), e.className(), e.message());
        emit workFinished();
    }
}

void PageSection::showOcrTab()
{
    // A tab's page sits inside the tab widget's inner stack, so the tab widget is the grandparent
    // of the page. With the memo in page P, in stack S, in tabs T: the memo's grandparent is S;
    // P's grandparent is T, and `indexOf(P)` selects P's tab.
    for (QWidget *w = m_ocrEdit; w && w->parentWidget(); w = w->parentWidget()) {
        if (auto *tabs = qobject_cast<QTabWidget *>(w->parentWidget()->parentWidget())) {
            const int i = tabs->indexOf(w);
            if (i >= 0) {
                tabs->setCurrentIndex(i);
                return;
            }
        }
    }
}
