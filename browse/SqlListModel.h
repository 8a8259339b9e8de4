#pragma once
// A read-only list over one statement. Rows are fetched from the result as the view needs them
// (chunks), sorting is done by the server (the statement is wrapped in an ORDER BY on a column of
// its own result), and display formatting lives here: dates, check boxes, captions.

#include "Database.h"

#include <QAbstractTableModel>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVector>

struct Statement {
    QString sql;
    Binds binds;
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

    // Runs the statement (throws DbError). Keeps the current sort column, if any.
    void setStatement(const Statement &statement);
    // Runs the last statement again.
    void reload();
    void clear();

    // Number of rows of the whole result, fetched or not.
    int totalRows() const { return m_total; }
    // All columns of a fetched row.
    QSqlRecord record(int row) const;
    QVariant value(int row, const QString &field) const;
    int columnOf(const QString &field) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent = {}) const override;
    void fetchMore(const QModelIndex &parent = {}) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    void fetchAll();

    static QString formatValue(const QVariant &value, ColumnKind kind);

signals:
    void reloaded();

private:
    void run();
    static constexpr int kChunk = 256;
    QList<ListColumn> m_columns;
    QVector<int> m_fieldIndex; // result column of each shown column
    Statement m_statement;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QSqlQuery m_query;
    QSqlRecord m_header;
    QVector<QVector<QVariant>> m_rows; // values only: a record per row would cost a field object per cell
    bool m_atEnd = true;
    int m_total = 0;
};
