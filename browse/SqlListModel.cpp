#include "SqlListModel.h"

#include <QDate>
#include <QDateTime>
#include <QSqlField>

SqlListModel::SqlListModel(QObject *parent) : QAbstractTableModel(parent) {}

void SqlListModel::setColumns(const QList<ListColumn> &columns)
{
    beginResetModel();
    m_columns = columns;
    m_fieldIndex.clear();
    for (const ListColumn &c : m_columns)
        m_fieldIndex << m_header.indexOf(c.field);
    endResetModel();
}

void SqlListModel::setStatement(const Statement &statement)
{
    m_statement = statement;
    run();
}

void SqlListModel::reload()
{
    run();
}

void SqlListModel::clear()
{
    beginResetModel();
    m_statement = {};
    m_query = QSqlQuery();
    m_rows.clear();
    m_atEnd = true;
    m_total = 0;
    endResetModel();
}

void SqlListModel::run()
{
    QString sql = m_statement.sql;
    if (m_sortColumn >= 0 && m_sortColumn < m_columns.size()) {
        // The column name comes from our own column list, never from user text.
        sql = QStringLiteral("select * from (%1) as liste order by `%2` %3")
                  .arg(sql, m_columns[m_sortColumn].field,
                       m_sortOrder == Qt::AscendingOrder ? QStringLiteral("asc") : QStringLiteral("desc"));
    }
    QSqlQuery query = Db::exec(sql, m_statement.binds);
    beginResetModel();
    m_query = std::move(query);
    m_header = m_query.record();
    m_rows.clear();
    m_total = m_query.size() < 0 ? 0 : m_query.size();
    m_atEnd = false;
    m_fieldIndex.clear();
    for (const ListColumn &c : m_columns)
        m_fieldIndex << m_header.indexOf(c.field);
    endResetModel();
    // The first screenful at once; the rest as the view scrolls.
    fetchMore();
    emit reloaded();
}

QSqlRecord SqlListModel::record(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    QSqlRecord r = m_header;
    const QVector<QVariant> &values = m_rows[row];
    for (int i = 0; i < values.size(); ++i)
        r.setValue(i, values[i]);
    return r;
}

QVariant SqlListModel::value(int row, const QString &field) const
{
    const int i = m_header.indexOf(field);
    return row >= 0 && row < m_rows.size() && i >= 0 ? m_rows[row].value(i) : QVariant();
}

int SqlListModel::columnOf(const QString &field) const
{
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns[i].field == field)
            return i;
    return -1;
}

int SqlListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SqlListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString SqlListModel::formatValue(const QVariant &value, ColumnKind kind)
{
    if (value.isNull())
        return {};
    switch (kind) {
    case ColumnKind::Date: {
        const QDate d = value.toDate();
        return d.isValid() ? d.toString(QStringLiteral("dd.MM.yyyy")) : value.toString();
    }
    case ColumnKind::DateTime: {
        const QDateTime t = value.toDateTime();
        return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : value.toString();
    }
    case ColumnKind::Check:
        return {};
    default:
        return value.toString();
    }
}

QVariant SqlListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const int field = m_fieldIndex.value(index.column(), -1);
    if (field < 0)
        return {};
    const QVariant v = m_rows[index.row()].value(field);
    const ColumnKind kind = m_columns[index.column()].kind;
    switch (role) {
    case Qt::DisplayRole:
        return formatValue(v, kind);
    case Qt::EditRole:
        if (kind == ColumnKind::Check)
            return v.toInt() != 0 ? 1 : 0;
        if (kind == ColumnKind::Date && !v.isNull())
            return v.toDate();
        return v;
    case Qt::CheckStateRole:
        if (kind == ColumnKind::Check)
            return v.toInt() != 0 ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::TextAlignmentRole:
        if (kind == ColumnKind::Number)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (kind == ColumnKind::Check)
            return int(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
}

QVariant SqlListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_columns.size())
        return m_columns[section].caption;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

bool SqlListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_atEnd;
}

void SqlListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || m_atEnd)
        return;
    QVector<QVector<QVariant>> chunk;
    chunk.reserve(kChunk);
    const int width = m_header.count();
    while (chunk.size() < kChunk) {
        if (!m_query.next()) {
            m_atEnd = true;
            break;
        }
        QVector<QVariant> values(width);
        for (int i = 0; i < width; ++i)
            values[i] = m_query.value(i);
        chunk << std::move(values);
    }
    if (chunk.isEmpty())
        return;
    beginInsertRows({}, int(m_rows.size()), int(m_rows.size() + chunk.size() - 1));
    m_rows += chunk;
    endInsertRows();
}

void SqlListModel::fetchAll()
{
    while (canFetchMore())
        fetchMore();
}

void SqlListModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    if (!m_statement.sql.isEmpty())
        run();
}
