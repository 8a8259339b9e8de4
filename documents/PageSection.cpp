#include "PageSection.h"

#include "Database.h"
#include "ExternalTool.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "PageImageIO.h"
#include "PageImporter.h"
#include "PageOutput.h"
#include "PageViewer.h"
#include "Prompts.h"
#include "frmBelgeKaydet.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

namespace
{
const QString MissingFileText = QStringLiteral("Sayfa dosyası bulunamadı");
const QString UnreadableFileText = QStringLiteral("Sayfa dosyası okunamadı");

QString dpi(int dotsPerMeter)
{
    return QString::number(std::lround(dotsPerMeter * 0.0254));
}
} // namespace

// ---------------------------------------------------------------------------------------------

OcrTextEdit::OcrTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    QFont fixed(QStringLiteral("monospace"));
    fixed.setStyleHint(QFont::Monospace);
    fixed.setFixedPitch(true);
    setFont(fixed);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
}

void OcrTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------

PageSection::PageSection(int documentKey, QWidget *parent) : QWidget(parent), m_key(documentKey)
{
    setObjectName(QStringLiteral("PageSection"));
    m_importer = new PageImporter(documentKey, this);
    m_pdf = new PdfImportJob(this);
    m_ocr = new OcrJob(this);
    m_scanner = new Scanner(this);
    m_scanOptions = {{QStringLiteral("mode"), QStringLiteral("Color")}, {QStringLiteral("resolution"), 200}};

    // Owned here until the window puts it into its own tab.
    m_ocrEdit = new OcrTextEdit(this);
    m_ocrEdit->hide();
    m_ocrEdit->setObjectName(QStringLiteral("mOCR"));
    m_ocrEdit->setReadOnly(true);
    Latin5::convertAsTyped(m_ocrEdit);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(buildNavigator());
    layout->addWidget(buildToolBar());
    layout->addWidget(buildScannerBar());
    auto *host = new QWidget;
    auto *grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    m_viewer = new PageViewer;
    grid->addWidget(m_viewer, 0, 0);
    buildOverlays(host);
    layout->addWidget(host, 1);
    layout->addWidget(buildStatusBar());

    m_blink = new QTimer(this);
    m_blink->setInterval(500);
    connect(m_blink, &QTimer::timeout, this,
            [this] { m_counterPane->setVisible(!m_counterPane->isVisible()); });

    connect(m_viewer, &PageViewer::imageChanged, this, [this] {
        updatePanes();
        updateActions();
    });
    connect(m_viewer, &PageViewer::zoomChanged, this, [this](int percent) {
        m_updatingZoom = true;
        m_zoom->setEditText(QString::number(percent));
        m_updatingZoom = false;
    });
    connect(m_viewer, &PageViewer::fitSwitchedOff, this, [this] { action(Command::Fit)->setChecked(false); });
    connect(m_ocrEdit, &QPlainTextEdit::textChanged, this, [this] {
        // Typing in the text puts the page into editing.
        if (!m_loadingText && m_state == RowState::Browsing && currentBid() > 0)
            setState(RowState::Editing);
    });

    connect(m_importer, &PageImporter::pageStored, this, [this](qint64 bid) {
        if (m_firstNewBid == 0)
            m_firstNewBid = bid;
        m_lastNewBid = bid;
        if (!m_blink->isActive()) {
            m_counterPane->setText(QStringLiteral("Kaydediliyor..."));
            m_counterPane->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
            m_blink->start();
        }
    });
    connect(m_importer, &PageImporter::progressChanged, this, [this](int done, int total) {
        m_busyText->setText(QStringLiteral("Yükleniyor\n%1 / %2").arg(done).arg(total));
        m_busyProgress->setRange(0, qMax(total, 1));
        m_busyProgress->setValue(done);
        m_progressPane->setValue(total > 0 ? done * 100 / total : 0);
    });
    connect(m_importer, &PageImporter::finished, this, &PageSection::onImportFinished);

    connect(m_pdf, &PdfImportJob::progressChanged, this, [this](int rendered) {
        m_busyText->setText(QStringLiteral("Yükleniyor\nPDF: %1 sayfa").arg(rendered));
    });
    connect(m_pdf, &PdfImportJob::finished, this, [this](const PdfPages &pdfPages) {
        endWork();
        if (pdfPages.files.isEmpty()) {
            Prompts::inform(this, QStringLiteral("PDF dosyasından sayfa alınamadı. Dosya bozuk ya da "
                                                 "parola korumalı olabilir."));
            emit workFinished();
            return;
        }
        QStringList messages = pdfPages.notes;
        if (pdfPages.failed) {
            // The converter stopped with an error: the pages before it are offered, never passed
            // off as the whole document.
            const int done = int(pdfPages.files.size());
            const QString range =
                done == 1 ? QStringLiteral("1.") : QStringLiteral("1-%1.").arg(done);
            const QString what = QStringLiteral("PDF dosyası dönüştürülürken hata oluştu: %1 sayfa dönüştürüldü, "
                                                "%2. sayfa ve sonrası alınamadı.\n%3")
                                     .arg(range)
                                     .arg(done + 1)
                                     .arg(pdfPages.error);
            if (!Prompts::ask(this, what + QStringLiteral("\n\nDönüştürülen sayfalar belgeye eklensin mi?"))) {
                PdfImportJob::removeOldPages(m_key);
                emit workFinished();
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
        if (pdfPages.truncated)
            messages << PdfImportJob::truncatedMessage();
        startImport(sources, messages);
    });
    connect(m_pdf, &PdfImportJob::cancelled, this, [this] {
        endWork();
        emit workFinished();
    });

    connect(m_ocr, &OcrJob::recognized, this, [this](const QString &text) {
        endWork();
        if (m_index >= 0) {
            if (m_state == RowState::Browsing)
                setState(RowState::Editing);
            // What the code page cannot hold is marked, so that a page is never left unsaved
            // for a character the recogniser guessed.
            m_ocrEdit->setPlainText(Latin5::storable(text));
            if (storeCurrent())
                showOcrTab();
        }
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

    connect(m_scanner, &Scanner::devicesListed, this, [this](const QList<ScannerDevice> &devices) {
        endWork();
        m_scannerList->clear();
        for (const ScannerDevice &d : devices)
            m_scannerList->addItem(
                d.label.isEmpty() ? d.name : d.label + QStringLiteral(" (") + d.name + QLatin1Char(')'),
                d.name);
        if (!devices.isEmpty())
            m_scannerList->setCurrentIndex(
                ScannerChoice >= 0 && ScannerChoice < devices.size() ? ScannerChoice : 0);
        updateActions();
        emit workFinished();
    });
    connect(m_scanner, &Scanner::progressChanged, this, [this](int percent) {
        m_busyProgress->setRange(0, 100);
        m_busyProgress->setValue(percent);
        m_progressPane->setValue(percent);
    });
    connect(m_scanner, &Scanner::scanned, this, [this](const QImage &image) {
        endWork();
        PageSource s;
        s.kind = PageSource::Kind::Image;
        s.image = image;
        startImport({s}, {});
    });
    connect(m_scanner, &Scanner::failed, this, [this](const QString &message) {
        endWork();
        Prompts::inform(this, message);
        emit workFinished();
    });
    connect(m_scanner, &Scanner::cancelled, this, [this] {
        endWork();
        emit workFinished();
    });

    if (m_key < 0) {
        m_pagesOpen = true;
        m_newPanel->show();
        m_openPanel->hide();
        m_showPages->hide();
    } else {
        m_pagesOpen = false;
        m_navigator->hide();
        m_newPanel->hide();
        m_openPanel->show();
        m_showPages->show();
    }
    updateCounter();
    updatePanes();
    updateActions();
}

PageSection::~PageSection()
{
    // The jobs end their tools and threads on the way out; no signal may reach a half-gone section.
    m_importer->disconnect(this);
    m_pdf->disconnect(this);
    m_ocr->disconnect(this);
    m_scanner->disconnect(this);
}

QWidget *PageSection::ocrView() const
{
    return m_ocrEdit;
}

QAction *PageSection::action(Command command) const
{
    return m_actions.value(command);
}

QAction *PageSection::addAction(QToolBar *bar, Command command, const QString &text, const QString &hint)
{
    QAction *a = bar->addAction(text);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    m_actions.insert(command, a);
    return a;
}

QWidget *PageSection::buildNavigator()
{
    auto *box = new QWidget;
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    m_showPages = new QPushButton(QStringLiteral("&Belgeleri Göster"));
    connect(m_showPages, &QPushButton::clicked, this, &PageSection::openPages);
    row->addWidget(m_showPages);
    m_navigator = new QToolBar;
    m_navigator->setObjectName(QStringLiteral("navigator"));
    connect(addAction(m_navigator, Command::First, QStringLiteral("|◀"), QStringLiteral("İlk Kayıt")),
            &QAction::triggered, this, &PageSection::first);
    connect(
        addAction(m_navigator, Command::Previous, QStringLiteral("◀"), QStringLiteral("Bir Önceki Kayıt")),
        &QAction::triggered, this, &PageSection::previous);
    connect(addAction(m_navigator, Command::Next, QStringLiteral("▶"), QStringLiteral("Bir Sonraki Kayıt")),
            &QAction::triggered, this, &PageSection::next);
    connect(addAction(m_navigator, Command::Last, QStringLiteral("▶|"), QStringLiteral("Son Kayıt")),
            &QAction::triggered, this, &PageSection::last);
    connect(addAction(m_navigator, Command::New, QStringLiteral("+"), QStringLiteral("Yeni Belge Ekle")),
            &QAction::triggered, this, &PageSection::startNewPage);
    connect(
        addAction(m_navigator, Command::Delete, QStringLiteral("−"), QStringLiteral("Mevcut Belgeyi Sil")),
        &QAction::triggered, this, &PageSection::deleteCurrentPage);
    connect(addAction(m_navigator, Command::Edit, QStringLiteral("▲"), QStringLiteral("Belgeyi Düzenle")),
            &QAction::triggered, this, &PageSection::editCurrentPage);
    connect(
        addAction(m_navigator, Command::Store, QStringLiteral("✓"), QStringLiteral("Değişiklikleri Kaydet")),
        &QAction::triggered, this, &PageSection::storeChanges);
    connect(addAction(m_navigator, Command::Cancel, QStringLiteral("✗"),
                      QStringLiteral("Değişiklikleri İptal Et")),
            &QAction::triggered, this, &PageSection::cancelChanges);
    connect(addAction(m_navigator, Command::Refresh, QStringLiteral("⟳"), QStringLiteral("Kayıtları Yenile")),
            &QAction::triggered, this, &PageSection::refresh);
    row->addWidget(m_navigator);
    return box;
}

QWidget *PageSection::buildToolBar()
{
    m_toolBar = new QToolBar;
    m_toolBar->setObjectName(QStringLiteral("pageTools"));
    connect(addAction(m_toolBar, Command::Scan, QStringLiteral("Tarayıcı"),
                      QStringLiteral("Tarayıcıdan belge al")),
            &QAction::triggered, this, &PageSection::showScannerBar);
    connect(
        addAction(m_toolBar, Command::Files, QStringLiteral("Dosya"), QStringLiteral("Dosyadan belge yükle")),
        &QAction::triggered, this, &PageSection::addFromFiles);
    connect(
        addAction(m_toolBar, Command::Pdf, QStringLiteral("Pdf"), QStringLiteral("PDF dosyasından yükle")),
        &QAction::triggered, this, &PageSection::addFromPdf);
    // Ways a page leaves the system, between the ways in and recognition.
    m_toolBar->addSeparator();
    QAction *saveAs = addAction(m_toolBar, Command::SaveAs, QStringLiteral("Kaydet"),
                                QStringLiteral("Geçerli belgeyi kaydet"));
    auto *formats = new QMenu(m_toolBar);
    for (const PageOutput::FileFormat &f : PageOutput::fileFormats()) {
        connect(formats->addAction(f.caption), &QAction::triggered, this, [this, format = f.format] {
            const auto shown = PageOutput::saveDisplayedPage(this, m_viewer->image(), format, m_key);
            // The viewer shows what a black-and-white TIFF really holds.
            // It is a change of the page like any other: storing an edit writes it.
            if (shown && format == PageImageIO::OutputFormat::Tif)
                m_viewer->replaceImage(*shown);
        });
    }
    saveAs->setMenu(formats);
    if (auto *button = qobject_cast<QToolButton *>(m_toolBar->widgetForAction(saveAs)))
        button->setPopupMode(QToolButton::InstantPopup);
    connect(addAction(m_toolBar, Command::SaveAll, QStringLiteral("Tümünü Kaydet"),
                      QStringLiteral("Tüm belgeleri kaydet")),
            &QAction::triggered, this, [this] { openPageSavingWindow(m_key); });
    connect(addAction(m_toolBar, Command::ExternalView, QStringLiteral("Görüntüle"),
                      QStringLiteral("Belgeyi harici programa görüntüle")),
            &QAction::triggered, this, [this] { PageOutput::openInExternalViewer(m_viewer->image()); });
    connect(addAction(m_toolBar, Command::Print, QStringLiteral("Yazdır"), QStringLiteral("Yazdır")),
            &QAction::triggered, this, [this] {
                QStringList paths;
                for (const PageRow &r : m_pages.rows())
                    paths << PageList::filePath(r);
                PageOutput::openPrintPreview(this, paths);
            });
    m_toolBar->addSeparator();
    connect(addAction(m_toolBar, Command::Ocr, QStringLiteral("OCR"), QStringLiteral("OCR Uygula")),
            &QAction::triggered, this, &PageSection::recognizeCurrentPage);
    m_toolBar->addSeparator();
    auto *tools = new QActionGroup(this);
    QAction *pan =
        addAction(m_toolBar, Command::Pan, QStringLiteral("Kaydır"), QStringLiteral("Belge kaydırma aracı"));
    QAction *crop =
        addAction(m_toolBar, Command::Crop, QStringLiteral("Kes"), QStringLiteral("Belge kesme aracı"));
    for (QAction *a : {pan, crop}) {
        a->setCheckable(true);
        tools->addAction(a);
    }
    pan->setChecked(true);
    connect(pan, &QAction::triggered, this, &PageSection::usePanTool);
    connect(crop, &QAction::triggered, this, &PageSection::onCropTool);
    connect(addAction(m_toolBar, Command::RotateLeft, QStringLiteral("↶"),
                      QStringLiteral("Belgeyi 90 derece sola döndür")),
            &QAction::triggered, this, &PageSection::rotateLeft);
    connect(addAction(m_toolBar, Command::RotateRight, QStringLiteral("↷"),
                      QStringLiteral("Belgeyi 90 derece sağa döndür")),
            &QAction::triggered, this, &PageSection::rotateRight);
    connect(addAction(m_toolBar, Command::Rotate180, QStringLiteral("180°"),
                      QStringLiteral("Belgeyi 180 derece döndür")),
            &QAction::triggered, this, &PageSection::rotate180);
    connect(addAction(m_toolBar, Command::FineRotation, QStringLiteral("°"),
                      QStringLiteral("Hassas döndürme:\n\nSol: Pozitif (+) Değer\nSağ: Negatif (-) Değer")),
            &QAction::triggered, this, &PageSection::fineRotation);
    connect(addAction(m_toolBar, Command::Grey, QStringLiteral("Gri"),
                      QStringLiteral("Belgeyi siyah-beyaz renk biçimine dönüştür")),
            &QAction::triggered, this, &PageSection::toGrey);
    connect(addAction(m_toolBar, Command::Undo, QStringLiteral("Geri Al"),
                      QStringLiteral("Son yapılan işlemi geri al")),
            &QAction::triggered, this, &PageSection::undo);
    m_toolBar->addSeparator();
    QAction *fit =
        addAction(m_toolBar, Command::Fit, QStringLiteral("Sığdır"), QStringLiteral("Pencereye sığdır"));
    fit->setCheckable(true);
    fit->setChecked(true);
    connect(fit, &QAction::toggled, this, [this](bool on) { m_viewer->setFitToWindow(on); });
    m_toolBar->addWidget(new QLabel(QStringLiteral("%")));
    m_zoom = new QComboBox;
    m_zoom->setEditable(true);
    m_zoom->addItems({QStringLiteral("10"), QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("75"),
                      QStringLiteral("100"), QStringLiteral("125"), QStringLiteral("150"),
                      QStringLiteral("175"), QStringLiteral("200")});
    m_zoom->setCurrentText(QStringLiteral("100"));
    m_zoom->setValidator(new QIntValidator(1, 1000, m_zoom));
    m_zoom->setInsertPolicy(QComboBox::NoInsert);
    connect(m_zoom, &QComboBox::currentTextChanged, this, &PageSection::onZoomEdited);
    m_toolBar->addWidget(m_zoom);

    return m_toolBar;
}

QWidget *PageSection::buildScannerBar()
{
    m_scannerBar = new QWidget;
    auto *row = new QHBoxLayout(m_scannerBar);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(new QLabel(QStringLiteral("Tarayıcı Aygıt:")));
    m_scannerList = new QComboBox;
    m_scannerList->setMinimumWidth(200);
    row->addWidget(m_scannerList, 1);
    m_scanStart = new QPushButton(QStringLiteral("Tarayıcıyı Başlat"));
    connect(m_scanStart, &QPushButton::clicked, this, &PageSection::startScan);
    row->addWidget(m_scanStart);
    auto *close = new QPushButton(QStringLiteral("Kapat"));
    connect(close, &QPushButton::clicked, this, &PageSection::hideScannerBar);
    row->addWidget(close);
    m_scannerBar->hide();
    return m_scannerBar;
}

QWidget *PageSection::buildStatusBar()
{
    auto *bar = new QWidget;
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    m_sizePane = new QLabel;
    m_dpiPane = new QLabel;
    m_progressPane = new QProgressBar;
    m_progressPane->setRange(0, 100);
    m_progressPane->setValue(0);
    m_progressPane->setMaximumWidth(120);
    m_counterPane = new QLabel;
    m_counterPane->setStyleSheet(QStringLiteral("font-weight: bold"));
    row->addWidget(m_sizePane);
    row->addWidget(m_dpiPane);
    row->addWidget(m_progressPane);
    row->addStretch();
    row->addWidget(m_counterPane);
    return bar;
}

void PageSection::buildOverlays(QWidget *host)
{
    auto *grid = static_cast<QGridLayout *>(host->layout());
    QFont big = font();
    big.setBold(true);
    big.setPointSize(16);
    auto panel = [&](const QString &text) {
        auto *label = new QLabel(text);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(big);
        label->setAutoFillBackground(true);
        grid->addWidget(label, 0, 0);
        return label;
    };
    m_newPanel = panel(QStringLiteral("Belge eklemek için \nsağ üst köşedeki \"+\" simgesine tıklayın."));
    m_openPanel = panel(QStringLiteral("Evrağa ait belgeleri görüntülemek \niçin buraya tıklayınız."));
    m_openPanel->setCursor(Qt::PointingHandCursor);
    m_openPanel->installEventFilter(this);

    m_busyPanel = new QWidget;
    m_busyPanel->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(m_busyPanel);
    column->addStretch();
    m_busyText = new QLabel(QStringLiteral("Yükleniyor "));
    m_busyText->setAlignment(Qt::AlignCenter);
    m_busyText->setFont(big);
    column->addWidget(m_busyText);
    m_busyProgress = new QProgressBar;
    m_busyProgress->setRange(0, 0);
    column->addWidget(m_busyProgress);
    m_busyCancel = new QPushButton(QStringLiteral("İptal"));
    connect(m_busyCancel, &QPushButton::clicked, this, &PageSection::cancelWork);
    column->addWidget(m_busyCancel, 0, Qt::AlignHCenter);
    column->addStretch();
    grid->addWidget(m_busyPanel, 0, 0);
    m_busyPanel->hide();
}

bool PageSection::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_openPanel && event->type() == QEvent::MouseButtonRelease) {
        openPages();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The page list

qint64 PageSection::currentBid() const
{
    return m_index >= 0 && m_index < m_pages.count() ? m_pages.at(m_index).bid : 0;
}

void PageSection::setDocumentKey(int key)
{
    const qint64 bid = currentBid();
    m_key = key;
    m_importer->setDocumentKey(key);
    if (m_pagesOpen && !isBusy())
        reload(bid);
}

void PageSection::openPages()
{
    if (m_pagesOpen)
        return;
    m_pagesOpen = true;
    m_showPages->hide();
    m_openPanel->hide();
    m_navigator->show();
    reload(0);
}

void PageSection::reload(qint64 keepBid)
{
    m_pages.load(m_key);
    int index = m_pages.indexOf(keepBid);
    if (index < 0)
        index = m_pages.count() > 0 ? qBound(0, m_index, m_pages.count() - 1) : -1;
    if (index >= 0 && m_newPanel->isVisible())
        m_newPanel->hide();
    m_index = -2; // force showing even when the index stays the same
    moveTo(index);
}

void PageSection::moveTo(int index)
{
    if (index >= m_pages.count())
        index = m_pages.count() - 1;
    if (m_pages.count() > 0 && index < 0)
        index = 0;
    m_index = index;
    m_viewer->setFitToWindow(true);
    action(Command::Fit)->setChecked(true);
    showCurrent();
    updateCounter();
    updateActions();
}

void PageSection::showCurrent()
{
    m_loadingText = true;
    if (m_index < 0) {
        m_viewer->clear();
        m_ocrEdit->clear();
        m_ocrEdit->setReadOnly(true);
        m_loadingText = false;
        return;
    }
    const PageRow &row = m_pages.at(m_index);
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
    try {
        m_viewer->setImage(PageImageIO::readImage(path));
    } catch (const PageImageError &) {
        m_viewer->clear(UnreadableFileText);
    }
}

void PageSection::first()
{
    if (m_state == RowState::Browsing)
        moveTo(0);
}

void PageSection::previous()
{
    if (m_state == RowState::Browsing && m_index > 0)
        moveTo(m_index - 1);
}

void PageSection::next()
{
    if (m_state == RowState::Browsing && m_index + 1 < m_pages.count())
        moveTo(m_index + 1);
}

void PageSection::last()
{
    if (m_state == RowState::Browsing)
        moveTo(m_pages.count() - 1);
}

void PageSection::refresh()
{
    if (m_state == RowState::Browsing && m_pagesOpen)
        reload(currentBid());
}

void PageSection::startNewPage()
{
    if (!m_pagesOpen || isBusy() || m_state != RowState::Browsing)
        return;
    m_newPanel->hide();
    setState(RowState::Inserting);
    m_viewer->clear();
    m_loadingText = true;
    m_ocrEdit->clear();
    m_ocrEdit->setReadOnly(true);
    m_loadingText = false;
    updatePanes();
}

void PageSection::deleteCurrentPage()
{
    if (m_state != RowState::Browsing || isBusy() || m_index < 0)
        return;
    if (!Prompts::ask(this, QStringLiteral("Mevcut belge silinsin mi?")))
        return;
    const PageRow row = m_pages.at(m_index);
    const bool fileRemoved = PageList::remove(row);
    reload(0);
    emit pagesChanged();
    if (!fileRemoved)
        Prompts::inform(this, QStringLiteral("Sayfa silindi, ancak dosyası silinemedi."),
                        Prompts::Kind::Warning);
}

void PageSection::editCurrentPage()
{
    if (m_state == RowState::Browsing && !isBusy() && m_index >= 0)
        setState(RowState::Editing);
}

void PageSection::storeChanges()
{
    if (isBusy())
        return;
    if (m_state == RowState::Inserting) {
        // A page row holds nothing before an image was added: leaving it stores nothing.
        cancelChanges();
        return;
    }
    if (m_state == RowState::Editing)
        storeCurrent();
}

bool PageSection::storeCurrent()
{
    if (m_index < 0)
        return false;
    const PageRow row = m_pages.at(m_index);
    // Recognised text keeps CR LF line breaks; the memo shows them as plain line ends.
    const QString text = m_ocrEdit->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Checked before anything is written, so that a refused text leaves the page as it was.
    const QString refusal = Latin5::refusal(QStringLiteral("OCR Çıktısı"), text,
                                            Latin5::column(QStringLiteral("t_belge"), QStringLiteral("ocr")));
    if (!refusal.isEmpty()) {
        showOcrTab();
        Prompts::inform(this, refusal, Prompts::Kind::Warning);
        m_ocrEdit->setFocus();
        return false;
    }
    if (m_viewer->isModified() && m_viewer->hasImage()) {
        // Written beside the page and moved over it, so a failed write never spoils the page.
        QString target;
        QString part;
        try {
            target = PageList::filePath(row);
            part = QFileInfo(target).absolutePath() + QStringLiteral("/.kardela-") +
                   QUuid::createUuid().toString(QUuid::WithoutBraces) +
                   PageImageIO::storedExtension(row.formatCode);
            PageImageIO::writeStoredPage(m_viewer->image(), part, row.formatCode);
            // One step: the stored file is replaced, never removed before the new one is there.
            if (::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
                throw PageImageError(QStringLiteral("Sayfa dosyası yazılamadı: %1").arg(target));
        } catch (const PageImageError &e) {
            if (!part.isEmpty())
                QFile::remove(part);
            LogError(QStringLiteral("Belge"), e.className(), e.message());
            Prompts::inform(this, e.message(), Prompts::Kind::Warning);
            return false;
        }
        m_viewer->setImage(m_viewer->image()); // the stored file now holds it: nothing to undo
    }
    PageList::storeText(row.bid, text);
    m_pages.setText(m_index, text);
    setState(RowState::Browsing);
    return true;
}

void PageSection::cancelChanges()
{
    if (isBusy() || m_state == RowState::Browsing)
        return;
    setState(RowState::Browsing);
    if (m_index < 0 && m_pages.count() == 0 && m_key < 0)
        m_newPanel->show();
    showCurrent();
    updateActions();
}

void PageSection::setState(RowState state)
{
    m_state = state;
    if (state == RowState::Browsing && m_viewer->tool() == PageViewer::Tool::Select)
        usePanTool();
    updateCounter();
    updateActions();
}

void PageSection::updateCounter()
{
    if (m_blink->isActive())
        return;
    m_counterPane->setText(QStringLiteral("Kayıt: %1 / %2").arg(m_index + 1).arg(m_pages.count()));
}

void PageSection::updatePanes()
{
    const QImage &image = m_viewer->image();
    if (image.isNull()) {
        m_sizePane->clear();
        m_dpiPane->clear();
        return;
    }
    m_sizePane->setText(QStringLiteral("G: %1  Y: %2").arg(image.width()).arg(image.height()));
    m_dpiPane->setText(
        QStringLiteral("DPI-X: %1 DPI-Y: %2").arg(dpi(image.dotsPerMeterX()), dpi(image.dotsPerMeterY())));
}

void PageSection::updateActions()
{
    const bool free = m_work == Work::None && m_pagesOpen;
    const bool browsing = m_state == RowState::Browsing;
    const bool changing = !browsing;
    const bool image = m_viewer->hasImage();
    const bool row = m_index >= 0;
    const bool tools = free && changing && image && row;

    action(Command::Scan)->setEnabled(free && changing);
    action(Command::Files)->setEnabled(free && changing);
    action(Command::Pdf)->setEnabled(free && changing);
    // A pending new row does not stop recognition: it is discarded and the page shown again.
    action(Command::Ocr)->setEnabled(free && row && (image || m_state == RowState::Inserting));
    action(Command::Pan)->setEnabled(free && image);
    action(Command::Crop)->setEnabled(tools);
    action(Command::RotateLeft)->setEnabled(tools);
    action(Command::RotateRight)->setEnabled(tools);
    action(Command::Rotate180)->setEnabled(tools);
    action(Command::FineRotation)->setEnabled(tools);
    action(Command::Grey)->setEnabled(tools);
    action(Command::Undo)->setEnabled(tools && m_viewer->canUndo());
    action(Command::Fit)->setEnabled(free && image);
    action(Command::SaveAs)->setEnabled(free && image);
    action(Command::ExternalView)->setEnabled(free && image);
    action(Command::Print)->setEnabled(free && browsing && !m_pages.rows().isEmpty());
    action(Command::SaveAll)->setEnabled(free && browsing && !m_pages.rows().isEmpty());
    m_zoom->setEnabled(free && image);

    const bool navigate = free && browsing;
    action(Command::First)->setEnabled(navigate && m_index > 0);
    action(Command::Previous)->setEnabled(navigate && m_index > 0);
    action(Command::Next)->setEnabled(navigate && m_index + 1 < m_pages.count());
    action(Command::Last)->setEnabled(navigate && m_index + 1 < m_pages.count());
    action(Command::New)->setEnabled(navigate);
    action(Command::Delete)->setEnabled(navigate && row);
    action(Command::Edit)->setEnabled(navigate && row);
    action(Command::Store)->setEnabled(free && changing);
    action(Command::Cancel)->setEnabled(free && changing);
    action(Command::Refresh)->setEnabled(navigate);
    m_scanStart->setEnabled(free && changing && m_scannerList->count() > 0);
    m_showPages->setEnabled(m_work == Work::None);
}

// ---------------------------------------------------------------------------------------------
// Long work and its overlay

void PageSection::beginWork(Work work, bool cancellable)
{
    m_work = work;
    m_busyText->setText(QStringLiteral("Yükleniyor "));
    m_busyProgress->setRange(0, 0);
    m_busyCancel->setVisible(cancellable);
    m_busyPanel->show();
    m_busyPanel->raise();
    m_progressPane->setValue(0);
    updateActions();
}

void PageSection::endWork()
{
    m_work = Work::None;
    m_busyPanel->hide();
    m_progressPane->setValue(0);
    updateActions();
}

void PageSection::cancelWork()
{
    switch (m_work) {
    case Work::Import:
        m_importer->cancel();
        break;
    case Work::Pdf:
        m_pdf->cancel();
        break;
    case Work::Ocr:
        m_ocr->cancel();
        break;
    case Work::Scan:
        m_scanner->cancel();
        break;
    default:
        break;
    }
}

bool PageSection::prepareForAdding()
{
    if (isBusy() || !m_pagesOpen || m_state == RowState::Browsing)
        return false;
    // Edits of the shown page are kept before new pages arrive.
    if (m_state == RowState::Editing && !storeCurrent())
        return false;
    return true;
}

void PageSection::startImport(const QList<PageSource> &sources, const QStringList &messages)
{
    if (sources.isEmpty()) {
        if (!messages.isEmpty())
            Prompts::inform(this, messages.join(QLatin1Char('\n')), Prompts::Kind::Warning);
        emit workFinished();
        return;
    }
    m_firstNewBid = m_lastNewBid = 0;
    beginWork(Work::Import, true);
    m_importer->start(sources, CurrentUser.otoocr, messages);
}

void PageSection::onImportFinished(const QStringList &messages, bool cancelled)
{
    Q_UNUSED(cancelled)
    m_blink->stop();
    m_counterPane->show();
    m_counterPane->setStyleSheet(QStringLiteral("font-weight: bold"));
    endWork();
    if (m_lastNewBid != 0) {
        m_state = RowState::Browsing;
        m_newPanel->hide();
        // Show the first page added, the way a multi-page import reads.
        reload(m_firstNewBid);
        emit pagesChanged();
    } else {
        updateCounter();
    }
    if (!messages.isEmpty())
        Prompts::inform(this, messages.join(QLatin1Char('\n')), Prompts::Kind::Warning);
    emit workFinished();
}

// ---------------------------------------------------------------------------------------------
// Adding pages

void PageSection::showScannerBar()
{
    if (isBusy())
        return;
    m_scannerBar->show();
    beginWork(Work::Devices, false);
    m_scannerList->clear();
    m_scanner->listDevices();
}

void PageSection::hideScannerBar()
{
    m_scannerBar->hide();
}

void PageSection::startScan()
{
    if (m_scannerList->currentIndex() < 0)
        return;
    if (!prepareForAdding())
        return;
    ScannerChoice = m_scannerList->currentIndex();
    beginWork(Work::Scan, true);
    m_busyProgress->setRange(0, 100);
    m_scanner->scan(m_scannerList->currentData().toString(), m_scanOptions);
}

void PageSection::addFromFiles()
{
    if (!prepareForAdding())
        return;
    QStringList paths;
    if (!Prompts::openFiles(this, QStringLiteral("Dosyadan Belge Aç"),
                            QStringLiteral("Görsel Dosyaları (*.jpg *.jpeg *.png *.bmp *.gif *.tif *.tiff "
                                           "*.JPG *.JPEG *.PNG *.BMP *.GIF *.TIF *.TIFF);;Tüm Dosyalar (*)"),
                            &paths) ||
        paths.isEmpty())
        return;
    QStringList messages;
    const QList<PageSource> sources = PageImporter::sourcesForFiles(paths, &messages);
    startImport(sources, messages);
}

void PageSection::addFromPdf()
{
    if (!prepareForAdding())
        return;
    QString path;
    if (!Prompts::openFile(this, QStringLiteral("PDF Dosyası Aç"), QStringLiteral("PDF (*.pdf)"), &path) ||
        path.trimmed().isEmpty())
        return;
    beginWork(Work::Pdf, true);
    m_pdf->start(path, m_key);
}

void PageSection::recognizeCurrentPage()
{
    if (isBusy() || m_index < 0)
        return;
    if (m_state == RowState::Inserting)
        cancelChanges();
    if (!m_viewer->hasImage())
        return;
    beginWork(Work::Ocr, true);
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

// ---------------------------------------------------------------------------------------------
// Image tools

void PageSection::usePanTool()
{
    m_viewer->setTool(PageViewer::Tool::Pan);
    action(Command::Pan)->setChecked(true);
}

void PageSection::onCropTool()
{
    if (m_viewer->tool() == PageViewer::Tool::Pan) {
        m_viewer->setTool(PageViewer::Tool::Select);
        action(Command::Crop)->setChecked(true);
        return;
    }
    action(Command::Crop)->setChecked(true);
    if (m_viewer->selection().isEmpty())
        return;
    if (!Prompts::ask(this, QStringLiteral("Seçilen alanı kesmek istiyor musunuz?")))
        return;
    m_viewer->crop();
    usePanTool();
    updatePanes();
}

void PageSection::rotateLeft()
{
    m_viewer->rotate90(false);
}

void PageSection::rotateRight()
{
    m_viewer->rotate90(true);
}

void PageSection::rotate180()
{
    m_viewer->rotate180();
}

void PageSection::fineRotation()
{
    if (!m_viewer->hasImage())
        return;
    QString value = QStringLiteral("0");
    if (!Prompts::input(this, Program.AppCaption, QStringLiteral("Döndürme Derecesi"), &value))
        return;
    bool ok = false;
    const int degrees = value.trimmed().toInt(&ok);
    if (!ok) {
        Prompts::inform(this, QStringLiteral("Döndürme derecesi bir tam sayı olmalıdır."));
        return;
    }
    m_viewer->rotateDegrees(degrees);
}

void PageSection::toGrey()
{
    m_viewer->toGrey();
}

void PageSection::undo()
{
    m_viewer->undo();
}

void PageSection::onZoomEdited(const QString &text)
{
    if (m_updatingZoom)
        return;
    action(Command::Fit)->setChecked(false);
    m_viewer->setFitToWindow(false);
    bool ok = false;
    const int percent = text.trimmed().toInt(&ok);
    if (ok && percent > 0)
        m_viewer->setZoom(percent);
}
