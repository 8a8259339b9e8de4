/*
 * Shows a dialog with a scrolling preview of page files, laid out on the printer's paper, and
 * offers printing, PDF export, page setup, zoom and page navigation. PreviewPages stacks the pages
 * in one column, scaled by a zoom measured in pixels per point. It reads only pages in view, one
 * per turn of the event loop through a zero-interval timer, and holds up to KeptPages scaled
 * images, dropping those out of view first. The dialog owns the QPrinter whose page layout drives
 * both the preview and printing, so an accepted page setup triggers a relayout. Read failures are
 * reported through Prompts::inform.
 */
#include "PagePrintPreview.h"

#include "PageImageIO.h"
#include "PageOutput.h"
#include "Prompts.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace
{

constexpr int Gap = 12;       // pixels between pages and around them
constexpr int KeptPages = 12; // drawn pages kept for scrolling back and forth
constexpr qreal ZoomStep = 1.25;
// At zoom 1.0 an A4 sheet of about 595 × 842 points is drawn about 595 × 842 pixels; the clamp
// bounds both explicit and fitted zooms.
constexpr qreal MinZoom = 0.05; // pixels per point
constexpr qreal MaxZoom = 4.0;

QString quoted(const QString &path)
{
    // Only the file name is shown, in double quotes, without its folder.
    return QStringLiteral("\"%1\"").arg(QFileInfo(path).fileName());
}

// The page's image reduced to fit `area`: a JPEG is decoded at about that size directly.
QImage readForScreen(const QString &path, const QSize &area)
{
    // Takes the smaller of the two ratios so the page fits both ways: for an area of 500 × 700 and
    // an image of 2480 × 3508, the ratios are 0.2016 and 0.1995, so 0.1995 is used. A JPEG goes
    // through readJpegScaled first; if that gives nothing, or the file is not a JPEG, readImage
    // reads it whole.
    const auto scaleFor = [&](const QSize &full) {
        return std::min(qreal(area.width()) / full.width(), qreal(area.height()) / full.height());
    };
    QImage image;
    if (PageImageIO::isJpegFile(path))
        image = PageImageIO::readJpegScaled(path, scaleFor).image;
    if (image.isNull())
        image = PageImageIO::readImage(path);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {};
    // The final scaling fits the image exactly to `area`, keeping its aspect ratio. An empty
    // result is reported by the caller as an unreadable page.
    return image.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// The pages one under the other; only those in view are read, one per turn of the event loop.
class PreviewPages : public QAbstractScrollArea
{
public:
    // A single-shot timer with a zero interval runs renderNext on the next turn of the event loop
    // after each schedule().
    explicit PreviewPages(PagePrintPreview *preview) : QAbstractScrollArea(preview), m_preview(preview)
    {
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        m_next.setSingleShot(true);
        m_next.setInterval(0);
        QObject::connect(&m_next, &QTimer::timeout, this, [this] { renderNext(); });
    }

    // Reads the paper and its printable rectangle from the printer, in points. In a fit mode it
    // recomputes the zoom from the viewport less two gaps. For a 620 × 700 viewport and A4 paper,
    // byWidth = 596/595 ≈ 1.002 and byHeight = 676/842 ≈ 0.803, so Width gives 1.002 and Page
    // gives 0.803.
    void relayout()
    {
        const QPageLayout layout = m_preview->m_printer.pageLayout();
        m_paper = layout.fullRectPoints().size();
        m_inner = layout.paintRectPoints();
        if (m_fit != Fit::None) {
            const qreal byWidth = (viewport()->width() - 2 * Gap) / qreal(m_paper.width());
            const qreal byHeight = (viewport()->height() - 2 * Gap) / qreal(m_paper.height());
            m_zoom =
                std::clamp(m_fit == Fit::Width ? byWidth : std::min(byWidth, byHeight), MinZoom, MaxZoom);
        }
        const QSize page = pageSize();
        const int count = m_preview->pageCount();
        // The scroll height is every page plus the gap after it, plus the top gap, less the
        // viewport: three pages 843 px high in a 700 px view give 3*855+12-700 = 1877.
        verticalScrollBar()->setRange(
            0, std::max(0, count * (page.height() + Gap) + Gap - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setSingleStep(std::max(1, page.height() / 20));
        horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * Gap - viewport()->width()));
        horizontalScrollBar()->setPageStep(viewport()->width());
        // Kept images were scaled for a pixel size, so they are dropped when that size changes;
        // failed pages stay marked.
        if (page != m_keptSize) {
            m_kept.clear(); // drawn for another size
            m_keptSize = page;
        }
        viewport()->update();
        schedule();
    }

    QSize pageSize() const
    {
        // Each side is at least 1 pixel, so the page step used as a divisor in visiblePages and
        // topPage is never zero.
        return QSize(std::max(1, qRound(m_paper.width() * m_zoom)),
                     std::max(1, qRound(m_paper.height() * m_zoom)));
    }

    // The page's rectangle in viewport coordinates.
    QRect pageRect(int index) const
    {
        const QSize page = pageSize();
        // A page narrower than the viewport is centred; a wider one starts one gap from the left
        // and moves with the horizontal scroll.
        const int x =
            std::max(Gap, (viewport()->width() - page.width()) / 2) - horizontalScrollBar()->value();
        const int y = Gap + index * (page.height() + Gap) - verticalScrollBar()->value();
        return QRect(QPoint(x, y), page);
    }

    // The image area inside the margins of a page drawn at `page`.
    QRect innerRect(const QRect &page) const
    {
        // Scales the printable rectangle from points to pixels and offsets it by the page's
        // position.
        return QRect(page.x() + qRound(m_inner.x() * m_zoom), page.y() + qRound(m_inner.y() * m_zoom),
                     std::max(1, qRound(m_inner.width() * m_zoom)),
                     std::max(1, qRound(m_inner.height() * m_zoom)));
    }

    QList<int> visiblePages() const
    {
        QList<int> pages;
        const int step = pageSize().height() + Gap;
        // Starts from the first page the scroll value can reach and stops at the first page whose
        // top lies below the viewport.
        const int first = std::max(0, (verticalScrollBar()->value() - Gap) / step);
        for (int i = first; i < m_preview->pageCount(); ++i) {
            const QRect r = pageRect(i);
            if (r.top() > viewport()->height())
                break;
            if (r.bottom() >= 0)
                pages << i;
        }
        return pages;
    }

    int topPage() const
    {
        const int step = pageSize().height() + Gap;
        // Adding half a step picks the page whose top is nearest: with a step of 855 and a scroll
        // value of 500, (500+427)/855 gives index 1.
        return std::clamp((verticalScrollBar()->value() + step / 2) / step, 0,
                          std::max(0, m_preview->pageCount() - 1));
    }

    // The scroll value is index * step, which places the page's top one gap below the viewport's
    // top.
    void showPage(int index) { verticalScrollBar()->setValue(index * (pageSize().height() + Gap)); }

    void zoomBy(qreal factor)
    {
        // The top page is taken before the zoom changes, so the view returns to it afterwards. An
        // explicit zoom leaves fit mode, so later resizes keep that zoom: 1.0 becomes 1.25, and
        // the clamp stops it at 4.0.
        const int top = topPage();
        m_fit = Fit::None;
        m_zoom = std::clamp(m_zoom * factor, MinZoom, MaxZoom);
        relayout();
        showPage(top);
    }

    void setFit(bool wholePage)
    {
        const int top = topPage();
        m_fit = wholePage ? Fit::Page : Fit::Width;
        relayout();
        showPage(top);
    }

    void refresh()
    {
        m_kept.clear();
        // Failed pages are cleared as well, so unreadable files are tried again.
        m_failed.clear();
        viewport()->update();
        schedule();
    }

    int kept() const { return int(m_kept.size()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(viewport());
        for (int index : visiblePages()) {
            const QRect page = pageRect(index);
            painter.fillRect(page.translated(3, 3), QColor(0, 0, 0, 60));
            painter.fillRect(page, Qt::white);
            // A page without a kept image shows the failure text, or the loading text until
            // renderNext reaches it.
            const QImage *image = keptImage(index);
            if (image) {
                QRect target(QPoint(), image->size());
                // The image is centred in the margins; after the aspect-kept scaling it may be
                // narrower or shorter than that area.
                target.moveCenter(innerRect(page).center());
                painter.drawImage(target, *image);
            } else {
                painter.setPen(Qt::darkGray);
                painter.drawText(page, Qt::AlignCenter,
                                 m_failed.contains(index) ? QStringLiteral("Sayfa okunamadı")
                                                          : QStringLiteral("Yükleniyor..."));
            }
        }
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        relayout();
    }

    // Overridden so nothing is shifted pixel by pixel: pageRect reads the scroll values, so the
    // whole viewport is repainted, and newly exposed pages are scheduled.
    void scrollContentsBy(int, int) override
    {
        viewport()->update();
        m_preview->updateCounter();
        schedule();
    }

    void showEvent(QShowEvent *event) override
    {
        QAbstractScrollArea::showEvent(event);
        // Fitted zooms depend on the viewport size, which is known only once the widget is shown
        // or resized.
        relayout();
    }

private:
    enum class Fit { None, Width, Page };

    const QImage *keptImage(int index) const
    {
        for (const auto &[page, image] : m_kept)
            if (page == index)
                return &image;
        return nullptr;
    }

    void schedule()
    {
        if (!m_next.isActive())
            m_next.start();
    }

    // Draws the first page in view that is not drawn yet; the rest follow in later turns so the
    // window keeps answering while a long document is scrolled.
    void renderNext()
    {
        // Returns without rescheduling, so a hidden preview stops reading; the chain also stops
        // once every visible page is kept or failed, until the next scroll, relayout or refresh.
        if (!isVisible())
            return;
        for (int index : visiblePages()) {
            if (keptImage(index) || m_failed.contains(index))
                continue;
            const QString &path = m_preview->m_paths.at(index);
            QImage image;
            QString problem;
            try {
                image = readForScreen(path, innerRect(pageRect(index)).size());
                if (image.isNull())
                    problem = QStringLiteral("%1 dosyası okunamadı.").arg(quoted(path));
            } catch (const PageImageError &e) {
                problem = e.message();
            }
            if (!problem.isEmpty()) {
                // Marked before the warning, so later passes skip the page and it shows the
                // unreadable text instead of loading.
                m_failed.insert(index);
                viewport()->update();
                Prompts::inform(m_preview, problem, Prompts::Kind::Warning);
            } else {
                m_kept.append({index, image});
                // Pages out of view go first; what is on screen always stays.
                const QList<int> inView = visiblePages();
                // Evicts only while more than KeptPages are kept, oldest first, skipping pages in
                // view. With 13 kept and 2 in view, the oldest page out of view goes and 12
                // remain. If every kept page is in view, none are removed.
                for (qsizetype i = 0; m_kept.size() > KeptPages && i < m_kept.size();) {
                    if (inView.contains(m_kept.at(i).first))
                        ++i;
                    else
                        m_kept.removeAt(i);
                }
                viewport()->update(pageRect(index));
                emit m_preview->pageRendered(index);
            }
            // One page is read per call; the next is left for a later turn.
            schedule();
            return;
        }
    }

    PagePrintPreview *m_preview;
    QSizeF m_paper; // points
    QRectF m_inner; // points, inside the margins
    qreal m_zoom = 1.0;
    Fit m_fit = Fit::Width;
    QList<QPair<int, QImage>> m_kept; // oldest first
    // The page pixel size the kept images were scaled for.
    QSize m_keptSize;
    QSet<int> m_failed;
    QTimer m_next;
};

PagePrintPreview::PagePrintPreview(const QStringList &paths, QWidget *parent)
    : QDialog(parent), m_paths(paths), m_printer(QPrinter::HighResolution)
{
    setWindowTitle(QStringLiteral("Baskı Önizleme"));
    m_printer.setPageSize(QPageSize(QPageSize::A4));
    m_printer.setPageMargins(QMarginsF(PageOutput::PrintMarginMm, PageOutput::PrintMarginMm,
                                       PageOutput::PrintMarginMm, PageOutput::PrintMarginMm),
                             QPageLayout::Millimeter);

    auto *bar = new QToolBar(this);
    // Each toolbar action gets an object name and runs `slot` when triggered.
    const auto add = [&](const QString &text, auto slot, const QString &name) {
        QAction *a = bar->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(QStringLiteral("Yazdır"), &PagePrintPreview::askToPrint, QStringLiteral("actPrint"));
    add(QStringLiteral("PDF olarak kaydet"), &PagePrintPreview::exportPdfAsked, QStringLiteral("actPdf"));
    add(QStringLiteral("Sayfa Düzeni"), &PagePrintPreview::askForPageSetup, QStringLiteral("actPageSetup"));
    bar->addSeparator();
    add(QStringLiteral("Yakınlaştır"), &PagePrintPreview::zoomIn, QStringLiteral("actZoomIn"));
    add(QStringLiteral("Uzaklaştır"), &PagePrintPreview::zoomOut, QStringLiteral("actZoomOut"));
    add(QStringLiteral("Genişliğe Sığdır"), &PagePrintPreview::fitWidth, QStringLiteral("actFitWidth"));
    add(QStringLiteral("Sayfaya Sığdır"), &PagePrintPreview::fitPage, QStringLiteral("actFitPage"));
    bar->addSeparator();
    add(
        QStringLiteral("İlk Sayfa"), [this] { showPage(0); }, QStringLiteral("actFirst"));
    add(
        QStringLiteral("Önceki Sayfa"), [this] { showPage(currentPage() - 1); },
        QStringLiteral("actPrevious"));
    // The counter label sits between the Previous and Next actions.
    m_counter = new QLabel(this);
    m_counter->setMargin(6);
    bar->addWidget(m_counter);
    add(
        QStringLiteral("Sonraki Sayfa"), [this] { showPage(currentPage() + 1); }, QStringLiteral("actNext"));
    add(
        QStringLiteral("Son Sayfa"), [this] { showPage(pageCount() - 1); }, QStringLiteral("actLast"));

    m_pages = new PreviewPages(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_pages, 1);
    resize(760, 900);
    // Before any layout the counter reads "1 / n", or "0 / 0" for an empty list.
    updateCounter();
}

PagePrintPreview::~PagePrintPreview() = default;

int PagePrintPreview::currentPage() const
{
    return m_pages->topPage();
}

void PagePrintPreview::showPage(int index)
{
    // Clamped, so Next on the last page stays there; an empty list does nothing.
    if (pageCount() > 0)
        m_pages->showPage(std::clamp(index, 0, pageCount() - 1));
}

int PagePrintPreview::keptPages() const
{
    return m_pages->kept();
}

void PagePrintPreview::refresh()
{
    m_pages->refresh();
}

void PagePrintPreview::zoomIn()
{
    m_pages->zoomBy(ZoomStep);
}

void PagePrintPreview::zoomOut()
{
    m_pages->zoomBy(1 / ZoomStep);
}

void PagePrintPreview::fitWidth()
{
    m_pages->setFit(false);
}

void PagePrintPreview::fitPage()
{
    m_pages->setFit(true);
}

void PagePrintPreview::updateCounter()
{
    m_counter->setText(
        QStringLiteral("%1 / %2").arg(pageCount() > 0 ? currentPage() + 1 : 0).arg(pageCount()));
}

void PagePrintPreview::print(QPrinter *printer)
{
    try {
        // pagePrinted is emitted for each page drawn; a file that cannot be read ends the job with
        // a warning.
        PageOutput::renderPageFiles(*printer, m_paths, [this](int index) { emit pagePrinted(index); });
    } catch (const PageImageError &e) {
        Prompts::inform(this, e.message(), Prompts::Kind::Warning);
    }
}

void PagePrintPreview::askToPrint()
{
    QPrintDialog dialog(&m_printer, this);
    // A cancelled print dialog prints nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    print(&m_printer);
}

void PagePrintPreview::askForPageSetup()
{
    QPageSetupDialog dialog(&m_printer, this);
    // Paper or margins may have changed, so relayout reads them again, refits the zoom and clears
    // kept images whose size changed.
    if (dialog.exec() == QDialog::Accepted)
        m_pages->relayout();
}

void PagePrintPreview::exportPdfAsked()
{
    QString path;
    if (!Prompts::saveFile(this, QStringLiteral("PDF Olarak Kaydet"), QStringLiteral("PDF Dosyası (*.pdf)"),
                           &path))
        return;
    // The .pdf extension is added only to a name without one, so "a.txt" is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    // An existing file is replaced only after the user answers yes.
    if (QFileInfo::exists(path) &&
        !Prompts::ask(this, QStringLiteral("%1 dosyası zaten var. Üzerine yazılsın mı?").arg(quoted(path))))
        return;
    try {
        PageOutput::exportPdf(m_paths, path);
    } catch (const PageImageError &e) {
        Prompts::inform(this, e.message(), Prompts::Kind::Warning);
    }
}
