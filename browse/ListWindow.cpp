#include "ListWindow.h"

#include "KardelaError.h"
#include "Logging.h"
#include "ProductPicture.h"
#include "Prompts.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

void ListFilterProxy::setRowTest(RowTest test)
{
    m_test = std::move(test);
    invalidateFilter();
}

void ListFilterProxy::sort(int column, Qt::SortOrder order)
{
    // The server sorts; the proxy keeps the order it is given.
    if (auto *source = qobject_cast<SqlListModel *>(sourceModel()))
        source->sort(column, order);
}

bool ListFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const auto *source = qobject_cast<const SqlListModel *>(sourceModel());
    if (source) {
        const QVariant sil = source->value(sourceRow, QStringLiteral("sil"));
        if (sil.isValid() && !sil.isNull() && sil.toInt() != 0)
            return false;
        if (m_test && !m_test(*source, sourceRow))
            return false;
    }
    return QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent);
}

QString containsPattern(const QString &text)
{
    // Backslash is LIKE's escape character: double it so it matches itself.
    QString t = text;
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('%') + t + QLatin1Char('%');
}

Statement likeSearch(const QString &base, const QStringList &columns, const QString &text)
{
    QStringList terms;
    Binds binds;
    for (int i = 0; i < columns.size(); ++i) {
        const QString name = QStringLiteral(":t%1").arg(i);
        terms << columns[i] + QStringLiteral(" like ") + name;
        binds.push_back({name, containsPattern(text)});
    }
    return {base + QStringLiteral(" and (") + terms.join(QStringLiteral(" or ")) + QLatin1Char(')'), binds};
}

ListWindow::ListWindow(QWidget *parent) : QWidget(parent) {}

void ListWindow::setUp(const QString &caption, const QList<ListColumn> &columns, Features features)
{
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
    left->setFixedWidth(150);
    auto *lv = new QVBoxLayout(left);
    m_logo = new QLabel(left);
    m_logo->setObjectName(QStringLiteral("imgLogo"));
    m_logo->setPixmap(productPicture(130));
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
        label->setStyleSheet(QStringLiteral("color: grey;"));
        bar->addWidget(label);
        m_search = new QLineEdit(m_bar);
        m_search->setObjectName(QStringLiteral("edAra"));
        m_search->setMinimumWidth(220);
        bar->addWidget(m_search);
        m_clear = new QToolButton(m_bar);
        m_clear->setObjectName(QStringLiteral("btnTemizle"));
        m_clear->setText(QStringLiteral("×"));
        m_clear->setToolTip(QStringLiteral("Temizle"));
        bar->addWidget(m_clear);
        connect(m_search, &QLineEdit::returnPressed, this, &ListWindow::search);
        connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            if (text.isEmpty())
                loadFirstPage();
        });
        connect(m_clear, &QToolButton::clicked, m_search, &QLineEdit::clear);
    }
    bar->addStretch();
    if (features & Export) {
        const QList<std::pair<ExportFormat, QString>> buttons{
            {ExportFormat::Excel, QStringLiteral("Excel Aktar")},
            {ExportFormat::Html, QStringLiteral("HTML Aktar")},
            {ExportFormat::Text, QStringLiteral("TXT Aktar")}};
        for (const auto &[format, text] : buttons) {
            auto *b = new QPushButton(text, m_bar);
            b->setAutoDefault(false);
            connect(b, &QPushButton::clicked, this, [this, format = format] { exportList(format); });
            bar->addWidget(b);
            m_exportButtons << b;
        }
    }
    right->addWidget(m_bar);

    m_banner = new QWidget(this);
    m_banner->setObjectName(QStringLiteral("pnlUyari"));
    m_banner->setAutoFillBackground(true);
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
    message->setWordWrap(true);
    bannerLayout->addWidget(message, 1);
    m_showAll =
        new QLabel(QStringLiteral("<a href=\"#\" style=\"color:white; font-weight:bold;\">Tüm Kayıtları "
                                  "Göster</a>"),
                   m_banner);
    m_showAll->setObjectName(QStringLiteral("lblTumKayitlar"));
    m_showAll->setCursor(Qt::PointingHandCursor);
    connect(m_showAll, &QLabel::linkActivated, this, &ListWindow::showAll);
    bannerLayout->addWidget(m_showAll);
    m_banner->setVisible(features & FirstPageBanner);
    right->addWidget(m_banner);

    m_model = new SqlListModel(this);
    m_model->setColumns(columns);
    m_proxy = new ListFilterProxy(this);
    m_proxy->setSourceModel(m_model);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("grdListe"));
    m_view->setModel(m_proxy);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setAlternatingRowColors(true);
    m_view->setStyleSheet(QStringLiteral("QTableView { alternate-background-color: #F9F9F9; "
                                         "selection-background-color: #F0BA7D; selection-color: black; }"
                                         "QHeaderView::section { background: #F5D1A9; color: black; }"));
    m_view->setSortingEnabled(true);
    m_view->horizontalHeader()->setSortIndicatorShown(true);
    m_view->horizontalHeader()->setSectionsMovable(true);
    m_view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_view->verticalHeader()->setDefaultSectionSize(22);
    m_view->setContextMenuPolicy(Qt::DefaultContextMenu);
    m_view->viewport()->installEventFilter(this);
    for (int i = 0; i < columns.size(); ++i)
        m_view->setColumnWidth(i, columns[i].width);
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            rowActivated(currentRecord());
    });
    m_menu = new QMenu(this);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_view);
    right->addWidget(split, 1);

    // The detail view exists only when a window sets a detail level.
    m_detailModel = new SqlListModel(this);
    m_detailView = new QTableView(this);
    m_detailView->setObjectName(QStringLiteral("grdDetay"));
    m_detailView->setModel(m_detailModel);
    m_detailView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_detailView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_detailView->horizontalHeader()->setSectionsMovable(true);
    m_detailView->verticalHeader()->setDefaultSectionSize(20);
    m_detailView->hide();
    m_detailEmpty = new QLabel(QStringLiteral("Görüntülenecek kayıt bulunamadı."), m_detailView->viewport());
    m_detailEmpty->setStyleSheet(QStringLiteral("color: grey;"));
    m_detailEmpty->move(8, 8);
    split->addWidget(m_detailView);
    connect(m_detailView, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            detailRowActivated(m_detailModel->record(index.row()));
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &ListWindow::refreshDetail);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &ListWindow::refreshDetail);
}

void ListWindow::setInitialSort(const QString &field, Qt::SortOrder order)
{
    const int column = m_model->columnOf(field);
    const QSignalBlocker block(m_view->horizontalHeader());
    m_view->horizontalHeader()->setSortIndicator(column, order);
    m_model->sort(column, order);
}

QPushButton *ListWindow::addBarButton(const QString &caption, BarPlace place)
{
    auto *b = new QPushButton(caption, m_bar);
    b->setAutoDefault(false);
    auto *layout = static_cast<QHBoxLayout *>(m_bar->layout());
    if (place == BarPlace::AfterExport || m_exportButtons.isEmpty())
        layout->addWidget(b);
    else
        layout->insertWidget(layout->indexOf(m_exportButtons.first()), b);
    return b;
}

void ListWindow::setDetail(const QList<ListColumn> &columns,
                           std::function<Statement(const QSqlRecord &)> statement)
{
    m_detailStatement = std::move(statement);
    m_detailModel->setColumns(columns);
    for (int i = 0; i < columns.size(); ++i)
        m_detailView->setColumnWidth(i, columns[i].width);
    m_detailView->show();
}

void ListWindow::refreshDetail()
{
    if (!m_detailStatement)
        return;
    const QSqlRecord row = currentRecord();
    // Called from the views' own signals, which must not be unwound by an exception.
    try {
        if (row.isEmpty())
            m_detailModel->clear();
        else
            m_detailModel->setStatement(m_detailStatement(row));
    } catch (const KardelaError &e) {
        m_detailModel->clear();
        LogError(QStringLiteral("ListWindow"), e.className(), e.message());
    }
    m_detailEmpty->setVisible(m_detailModel->rowCount() == 0);
}

void ListWindow::run(const Statement &statement, bool banner)
{
    m_model->setStatement(statement);
    if (m_features & FirstPageBanner)
        m_banner->setVisible(banner);
    updateCount();
}

void ListWindow::loadFirstPage()
{
    run(firstPageStatement(), true);
}

void ListWindow::showAll()
{
    run(allStatement(), false);
}

void ListWindow::search()
{
    if (!m_search)
        return;
    run(searchStatement(m_search->text()), false);
}

void ListWindow::reload()
{
    m_model->reload();
    updateCount();
}

void ListWindow::updateCount()
{
    // Statements never return deleted rows, so the server's count is the list's count.
    m_count->setText(QString::number(shownRows()));
}

int ListWindow::shownRows() const
{
    if (m_model->canFetchMore())
        return m_model->totalRows();
    return m_proxy->rowCount();
}

QSqlRecord ListWindow::currentRecord() const
{
    const QModelIndex index = m_view->currentIndex();
    if (!index.isValid())
        return {};
    return m_model->record(m_proxy->mapToSource(index).row());
}

QPushButton *ListWindow::exportButton(ExportFormat format) const
{
    return m_exportButtons.value(static_cast<int>(format), nullptr);
}

bool ListWindow::exportList(ExportFormat format)
{
    QString name = m_lastExportName;
    if (!Prompts::saveFile(this, m_saveTitle, ListExporter::dialogFilter(format), &name))
        return false;
    m_lastExportName = name;
    ListExporter exporter(m_proxy, m_view->horizontalHeader());
    if (m_detailStatement) {
        const QList<int> detailColumns = ListExporter::visibleColumns(m_detailView->horizontalHeader());
        exporter.setDetailSource([this, detailColumns](const QModelIndex &master) {
            auto detail = std::make_unique<SqlListModel>();
            detail->setColumns(m_detailModel->columns());
            detail->setStatement(m_detailStatement(m_model->record(m_proxy->mapToSource(master).row())));
            detail->fetchAll();
            return ExportDetail::owned(std::move(detail), detailColumns);
        });
    }
    const ExportResult result = exporter.exportTo(name, format);
    if (!result.ok())
        throw KardelaError(result.error);
    return true;
}

void ListWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateCount();
    if (m_search)
        m_search->setFocus();
}

bool ListWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::ContextMenu) {
        auto *menuEvent = static_cast<QContextMenuEvent *>(event);
        const QModelIndex index = m_view->indexAt(menuEvent->pos());
        if (index.isValid())
            m_view->setCurrentIndex(index);
        prepareContextMenu(index.isValid() ? currentRecord() : QSqlRecord());
        if (!m_menu->isEmpty())
            m_menu->exec(menuEvent->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
