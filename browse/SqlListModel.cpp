/*
 * Table model for a list window that reads a SQL statement's result into PackedRows and serves
 * cells from them. runAndAdopt() reads a first page and any further pages through readPage() and
 * pageStatement(), which page by key, or by sort field then key. It hands everything to adopt() in
 * one model reset. Views then pull more rows through fetchMore() on the work pool, and
 * m_generation lets a reset discard a page still in flight. Sorting runs on the server when the
 * sort field allows it; otherwise it runs on the client once every row is here.
 */
#include "SqlListModel.h"
#include "WorkPool.h"

#include "KardelaError.h"
#include "Logging.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLocale>
#include <QSqlField>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <numeric>

namespace
{

// Made once, when a list is first sorted here: creating a collator costs more than opening a list.
const QCollator &turkishCollator()
{
    static const QCollator collator = [] {
        // The collator compares case-insensitively; compareValues uses it for strings.
        QCollator c(QLocale(QLocale::Turkish, QLocale::Turkey));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

QString quoted(const QString &field)
{
    // Field names come from the window's own column list, never from user text.
    QString f = field;
    // Stripping backticks keeps a name from closing the quote early: a`b becomes `ab`.
    f.remove(QLatin1Char('`'));
    return QLatin1Char('`') + f + QLatin1Char('`');
}

} // namespace

SqlListModel::SqlListModel(QObject *parent) : QAbstractTableModel(parent)
{
}

void SqlListModel::setColumns(const QList<ListColumn> &columns)
{
    beginResetModel();
    // m_fieldIndex maps each column to its position in the current result header, or -1 when the
    // result lacks that field.
    m_columns = columns;
    m_fieldIndex.clear();
    for (const ListColumn &c : m_columns)
        m_fieldIndex << m_header.indexOf(c.field);
    endResetModel();
}

void SqlListModel::setKey(const QString &field, const QStringList &serverSorted)
{
    // The key orders pages and breaks ties; serverSorted lists the other fields the server may
    // sort by.
    m_key = field;
    m_serverSorted = serverSorted;
}

qint64 SqlListModel::heldBytes() const
{
    return m_rows.heldBytes();
}

QByteArrayView SqlListModel::lastRow() const
{
    return m_rows.isEmpty() ? QByteArrayView() : m_rows.row(m_rows.size() - 1);
}

bool SqlListModel::serverSorts() const
{
    // With no sort column the list is in key order, which the server provides.
    if (m_sortColumn < 0)
        return true;
    const QString f = sortField();
    return f == m_key || m_serverSorted.contains(f);
}

QString SqlListModel::sortField() const
{
    // A sort column out of range falls back to the key as well.
    return m_sortColumn >= 0 && m_sortColumn < m_columns.size() ? m_columns[m_sortColumn].field : m_key;
}

Statement SqlListModel::pageStatement(const Statement &statement, int count, const QSqlRecord &header,
                                      QByteArrayView last) const
{
    Statement s;
    s.binds = statement.binds;
    const QString key = quoted(m_key);
    // Wrapping the statement as a derived table lets ordering and paging apply to its result
    // whatever it contains.
    QString sql = QStringLiteral("select * from (%1) as liste").arg(statement.sql);
    if (statement.limit > 0) {
        // A limited statement is read in one go: the rows with the highest keys, in descending
        // order.
        s.sql = sql + QStringLiteral(" order by %1 desc limit %2").arg(key).arg(statement.limit);
        return s;
    }
    // A list sorted on the client reads its pages in key order and sorts once all are here.
    const bool server = m_sortColumn >= 0 && serverSorts();
    // Pages follow the key alone when the client sorts or the sort field is the key. asc holds
    // only when the server sorts ascending, so client-sorted lists read their pages in descending
    // key order.
    const bool keyOnly = !server || sortField() == m_key;
    const bool asc = server && m_sortOrder == Qt::AscendingOrder;
    const QString dir = asc ? QStringLiteral("asc") : QStringLiteral("desc");
    // last is the previous page's final row. Its key, and its sort value when one is used, become
    // binds so the next page starts strictly after it.
    if (!last.isNull()) {
        const int keyIndex = header.indexOf(m_key);
        s.binds.push_back(
            {QStringLiteral(":liste_k"), PackedRows::value(last, keyIndex, header.field(keyIndex).metaType())});
        QString where;
        if (keyOnly) {
            where =
                QStringLiteral("%1 %2 :liste_k").arg(key, asc ? QStringLiteral(">") : QStringLiteral("<"));
        } else {
            const QString f = quoted(sortField());
            const int fi = header.indexOf(sortField());
            const QVariant v = PackedRows::value(last, fi, header.field(fi).metaType());
            // MariaDB puts NULL first in ascending order and last in descending order.
            if (v.isNull()) {
                where = asc ? QStringLiteral("((%1 is null and %2 > :liste_k) or %1 is not null)").arg(f, key)
                            : QStringLiteral("(%1 is null and %2 < :liste_k)").arg(f, key);
            } else {
                // Descending order also takes the NULL rows, which follow every value there.
                s.binds.push_back({QStringLiteral(":liste_v"), v});
                where =
                    asc ? QStringLiteral("(%1 > :liste_v or (%1 = :liste_v and %2 > :liste_k))").arg(f, key)
                        : QStringLiteral("(%1 < :liste_v or (%1 = :liste_v and %2 < :liste_k) or %1 is null)")
                              .arg(f, key);
            }
        }
        sql += QStringLiteral(" where ") + where;
    }
    if (keyOnly)
        sql += QStringLiteral(" order by %1 %2").arg(key, dir);
    else
        sql += QStringLiteral(" order by %1 %3, %2 %3").arg(quoted(sortField()), key, dir);
    // A count of 0 or less leaves the limit off, so the rest is read in one statement.
    s.sql = count > 0 ? sql + QStringLiteral(" limit %1").arg(count) : sql;
    return s;
}

namespace
{
struct ReadRows {
    QSqlRecord header;
    PackedRows rows;
};

// Reads on a connection of its own on the work pool while the window's thread goes on painting
// and running its timers (user input waits), so a silent server never freezes the window. In a
// transaction or a read snapshot the rows are baglan1's, and another thread reads there.
ReadRows readRows(const Statement &s)
{
    ReadRows read;
    const auto take = [&read](QSqlQuery &query) {
        read.header = query.record();
        read.rows = PackedRows::read(query, read.header.count());
    };
    const bool windowThread =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (windowThread && !Db::inTransaction() && !Db::inReadSnapshot()) {
        QSqlError error;
        // s, error and read are captured by reference; the function does not return before the
        // future has finished, so they stay alive.
        QFuture<bool> done = QtConcurrent::run(
            WorkPool::instance(), [&] { return Db::readOnOwnConnection(s.sql, s.binds, take, &error); });
        if (!done.isFinished()) {
            QFutureWatcher<bool> watcher;
            QEventLoop loop;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(done);
            // Nested event loop, which quits on the watcher's finished signal.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (done.result())
            return read;
        // The server takes no more connections: read on the shared one, as before.
        const QString code = error.nativeErrorCode();
        // Only these two codes fall through to the shared connection.
        if (code != QLatin1String("1040") && code != QLatin1String("1203")) {
            QStringList names;
            for (const auto &bind : s.binds)
                names << bind.first;
            // Any other failure throws, with the statement, the bind names and the server's error.
            throw DbError(s.sql, names, error);
        }
    }
    // Reached off the window's thread, inside a transaction or read snapshot, or after one of the
    // two codes above.
    QSqlQuery query = Db::exec(s.sql, s.binds);
    take(query);
    return read;
}
} // namespace

SqlListModel::Page SqlListModel::readPage(const Statement &statement, int count, const QSqlRecord &header,
                                          QByteArrayView last) const
{
    Page page;
    // A search runs as it is, in one statement: ordering or paging it would make the server
    // walk an index instead of scanning the table once.
    if (m_key.isEmpty() || statement.filtered) {
        ReadRows read = readRows(statement);
        page.header = read.header;
        page.rows = std::move(read.rows);
        // The statement was read whole, so this page is the last.
        page.last = true;
        return page;
    }
    const Statement s = pageStatement(statement, count, header, last);
    ReadRows read = readRows(s);
    page.header = read.header;
    page.rows = std::move(read.rows);
    // A page is the last when the statement is limited, was read without a limit, or came back
    // short. Asking for 200 and getting 150 ends the list; getting exactly 200 needs one more
    // read, which may return none.
    page.last = statement.limit > 0 || count <= 0 || page.rows.size() < count;
    return page;
}

void SqlListModel::runAndAdopt(const Statement &statement, int wanted)
{
    // A statement that matches nothing skips the server and empties the list, keeping the old
    // header.
    if (statement.matchesNothing) {
        m_statement = statement;
        m_hasStatement = true;
        adopt(m_header, {}, true);
        return;
    }
    // Everything is read before anything changes: a failed statement leaves the list as it was.
    Page first = readPage(statement, kFirstPage, {}, {});
    QSqlRecord header = first.header;
    PackedRows rows = std::move(first.rows);
    bool atEnd = first.last;
    // When the client must sort, every row is needed first, so reading goes on to the end.
    const bool wholeResult = !serverSorts();
    while (!atEnd && (wholeResult || rows.size() < wanted)) {
        // The rest in one statement, or as many rows as were shown before a reload.
        const int count = wholeResult ? 0 : std::max(kPage, wanted - int(rows.size()));
        // Each page continues after the last row read so far, using the first page's header for
        // bind types.
        Page page = readPage(statement, count, header, rows.row(rows.size() - 1));
        rows.append(std::move(page.rows));
        atEnd = page.last;
    }
    m_statement = statement;
    m_hasStatement = true;
    adopt(header, std::move(rows), atEnd);
    // Client sorting runs only once every row is here. It covers client-sorted fields, limited or
    // filtered statements and lists without a key.
    if (atEnd && (!serverSorts() || statement.limit > 0 || m_key.isEmpty() || statement.filtered))
        sortOnClient();
}

void SqlListModel::adopt(const QSqlRecord &header, PackedRows rows, bool atEnd)
{
    // A page still on its way belongs to the old rows; raising the generation makes its result be
    // ignored.
    dropPageInFlight();
    beginResetModel();
    m_cachedRow = -1;
    m_header = header;
    m_types.resize(header.count());
    for (int i = 0; i < header.count(); ++i)
        m_types[i] = header.field(i).metaType();
    m_rows = std::move(rows);
    m_atEnd = atEnd;
    // totalRows() counts again on demand.
    m_total = -1;
    m_fieldIndex.clear();
    for (const ListColumn &c : m_columns)
        m_fieldIndex << m_header.indexOf(c.field);
    endResetModel();
    emit reloaded();
}

void SqlListModel::setStatement(const Statement &statement)
{
    runAndAdopt(statement, 0);
}

void SqlListModel::reload()
{
    if (!m_hasStatement)
        return;
    if (m_statement.remake) {
        // Made and run at one moment, as the first time.
        Db::ReadSnapshot snapshot;
        // wanted is the current row count, so a reload reads at least as many rows as were shown.
        runAndAdopt(m_statement.remake(), int(m_rows.size()));
        return;
    }
    runAndAdopt(m_statement, int(m_rows.size()));
}

void SqlListModel::clear()
{
    dropPageInFlight();
    beginResetModel();
    m_cachedRow = -1;
    m_statement = {};
    m_hasStatement = false;
    m_rows.clear();
    // At the end, so views ask for no more pages.
    m_atEnd = true;
    m_total = -1;
    endResetModel();
}

void SqlListModel::setRows(const QSqlRecord &header, PackedRows rows)
{
    m_statement = {};
    m_hasStatement = false;
    // Rows with no statement behind them: the list counts as complete, and reload() does nothing.
    adopt(header, std::move(rows), true);
}

int SqlListModel::totalRows() const
{
    if (m_atEnd)
        return int(m_rows.size());
    if (m_total < 0) {
        // Until the end is reached, the count comes from count(*) over the same statement and is
        // kept until the next reset.
        m_total = Db::scalar(QStringLiteral("select count(*) from (%1) as liste").arg(m_statement.sql),
                             m_statement.binds)
                      .toInt();
    }
    return m_total;
}

QSqlRecord SqlListModel::record(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return {};
    QSqlRecord r = m_header;
    const QVector<QVariant> &values = rowValues(row);
    for (int i = 0; i < values.size(); ++i)
        r.setValue(i, values[i]);
    return r;
}

QVariant SqlListModel::value(int row, const QString &field) const
{
    const int i = m_header.indexOf(field);
    if (row < 0 || row >= m_rows.size() || i < 0)
        return {};
    // One field (the row filter's sil, a key) is read without unpacking the whole row.
    if (row == m_cachedRow)
        return m_cachedValues.value(i);
    // Serves from the cache when this row is already unpacked; otherwise only this field is
    // decoded.
    return PackedRows::value(m_rows.row(row), i, m_types[i]);
}

const QVector<QVariant> &SqlListModel::rowValues(int row) const
{
    // Views and the exporter read a row cell by cell: unpack it once.
    if (row != m_cachedRow) {
        PackedRows::values(m_rows.row(row), m_types, m_cachedValues);
        m_cachedRow = row;
    }
    // The reference points at the shared cache and stays valid only until another row is read.
    return m_cachedValues;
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
    // Dates use day.month.year order. A value that gives no valid date shows as its plain text,
    // and check columns show no text, only the box.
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
    // A column whose field is missing from the result shows nothing.
    if (field < 0)
        return {};
    const ColumnKind kind = m_columns[index.column()].kind;
    // Roles are filtered, and alignment answered, before any row is unpacked.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        break;
    case Qt::CheckStateRole:
        if (kind != ColumnKind::Check)
            return {};
        break;
    case Qt::TextAlignmentRole:
        if (kind == ColumnKind::Number)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (kind == ColumnKind::Check)
            return int(Qt::AlignCenter);
        return {};
    default:
        return {};
    }
    const QVariant v = rowValues(index.row()).value(field);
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
    // Filtered statements and lists without a key are read whole by readPage, so there is nothing
    // to page.
    if (parent.isValid() || m_atEnd || m_fetching || m_statement.filtered || m_key.isEmpty())
        return;
    // Called by the views while they paint or scroll. The page is read on a connection of its
    // own, so scrolling never waits for the server; a failure is recorded, not thrown through
    // the views, and the next scroll tries again.
    const Statement s = pageStatement(m_statement, kPage, m_header, lastRow());
    struct Result {
        PackedRows rows;
        QString error;
        bool ok = false;
    };
    m_fetching = true;
    // The generation is captured so a result arriving after a reset or fetchAll() is dropped.
    const int generation = m_generation;
    auto *watcher = new QFutureWatcher<std::shared_ptr<Result>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        const std::shared_ptr<Result> result = watcher->result();
        // A stale result leaves m_fetching alone, since dropPageInFlight() has already cleared it.
        if (generation != m_generation)
            return;
        m_fetching = false;
        if (!result->ok) {
            LogError(QStringLiteral("SqlListModel"), QStringLiteral("DbError"), result->error);
            return;
        }
        // A short page marks the end; a full one lets the views ask again.
        m_atEnd = result->rows.size() < kPage;
        appendRows(std::move(result->rows));
        emit pageArrived();
    });
    const int width = m_header.count();
    // The worker captures the statement and width by value and uses nothing of the model.
    watcher->setFuture(QtConcurrent::run(WorkPool::instance(), [s, width] {
        auto result = std::make_shared<Result>();
        result->ok = Db::readOnOwnConnection(
            s.sql, s.binds, [&](QSqlQuery &query) { result->rows = PackedRows::read(query, width); },
            &result->error);
        return result;
    }));
}

void SqlListModel::dropPageInFlight()
{
    ++m_generation;
    m_fetching = false;
}

void SqlListModel::appendRows(PackedRows rows)
{
    if (rows.isEmpty())
        return;
    // Rows are added at the end with insert signals rather than a reset.
    beginInsertRows({}, m_rows.size(), m_rows.size() + rows.size() - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}

void SqlListModel::fetchAll()
{
    // A page still on its way is read again here, in order.
    dropPageInFlight();
    while (!m_atEnd) {
        // The rest in one statement (no limit). Throws: a caller that needs every row must not
        // go on with a part of them.
        Page page = readPage(m_statement, 0, m_header, lastRow());
        m_atEnd = page.last;
        appendRows(std::move(page.rows));
    }
}

void SqlListModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    m_sortColumn = column;
    m_sortOrder = order;
    // Without a statement only the setting is kept.
    if (!m_hasStatement)
        return;
    // Every row is here: sorting them costs no statement.
    if (m_atEnd) {
        sortOnClient();
        return;
    }
    // Otherwise the list is read again in the new order, at least as many rows as are shown.
    runAndAdopt(m_statement, int(m_rows.size()));
}

int SqlListModel::compareValues(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return int(b.isNull()) - int(a.isNull()); // NULL first, as the server orders
    // The collator is used when a is a string. Other types use QVariant::compare, and pairs it
    // cannot order count as equal.
    if (a.typeId() == QMetaType::QString)
        return turkishCollator().compare(a.toString(), b.toString());
    const QPartialOrdering o = QVariant::compare(a, b);
    return o == QPartialOrdering::Less ? -1 : o == QPartialOrdering::Greater ? 1 : 0;
}

void SqlListModel::sortOnClient()
{
    const int field = m_sortColumn >= 0 ? m_header.indexOf(sortField()) : m_header.indexOf(m_key);
    if (field < 0 || m_rows.size() < 2)
        return;
    // Without a sort column the order is key descending, the same as the server's default page
    // order.
    const bool asc = m_sortColumn >= 0 ? m_sortOrder == Qt::AscendingOrder : false;
    const int keyField = m_header.indexOf(m_key);
    const QMetaType type = m_header.field(field).metaType();
    QVector<QVariant> keys(m_rows.size());
    // Ties are broken by key, so equal sort values keep a fixed order; with no key, stable_sort
    // keeps read order.
    QVector<QVariant> ties(keyField >= 0 ? m_rows.size() : 0);
    for (int i = 0; i < m_rows.size(); ++i) {
        // Every sort value is decoded once, up front, instead of inside the comparator.
        keys[i] = PackedRows::value(m_rows.row(i), field, type);
        if (keyField >= 0)
            ties[i] = PackedRows::value(m_rows.row(i), keyField, m_types[keyField]);
    }
    const auto compare = &SqlListModel::compareValues;
    QVector<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        int c = compare(keys[a], keys[b]);
        if (c == 0 && keyField >= 0)
            c = compare(ties[a], ties[b]);
        return asc ? c < 0 : c > 0;
    });

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_cachedRow = -1;
    QVector<int> newRow(m_rows.size());
    // newRow inverts order: order {2,0,1} gives newRow {1,2,0}.
    for (int i = 0; i < order.size(); ++i)
        newRow[order[i]] = i;
    m_rows.reorder(order);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    for (const QModelIndex &i : persistent)
        moved << index(newRow.value(i.row(), i.row()), i.column());
    changePersistentIndexList(persistent, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
