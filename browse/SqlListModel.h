#pragma once
// A read-only list over one statement. No query stays open between calls: a keyed list reads
// its rows in pages, each page a statement of its own that continues after the last row read
// (so a reconnect between two pages costs nothing and the first rows show at once); a list
// without a key reads its whole result at once. Rows are held packed (PackedRows).
// Sorting runs on the server where an index serves it and on the client once every row is
// here. Display formatting lives here too: dates, check boxes, captions.

#include "Database.h"
#include "PackedRows.h"

#include <QAbstractTableModel>
#include <QCollator>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVector>
#include <functional>

struct Statement {
    QString sql; // one select without LIMIT; a keyed list pages over it as a derived table
    Binds binds;
    int limit = 0;               // > 0: only this many rows, highest keys first (first pages)
    bool matchesNothing = false; // known to find no row: nothing is sent to the server
    bool filtered = false;       // a search: read whole in one statement, sorted on the client
    // Set when the statement was made from what the server held at one moment (the text
    // index's picked pages): a reload makes it again instead of running it as it stands.
    std::function<Statement()> remake = {};
};

enum class ColumnKind { Text, Number, Date, DateTime, Check };

struct ListColumn {
    QString field;
    QString caption;
    int width = 100;
    ColumnKind kind = ColumnKind::Text;
};

class SqlListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit SqlListModel(QObject *parent = nullptr);

    // Columns shown, in order. Other columns of the result stay readable through record().
    void setColumns(const QList<ListColumn> &columns);
    const QList<ListColumn> &columns() const { return m_columns; }

    // A unique, indexed column of the result: rows are then read in pages ordered by it (newest
    // first unless a sort is set) and by the fields in `serverSorted`, which an index orders.
    void setKey(const QString &field, const QStringList &serverSorted = {});
    QString key() const { return m_key; }

    // Runs the statement (throws DbError). Only a statement that ran becomes the current one:
    // after a failure the list keeps the rows and statement it had.
    void setStatement(const Statement &statement);
    const Statement &statement() const { return m_statement; }
    // Runs the current statement again, as far as the rows read so far reached.
    void reload();
    void clear();

    // Number of rows of the whole result, read or not (asks the server while pages are left).
    int totalRows() const;
    // All columns of a row that was read.
    QSqlRecord record(int row) const;
    QVariant value(int row, const QString &field) const;
    int columnOf(const QString &field) const;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = {}) const override;
    // Reads the next page on a connection of its own while the window goes on; the rows are
    // added when they arrive (pageArrived).
    void fetchMore(const QModelIndex &parent = {}) override;
    bool isFetching() const { return m_fetching; }
    // column -1: the key's own order, newest first.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    // Reads every row left, in one statement.
    Q_INVOKABLE void fetchAll();

    // Fills the list with rows already read elsewhere (detail rows read in one batch).
    void setRows(const QSqlRecord &header, PackedRows rows);
    // Memory held by the rows, for measurements.
    qint64 heldBytes() const;

    static QString formatValue(const QVariant &value, ColumnKind kind);
    // The order of two values of a column as the list sorts them: NULL first, texts the Turkish
    // way, dates and numbers by value. Negative, 0 or positive.
    static int compareValues(const QVariant &a, const QVariant &b);

signals:
    void reloaded();
    void pageArrived();

private:
    struct Page {
        QSqlRecord header;
        PackedRows rows;
        bool last = false;
    };
    // The page after `last` (the first page without it), in the list's order.
    // A null `last`: the first page.
    Page readPage(const Statement &statement, int count, const QSqlRecord &header, QByteArrayView last) const;
    Statement pageStatement(const Statement &statement, int count, const QSqlRecord &header,
                            QByteArrayView last) const;
    QByteArrayView lastRow() const;
    bool serverSorts() const;
    QString sortField() const;
    void adopt(const QSqlRecord &header, PackedRows rows, bool atEnd);
    void appendRows(PackedRows rows);
    // A page in flight is dropped when the list changes meanwhile.
    void dropPageInFlight();
    void sortOnClient();
    void runAndAdopt(const Statement &statement, int wanted);

    static constexpr int kFirstPage = 256;
    static constexpr int kPage = 1024;
    QList<ListColumn> m_columns;
    QVector<int> m_fieldIndex; // result column of each shown column
    QString m_key;
    QStringList m_serverSorted;
    Statement m_statement;
    bool m_hasStatement = false;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QSqlRecord m_header;
    QVector<QMetaType> m_types; // of each result column
    PackedRows m_rows;
    bool m_atEnd = true;
    bool m_fetching = false;
    int m_generation = 0;
    mutable int m_total = -1; // -1: not known yet
    const QVector<QVariant> &rowValues(int row) const;
    mutable int m_cachedRow = -1;
    mutable QVector<QVariant> m_cachedValues;
};
