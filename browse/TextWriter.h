#pragma once
// Plain-text writer: UTF-8 columns, each padded to its widest cell in characters. Detail rows have
// widths of their own and start where the master's second column starts. Rows are parked in a
// temporary file until the widths are known.

#include "TableSink.h"

#include <QSaveFile>
#include <QTemporaryFile>
#include <QVector>

#include "ChunkedWriter.h"

class TextWriter final : public TableSink
{
public:
    static constexpr int ColumnGap = 2; // spaces between columns

    explicit TextWriter(const QString &path);

    QString open() override;
    void header(const QStringList &captions) override { park('M', captions); }
    void row(const QList<ExportCell> &cells) override;
    void beginDetail(const QStringList &captions) override { park('D', captions); }
    void detailRow(const QList<ExportCell> &cells) override;
    void endDetail() override {}
    bool failed() const override { return m_park.failed(); }
    QString finish() override;

    // Characters as a reader counts them: a surrogate pair is one.
    static int length(QStringView text);

private:
    void park(char level, const QStringList &cells);

    QString m_path;
    QSaveFile m_file;
    QTemporaryFile m_parkFile;
    ChunkedWriter m_park;
    QVector<int> m_masterWidths;
    QVector<int> m_detailWidths;
};
