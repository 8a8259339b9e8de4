#pragma once
// The shape every list window shares: logo and row count on the left; quick search (with an
// optional search-mode drop-down), an optional "new" button and the three export buttons on
// top; the red first-page banner with "Tüm Kayıtları Göster"; the grid with its empty-list
// text, header menu (hide and show columns, group by a column, per-column value filters) and
// context menu; an optional detail level below. A list window supplies its statements, columns,
// menu and rights.

#include "ListExporter.h"
#include "SqlListModel.h"

#include <QHash>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QWidget>
#include <functional>

class EmptyListHint;
class QBoxLayout;
class QSplitter;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QToolButton;
class QTreeView;

// Applies the client-side filter (never a row whose `sil` is not 0, plus an optional row test
// and the per-column value filters) and passes sorting on to the list model.
class ListFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using RowTest = std::function<bool(const SqlListModel &, int row)>;
    explicit ListFilterProxy(QObject *parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setRowTest(RowTest test);
    // Only rows whose shown text in `column` is one of `values`; an empty set removes the filter.
    void setColumnFilter(int column, const QSet<QString> &values);
    QSet<QString> columnFilter(int column) const { return m_columnFilters.value(column); }
    bool hasColumnFilter(int column) const { return m_columnFilters.contains(column); }
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    RowTest m_test;
    QHash<int, QSet<QString>> m_columnFilters;
};

// The detail level: rows of another statement under each master row.
struct DetailLevel {
    QString caption;
    QList<ListColumn> columns;
    QString masterField; // the master row's value that picks its detail rows
    QString linkField;   // the detail rows' field holding that value
    // One statement for the detail rows of all these master values.
    std::function<Statement(const QVariantList &masterValues)> statement;
};

class ListWindow : public QWidget
{
    Q_OBJECT
public:
    enum Feature { Search = 0x1, FirstPageBanner = 0x2, Export = 0x4, ColumnFilters = 0x8 };
    Q_DECLARE_FLAGS(Features, Feature)

    explicit ListWindow(QWidget *parent = nullptr);

    // Statements and list actions.
    void loadFirstPage();
    void showAll();
    void search();
    void reload();
    // Clear button: empties the search box (back to the first page) and selects the first mode.
    void clearSearch();

    // The current row (all columns of the result), or an empty record.
    QSqlRecord currentRecord() const;
    int shownRows() const;

    // Exports the grid through the save dialog; false when cancelled.
    bool exportList(ExportFormat format);

    // Groups the rows by a column (-1: no grouping).
    void groupBy(int column);
    int groupColumn() const { return m_groupColumn; }

    QLineEdit *searchBox() const { return m_search; }
    QComboBox *searchModeBox() const { return m_mode; }
    int searchMode() const;
    // "Türkçe harf duyarsız": searches fold ç/c, ğ/g, ı/i/İ/I, ö/o, ş/s, ü/u on both sides.
    QCheckBox *foldedSearchBox() const { return m_folded; }
    bool foldedSearch() const;
    QToolButton *clearButton() const { return m_clear; }
    QLabel *countLabel() const { return m_count; }
    QWidget *banner() const { return m_banner; }
    QLabel *showAllLink() const { return m_showAll; }
    QTableView *view() const { return m_view; }
    QTreeView *groupView() const { return m_groupView; }
    QStandardItemModel *groupModel() const { return m_groupModel; }
    QTableView *detailView() const { return m_detailView; }
    SqlListModel *model() const { return m_model; }
    SqlListModel *detailModel() const { return m_detailModel; }
    ListFilterProxy *proxy() const { return m_proxy; }
    QMenu *contextMenu() const { return m_menu; }
    EmptyListHint *emptyHint() const { return m_empty; }
    QPushButton *exportButton(ExportFormat format) const;
    // The header menu for a column, built as the header's context menu shows it.
    QMenu *headerMenu(int column);
    // The value filter of a column (the header's filter button): the distinct shown texts of
    // the list with a check box each.
    QMenu *columnFilterMenu(int column);

    // Wide enough for every column of the grid, so a new window shows them all.
    QSize sizeHint() const override;

protected:
    // Call once from the subclass constructor, after the columns are known.
    void setUp(const QString &caption, const QList<ListColumn> &columns, Features features);
    // A button of the search bar, placed before the export buttons (or after them).
    enum class BarPlace { BeforeExport, AfterExport };
    QPushButton *addBarButton(const QString &caption, BarPlace place = BarPlace::BeforeExport);
    // Items of the search-mode drop-down; index 0 is selected at start and after clearing.
    void setSearchModes(const QStringList &modes);
    // Shows the "Türkçe harf duyarsız" check box beside the search mode (off at start).
    void offerFoldedSearch();
    void setDetail(const DetailLevel &detail);
    void setSaveDialogTitle(const QString &title) { m_saveTitle = title; }
    // The key the rows are read and ordered by when no column is sorted (newest first), and
    // the fields an index orders on the server.
    void setKey(const QString &field, const QStringList &serverSorted = {});
    void setInitialSort(const QString &field, Qt::SortOrder order = Qt::AscendingOrder);

    virtual Statement firstPageStatement() const { return allStatement(); }
    virtual Statement allStatement() const = 0;
    // The statement for the search box text in the selected mode (searchMode()).
    virtual Statement searchStatement(const QString &text) const
    {
        Q_UNUSED(text)
        return allStatement();
    }
    // Re-reads the list after another window changed shared data; a failure is recorded.
    void reloadAfterChange();
    // Before the context menu opens, with the current row (never empty).
    virtual void prepareContextMenu(const QSqlRecord &row) { Q_UNUSED(row) }
    // Double click or Enter on a master row.
    virtual void rowActivated(const QSqlRecord &row) { Q_UNUSED(row) }
    virtual void detailRowActivated(const QSqlRecord &row) { Q_UNUSED(row) }

    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void run(const Statement &statement, bool banner);
    void updateCount();
    void refreshDetail();
    void rebuildGroups();
    void createGroupView();
    void showContextMenu(const QPoint &globalPos);
    void selectSourceRow(int sourceRow);

    Features m_features;
    QString m_saveTitle = QStringLiteral("Dosya Kaydet");
    QString m_lastExportName;
    QLabel *m_logo = nullptr;
    QLabel *m_count = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_mode = nullptr;
    QCheckBox *m_folded = nullptr;
    QToolButton *m_clear = nullptr;
    QWidget *m_bar = nullptr;
    QList<QPushButton *> m_exportButtons;
    QWidget *m_banner = nullptr;
    QLabel *m_showAll = nullptr;
    QTableView *m_view = nullptr;
    EmptyListHint *m_empty = nullptr;
    QBoxLayout *m_rightLayout = nullptr;
    QSplitter *m_split = nullptr;
    QWidget *m_masterBox = nullptr;
    // Built on first use: the group view and its bar, the detail level.
    QWidget *m_groupBar = nullptr;
    QLabel *m_groupLabel = nullptr;
    QTreeView *m_groupView = nullptr;
    QStandardItemModel *m_groupModel = nullptr;
    int m_groupColumn = -1;
    QLabel *m_detailCaption = nullptr;
    QTableView *m_detailView = nullptr;
    EmptyListHint *m_detailEmpty = nullptr;
    SqlListModel *m_model = nullptr;
    SqlListModel *m_detailModel = nullptr;
    ListFilterProxy *m_proxy = nullptr;
    QMenu *m_menu = nullptr;
    QMenu *m_headerMenu = nullptr;
    DetailLevel m_detail;
    int m_countGeneration = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ListWindow::Features)

// Builds "<base> and (a like :t or b like :t ...)" with the text bound once: "%" and "_" in
// the text stay wildcards, quotes and backslashes match themselves. A text the Turkish
// single-byte columns cannot hold matches nothing and is not sent. Folded: the Turkish letters
// are folded on both sides (see TextIndex::fold).
Statement likeSearch(const QString &base, const QStringList &columns, const QString &text, bool folded = false);
// The text as a LIKE pattern matching it anywhere.
QString containsPattern(const QString &text);
// " in (:p0, :p1, ...)" with the values bound.
QString inList(const QString &prefix, const QVariantList &values, Binds *binds);
