#pragma once
// The exporter's inner interface: one table as a stream of rows, implemented once per file format.

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

// One cell as the exporter read it: the text the view shows plus, where the model gives one, a
// typed value for formats that keep value types.
struct ExportCell {
    enum class Kind { Empty, Text, Number, Date, DateTime, Time };
    Kind kind = Kind::Empty;
    QString text;      // display text
    double number = 0; // Kind::Number
    QDate date;        // Kind::Date, Kind::DateTime
    QTime time;        // Kind::DateTime, Kind::Time
};

class TableSink
{
public:
    virtual ~TableSink() = default;
    virtual QString open() = 0; // error text, empty when ready
    virtual void header(const QStringList &captions) = 0;
    virtual void row(const QList<ExportCell> &cells) = 0;
    // A detail block under the row written last; only blocks with rows are announced.
    virtual void beginDetail(const QStringList &captions) = 0;
    virtual void detailRow(const QList<ExportCell> &cells) = 0;
    virtual void endDetail() = 0;
    virtual bool failed() const = 0; // a write failed; the walk stops early
    virtual QString finish() = 0;    // error text, empty when the file is in place
};
