/*
 * Reads and changes the page rows of one document in t_belge. load replaces the list with the
 * document's rows ordered by bid, and insertRows merges rows just stored into that order without
 * reading the table again. The static members work on a single row: writing its text, giving its
 * file path, or deleting its row and then its file.
 */
#include "PageList.h"

#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "PageImageIO.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

void PageList::load(int documentKey)
{
    // The rows are gathered in a local list and assigned at the end, so a query that throws leaves
    // the previous rows in place.
    QList<PageRow> rows;
    QSqlQuery q = Db::exec(QStringLiteral("select bid, sira, ocr from t_belge where eid=:eid order by bid"),
                           {{QStringLiteral(":eid"), documentKey}});
    while (q.next()) {
        PageRow row;
        row.bid = q.value(0).toLongLong();
        row.formatCode = q.value(1).toInt();
        row.ocr = q.value(2).toString();
        rows << row;
    }
    m_rows = rows;
}

void PageList::insertRows(const QList<PageRow> &rows)
{
    const auto byBid = [](const PageRow &a, const PageRow &b) { return a.bid < b.bid; };
    for (const PageRow &row : rows) {
        if (indexOf(row.bid) >= 0)
            continue;
        // upper_bound keeps the list sorted by bid: bid 7 into 3, 5, 9 goes before 9. Rows already
        // present are skipped, so a repeated call adds nothing twice.
        m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), row, byBid), row);
    }
}

int PageList::indexOf(qint64 bid) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).bid == bid)
            return i;
    return -1;
}

QString PageList::filePath(const PageRow &row)
{
    return PageImageIO::storedPagePath(CurrentUser.dizin, row.bid, row.formatCode);
}

void PageList::storeText(qint64 bid, const QString &text)
{
    Db::exec(QStringLiteral("update t_belge set ocr=:ocr where bid=:bid"),
             {{QStringLiteral(":ocr"), text}, {QStringLiteral(":bid"), bid}});
}

bool PageList::remove(const PageRow &row)
{
    // The row goes before the path is even worked out, so a missing storage folder still removes
    // the row.
    Db::exec(QStringLiteral("delete from t_belge where bid=:bid"), {{QStringLiteral(":bid"), row.bid}});
    QString path;
    try {
        path = filePath(row);
    } catch (const PageImageError &) {
        return true; // no storage folder: there is no file to remove
    }
    // A file that is already absent counts as removed; only an existing file that cannot be
    // deleted gives false.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        LogError(QStringLiteral("Belge"), QStringLiteral("TFileIO"),
                 QStringLiteral("Sayfa dosyası silinemedi: %1").arg(path));
        return false;
    }
    return true;
}
