/*
 * A dialog that writes the stored pages of one document into a folder in a chosen format. The
 * document key comes from a hand-over global, which openPageSavingWindow sets just before it
 * constructs the dialog. The start button disables itself and starts a 200 ms single-shot timer;
 * the timer's timeout calls saveAll, so the window can repaint before the export loop begins.
 * saveAll reads the page rows for the key, exports them one at a time while it advances the
 * progress bar and handles pending non-input events, and lists the pages it could not read at the
 * end. m_running is set during a save run and during a searchable-PDF run, and while it is set
 * closeEvent refuses to close the window.
 */
#include "frmBelgeKaydet.h"

#include "Database.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "SearchablePdfCommand.h"
#include "frmGovde.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <memory>

using PageImageIO::OutputFormat;

TfBelgeKaydet::TfBelgeKaydet(QWidget *parent) : QDialog(parent)
{
    // The key must be in SavePagesDocumentId before this constructor runs. openPageSavingWindow
    // sets it immediately beforehand.
    m_key = takeHandOver(SavePagesDocumentId);
    setWindowTitle(QStringLiteral("Belgeleri Kaydet"));

    auto *picture = new QLabel(this);
    picture->setPixmap(productPicture(120));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto *options = new QGroupBox(QStringLiteral("Kaydetme Seçenekleri"), this);
    auto *optionsLayout = new QVBoxLayout(options);
    m_formatGroup = new QButtonGroup(this);
    const std::pair<Format, QString> formats[] = {
        {Format::Jpeg, QStringLiteral("Jpeg")},
        {Format::Gif, QStringLiteral("Gif")},
        {Format::Png, QStringLiteral("Png")},
        {Format::TifSeparate, QStringLiteral("Tif (Ayrı)")},
        {Format::TifSingle, QStringLiteral("Tif (Tek)")},
    };
    for (const auto &[format, caption] : formats) {
        auto *button = new QRadioButton(caption, options);
        // Each button's id is the integer value of its Format, and format() casts checkedId() back
        // to Format. The enum order and the button ids therefore have to stay in step.
        m_formatGroup->addButton(button, static_cast<int>(format));
        m_formatButtons.insert(format, button);
        optionsLayout->addWidget(button);
    }
    // One button is checked from the start, and the group is exclusive, so one button always stays
    // checked. format() therefore never sees checkedId()'s -1 for "none checked".
    m_formatButtons.value(Format::Jpeg)->setChecked(true);

    m_folder = new QLineEdit(this);
    m_folder->setReadOnly(true);
    // Starts where the folder dialog starts: the user's documents folder.
    m_folder->setText(
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)));
    auto *choose = new QPushButton(QStringLiteral("Seç"), this);
    // This button and the other secondary buttons are not auto-default, so Enter goes to the start
    // button, which is the dialog's default.
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &TfBelgeKaydet::chooseFolder);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(m_folder, 1);
    folderRow->addWidget(choose);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));

    m_start = new QPushButton(QStringLiteral("&Kaydetme İşlemine Başla"), this);
    m_start->setDefault(true);
    m_close = new QPushButton(QStringLiteral("Kapa&t"), this);
    m_close->setAutoDefault(false);
    connect(m_start, &QPushButton::clicked, this, &TfBelgeKaydet::onStartClicked);
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);
    m_searchablePdf = new QPushButton(QString::fromUtf8(SearchablePdf::CommandCaption), this);
    m_searchablePdf->setObjectName(QStringLiteral("btnAranabilirPdf"));
    m_searchablePdf->setAutoDefault(false);
    // The PDF run is synchronous. While it runs, its button is off and m_running makes closeEvent
    // ignore close requests.
    connect(m_searchablePdf, &QPushButton::clicked, this, [this] {
        // The window must outlive the run, like a save run.
        m_running = true;
        m_searchablePdf->setEnabled(false);
        SearchablePdf::saveDocument(this, m_key);
        m_searchablePdf->setEnabled(true);
        m_running = false;
    });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_searchablePdf);
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_close);

    auto *right = new QVBoxLayout;
    right->addWidget(options);
    right->addWidget(new QLabel(QStringLiteral("Kaydedilecek Dizin:"), this));
    right->addLayout(folderRow);
    right->addWidget(new QLabel(QStringLiteral("İşlem Durumu:"), this));
    right->addWidget(m_progress);
    right->addStretch(1);
    right->addLayout(buttons);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(picture);
    layout->addLayout(right, 1);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The short single-shot delay between the click and runSave gives the disabled button and the
    // reset progress bar time to paint before the blocking loop starts.
    m_tmrBasla.setSingleShot(true);
    m_tmrBasla.setInterval(200);
    connect(&m_tmrBasla, &QTimer::timeout, this, &TfBelgeKaydet::runSave);
}

TfBelgeKaydet::Format TfBelgeKaydet::format() const
{
    // A valid Format is returned only because every button id is a Format value and one button is
    // always checked.
    return static_cast<Format>(m_formatGroup->checkedId());
}

void TfBelgeKaydet::setFormat(Format format)
{
    // Every Format value was inserted into m_formatButtons in the constructor, so value() finds a
    // button here for each enum member.
    m_formatButtons.value(format)->setChecked(true);
}

void TfBelgeKaydet::chooseFolder()
{
    // An edit emptied by other code falls back to the documents folder. A cancelled folder dialog
    // (false return) leaves the edit as it was.
    QString folder = m_folder->text();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (Prompts::chooseFolder(this, QStringLiteral("Hedef Dizin Seç"), &folder))
        m_folder->setText(QDir::toNativeSeparators(folder));
}

void TfBelgeKaydet::onStartClicked()
{
    // The button goes off at once, so a second click during the 200 ms wait cannot queue another
    // run. saveAll's guard turns it back on.
    m_start->setEnabled(false);
    m_tmrBasla.start();
}

void TfBelgeKaydet::runSave()
{
    m_tmrBasla.stop();
    saveAll();
}

void TfBelgeKaydet::closeEvent(QCloseEvent *event)
{
    // Progress repaints let events through; the window must outlive its own run.
    if (m_running) {
        // Ignoring the event keeps the dialog open; the user can close it once the run ends.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfBelgeKaydet::saveAll()
{
    // The guard's destructor runs on every exit path: early returns for a bad folder or no pages,
    // a thrown exception, or a normal finish. So the button comes back on, m_running clears and
    // saveFinished is emitted in each case.
    struct RunGuard {
        TfBelgeKaydet *w;
        explicit RunGuard(TfBelgeKaydet *window) : w(window)
        {
            w->m_running = true;
            w->m_start->setEnabled(false);
        }
        ~RunGuard()
        {
            w->m_running = false;
            w->m_start->setEnabled(true);
            emit w->saveFinished();
        }
    } guard(this);

    // Trimmed, so a folder made of blanks counts as empty.
    const QString folder = m_folder->text().trimmed();
    if (folder.isEmpty()) {
        Prompts::inform(this, QStringLiteral("Dosyaların kaydedileceği hedef dizini seçmelisiniz."));
        return;
    }
    // Before anything is read: a folder removed since it was chosen would fail at the first page.
    if (!QFileInfo(folder).isDir()) {
        Prompts::inform(this, QStringLiteral("Kaydedilecek dizin bulunamadı:\n%1\nVar olan bir dizin seçin.")
                                  .arg(QDir::toNativeSeparators(folder)));
        return;
    }
    m_progress->setValue(0);

    struct Row {
        qint64 bid;
        int sira;
    };
    QList<Row> rows;
    // Only bid (column 0) and sira (column 2) are read. Rows come in bid order, which sets the
    // export order and the pages of a single TIFF.
    QSqlQuery q = Db::exec(QStringLiteral("select bid, eid, sira from t_belge where eid=:eid order by bid"),
                           {{QStringLiteral(":eid"), m_key}});
    while (q.next())
        rows.append({q.value(0).toLongLong(), q.value(2).toInt()});
    if (rows.isEmpty()) {
        Prompts::inform(this, QStringLiteral("Evrağa ait kayıtlı orijinal belge bulunmuyor."));
        return;
    }

    const QDir target(folder);
    const Format chosen = format();
    // The multi-page TIFF is named after the document key. For example, key 1234 gives 1234.tif in
    // the target folder, and a temporary key -57 gives -57.tif.
    std::unique_ptr<PageImageIO::MultiPageTiffWriter> single;
    if (chosen == Format::TifSingle)
        single = std::make_unique<PageImageIO::MultiPageTiffWriter>(
            target.filePath(QString::number(m_key) + QStringLiteral(".tif")),
            PageImageIO::TiffCompression::Group4);

    QStringList unreadable;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        const QString stored = PageImageIO::storedPagePath(CurrentUser.dizin, row.bid, row.sira);
        // Each separate output file is named after the page's bid. For example, bid 501 saved as
        // PNG becomes 501.png.
        const QString base = target.filePath(QString::number(row.bid));
        // A JPEG page leaves as its stored bytes: encoding it again would lose quality a second
        // time. Its header is checked like any read of the page.
        const bool asStored = chosen == Format::Jpeg && PageImageIO::isJpegFile(stored);
        QImage image;
        // Readability starts as "the stored file exists". A PageImageError from the header check
        // or the decode turns it off. Any other exception leaves the loop, and the guard still
        // runs.
        bool readable = QFileInfo::exists(stored);
        try {
            if (readable && asStored)
                PageImageIO::checkJpegFile(stored);
            else if (readable)
                image = PageImageIO::readImage(stored);
        } catch (const PageImageError &) {
            readable = false;
        }
        // For decoded pages, a null image also counts as unreadable. Such a page is only named in
        // the closing report.
        if (!readable || (!asStored && image.isNull())) {
            // Never written with another page's image in its place.
            unreadable << QFileInfo(stored).fileName();
        } else if (asStored) {
            PageImageIO::copyOutputFile(stored, base + QStringLiteral(".jpg"));
        } else {
            switch (chosen) {
            // This case is reached only when JPEG was chosen but the stored file is not a JPEG, so
            // it is re-encoded.
            case Format::Jpeg:
                PageImageIO::writeOutput(image, base + QStringLiteral(".jpg"), OutputFormat::Jpg);
                break;
            case Format::Gif:
                PageImageIO::writeOutput(image, base + QStringLiteral(".gif"), OutputFormat::Gif);
                break;
            case Format::Png:
                PageImageIO::writeOutput(image, base + QStringLiteral(".png"), OutputFormat::Png);
                break;
            case Format::TifSeparate:
                PageImageIO::writeOutput(image, base + QStringLiteral(".tif"), OutputFormat::Tif);
                break;
            case Format::TifSingle:
                // Pages of the single TIFF are dithered to black and white, which fits the Group4
                // compression the writer was opened with.
                single->addPage(PageImageIO::ditherToBlackAndWhite(image));
                break;
            }
        }
        // The percentage is multiplied before the integer division. For example, 3 pages give 33,
        // 66 and 100.
        m_progress->setValue(int((i + 1) * 100 / rows.size()));
        // User input is left out, so clicks and keys do not act on the window mid-run, but
        // repaints of the progress bar still happen.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    // If no page made it into the single TIFF, finish() is never called.
    if (single && single->pageCount() > 0)
        single->finish();

    // Unreadable pages are reported together after the run with their count and stored file names.
    // For example, "2 sayfa" followed by the two names, one per line.
    if (!unreadable.isEmpty())
        Prompts::inform(
            this,
            QStringLiteral("Kayıtlı görüntü dosyası bulunamayan ya da okunamayan %1 sayfa kaydedilmedi:\n%2")
                .arg(unreadable.size())
                .arg(unreadable.join(QLatin1Char('\n'))),
            Prompts::Kind::Warning);
}

TfBelgeKaydet *openPageSavingWindow(int eid)
{
    // The dialog's constructor reads this global, so it must be set before the dialog is created.
    SavePagesDocumentId = eid;
    TfGovde *govde = TfGovde::instance();
    auto *window = new TfBelgeKaydet(govde);
    // With a main window, the dialog is shown through it as a floating window and centred on it.
    // Without one, it deletes itself on close and stays on top.
    if (govde) {
        govde->showWindow(window, QStringLiteral("BelgeKaydet"), TfGovde::Placement::Floating);
        // adjustSize lays the fixed-size dialog out first, so the frame geometry used for centring
        // has its final size.
        window->adjustSize();
        QRect frame = window->frameGeometry();
        frame.moveCenter(govde->frameGeometry().center());
        window->move(frame.topLeft());
    } else {
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowFlag(Qt::WindowStaysOnTopHint);
        window->show();
    }
    return window;
}
