#pragma once
// The page rows (t_belge) of one document in page order, and the few statements that change a
// single page: its recognised text and its removal together with its stored file.

#include <QList>
#include <QString>

struct PageRow {
    qint64 bid = 0;
    int formatCode = 0; // t_belge.sira; NULL reads as 0 (a JPEG page)
    QString ocr;
};

class PageList
{
public:
    // Reads the rows of `documentKey`, ordered by bid. Throws DbError.
    void load(int documentKey);
    void clear() { m_rows.clear(); }

    const QList<PageRow> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    int indexOf(qint64 bid) const;
    const PageRow &at(int index) const { return m_rows.at(index); }
    void setText(int index, const QString &text) { m_rows[index].ocr = text; }
    // Adds rows just stored, each at its place in page order, without reading the list again.
    void insertRows(const QList<PageRow> &rows);

    // The stored file of a page in the signed-in user's storage folder. Throws PageImageError.
    static QString filePath(const PageRow &row);
    // Stores a page's recognised text. Throws DbError.
    static void storeText(qint64 bid, const QString &text);
    // Deletes the row, then its file: a failure leaves at worst an unused file, never a row
    // whose file is gone. Returns false when the file could not be removed (error recorded).
    static bool remove(const PageRow &row);

private:
    QList<PageRow> m_rows;
};
