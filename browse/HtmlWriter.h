#pragma once
// HTML5 writer: one table with a caption row; a detail block is a nested table in a row of its own
// under its master row. Streams straight to the file.

#include "TableSink.h"

#include <QSaveFile>

#include "ChunkedWriter.h"

class HtmlWriter final : public TableSink
{
public:
    HtmlWriter(const QString &path, const QString &title);

    QString open() override;
    void header(const QStringList &captions) override;
    void row(const QList<ExportCell> &cells) override;
    void beginDetail(const QStringList &captions) override;
    void detailRow(const QList<ExportCell> &cells) override;
    void endDetail() override;
    bool failed() const override { return m_out.failed(); }
    QString finish() override;

    static QString escaped(const QString &text);

private:
    void writeCaptions(const QStringList &captions);
    void writeRow(const QList<ExportCell> &cells);
    void put(const QString &text) { m_out.write(text.toUtf8()); }

    QString m_path;
    QString m_title;
    QSaveFile m_file;
    ChunkedWriter m_out;
    qsizetype m_columns = 0;
};
