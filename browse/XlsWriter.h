#pragma once
// Excel 97-2003 workbook writer: BIFF8 records in a compound document. Rows go to temporary files
// as they come (cells to a sheet body file, strings to the shared string table), and the workbook
// is assembled once the sizes are known, so memory stays flat however long the list is.

#include "TableSink.h"

#include <QList>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QVector>
#include <memory>

#include "ChunkedWriter.h"

class SharedStrings;

class XlsWriter final : public TableSink
{
public:
    static constexpr int MaxRows = 65536;       // rows of one BIFF8 sheet; more go to "Sayfa2", ...
    static constexpr int MaxColumns = 256;      // columns beyond are not written
    static constexpr int MaxTextLength = 32767; // characters Excel keeps in a cell

    explicit XlsWriter(const QString &path);
    ~XlsWriter() override;

    QString open() override;
    void header(const QStringList &captions) override;
    void row(const QList<ExportCell> &cells) override;
    void beginDetail(const QStringList &captions) override;
    void detailRow(const QList<ExportCell> &cells) override;
    void endDetail() override {}
    bool failed() const override;
    QString finish() override;

private:
    struct Sheet {
        qint64 bodyStart = 0;
        qint64 bodyEnd = 0;
        int rows = 0;        // rows written, from 0
        int usedRows = 0;    // up to the last row that has a cell
        int columns = 0;     // up to the last column that has a cell
        QVector<int> widths; // widest content per column, in characters
    };

    void writeRow(int firstColumn, const QList<ExportCell> &cells, bool caption);
    void writeCaptions(int firstColumn, const QStringList &captions);
    void startSheet();
    void closeSheet();
    void flushBlock();
    QByteArray sheetHead(const Sheet &sheet) const;
    QByteArray sheetTail(int index) const;
    QString fail(const QString &what, const QString &why);

    QString m_path;
    QString m_error;
    QSaveFile m_file;
    std::unique_ptr<SharedStrings> m_strings;
    QTemporaryFile m_bodyFile;
    ChunkedWriter m_body;
    QList<Sheet> m_sheets;
    Sheet m_sheet;
    bool m_sheetOpen = false;
    QStringList m_captions;  // repeated at the top of every further sheet
    QByteArray m_blockRows;  // ROW records of the current 32-row block
    QByteArray m_blockCells; // their cells, which follow them
    int m_block = -1;
};
