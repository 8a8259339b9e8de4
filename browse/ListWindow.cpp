/*
 * A browse window for one SQL list. setUp builds a left panel with the logo and the row count, a
 * bar with quick search and export buttons, a red first-page banner, and a grid over
 * ListFilterProxy over SqlListModel; setDetail can add a detail grid under it in a splitter.
 * loadFirstPage, showAll and search each clear the model and then call run, which sets the
 * statement and banner and refreshes the count, off the main thread while rows remain unread. The
 * proxy hides rows marked in "sil", rows failing a row test and rows outside per-column value
 * filters, and passes sorting on to the model. Grouping swaps the grid for a tree rebuilt from the
 * proxy's rows. Export reads the proxy, with detail rows fetched in batches. Most members use
 * widgets that setUp creates, so it runs first.
 */
#include "ListWindow.h"
#include "WorkPool.h"

#include "EmptyListHint.h"
#include "KardelaError.h"
#include "Latin5.h"
#include "Logging.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "TextIndex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QSqlField>
#include <QStandardItemModel>
#include <QTableView>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QPainter>
#include <QPixmapCache>
#include <unordered_map>

void ListFilterProxy::setRowTest(RowTest test)
{
    m_test = std::move(test);
    // invalidateFilter runs filterAcceptsRow again for every source row under the new test.
    invalidateFilter();
}

// With a source model that is not a SqlListModel, nothing happens. The base sort is never called,
// so the proxy always keeps the source's row order.
void ListFilterProxy::sort(int column, Qt::SortOrder order)
{
    // The server sorts; the proxy keeps the order it is given.
    if (auto *source = qobject_cast<SqlListModel *>(sourceModel()))
        source->sort(column, order);
}

void ListFilterProxy::setColumnFilter(int column, const QSet<QString> &values)
{
    // An empty set removes the column's entry. Stored, an empty set would reject every row, since
    // no text is contained in it.
    if (values.isEmpty())
        m_columnFilters.remove(column);
    else
        m_columnFilters.insert(column, values);
    invalidateFilter();
}

bool ListFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // The "sil" check and the row test apply only over a SqlListModel. Column filters apply over
    // any source.
    const auto *source = qobject_cast<const SqlListModel *>(sourceModel());
    if (source) {
        const QVariant sil = source->value(sourceRow, QStringLiteral("sil"));
        // A non-null, nonzero "sil" hides the row; a null value or 0 keeps it.
        if (sil.isValid() && !sil.isNull() && sil.toInt() != 0)
            return false;
        if (m_test && !m_test(*source, sourceRow))
            return false;
    }
    for (auto it = m_columnFilters.cbegin(); it != m_columnFilters.cend(); ++it) {
        // The cell's display text is compared as a string with the chosen values. With the filter
        // {"Ankara"}, only rows showing exactly "Ankara" in that column stay.
        const QString shown = sourceModel()->index(sourceRow, it.key(), sourceParent).data().toString();
        if (!it.value().contains(shown))
            return false;
    }
    // The proxy's own filter settings still apply last.
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

QString containsPattern(const QString &text)
{
    // Backslash is LIKE's escape character: double it so it matches itself.
    QString t = text;
    // For example, "a\b" becomes "%a\\b%".
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('%') + t + QLatin1Char('%');
}

Statement likeSearch(const QString &base, const QStringList &columns, const QString &text, bool folded)
{
    // The columns cannot hold such a character, so nothing can match it; the server would
    // refuse the comparison instead.
    if (!Latin5::firstForeignCharacter(text).isEmpty())
        return {base, {}, 0, true, true};
    QStringList terms;
    Binds binds;
    // One LIKE term per column, joined by or, with binds :t0, :t1 and so on. Columns [ad, kod]
    // with the text "x" give base + " and (ad like :t0 or kod like :t1)", both bound to "%x%".
    for (int i = 0; i < columns.size(); ++i) {
        const QString name = QStringLiteral(":t%1").arg(i);
        if (folded) {
            // When folding, both the column expression and the pattern go through TextIndex. The
            // pattern is folded after the % signs are added.
            terms << TextIndex::foldSql(columns[i]) + QStringLiteral(" like ") + name;
            binds.push_back({name, TextIndex::fold(containsPattern(text))});
        } else {
            terms << columns[i] + QStringLiteral(" like ") + name;
            binds.push_back({name, containsPattern(text)});
        }
    }
    return {base + QStringLiteral(" and (") + terms.join(QStringLiteral(" or ")) + QLatin1Char(')'), binds, 0,
            false, true};
}

QString inList(const QString &prefix, const QVariantList &values, Binds *binds)
{
    QStringList names;
    for (int i = 0; i < values.size(); ++i) {
        // Bind names are ':' + prefix + index. Prefix "m" with three values gives " in (:m0, :m1,
        // :m2)", and each value is appended to binds under its name.
        const QString name = QStringLiteral(":%1%2").arg(prefix).arg(i);
        names << name;
        binds->push_back({name, values[i]});
    }
    return QStringLiteral(" in (") + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

namespace
{

// A header with a filter button at the right end of every section.
// The red first-page banner: painted here, since a style sheet would slow every paint of it.
class Banner : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Fills the whole widget with the banner red, then draws a dark red border inside its
        // edge.
        p.fillRect(rect(), QColor(200, 34, 34));
        p.setPen(QColor(128, 0, 0));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The grids' colours, set through the palette: a style sheet on a grid makes the style resolve
// its rules for every cell it paints.
void applyGridColours(QAbstractItemView *view)
{
    QPalette p = view->palette();
    p.setColor(QPalette::AlternateBase, QColor(0xF9, 0xF9, 0xF9));
    p.setColor(QPalette::Highlight, QColor(0xF0, 0xBA, 0x7D));
    p.setColor(QPalette::HighlightedText, Qt::black);
    view->setPalette(p);
    QHeaderView *header = nullptr;
    // Only a table's horizontal header or a tree's header gets the header colours; other views
    // keep their header palette.
    if (auto *table = qobject_cast<QTableView *>(view))
        header = table->horizontalHeader();
    else if (auto *tree = qobject_cast<QTreeView *>(view))
        header = tree->header();
    if (header) {
        QPalette hp = header->palette();
        hp.setColor(QPalette::Button, QColor(0xF5, 0xD1, 0xA9));
        hp.setColor(QPalette::ButtonText, Qt::black);
        header->setPalette(hp);
    }
}

// Every list shows the same picture: drawn once per program run.
QPixmap cachedProductPicture()
{
    // QPixmapCache may drop the picture under memory pressure; it is then drawn again and put
    // back.
    static const QString key = QStringLiteral("kardela-list-logo");
    QPixmap pix;
    if (!QPixmapCache::find(key, &pix)) {
        pix = productPicture(130);
        QPixmapCache::insert(key, pix);
    }
    return pix;
}

class FilterHeader : public QHeaderView
{
public:
    using Open = std::function<void(int section, const QPoint &globalPos)>;
    using Active = std::function<bool(int section)>;
    // open is called with the section and a global position under its button. active picks the
    // arrow's colour: red while that section is filtered, grey otherwise.
    FilterHeader(Open open, Active active, QWidget *parent)
        : QHeaderView(Qt::Horizontal, parent), m_open(std::move(open)), m_active(std::move(active))
    {
        setSectionsClickable(true);
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int section) const override
    {
        painter->save();
        // The base painting runs between save and restore, so none of its painter state carries
        // over to the arrow.
        QHeaderView::paintSection(painter, rect, section);
        painter->restore();
        const QRect b = buttonRect(rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_active(section) ? QColor(200, 34, 34) : QColor(110, 110, 110));
        const QPointF c = QRectF(b).center();
        // A downward triangle 8 px wide and 5 px tall, centred on the button square.
        painter->drawPolygon(QPolygonF(
            {QPointF(c.x() - 4, c.y() - 2), QPointF(c.x() + 4, c.y() - 2), QPointF(c.x(), c.y() + 3)}));
        painter->restore();
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // A press on a section's button opens its filter and returns. The base handler never sees
        // the press, so the click does not also sort or start moving the section.
        const int section = logicalIndexAt(event->position().toPoint());
        if (section >= 0) {
            // The section's rectangle is rebuilt in viewport coordinates, the same rectangle
            // paintSection is given, so the hit area matches the drawn arrow.
            const QRect rect(sectionViewportPosition(section), 0, sectionSize(section), height());
            if (buttonRect(rect).contains(event->position().toPoint())) {
                m_open(section, mapToGlobal(QPoint(rect.right() - 16, rect.bottom())));
                return;
            }
        }
        QHeaderView::mousePressEvent(event);
    }

private:
    static QRect buttonRect(const QRect &section)
    {
        // A 14×14 square ending 2 px inside the section's right edge and centred vertically. A
        // section spanning x 100..199 at height 24 gives x 184..197 and y 5..18.
        return QRect(section.right() - 15, section.top() + (section.height() - 14) / 2, 14, 14);
    }
    Open m_open;
    Active m_active;
};

} // namespace

ListWindow::ListWindow(QWidget *parent) : QWidget(parent) {}

QSize ListWindow::sizeHint() const
{
    // Widens the window so every visible column fits beside the row header, both frame edges and a
    // vertical scroll bar. Only the part beyond the grid's own hint is added. Columns of 600 px, a
    // 30 px row header, 1 px frames and a 16 px scroll bar give 648; with a grid hint of 256 the
    // width grows by 392. The height is at least 480.
    QSize hint = QWidget::sizeHint();
    if (!m_view)
        return hint;
    int columns = 0;
    for (int i = 0; i < m_view->horizontalHeader()->count(); ++i) {
        if (!m_view->isColumnHidden(i))
            columns += m_view->columnWidth(i);
    }
    const QHeaderView *rows = m_view->verticalHeader();
    const int grid = columns + (rows->isVisible() ? rows->sizeHint().width() : 0) + 2 * m_view->frameWidth() +
                     m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
    hint.rwidth() += qMax(0, grid - m_view->sizeHint().width());
    hint.setHeight(qMax(hint.height(), 480));
    return hint;
}

void ListWindow::setUp(const QString &caption, const QList<ListColumn> &columns, Features features)
{
    // run, loadFirstPage and headerMenu read these flags later.
    m_features = features;
    setWindowTitle(caption);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *left = new QWidget(this);
    left->setObjectName(QStringLiteral("pnlSol"));
    left->setAutoFillBackground(true);
    QPalette white = left->palette();
    white.setColor(QPalette::Window, Qt::white);
    left->setPalette(white);
    // The left panel keeps a fixed width of 150 px on a white background.
    left->setFixedWidth(150);
    auto *lv = new QVBoxLayout(left);
    m_logo = new QLabel(left);
    m_logo->setObjectName(QStringLiteral("imgLogo"));
    m_logo->setPixmap(cachedProductPicture());
    m_logo->setAlignment(Qt::AlignHCenter);
    ApplyDealerLogo(m_logo);
    lv->addWidget(m_logo);
    lv->addStretch();
    lv->addWidget(new QLabel(QStringLiteral("Toplam Kayıt:"), left));
    m_count = new QLabel(QStringLiteral("0"), left);
    m_count->setObjectName(QStringLiteral("lblToplam"));
    QFont bold = m_count->font();
    bold.setBold(true);
    m_count->setFont(bold);
    lv->addWidget(m_count);
    outer->addWidget(left);

    auto *right = new QVBoxLayout;
    right->setContentsMargins(4, 4, 4, 4);
    outer->addLayout(right, 1);

    m_bar = new QWidget(this);
    auto *bar = new QHBoxLayout(m_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    if (features & Search) {
        auto *label = new QLabel(QStringLiteral("Hızlı Ara:"), m_bar);
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, Qt::gray);
        label->setPalette(grey);
        bar->addWidget(label);
        m_mode = new QComboBox(m_bar);
        m_mode->setObjectName(QStringLiteral("cbAramaTuru"));
        m_mode->setEditable(false);
        m_mode->hide(); // shown once a window names its modes
        bar->addWidget(m_mode);
        m_folded = new QCheckBox(QStringLiteral("Türkçe harf duyarsız"), m_bar);
        m_folded->setObjectName(QStringLiteral("chkHarfDuyarsiz"));
        m_folded->hide(); // shown once a window offers it
        bar->addWidget(m_folded);
        m_search = new QLineEdit(m_bar);
        m_search->setObjectName(QStringLiteral("edAra"));
        m_search->setMinimumWidth(220);
        Latin5::convertAsTyped(m_search);
        bar->addWidget(m_search);
        m_clear = new QToolButton(m_bar);
        m_clear->setObjectName(QStringLiteral("btnTemizle"));
        m_clear->setText(QStringLiteral("×"));
        m_clear->setToolTip(QStringLiteral("Temizle"));
        bar->addWidget(m_clear);
        connect(m_search, &QLineEdit::returnPressed, this, &ListWindow::search);
        // Typing only edits the text; Return searches. Emptying the field goes back to the first
        // page.
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (text.isEmpty())
                loadFirstPage();
        });
        // A change of mode or folding searches again only while the field holds non-blank text.
        connect(m_mode, &QComboBox::currentIndexChanged, this, [this] {
            if (!m_search->text().trimmed().isEmpty())
                search();
        });
        connect(m_folded, &QCheckBox::toggled, this, [this] {
            if (!m_search->text().trimmed().isEmpty())
                search();
        });
        connect(m_clear, &QToolButton::clicked, this, &ListWindow::clearSearch);
    }
    bar->addStretch();
    if (features & Export) {
        const QList<std::pair<ExportFormat, QString>> buttons{
            {ExportFormat::Excel, QStringLiteral("Excel Aktar")},
            {ExportFormat::Html, QStringLiteral("HTML Aktar")},
            {ExportFormat::Text, QStringLiteral("TXT Aktar")}};
        // Buttons are added in the enum's order (Excel, Html, Text), so exportButton can find one
        // by the enum's value.
        for (const auto &[format, text] : buttons) {
            auto *b = new QPushButton(text, m_bar);
            b->setAutoDefault(false);
            // The format is copied into its own capture, since a structured binding cannot be
            // captured directly before C++20.
            connect(b, &QPushButton::clicked, this, [this, format = format] { exportList(format); });
            bar->addWidget(b);
            m_exportButtons << b;
        }
    }
    right->addWidget(m_bar);

    m_banner = new Banner(this);
    m_banner->setObjectName(QStringLiteral("pnlUyari"));
    QPalette red = m_banner->palette();
    red.setColor(QPalette::Window, QColor(200, 34, 34));
    red.setColor(QPalette::WindowText, Qt::white);
    m_banner->setPalette(red);
    auto *bannerLayout = new QHBoxLayout(m_banner);
    bannerLayout->setContentsMargins(6, 3, 6, 3);
    auto *message =
        new QLabel(QStringLiteral("Son 30 kayıt listelenmektedir. Hızlı arama bölümünden arama yapınız ya da "
                                  "Tüm Kayıtları Göster bağlantısına tıklayınız."),
                   m_banner);
    message->setObjectName(QStringLiteral("lblUyari"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    bannerLayout->addWidget(message, 1);
    m_showAll = new QLabel(QStringLiteral("<a href=\"#\" style=\"color:white; font-weight:bold; "
                                          "text-decoration: underline;\">Tüm Kayıtları Göster</a>"),
                           m_banner);
    m_showAll->setObjectName(QStringLiteral("lblTumKayitlar"));
    m_showAll->setCursor(Qt::PointingHandCursor);
    connect(m_showAll, &QLabel::linkActivated, this, &ListWindow::showAll);
    bannerLayout->addWidget(m_showAll);
    // Without FirstPageBanner the banner stays hidden; run and loadFirstPage then leave it alone.
    m_banner->setVisible(features & FirstPageBanner);
    right->addWidget(m_banner);

    m_model = new SqlListModel(this);
    m_model->setColumns(columns);
    m_proxy = new ListFilterProxy(this);
    m_proxy->setSourceModel(m_model);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("grdListe"));
    if (features & ColumnFilters) {
        // The filter header replaces the default one before the model is set. Its button pops up a
        // new value menu for the section, and its arrow turns red while the proxy filters that
        // section.
        m_view->setHorizontalHeader(new FilterHeader(
            [this](int section, const QPoint &pos) { columnFilterMenu(section)->popup(pos); },
            [this](int section) { return m_proxy->hasColumnFilter(section); }, m_view));
    }
    m_view->setModel(m_proxy);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setAlternatingRowColors(true);
    applyGridColours(m_view);
    m_view->setSortingEnabled(true);
    QHeaderView *header = m_view->horizontalHeader();
    header->setSortIndicatorShown(true);
    header->setSectionsMovable(true);
    // Section -1 clears the indicator, so the list starts unsorted by the grid.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, [this, header](const QPoint &pos) {
        const int column = header->logicalIndexAt(pos);
        headerMenu(column)->popup(header->mapToGlobal(pos));
    });
    m_view->verticalHeader()->setDefaultSectionSize(22);
    m_view->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Context menu events from the viewport (mouse) and from the grid (keyboard), and Return or
    // Enter, go to eventFilter.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    // Widths are set by position: column i of the model is columns[i].
    for (int i = 0; i < columns.size(); ++i)
        m_view->setColumnWidth(i, columns[i].width);
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            rowActivated(currentRecord());
    });
    m_empty = new EmptyListHint(m_view, QStringLiteral("Görüntülenecek kayıt bulunamadı."));
    m_menu = new QMenu(this);
    m_headerMenu = new QMenu(this);

    m_split = new QSplitter(Qt::Vertical, this);
    m_masterBox = new QWidget(m_split);
    auto *mb = new QVBoxLayout(m_masterBox);
    mb->setContentsMargins(0, 0, 0, 0);
    mb->addWidget(m_view);
    m_split->addWidget(m_masterBox);
    right->addWidget(m_split, 1);
    m_rightLayout = right;

    // A new current row or a model reset reloads the detail. Resets, layout changes, inserted and
    // removed rows rebuild the groups.
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ListWindow::refreshDetail);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &ListWindow::refreshDetail);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &ListWindow::rebuildGroups);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &ListWindow::rebuildGroups);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, &ListWindow::rebuildGroups);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, &ListWindow::rebuildGroups);
}

void ListWindow::setKey(const QString &field, const QStringList &serverSorted)
{
    m_model->setKey(field, serverSorted);
}

void ListWindow::setInitialSort(const QString &field, Qt::SortOrder order)
{
    const int column = m_model->columnOf(field);
    // The blocker keeps the sorting view from reacting to the indicator change. The model is then
    // sorted once, directly.
    const QSignalBlocker block(m_view->horizontalHeader());
    m_view->horizontalHeader()->setSortIndicator(column, order);
    m_model->sort(column, order);
}

QPushButton *ListWindow::addBarButton(const QString &caption, BarPlace place)
{
    auto *b = new QPushButton(caption, m_bar);
    b->setAutoDefault(false);
    // The bar's layout is the QHBoxLayout made in setUp.
    auto *layout = static_cast<QHBoxLayout *>(m_bar->layout());
    // Any place other than AfterExport puts the button just before the first export button.
    // Without export buttons, every button goes at the end, after the stretch.
    if (place == BarPlace::AfterExport || m_exportButtons.isEmpty())
        layout->addWidget(b);
    else
        layout->insertWidget(layout->indexOf(m_exportButtons.first()), b);
    return b;
}

void ListWindow::setSearchModes(const QStringList &modes)
{
    if (!m_mode)
        return;
    // The blocker keeps the repopulated combo from starting a search through currentIndexChanged.
    const QSignalBlocker block(m_mode);
    m_mode->clear();
    m_mode->addItems(modes);
    m_mode->setCurrentIndex(0);
    // An empty list of modes keeps the combo hidden.
    m_mode->setVisible(!modes.isEmpty());
}

int ListWindow::searchMode() const
{
    // An empty combo (index -1) and the first mode both give 0, as does a window without search.
    return m_mode && m_mode->currentIndex() > 0 ? m_mode->currentIndex() : 0;
}

void ListWindow::offerFoldedSearch()
{
    if (m_folded)
        m_folded->show();
}

bool ListWindow::foldedSearch() const
{
    return m_folded && m_folded->isChecked();
}

void ListWindow::clearSearch()
{
    if (!m_search)
        return;
    // Clearing the text emits textChanged with an empty string, and that reloads the first page.
    m_search->clear();
    // With the text gone the mode change runs nothing.
    if (m_mode && m_mode->count() > 0)
        m_mode->setCurrentIndex(0);
}

void ListWindow::setDetail(const DetailLevel &detail)
{
    // refreshDetail and exportList read this level; a level without a statement means no detail
    // rows.
    m_detail = detail;
    if (!m_detailView) {
        // Built only for windows that have a detail level.
        auto *detailBox = new QWidget(m_split);
        auto *db = new QVBoxLayout(detailBox);
        db->setContentsMargins(0, 0, 0, 0);
        m_detailCaption = new QLabel(detailBox);
        m_detailCaption->setObjectName(QStringLiteral("lblDetay"));
        QFont captionFont = m_detailCaption->font();
        captionFont.setBold(true);
        m_detailCaption->setFont(captionFont);
        db->addWidget(m_detailCaption);
        m_detailModel = new SqlListModel(this);
        m_detailView = new QTableView(detailBox);
        m_detailView->setObjectName(QStringLiteral("grdDetay"));
        m_detailView->setModel(m_detailModel);
        m_detailView->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_detailView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_detailView->horizontalHeader()->setSectionsMovable(true);
        m_detailView->verticalHeader()->setDefaultSectionSize(20);
        db->addWidget(m_detailView);
        m_detailEmpty = new EmptyListHint(m_detailView, QStringLiteral("Görüntülenecek kayıt bulunamadı."));
        m_split->addWidget(detailBox);
        // The master rows take most of the height; the detail rows of one of them less.
        m_split->setStretchFactor(0, 3);
        m_split->setStretchFactor(1, 1);
        connect(m_detailView, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
            if (index.isValid())
                detailRowActivated(m_detailModel->record(index.row()));
        });
    }
    // Columns and widths are replaced on every call; widths are set by position, as in setUp.
    m_detailModel->setColumns(detail.columns);
    for (int i = 0; i < detail.columns.size(); ++i)
        m_detailView->setColumnWidth(i, detail.columns[i].width);
    m_detailCaption->setText(detail.caption);
    m_detailCaption->setVisible(!detail.caption.isEmpty());
    m_detailView->parentWidget()->show();
}

void ListWindow::refreshDetail()
{
    if (!m_detail.statement)
        return;
    const QSqlRecord row = currentRecord();
    // The master value is read by field name from the current source row.
    const QVariant master = row.value(m_detail.masterField);
    // Called from the views' own signals, which must not be unwound by an exception.
    try {
        // No current row or a null master value empties the detail. Otherwise the statement is
        // built for a list with that one value.
        if (row.isEmpty() || master.isNull())
            m_detailModel->clear();
        else
            m_detailModel->setStatement(m_detail.statement({master}));
    } catch (const KardelaError &e) {
        m_detailModel->clear();
        LogError(QStringLiteral("ListWindow"), e.className(), e.message());
    }
    // The hint follows every change, including a failed load.
    m_detailEmpty->update();
}

void ListWindow::run(const Statement &statement, bool banner)
{
    m_model->setStatement(statement);
    if (m_features & FirstPageBanner)
        m_banner->setVisible(banner);
    // The count follows every load: a count left from another state would be a wrong number.
    updateCount();
}

void ListWindow::loadFirstPage()
{
    // Leaving a state first closes the list: a failed statement leaves it empty, not stale.
    if (m_features & FirstPageBanner)
        m_banner->setVisible(true);
    m_model->clear();
    run(firstPageStatement(), true);
}

void ListWindow::showAll()
{
    m_banner->setVisible(false);
    m_model->clear();
    run(allStatement(), false);
}

void ListWindow::search()
{
    if (!m_search)
        return;
    m_banner->setVisible(false);
    m_model->clear();
    // A search may read the server twice (the text index's plan, then the statement): both
    // see one moment, whatever other clients write meanwhile.
    Db::ReadSnapshot snapshot;
    // Typographic punctuation pasted from a word processor searches as its plain form.
    run(searchStatement(Latin5::plainForm(m_search->text())), false);
}

void ListWindow::reload()
{
    // The same rows again, with the same row current and the same part of the list in view.
    const QString key = m_model->key();
    const QVariant current = key.isEmpty() ? QVariant() : currentRecord().value(key);
    const int scrolled = m_view->verticalScrollBar()->value();
    m_model->reload();
    // The first source row whose key equals the old one becomes current. When the row is gone or
    // filtered out, none is chosen.
    if (current.isValid() && !current.isNull()) {
        for (int r = 0; r < m_model->rowCount(); ++r) {
            if (m_model->value(r, key) == current) {
                selectSourceRow(r);
                break;
            }
        }
    }
    // The scroll position is restored after the row is chosen, since making it current may scroll
    // the grid to it.
    m_view->verticalScrollBar()->setValue(scrolled);
    updateCount();
}

void ListWindow::updateCount()
{
    // Each call takes a new generation, and a result from an older call is dropped. After two
    // quick searches, a count started with 5 that finishes after the second call sees 6 and is
    // ignored.
    const int generation = ++m_countGeneration;
    if (!m_model->canFetchMore()) {
        // With every row read, the count is the proxy's row count, after the "sil" test, the row
        // test and the column filters.
        m_count->setText(QString::number(m_proxy->rowCount()));
        return;
    }
    // Counting rows not read yet costs the server a scan: it runs on a connection of its own
    // beside the window, which stays usable meanwhile.
    m_count->setText(QStringLiteral("…"));
    // The statement is copied here, so the worker never touches the model from its thread.
    const Statement statement = m_model->statement();
    auto *watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this, [this, watcher, generation] {
        // The watcher is a child of the window and deletes itself once its result has been read.
        watcher->deleteLater();
        if (generation != m_countGeneration)
            return;
        int rows = watcher->result();
        try {
            // No second connection to be had: count on the shared one.
            if (rows < 0)
                rows = shownRows();
            m_count->setText(QString::number(rows));
        } catch (const KardelaError &e) {
            LogError(QString::fromLatin1(metaObject()->className()), e.className(), e.message());
        }
    });
    watcher->setFuture(QtConcurrent::run(WorkPool::instance(), [statement] {
        // The list's statement runs as a subquery aliased "liste", with the same binds.
        return Db::countOnOwnConnection(QStringLiteral("select count(*) from (%1) as liste").arg(statement.sql),
                                        statement.binds);
    }));
}

int ListWindow::shownRows() const
{
    // Statements never return deleted rows, so the server's count is the list's count.
    if (m_model->canFetchMore())
        return m_model->totalRows();
    return m_proxy->rowCount();
}

QSqlRecord ListWindow::currentRecord() const
{
    const QModelIndex index = m_view->currentIndex();
    if (!index.isValid())
        return {};
    // The view shows proxy indexes; the record comes from the source row they map to.
    return m_model->record(m_proxy->mapToSource(index).row());
}

void ListWindow::selectSourceRow(int sourceRow)
{
    // mapFromSource gives an invalid index when the proxy filters the row out; the current row
    // then stays as it was.
    const QModelIndex index = m_proxy->mapFromSource(m_model->index(sourceRow, 0));
    if (index.isValid())
        m_view->setCurrentIndex(index);
}

QPushButton *ListWindow::exportButton(ExportFormat format) const
{
    // The button's position in the list equals the format's value. Without the Export feature the
    // list is empty and the result is null.
    return m_exportButtons.value(static_cast<int>(format), nullptr);
}

bool ListWindow::exportList(ExportFormat format)
{
    // The last chosen name is offered again, and it changes only when the dialog is accepted.
    QString name = m_lastExportName;
    if (!Prompts::saveFile(this, m_saveTitle, ListExporter::dialogFilter(format), &name))
        return false;
    m_lastExportName = name;
    // Exporting the proxy with the grid's header writes the visible columns in their visual order
    // and the rows in the current sort and filters.
    ListExporter exporter(m_proxy, m_view->horizontalHeader());
    if (m_detail.statement) {
        // Detail rows are read for many master rows at a time, one statement per batch.
        struct Batch {
            int firstRow = -1;
            int lastRow = -1;
            QSqlRecord header;
            std::unordered_map<QString, PackedRows> rows;
        };
        // A shared pointer, so every copy of the function works on one batch.
        auto batch = std::make_shared<Batch>();
        const QList<int> detailColumns = ListExporter::visibleColumns(m_detailView->horizontalHeader());
        exporter.setDetailSource([this, batch, detailColumns](const QModelIndex &master) {
            constexpr int kBatch = 500;
            const int row = master.row();
            // A batch covers proxy rows firstRow..lastRow. Master row 0 reads the details of rows
            // 0..499; row 500 starts the batch 500..999. With 1200 rows the last batch is
            // 1000..1199.
            if (row < batch->firstRow || row > batch->lastRow) {
                QVariantList values;
                const int last = std::min(m_proxy->rowCount(), row + kBatch) - 1;
                for (int r = row; r <= last; ++r) {
                    const QVariant v = m_model->value(m_proxy->mapToSource(m_proxy->index(r, 0)).row(),
                                                      m_detail.masterField);
                    // Rows with a null master value add nothing to the statement.
                    if (!v.isNull())
                        values << v;
                }
                batch->rows.clear();
                if (!values.isEmpty()) {
                    const Statement s = m_detail.statement(values);
                    QSqlQuery query = Db::exec(s.sql, s.binds);
                    batch->header = query.record();
                    // Detail rows are grouped by the string form of their link field, and masters
                    // are matched by the string form of their master field. A master 17 and a link
                    // 17 both give "17".
                    const int link = batch->header.indexOf(m_detail.linkField);
                    const QMetaType linkType = batch->header.field(link).metaType();
                    const PackedRows rows = PackedRows::read(query, batch->header.count());
                    for (int r = 0; r < rows.size(); ++r)
                        batch->rows[PackedRows::value(rows.row(r), link, linkType).toString()].append(rows.row(r));
                }
                // The range is recorded even when no value was read, so rows inside it do not
                // query again.
                batch->firstRow = row;
                batch->lastRow = last;
            }
            const QString value =
                m_model->value(m_proxy->mapToSource(master).row(), m_detail.masterField).toString();
            auto detail = std::make_unique<SqlListModel>();
            detail->setColumns(m_detail.columns);
            PackedRows rows;
            if (auto found = batch->rows.find(value); found != batch->rows.end())
                rows = std::move(found->second);
            detail->setRows(batch->header, std::move(rows));
            // The exporter deletes the detail model once its rows are written. The columns are
            // those of the detail grid, in its visual order.
            return ExportDetail::owned(std::move(detail), detailColumns);
        });
    }
    const ExportResult result = exporter.exportTo(name, format);
    // A failed export comes back to the caller as a KardelaError; a completed one returns true.
    if (!result.ok())
        throw KardelaError(result.error);
    return true;
}

QMenu *ListWindow::headerMenu(int column)
{
    // One menu is reused and rebuilt each time it opens.
    m_headerMenu->clear();
    QHeaderView *header = m_view->horizontalHeader();
    // A click outside every section (column -1) offers only ungrouping, when grouped, and the
    // column list.
    if (column >= 0) {
        const QString caption = m_model->headerData(column, Qt::Horizontal).toString();
        QAction *group = m_headerMenu->addAction(QStringLiteral("Bu Sütuna Göre Grupla"));
        group->setObjectName(QStringLiteral("actGrupla"));
        connect(group, &QAction::triggered, this, [this, column] { groupBy(column); });
        if (m_features & ColumnFilters) {
            QAction *filter = m_headerMenu->addAction(QStringLiteral("Süz: %1").arg(caption));
            connect(filter, &QAction::triggered, this,
                    [this, column] { columnFilterMenu(column)->popup(QCursor::pos()); });
        }
    }
    if (m_groupColumn >= 0) {
        QAction *ungroup = m_headerMenu->addAction(QStringLiteral("Gruplamayı Kaldır"));
        connect(ungroup, &QAction::triggered, this, [this] { groupBy(-1); });
    }
    QMenu *columns = m_headerMenu->addMenu(QStringLiteral("Sütunlar"));
    columns->setObjectName(QStringLiteral("mnuSutunlar"));
    // The visible columns are counted first. With one visible, its action is disabled.
    int visible = 0;
    for (int c = 0; c < m_model->columnCount(); ++c)
        visible += header->isSectionHidden(c) ? 0 : 1;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        QAction *a = columns->addAction(m_model->headerData(c, Qt::Horizontal).toString());
        a->setCheckable(true);
        a->setChecked(!header->isSectionHidden(c));
        // The last visible column stays: a grid without columns could not be given any back.
        a->setEnabled(header->isSectionHidden(c) || visible > 1);
        connect(a, &QAction::toggled, this, [this, c](bool on) {
            m_view->horizontalHeader()->setSectionHidden(c, !on);
            // The tree copies the grid's visible columns, so hiding or showing one rebuilds the
            // groups.
            if (m_groupColumn >= 0)
                rebuildGroups();
        });
    }
    return m_headerMenu;
}

QMenu *ListWindow::columnFilterMenu(int column)
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("mnuSuzgec"));
    // A new menu is made on every call and deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The values come from every row of the list, not only those read so far.
    try {
        // If fetching fails, the error is logged and the menu lists the rows read so far.
        m_model->fetchAll();
    } catch (const KardelaError &e) {
        LogError(QStringLiteral("ListWindow"), e.className(), e.message());
    }
    QSet<QString> values;
    for (int r = 0; r < m_model->rowCount(); ++r) {
        // Values come from every source row except those marked in "sil", whatever the other
        // filters hide.
        const QVariant sil = m_model->value(r, QStringLiteral("sil"));
        if (!sil.isNull() && sil.isValid() && sil.toInt() != 0)
            continue;
        values.insert(m_model->index(r, column).data().toString());
    }
    QStringList sorted(values.begin(), values.end());
    // Sorted in Turkish collation, ignoring case.
    QCollator collator(QLocale(QLocale::Turkish, QLocale::Turkey));
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(sorted.begin(), sorted.end(), collator);

    auto *box = new QWidget(menu);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    auto *list = new QListWidget(box);
    list->setObjectName(QStringLiteral("lstDegerler"));
    const QSet<QString> current = m_proxy->columnFilter(column);
    for (const QString &v : sorted) {
        // An empty value is shown as "(Boş)" but keeps its empty text in UserRole, the text the
        // filter compares.
        auto *item = new QListWidgetItem(v.isEmpty() ? QStringLiteral("(Boş)") : v, list);
        item->setData(Qt::UserRole, v);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // With no filter on the column every value is ticked; otherwise only the filter's values
        // are.
        item->setCheckState(current.isEmpty() || current.contains(v) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(box);
    QPushButton *ok = buttons->addButton(QStringLiteral("Tamam"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnSuzTamam"));
    QPushButton *reset = buttons->addButton(QStringLiteral("Süzgeci Kaldır"), QDialogButtonBox::ResetRole);
    reset->setObjectName(QStringLiteral("btnSuzKaldir"));
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, menu, [this, menu, list, column] {
        QSet<QString> chosen;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                chosen.insert(list->item(i)->data(Qt::UserRole).toString());
        // Every value ticked is no filter at all; none ticked shows nothing.
        if (chosen.size() == list->count())
            m_proxy->setColumnFilter(column, {});
        else if (chosen.isEmpty())
            m_proxy->setColumnFilter(column, {QStringLiteral("\x01")});
        else
            m_proxy->setColumnFilter(column, chosen);
        // The header repaints so the arrow's colour follows the filter, and the count is taken
        // again.
        m_view->horizontalHeader()->viewport()->update();
        updateCount();
        menu->close();
    });
    connect(reset, &QPushButton::clicked, menu, [this, menu, column] {
        m_proxy->setColumnFilter(column, {});
        m_view->horizontalHeader()->viewport()->update();
        updateCount();
        menu->close();
    });
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(box);
    menu->addAction(action);
    return menu;
}

void ListWindow::groupBy(int column)
{
    // A column past the model's last one counts as ungrouping.
    if (column >= m_model->columnCount())
        column = -1;
    if (column >= 0) {
        createGroupView();
        // Groups count every row of the list.
        m_model->fetchAll();
    }
    // Set before rebuildGroups, which reads it.
    m_groupColumn = column;
    rebuildGroups();
    // While grouped the grid is hidden and the tree is shown in its place.
    m_view->setVisible(column < 0);
    // A window that was never grouped has no group widgets to show or hide.
    if (!m_groupView)
        return;
    m_groupView->setVisible(column >= 0);
    m_groupBar->setVisible(column >= 0);
    if (column >= 0)
        m_groupLabel->setText(
            QStringLiteral("Gruplama: %1").arg(m_model->headerData(column, Qt::Horizontal).toString()));
}

void ListWindow::createGroupView()
{
    if (m_groupView)
        return;
    // Grouping shows the same rows as a tree of groups in place of the grid; built on first use.
    m_groupBar = new QWidget(this);
    auto *gb = new QHBoxLayout(m_groupBar);
    gb->setContentsMargins(0, 0, 0, 0);
    m_groupLabel = new QLabel(m_groupBar);
    gb->addWidget(m_groupLabel);
    auto *ungroup = new QToolButton(m_groupBar);
    ungroup->setText(QStringLiteral("Gruplamayı Kaldır"));
    ungroup->setObjectName(QStringLiteral("btnGruplamayiKaldir"));
    connect(ungroup, &QToolButton::clicked, this, [this] { groupBy(-1); });
    gb->addWidget(ungroup);
    gb->addStretch();
    m_groupBar->hide();
    // The group bar goes into the right layout just above the splitter.
    m_rightLayout->insertWidget(m_rightLayout->indexOf(m_split), m_groupBar);
    m_groupModel = new QStandardItemModel(this);
    m_groupView = new QTreeView(m_masterBox);
    m_groupView->setObjectName(QStringLiteral("grdGruplu"));
    m_groupView->setModel(m_groupModel);
    m_groupView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_groupView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_groupView->setAlternatingRowColors(true);
    applyGridColours(m_groupView);
    m_groupView->viewport()->installEventFilter(this);
    m_groupView->installEventFilter(this);
    m_groupView->hide();
    connect(m_groupView, &QTreeView::doubleClicked, this, [this](const QModelIndex &index) {
        // Leaf cells carry their source row in UserRole. A group row has none, so double-clicking
        // it does nothing.
        const QVariant source = index.siblingAtColumn(0).data(Qt::UserRole);
        if (!source.isValid())
            return;
        selectSourceRow(source.toInt());
        rowActivated(currentRecord());
    });
    m_masterBox->layout()->addWidget(m_groupView);
}

void ListWindow::rebuildGroups()
{
    // Without grouping, the tree is emptied so it holds no stale groups.
    if (m_groupColumn < 0 || !m_groupModel) {
        if (m_groupModel)
            m_groupModel->clear();
        return;
    }
    const QList<int> columns = ListExporter::visibleColumns(m_view->horizontalHeader());
    QStringList captions;
    for (int c : columns)
        captions << m_model->headerData(c, Qt::Horizontal).toString();
    m_groupModel->clear();
    m_groupModel->setHorizontalHeaderLabels(captions);
    // Groups in the order of their values (empty first), as a grouped grid orders them.
    QHash<QString, QStandardItem *> groups;
    QList<QStandardItem *> order;
    for (int r = 0; r < m_proxy->rowCount(); ++r) {
        // Rows are grouped by display text. A group keeps that text in UserRole+1 and the first
        // row's edit value in UserRole+2 for ordering.
        const QString value = m_proxy->index(r, m_groupColumn).data().toString();
        QStandardItem *group = groups.value(value);
        if (!group) {
            group = new QStandardItem;
            groups.insert(value, group);
            order << group;
            group->setData(value, Qt::UserRole + 1);
            group->setData(m_proxy->index(r, m_groupColumn).data(Qt::EditRole), Qt::UserRole + 2);
        }
        QList<QStandardItem *> cells;
        // Every cell of a row holds the same source row, so any cell can find the record.
        const int source = m_proxy->mapToSource(m_proxy->index(r, 0)).row();
        for (int c : columns) {
            auto *cell = new QStandardItem(m_proxy->index(r, c).data().toString());
            cell->setData(source, Qt::UserRole);
            cells << cell;
        }
        group->appendRow(cells);
    }
    // A stable sort on the edit values. Groups that compare equal keep the order in which they
    // first appeared, and rows within a group keep the proxy's order.
    std::stable_sort(order.begin(), order.end(), [](const QStandardItem *a, const QStandardItem *b) {
        return SqlListModel::compareValues(a->data(Qt::UserRole + 2), b->data(Qt::UserRole + 2)) < 0;
    });
    const QString caption = m_model->headerData(m_groupColumn, Qt::Horizontal).toString();
    for (QStandardItem *group : order) {
        const QString value = group->data(Qt::UserRole + 1).toString();
        // For example, "Şehir: Ankara (12)". An empty value shows as "(Boş)".
        group->setText(QStringLiteral("%1: %2 (%3)")
                           .arg(caption, value.isEmpty() ? QStringLiteral("(Boş)") : value)
                           .arg(group->rowCount()));
        m_groupModel->appendRow(group);
    }
    m_groupView->expandAll();
    // Each tree column takes the width of the grid column it copies.
    for (int i = 0; i < columns.size(); ++i)
        m_groupView->setColumnWidth(i, m_view->columnWidth(columns[i]));
}

void ListWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The count is taken again on every show, and focus goes to the search field when there is
    // one.
    updateCount();
    if (m_search)
        m_search->setFocus();
}

void ListWindow::showContextMenu(const QPoint &globalPos)
{
    // Without a current row the menu does not open, so its commands never act on nothing.
    const QSqlRecord row = currentRecord();
    if (row.isEmpty())
        return;
    prepareContextMenu(row);
    // prepareContextMenu fills m_menu for the row; an empty menu is not shown.
    if (!m_menu->isEmpty())
        m_menu->exec(globalPos);
}

void ListWindow::reloadAfterChange()
{
    // Reached from another window's save: a failure here must not undo that window's work.
    try {
        reload();
    } catch (const KardelaError &e) {
        LogError(QString::fromLatin1(metaObject()->className()), e.className(), e.message());
    }
}

bool ListWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Events arrive while setUp is still building the views.
    if (!m_view)
        return QWidget::eventFilter(watched, event);
    if (watched == m_view->viewport() && event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const QModelIndex index = m_view->indexAt(menuEvent->pos());
        // A right click makes the row under the pointer current, or clears the current row on
        // empty space. In the second case currentRecord is empty and no menu opens.
        if (index.isValid())
            m_view->setCurrentIndex(index);
        else
            m_view->setCurrentIndex({});
        showContextMenu(menuEvent->globalPos());
        return true;
    }
    if (m_groupView && watched == m_groupView->viewport() && event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const QVariant source = m_groupView->indexAt(menuEvent->pos()).siblingAtColumn(0).data(Qt::UserRole);
        // A right click on a group row, or on no row, is consumed without a menu.
        if (!source.isValid())
            return true;
        selectSourceRow(source.toInt());
        showContextMenu(menuEvent->globalPos());
        return true;
    }
    // The menu key and Shift+F10 reach the grid itself, not its viewport: the menu opens on the
    // current row, beside it.
    if ((watched == m_view || watched == m_groupView) && event->type() == QEvent::ContextMenu &&
        static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        auto *grid = static_cast<QAbstractItemView *>(watched);
        if (grid == m_groupView) {
            const QVariant source = m_groupView->currentIndex().siblingAtColumn(0).data(Qt::UserRole);
            if (!source.isValid())
                return true;
            selectSourceRow(source.toInt());
        }
        const QRect cell = grid->visualRect(grid->currentIndex());
        // With no current cell, the menu opens at the viewport's top left corner.
        const QPoint at = cell.isValid() ? cell.center() : QPoint(0, 0);
        showContextMenu(grid->viewport()->mapToGlobal(at));
        return true;
    }
    if ((watched == m_view || watched == m_groupView) && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Return or Enter opens the current row and is consumed even when the list is empty. On a
        // tree group row the key goes back to the tree unhandled.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_groupView) {
                const QVariant source = m_groupView->currentIndex().siblingAtColumn(0).data(Qt::UserRole);
                if (!source.isValid())
                    return false;
                selectSourceRow(source.toInt());
            }
            // An empty list has no row to open.
            const QSqlRecord row = currentRecord();
            if (!row.isEmpty())
                rowActivated(row);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
