#pragma once
// Writes a list as its view shows it (visible columns in their order, captions, every row in the
// current sort and filter, optionally one detail level) to an Excel 97-2003, HTML or text file.

#include <QList>
#include <QModelIndex>
#include <QString>
#include <functional>
#include <memory>

class QAbstractItemModel;
class QHeaderView;

enum class ExportFormat { Excel, Html, Text };

// The detail rows written under one master row: a model and which of its columns to write.
struct ExportDetail {
    std::shared_ptr<QAbstractItemModel> model; // null or no rows: nothing under this master row
    QList<int> columns;                        // logical columns in order; empty: all of them

    // The exporter keeps the model until it has written its rows.
    static ExportDetail owned(std::unique_ptr<QAbstractItemModel> model, QList<int> columns = {});
    // A model owned by the caller, e.g. one detail model re-filtered for every master row; it must
    // stay valid until the next call of the detail source.
    static ExportDetail borrowed(QAbstractItemModel *model, QList<int> columns = {});
};

// Asked once per exported master row; the index is column 0 of that row in the exported model.
using DetailSource = std::function<ExportDetail(const QModelIndex &masterRow)>;

struct ExportResult {
    QString path;  // the file written (extension forced); empty on failure
    QString error; // why nothing was written; empty on success
    bool ok() const { return error.isEmpty(); }
};

class ListExporter
{
public:
    // Columns: the header's visible sections in visual order, or all columns without a header.
    // The model is the one the view shows (usually the sort/filter proxy). Captions are the
    // model's horizontal header data.
    explicit ListExporter(QAbstractItemModel *model, const QHeaderView *header = nullptr);

    void setDetailSource(DetailSource source);

    // Writes the file, replacing an existing one without asking. Fetches rows the model has not
    // loaded yet, so every row is written. Failures to write come back as the result's error;
    // an exception thrown by the detail source passes through, and then nothing is written.
    ExportResult exportTo(const QString &fileName, ExportFormat format);

    // The name with the format's extension forced: the part after the file name's last dot is
    // replaced, or a dot and the extension are appended.
    static QString forcedFileName(const QString &fileName, ExportFormat format);
    static QString extension(ExportFormat format);               // "xls", "html", "txt"
    static QString dialogFilter(ExportFormat format);            // save dialog filter of the format's button
    static QList<int> visibleColumns(const QHeaderView *header); // logical indexes, visual order

private:
    QAbstractItemModel *m_model;
    const QHeaderView *m_header;
    DetailSource m_detailSource;
};
