/*
 * Turns a model into the rows of a TableSink. exportTo picks the columns (the header's visible
 * ones, or all of them), reads every row the model can fetch, and opens the sink chosen by the
 * format. It writes the captions, then each row and, when a detail source is set, a nested block
 * of that source's rows under it, then finishes the sink. readCell builds each ExportCell from the
 * check state, the display text and the edit value's type, so numbers, dates and times reach the
 * file typed. ExportDetail lets the detail source hand over a model either to be deleted after use
 * or left to its owner.
 */
#include "ListExporter.h"

#include "HtmlWriter.h"
#include "TextWriter.h"
#include "XlsWriter.h"

#include <QAbstractItemModel>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QStyledItemDelegate>
#include <cmath>
#include <new>

namespace
{

// Above 2^53 not every integer fits a double. A LongLong 9007199254740993 would be written as
// 9007199254740992, so such values are kept as text.
constexpr double LargestExactInteger = 9007199254740992.0; // 2^53

// The text the view shows: what the default delegate draws for the display value. Plain strings
// are taken as they are; the delegate would turn their line breaks into line separators.
QString displayText(const QStyledItemDelegate &delegate, const QVariant &display)
{
    // An invalid or null display value is an empty cell, not the text of a null.
    if (!display.isValid() || display.isNull())
        return {};
    if (display.typeId() == QMetaType::QString)
        return display.toString();
    // The delegate formats numbers and dates with the default locale, the way the grid draws them.
    return delegate.displayText(display, QLocale());
}

ExportCell readCell(const QStyledItemDelegate &delegate, const QModelIndex &index)
{
    ExportCell cell;
    const QVariant check = index.data(Qt::CheckStateRole);
    // A checkable cell becomes 1 or 0 whatever its text says. Only Qt::Checked gives 1; a
    // partially checked box gives 0.
    if (check.isValid() && !check.isNull()) {
        cell.kind = ExportCell::Kind::Number;
        cell.number = check.toInt() == Qt::Checked ? 1 : 0;
        cell.text = cell.number ? QStringLiteral("1") : QStringLiteral("0");
        return cell;
    }

    const QVariant display = index.data(Qt::DisplayRole);
    cell.text = displayText(delegate, display);
    // The edit value carries the type: a view may show "12.03.2025" for a QDate.
    QVariant value = index.data(Qt::EditRole);
    // A model with no edit role falls back to the display value for the type.
    if (!value.isValid())
        value = display;
    // The kind follows the text first. The typed cases below may turn it into a number, a date or
    // a time.
    cell.kind = cell.text.isEmpty() ? ExportCell::Kind::Empty : ExportCell::Kind::Text;
    // A null edit value keeps the text cell as it is.
    if (value.isNull())
        return cell;

    switch (value.typeId()) {
    case QMetaType::Bool:
        cell.kind = ExportCell::Kind::Number;
        cell.number = value.toBool() ? 1 : 0;
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double n = value.toDouble();
        // Integers a double cannot hold exactly stay text rather than change their value.
        const bool integral = value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float;
        // A finite double or float becomes a number as it is. An integer type becomes one only up
        // to 2^53 in size. A NaN double, or a LongLong of 2^60, stays text with its display
        // string; an int 42 becomes the number 42.
        if (std::isfinite(n) && !(integral && std::fabs(n) > LargestExactInteger)) {
            cell.kind = ExportCell::Kind::Number;
            cell.number = n;
        }
        break;
    }
    case QMetaType::QDate:
        if (value.toDate().isValid()) {
            cell.kind = ExportCell::Kind::Date;
            cell.date = value.toDate();
        }
        break;
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (dt.isValid()) {
            cell.kind = ExportCell::Kind::DateTime;
            cell.date = dt.date();
            cell.time = dt.time();
        }
        break;
    }
    case QMetaType::QTime:
        if (value.toTime().isValid()) {
            cell.kind = ExportCell::Kind::Time;
            cell.time = value.toTime();
        }
        break;
    default:
        break;
    }
    // A typed value the view shows nothing for is still a value.
    if (cell.kind != ExportCell::Kind::Text && cell.kind != ExportCell::Kind::Empty && cell.text.isEmpty())
        cell.text = displayText(delegate, value);
    return cell;
}

QStringList captionsOf(const QAbstractItemModel *model, const QList<int> &columns)
{
    QStringList captions;
    for (int c : columns)
        captions.append(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    return captions;
}

QList<ExportCell> rowOf(const QStyledItemDelegate &delegate, const QAbstractItemModel *model, int row,
                        const QList<int> &columns)
{
    QList<ExportCell> cells;
    cells.reserve(columns.size());
    for (int c : columns)
        cells.append(readCell(delegate, model->index(row, c)));
    return cells;
}

QList<int> allColumns(const QAbstractItemModel *model)
{
    QList<int> columns;
    for (int c = 0; c < model->columnCount(); ++c)
        columns.append(c);
    return columns;
}

// Lists backed by SQL load rows in portions as the view scrolls; an export takes them all. A
// model that can read the rest at once (a "fetchAll" method) does so under any proxies.
void fetchAll(QAbstractItemModel *model)
{
    // Walks from the exported model down through its proxies' sources. The first model that
    // declares fetchAll() reads all its rows, and the walk stops there.
    for (QAbstractItemModel *m = model; m;) {
        if (m->metaObject()->indexOfMethod("fetchAll()") >= 0) {
            QMetaObject::invokeMethod(m, "fetchAll", Qt::DirectConnection);
            break;
        }
        auto *proxy = qobject_cast<QAbstractProxyModel *>(m);
        m = proxy ? proxy->sourceModel() : nullptr;
    }
    // The top model still drains whatever it can fetch in portions. This covers a model without
    // fetchAll and proxies that load lazily on their own.
    while (model->canFetchMore(QModelIndex()))
        model->fetchMore(QModelIndex());
}

std::unique_ptr<TableSink> sinkFor(ExportFormat format, const QString &path)
{
    switch (format) {
    case ExportFormat::Excel:
        return std::make_unique<XlsWriter>(path);
    case ExportFormat::Html:
        return std::make_unique<HtmlWriter>(path, QFileInfo(path).completeBaseName());
    case ExportFormat::Text:
        return std::make_unique<TextWriter>(path);
    }
    // Reached only for a format with no case above. exportTo calls open on the result, so every
    // format needs a case here.
    return nullptr;
}

} // namespace

ExportDetail ExportDetail::owned(std::unique_ptr<QAbstractItemModel> model, QList<int> columns)
{
    // The shared pointer takes ownership and deletes the model when the last copy of the detail
    // goes.
    return {std::shared_ptr<QAbstractItemModel>(std::move(model)), std::move(columns)};
}

ExportDetail ExportDetail::borrowed(QAbstractItemModel *model, QList<int> columns)
{
    // Aliasing an empty owner: a pointer that deletes nothing.
    return {std::shared_ptr<QAbstractItemModel>(std::shared_ptr<QAbstractItemModel>(), model),
            std::move(columns)};
}

ListExporter::ListExporter(QAbstractItemModel *model, const QHeaderView *header)
    : m_model(model), m_header(header)
{
}

void ListExporter::setDetailSource(DetailSource source)
{
    m_detailSource = std::move(source);
}

QString ListExporter::extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Excel:
        return QStringLiteral("xls");
    case ExportFormat::Html:
        return QStringLiteral("html");
    case ExportFormat::Text:
        return QStringLiteral("txt");
    }
    return {};
}

QString ListExporter::dialogFilter(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Excel:
        return QStringLiteral("Excel (*.xls)");
    case ExportFormat::Html:
        return QStringLiteral("HTML (*.html)");
    case ExportFormat::Text:
        return QStringLiteral("Metin Dosyası (*.txt)");
    }
    return {};
}

QString ListExporter::forcedFileName(const QString &fileName, ExportFormat format)
{
    // Only a dot in the last path component starts an extension; "/a.b/rapor" has none.
    const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    // A name that ends in '/' (or an empty name) has no file part and gives an empty path, which
    // exportTo reports as an empty file name. Only '/' separates components here.
    if (nameStart >= fileName.size())
        return {};
    // "liste.txt" exported to Excel becomes "liste.xls". "rapor" becomes "rapor.html".
    // "/a.b/rapor" has its dot at 2, before the name starts at 5, so it becomes "/a.b/rapor.xls".
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= nameStart ? fileName.left(dot) : fileName;
    return stem + QLatin1Char('.') + extension(format);
}

QList<int> ListExporter::visibleColumns(const QHeaderView *header)
{
    QList<int> columns;
    if (!header)
        return columns;
    // Goes through visual positions and maps each one to its logical column, leaving hidden ones
    // out. With logical column 2 dragged to the front, the result is [2, 0, 1].
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical >= 0 && !header->isSectionHidden(logical))
            columns.append(logical);
    }
    return columns;
}

ExportResult ListExporter::exportTo(const QString &fileName, ExportFormat format)
{
    if (!m_model)
        return {QString(), QStringLiteral("Aktarılacak liste yok.")};
    const QString path = forcedFileName(fileName, format);
    if (path.isEmpty())
        return {QString(), QStringLiteral("Dosya adı boş.")};

    try {
        fetchAll(m_model);
        QList<int> columns = m_header ? visibleColumns(m_header) : allColumns(m_model);
        // A header can have more sections than the model has columns; those sections are dropped
        // before any cell is read.
        columns.removeIf([this](int c) { return c >= m_model->columnCount(); });

        // One default delegate formats every cell of the master and detail rows.
        const QStyledItemDelegate delegate;
        std::unique_ptr<TableSink> sink = sinkFor(format, path);
        // When the file cannot be opened, its message is returned before anything is written.
        if (const QString e = sink->open(); !e.isEmpty())
            return {QString(), e};
        sink->header(captionsOf(m_model, columns));
        const int rows = m_model->rowCount();
        // Once the sink has failed, no further rows are read. finish then reports the failure.
        for (int r = 0; r < rows && !sink->failed(); ++r) {
            sink->row(rowOf(delegate, m_model, r, columns));
            if (!m_detailSource)
                continue;
            // The source gets column 0 of row r in the exported model, the same index the view
            // would give for that row.
            const ExportDetail detail = m_detailSource(m_model->index(r, 0));
            QAbstractItemModel *model = detail.model.get();
            if (!model)
                continue;
            fetchAll(model);
            // A detail with no rows adds no nested block, not even its captions.
            if (model->rowCount() == 0)
                continue;
            QList<int> detailColumns = detail.columns.isEmpty() ? allColumns(model) : detail.columns;
            // Detail columns come from the caller, so negative indexes are dropped here as well as
            // too-large ones.
            detailColumns.removeIf([model](int c) { return c < 0 || c >= model->columnCount(); });
            sink->beginDetail(captionsOf(model, detailColumns));
            for (int d = 0; d < model->rowCount() && !sink->failed(); ++d)
                sink->detailRow(rowOf(delegate, model, d, detailColumns));
            sink->endDetail();
        }
        // finish's error wins even after every row was written. On success the forced path is
        // returned for the caller to show.
        if (const QString e = sink->finish(); !e.isEmpty())
            return {QString(), e};
    } catch (const std::bad_alloc &) {
        // Errors thrown by the detail source pass through with their own class; only running
        // out of memory is the exporter's own.
        return {QString(), QStringLiteral("Dosya yazılamadı: %1: bellek yetmedi").arg(path)};
    }
    return {path, QString()};
}
