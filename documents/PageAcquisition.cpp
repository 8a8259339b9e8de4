/*
 * Brings pages into a document from a scanner, image files or a PDF, and turns the work of its
 * PageImporter, PdfImportJob and Scanner into a few signals for the page section. The file
 * command, the PDF command and startScan first ask m_mayAdd, then emit workStarted and start a
 * job. The job's signals come back here as progressChanged and pageStored, and the work ends with
 * workEnded followed by importFinished (pages were stored) or finished (nothing was imported).
 * Scanned pages go into one importer run that the first page opens, so a scan is reported over
 * only after the importer closes. updateEnabled keeps the busy, open and changing flags that
 * decide which buttons work.
 */
#include "PageAcquisition.h"

#include "ExternalTool.h"
#include "Globals.h"
#include "PageImporter.h"
#include "Prompts.h"
#include "ScanSettings.h"
#include "frmTaramaAyarlari.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>

PageAcquisition::PageAcquisition(int documentKey, QWidget *dialogParent, std::function<bool()> mayAdd)
    : QObject(dialogParent), m_key(documentKey), m_dialogParent(dialogParent), m_mayAdd(std::move(mayAdd))
{
    // The three jobs are children of this object and go with it; the destructor cuts their signals
    // first.
    m_importer = new PageImporter(documentKey, this);
    m_pdf = new PdfImportJob(this);
    m_scanner = new Scanner(this);

    connect(addAction(PageCommand::Scan, QStringLiteral("Tarayıcı"), QStringLiteral("Tarayıcıdan belge al")),
            &QAction::triggered, this, &PageAcquisition::showScannerBar);
    connect(addAction(PageCommand::Files, QStringLiteral("Dosya"), QStringLiteral("Dosyadan belge yükle")),
            &QAction::triggered, this, &PageAcquisition::addFromFiles);
    connect(addAction(PageCommand::Pdf, QStringLiteral("Pdf"), QStringLiteral("PDF dosyasından yükle")),
            &QAction::triggered, this, &PageAcquisition::addFromPdf);

    // The bar has no parent so that the owner can place it through scannerBar(); the destructor
    // deletes it only if nobody took it.
    m_scannerBar = new QWidget;
    auto *row = new QHBoxLayout(m_scannerBar);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(new QLabel(QStringLiteral("Tarayıcı Aygıt:")));
    m_scannerList = new QComboBox;
    m_scannerList->setMinimumWidth(200);
    row->addWidget(m_scannerList, 1);
    m_scanStart = new QPushButton(QStringLiteral("Tarayıcıyı Başlat"));
    connect(m_scanStart, &QPushButton::clicked, this, &PageAcquisition::startScan);
    row->addWidget(m_scanStart);
    m_settingsButton = new QPushButton(QStringLiteral("Ayarlar"));
    m_settingsButton->setToolTip(QStringLiteral("Tarama ayarları"));
    connect(m_settingsButton, &QPushButton::clicked, this, &PageAcquisition::openScanSettings);
    row->addWidget(m_settingsButton);
    auto *close = new QPushButton(QStringLiteral("Kapat"));
    connect(close, &QPushButton::clicked, this, &PageAcquisition::hideScannerBar);
    row->addWidget(close);
    m_scannerBar->hide();

    // m_firstNewBid is reset to 0 when an import or a scan run starts, so it holds the first page
    // of that run for importFinished.
    connect(m_importer, &PageImporter::pageStored, this, [this](qint64 bid) {
        if (m_firstNewBid == 0)
            m_firstNewBid = bid;
        emit pageStored(bid);
    });
    // During a scan the total keeps growing as pages arrive, so only the count is shown and total
    // -1 leaves the overlay's measure as it is; an import shows done of total.
    connect(m_importer, &PageImporter::progressChanged, this, [this](int done, int total) {
        if (m_scanning)
            emit progressChanged(QStringLiteral("Taranıyor\n%1 sayfa kaydedildi").arg(done), 0, -1);
        else
            emit progressChanged(QStringLiteral("Yükleniyor\n%1 / %2").arg(done).arg(total), done, total);
    });
    // This ends a scan as well as an import: endScan returned early while the importer ran, so
    // m_scanning is cleared here. Scan messages (skipped blank pages, a scanner failure) follow
    // the importer's own.
    connect(m_importer, &PageImporter::finished, this, [this](const QStringList &messages, bool) {
        m_scanning = false;
        emit workEnded();
        emit importFinished(m_firstNewBid, messages + m_scanMessages);
        m_scanMessages.clear();
    });

    connect(m_pdf, &PdfImportJob::progressChanged, this, [this](int rendered) {
        emit progressChanged(QStringLiteral("Yükleniyor\nPDF: %1 sayfa").arg(rendered), 0, -1);
    });
    connect(m_pdf, &PdfImportJob::finished, this, &PageAcquisition::onPdfRendered);
    connect(m_pdf, &PdfImportJob::cancelled, this, [this] {
        emit workEnded();
        emit finished();
    });

    // Each entry shows the label with the device name in brackets, or only the name if there is no
    // label. The name is kept as item data for startScan and openScanSettings.
    connect(m_scanner, &Scanner::devicesListed, this, [this](const QList<ScannerDevice> &devices) {
        emit workEnded();
        m_scannerList->clear();
        for (const ScannerDevice &d : devices)
            m_scannerList->addItem(
                d.label.isEmpty() ? d.name : d.label + QStringLiteral(" (") + d.name + QLatin1Char(')'),
                d.name);
        // The last chosen index is reused only while it is in range. For example, ScannerChoice 3
        // with two devices listed selects index 0.
        if (!devices.isEmpty())
            m_scannerList->setCurrentIndex(
                ScannerChoice >= 0 && ScannerChoice < devices.size() ? ScannerChoice : 0);
        // Called with no work and the remembered flags, so Start and Ayarlar follow the new device
        // count.
        updateEnabled(PageWork::None, m_pagesOpen, m_changing);
        emit finished();
    });
    connect(m_scanner, &Scanner::progressChanged, this,
            [this](int percent) { emit progressChanged(QString(), percent, 100); });
    // Pages of a scan are stored as they arrive, a feeder batch page by page.
    connect(m_scanner, &Scanner::scanned, this, [this](const QImage &image) {
        // The first page of a scan opens an importer run and clears m_firstNewBid; later pages are
        // appended to the same run.
        if (!m_importer->isRunning()) {
            m_firstNewBid = 0;
            m_importer->startOpen(CurrentUser.otoocr);
        }
        PageSource s;
        s.kind = PageSource::Kind::Image;
        s.image = image;
        m_importer->append(s);
    });
    connect(m_scanner, &Scanner::scanEnded, this, [this](int, int skipped) {
        if (skipped > 0)
            m_scanMessages << QStringLiteral("%1 boş sayfa atlandı.").arg(skipped);
        endScan();
    });
    connect(m_scanner, &Scanner::failed, this, [this](const QString &message) {
        m_scanMessages << message;
        endScan();
    });
    connect(m_scanner, &Scanner::cancelled, this, [this] { endScan(); });
    connect(m_scanner, &Scanner::optionsRead, this, [this](const ScanDeviceOptions &options) {
        emit workEnded();
        // The dialog is built from what the device reports and the settings saved for it.
        // Accepting saves them under the device name, and WA_DeleteOnClose frees the dialog when
        // it closes.
        auto *dialog = new TfTaramaAyarlari(options, ScanSettings::load(options.device), m_dialogParent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(dialog, &QDialog::accepted, this,
                [dialog, device = options.device] { dialog->settings().save(device); });
        // open() returns at once, so finished is emitted while the dialog is still shown.
        dialog->open();
        emit finished();
    });
}

PageAcquisition::~PageAcquisition()
{
    // The jobs end their tools and threads on the way out; no signal may reach a half-gone section.
    m_importer->disconnect(this);
    m_pdf->disconnect(this);
    m_scanner->disconnect(this);
    // A bar that was never put into a widget is still this object's to delete.
    if (!m_scannerBar->parent())
        delete m_scannerBar;
}

// Actions are kept by command, so action() returns null for any command not added here.
QAction *PageAcquisition::addAction(PageCommand command, const QString &text, const QString &hint)
{
    auto *a = new QAction(text, this);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    m_actions.insert(command, a);
    return a;
}

void PageAcquisition::addTo(QToolBar *bar)
{
    for (PageCommand c : {PageCommand::Scan, PageCommand::Files, PageCommand::Pdf})
        bar->addAction(action(c));
}

void PageAcquisition::setDocumentKey(int key)
{
    m_key = key;
    m_importer->setDocumentKey(key);
}

// m_free is true only when no work runs and pages are open. The add commands also need `changing`,
// and Start also needs a listed device. Ayarlar needs only idle and a device, so with work None,
// pagesOpen true and changing false the commands are off while Ayarlar stays on if devices are
// listed.
void PageAcquisition::updateEnabled(PageWork work, bool pagesOpen, bool changing)
{
    m_busy = work != PageWork::None;
    m_pagesOpen = pagesOpen;
    m_free = !m_busy && pagesOpen;
    m_changing = changing;
    const bool free = m_free;
    for (PageCommand c : {PageCommand::Scan, PageCommand::Files, PageCommand::Pdf})
        action(c)->setEnabled(free && changing);
    m_scanStart->setEnabled(free && changing && m_scannerList->count() > 0);
    m_settingsButton->setEnabled(!m_busy && m_scannerList->count() > 0);
}

void PageAcquisition::endScan()
{
    // Pages already scanned are stored before the scan is reported as over.
    if (m_importer->isRunning()) {
        // Closing makes the importer finish the pages it was given, and its finished signal then
        // does the ending work. Returning here keeps the end from being reported twice.
        m_importer->close();
        return;
    }
    m_scanning = false;
    emit workEnded();
    if (!m_scanMessages.isEmpty())
        Prompts::inform(m_dialogParent, m_scanMessages.join(QLatin1Char('\n')));
    m_scanMessages.clear();
    emit finished();
}

void PageAcquisition::openScanSettings()
{
    // Without a selected device there is no name to read options for.
    if (m_busy || m_scannerList->currentIndex() < 0)
        return;
    emit workStarted(PageWork::Devices, false);
    m_scanner->readOptions(m_scannerList->currentData().toString());
}

void PageAcquisition::cancel(PageWork work)
{
    // A feeder batch that has begun ends after the page being scanned; a second press stops at once.
    if (work == PageWork::Scan && m_importer->isRunning() && !m_stopRequested) {
        m_stopRequested = true;
        m_scanner->stopAfterPage();
        emit progressChanged(QStringLiteral("Bu sayfadan sonra durduruluyor"), 0, -1);
        return;
    }
    // Reached on a second press, or for work that is not a running scan batch.
    switch (work) {
    case PageWork::Import:
        m_importer->cancel();
        break;
    case PageWork::Pdf:
        m_pdf->cancel();
        break;
    case PageWork::Scan:
        m_scanner->cancel();
        m_importer->cancel();
        break;
    default:
        break;
    }
}

void PageAcquisition::startImport(const QList<PageSource> &sources, const QStringList &messages)
{
    // With nothing to import, no work was started, so no workEnded is due and only finished is
    // emitted. The messages explain why the files gave no pages.
    if (sources.isEmpty()) {
        if (!messages.isEmpty())
            Prompts::inform(m_dialogParent, messages.join(QLatin1Char('\n')), Prompts::Kind::Warning);
        emit finished();
        return;
    }
    m_firstNewBid = 0;
    emit workStarted(PageWork::Import, true);
    m_importer->start(sources, CurrentUser.otoocr, messages);
}

void PageAcquisition::showScannerBar()
{
    if (m_busy)
        return;
    m_scannerBar->show();
    emit workStarted(PageWork::Devices, false);
    m_scannerList->clear();
    m_scanner->listDevices();
}

void PageAcquisition::hideScannerBar()
{
    m_scannerBar->hide();
}

void PageAcquisition::startScan()
{
    if (m_scannerList->currentIndex() < 0)
        return;
    if (!m_mayAdd())
        return;
    // Remembered so the next device listing selects the same entry again.
    ScannerChoice = m_scannerList->currentIndex();
    const QString device = m_scannerList->currentData().toString();
    // The user's choice for this device; without one the device scans with its own defaults.
    const ScanSettings settings = ScanSettings::load(device);
    m_scanning = true;
    m_stopRequested = false;
    m_scanMessages.clear();
    emit workStarted(PageWork::Scan, true);
    emit progressChanged(QString(), 0, 100);
    // m_scanOptions come after the options built from the saved settings.
    m_scanner->scan(device, ScanChoice::optionsFor(settings) + m_scanOptions, settings.skipBlankPages);
}

void PageAcquisition::addFromFiles()
{
    if (!m_mayAdd())
        return;
    QStringList paths;
    // A cancelled dialog or an empty choice ends the command without any signal.
    if (!Prompts::openFiles(m_dialogParent, QStringLiteral("Dosyadan Belge Aç"),
                            QStringLiteral("Görsel Dosyaları (*.jpg *.jpeg *.png *.bmp *.gif *.tif *.tiff "
                                           "*.JPG *.JPEG *.PNG *.BMP *.GIF *.TIF *.TIFF);;Tüm Dosyalar (*)"),
                            &paths) ||
        paths.isEmpty())
        return;
    QStringList messages;
    // sourcesForFiles collects its notes in `messages`, and startImport shows them with the
    // result.
    const QList<PageSource> sources = PageImporter::sourcesForFiles(paths, &messages);
    startImport(sources, messages);
}

void PageAcquisition::addFromPdf()
{
    if (!m_mayAdd())
        return;
    QString path;
    if (!Prompts::openFile(m_dialogParent, QStringLiteral("PDF Dosyası Aç"), QStringLiteral("PDF (*.pdf)"),
                           &path) ||
        path.trimmed().isEmpty())
        return;
    // The PDF is rendered first; its pages come back in onPdfRendered, which starts a separate
    // Import phase.
    emit workStarted(PageWork::Pdf, true);
    m_pdf->start(path, m_key);
}

void PageAcquisition::onPdfRendered(const PdfPages &pdfPages)
{
    // The PDF phase ends here whatever it gave; startImport may open the next phase.
    emit workEnded();
    if (pdfPages.files.isEmpty()) {
        Prompts::inform(m_dialogParent, QStringLiteral("PDF dosyasından sayfa alınamadı. Dosya bozuk ya da "
                                                       "parola korumalı olabilir."));
        emit finished();
        return;
    }
    QStringList messages = pdfPages.notes;
    if (pdfPages.failed) {
        // The converter stopped with an error: the pages before it are offered, never passed
        // off as the whole document.
        const int done = int(pdfPages.files.size());
        // For example, with 5 pages done the range reads "1-5." and the first lost page is 6; with
        // 1 page done it reads "1.".
        const QString range = done == 1 ? QStringLiteral("1.") : QStringLiteral("1-%1.").arg(done);
        const QString what = QStringLiteral("PDF dosyası dönüştürülürken hata oluştu: %1 sayfa dönüştürüldü, "
                                            "%2. sayfa ve sonrası alınamadı.\n%3")
                                 .arg(range)
                                 .arg(done + 1)
                                 .arg(pdfPages.error);
        if (!Prompts::ask(m_dialogParent,
                          what + QStringLiteral("\n\nDönüştürülen sayfalar belgeye eklensin mi?"))) {
            // If the user declines, removeOldPages is called for this document key and nothing is
            // imported.
            PdfImportJob::removeOldPages(m_key);
            emit finished();
            return;
        }
        messages << QStringLiteral("PDF dosyasının yalnızca %1 sayfası alındı; %2. sayfa ve sonrası "
                                   "alınamadı.")
                        .arg(range)
                        .arg(done + 1);
    }
    QList<PageSource> sources;
    for (const QString &file : pdfPages.files) {
        PageSource s;
        s.kind = PageSource::Kind::RenderedJpeg;
        s.path = file;
        sources << s;
    }
    // The truncation notice is added after any conversion note, so both reach importFinished.
    if (pdfPages.truncated)
        messages << PdfImportJob::truncatedMessage();
    startImport(sources, messages);
}
