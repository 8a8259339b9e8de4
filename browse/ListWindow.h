#pragma once
// The shape every list window shares: logo and row count on the left; quick search, an optional
// "new" button and the three export buttons on top; the red first-page banner with "Tüm Kayıtları
// Göster"; the grid (with an optional detail grid below) and its context menu. A list window
// supplies its statements, columns, menu and rights.

#include "ListExporter.h"
#include "SqlListModel.h"

#include <QSortFilterProxyModel>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QToolButton;

// Applies the client-side filter (never a row whose `sil` is not 0, plus an optional row test)
// and passes sorting on to the server.
class ListFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    using RowTest = std::function<bool(const SqlListModel &, int row)>;
    explicit ListFilterProxy(QObject *parent = nullptr) : QSortFilterProxyModel(parent) {}
    void setRowTest(RowTest test);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    RowTest m_test;
};

class ListWindow : public QWidget
{
    Q_OBJECT
public:
    enum Feature { Search = 0x1, FirstPageBanner = 0x2, Export = 0x4 };
    Q_DECLARE_FLAGS(Features, Feature)

    explicit ListWindow(QWidget *parent = nullptr);

    // Statements and list actions.
    void loadFirstPage();
    void showAll();
    void search();
    void reload();

    // The current row (all columns of the result), or an empty record.
    QSqlRecord currentRecord() const;
    int shownRows() const;

    // Exports the grid through the save dialog; false when cancelled.
    bool exportList(ExportFormat format);

    QLineEdit *searchBox() const { return m_search; }
    QLabel *countLabel() const { return m_count; }
    QWidget *banner() const { return m_banner; }
    QLabel *showAllLink() const { return m_showAll; }
    QTableView *view() const { return m_view; }
    QTableView *detailView() const { return m_detailView; }
    SqlListModel *model() const { return m_model; }
    SqlListModel *detailModel() const { return m_detailModel; }
    ListFilterProxy *proxy() const { return m_proxy; }
    QMenu *contextMenu() const { return m_menu; }
    QPushButton *exportButton(ExportFormat format) const;

protected:
    // Call once from the subclass constructor, after the columns are known.
    void setUp(const QString &caption, const QList<ListColumn> &columns, Features features);
    // A button of the search bar, placed before the export buttons (or after them).
    enum class BarPlace { BeforeExport, AfterExport };
    QPushButton *addBarButton(const QString &caption, BarPlace place = BarPlace::BeforeExport);
    // Optional detail level: the statement for the current master row.
    void setDetail(const QList<ListColumn> &columns, std::function<Statement(const QSqlRecord &)> statement);
    void setSaveDialogTitle(const QString &title) { m_saveTitle = title; }
    void setInitialSort(const QString &field, Qt::SortOrder order = Qt::AscendingOrder);

    virtual Statement firstPageStatement() const { return allStatement(); }
    virtual Statement allStatement() const = 0;
    virtual Statement searchStatement(const QString &text) const
    {
        Q_UNUSED(text)
        return allStatement();
    }
    // Before the context menu opens, with the row under the pointer (may be empty).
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

    Features m_features;
    QString m_saveTitle = QStringLiteral("Dosya Kaydet");
    QString m_lastExportName;
    QLabel *m_logo = nullptr;
    QLabel *m_count = nullptr;
    QLineEdit *m_search = nullptr;
    QToolButton *m_clear = nullptr;
    QWidget *m_bar = nullptr;
    QList<QPushButton *> m_exportButtons;
    QWidget *m_banner = nullptr;
    QLabel *m_showAll = nullptr;
    QTableView *m_view = nullptr;
    QTableView *m_detailView = nullptr;
    QLabel *m_detailEmpty = nullptr;
    SqlListModel *m_model = nullptr;
    SqlListModel *m_detailModel = nullptr;
    ListFilterProxy *m_proxy = nullptr;
    QMenu *m_menu = nullptr;
    std::function<Statement(const QSqlRecord &)> m_detailStatement;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ListWindow::Features)

// Builds "<base> and (a like :t or b like :t ...)" with the text bound once: "%" and "_" in
// the text stay wildcards, quotes and backslashes match themselves.
Statement likeSearch(const QString &base, const QStringList &columns, const QString &text);
// The text as a LIKE pattern matching it anywhere.
QString containsPattern(const QString &text);
