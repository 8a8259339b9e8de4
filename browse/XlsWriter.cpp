/*
 * Writes the table as an Excel BIFF workbook held in one compound-file stream. writeRow() turns
 * each row into row and cell records. These are gathered in blocks of 32 rows and spilled to a
 * temporary body file, while texts go to a SharedStrings table and column widths are tracked per
 * sheet. When a sheet reaches MaxRows it is closed, and a new one starts by repeating the
 * captions. finish() then builds the workbook globals, a sheet list holding each sheet's stream
 * offset, and for each sheet a head and a tail around its slice of the body. It streams all of
 * this into a QSaveFile through CompoundFile::write, and fail() keeps only the first error.
 */
#include "XlsWriter.h"

#include "Biff.h"
#include "CompoundFile.h"
#include "SharedStrings.h"

#include <QDir>
#include <QSaveFile>
#include <cmath>
#include <optional>

using namespace Biff;

namespace
{

// Rows go out in blocks: flushBlock() writes a block's row records first, then its cell records.
constexpr int RowsPerBlock = 32;
constexpr quint16 CodePageUtf16 = 1200;

// Cell formats: the 21 style formats every workbook carries, then the ones cells use.
constexpr quint16 XfGeneral = 15;
// Each Xf value is the position of an xf() record in finish(): 0 to 14 and 16 to 20 are styles, 15
// is the default cell format, and 21 onwards are the cell formats written after them. Reordering
// those records breaks these indices.
constexpr quint16 XfCaption = 21;
constexpr quint16 XfDate = 22;
constexpr quint16 XfDateTime = 23;
constexpr quint16 XfTime = 24;
constexpr quint16 FormatDate = 164; // first number format id free for the workbook's own formats
constexpr quint16 FormatDateTime = 165;
constexpr quint16 FormatTime = 166;
constexpr quint16 FontBold = 5; // font index 4 does not exist in BIFF, so the fifth font is 5

constexpr int WidestColumn = 60; // characters; longer texts do not widen their column further

// finish() passes kind 0x0005 for the workbook globals, and sheetHead() passes 0x0010 for a
// worksheet.
QByteArray bof(quint16 kind)
{
    return record(RecBof, Bytes().u16(0x0600).u16(kind).u16(0x0DBB).u16(0x07CC).u32(0).u32(6).data());
}

// A record whose whole body is one 16-bit value.
QByteArray u16Record(quint16 id, unsigned v)
{
    return record(id, Bytes().u16(v).data());
}

QByteArray font(bool bold)
{
    Bytes b;
    // 10 pt, automatic colour; the bold flag restates the weight, as Excel writes it.
    b.u16(200).u16(bold ? 0x0001 : 0).u16(0x7FFF).u16(bold ? 700 : 400).u16(0).u8(0).u8(0).u8(0).u8(0);
    b.shortString(QStringLiteral("Arial"));
    return record(RecFont, b.data());
}

QByteArray format(quint16 id, const QString &code)
{
    return record(RecFormat, Bytes().u16(id).longString(code).data());
}

// usedAttributes: for style formats the groups that are not part of the style, for cell formats
// the groups that differ from the parent style (number format 0x04, font 0x08, ...).
QByteArray xf(quint16 fontIndex, quint16 formatId, bool style, unsigned usedAttributes)
{
    Bytes b;
    b.u16(fontIndex).u16(formatId);
    b.u16(style ? 0xFFF5 : 0x0001);            // locked; a style has no parent, a cell's parent is style 0
    b.u8(0x20).u8(0).u8(0).u8(usedAttributes); // bottom-aligned, no rotation or indent
    b.u32(0).u32(0).u16(0x20C0);               // no borders, no fill, default palette colours
    return record(RecXf, b.data());
}

// Ties the style XF at xfIndex to a built-in style; finish() names the style XFs 0 and 16 to 20
// this way.
QByteArray builtinStyle(quint16 xfIndex, unsigned builtinId)
{
    return record(RecStyle, Bytes().u16(0x8000 | xfIndex).u8(builtinId).u8(0xFF).data());
}

// The name depends only on the index, so finish() can size the sheet list before building it;
// index 0 gives "Sayfa1".
QString sheetNameText(int index)
{
    return QStringLiteral("Sayfa%1").arg(index + 1);
}

// Excel day number: days since 1899-12-30, except that Excel counts a 29 February 1900 that never
// was, so days before March 1900 are one less. Days before 1900 cannot be shown as dates.
std::optional<double> excelSerial(const QDate &date, const QTime &time)
{
    // Traced: 1900-03-01 is 61 days on and stays 61. 1900-02-28 is 60 and becomes 59. 1899-12-31
    // is 1, becomes 0 and is refused, so writeRow() writes its text instead. Without a valid date
    // only the day fraction is left, so 12:00 gives 0.5.
    double serial = 0;
    if (date.isValid()) {
        static const QDate epoch(1899, 12, 30);
        qint64 days = epoch.daysTo(date);
        if (days < 61)
            --days;
        if (days < 1 || date > QDate(9999, 12, 31))
            return std::nullopt;
        serial = double(days);
    }
    if (time.isValid())
        serial += time.msecsSinceStartOfDay() / 86400000.0;
    return serial;
}

} // namespace

XlsWriter::XlsWriter(const QString &path) : m_path(path), m_strings(std::make_unique<SharedStrings>()) {}

XlsWriter::~XlsWriter() = default;

QString XlsWriter::fail(const QString &what, const QString &why)
{
    // Only the first error is kept, and later calls return it, so the caller sees the first cause.
    if (m_error.isEmpty())
        m_error = QStringLiteral("%1: %2").arg(what, why);
    return m_error;
}

QString XlsWriter::open()
{
    // The target first, so that an unwritable one fails before the rows are walked.
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(m_path)),
                    m_file.errorString());
    if (const QString e = m_strings->open(); !e.isEmpty())
        return fail(QStringLiteral("Geçici dosya açılamadı"), e);
    m_bodyFile.setFileTemplate(QDir::tempPath() + QStringLiteral("/kardela-xls-XXXXXX"));
    if (!m_bodyFile.open())
        return fail(QStringLiteral("Geçici dosya açılamadı"), m_bodyFile.errorString());
    m_body.setDevice(&m_bodyFile);
    // The first sheet's body starts at offset 0 of the body file.
    startSheet();
    return {};
}

bool XlsWriter::failed() const
{
    // Once this is true, writeRow() ignores every further row.
    return !m_error.isEmpty() || m_body.failed();
}

void XlsWriter::header(const QStringList &captions)
{
    // Kept so that each further sheet can repeat the captions in its first row.
    m_captions = captions;
    writeCaptions(0, captions);
}

void XlsWriter::row(const QList<ExportCell> &cells)
{
    writeRow(0, cells, false);
}

void XlsWriter::beginDetail(const QStringList &captions)
{
    // Detail captions and detail rows start one column to the right, in column B.
    writeCaptions(1, captions);
}

void XlsWriter::detailRow(const QList<ExportCell> &cells)
{
    writeRow(1, cells, false);
}

void XlsWriter::writeCaptions(int firstColumn, const QStringList &captions)
{
    QList<ExportCell> cells;
    for (const QString &c : captions) {
        ExportCell cell;
        // An empty caption becomes an Empty cell, so nothing is written for it.
        cell.kind = c.isEmpty() ? ExportCell::Kind::Empty : ExportCell::Kind::Text;
        cell.text = c;
        cells.append(cell);
    }
    writeRow(firstColumn, cells, true);
}

void XlsWriter::startSheet()
{
    m_sheet = Sheet();
    m_sheet.bodyStart = m_body.written();
    // -1 matches no block, so the first row of the sheet opens block 0.
    m_block = -1;
    m_sheetOpen = true;
}

void XlsWriter::closeSheet()
{
    if (!m_sheetOpen)
        return;
    // The pending block goes out first so that bodyEnd covers it; the guard above makes a second
    // call do nothing.
    flushBlock();
    m_sheet.bodyEnd = m_body.written();
    m_sheets.append(m_sheet);
    m_sheetOpen = false;
}

void XlsWriter::flushBlock()
{
    m_body.write(m_blockRows);
    m_body.write(m_blockCells);
    m_blockRows.clear();
    m_blockCells.clear();
}

void XlsWriter::writeRow(int firstColumn, const QList<ExportCell> &cells, bool caption)
{
    if (failed())
        return;
    // On a full sheet the next sheet is opened, and its row 0 repeats the captions. That nested
    // call finds a fresh sheet, so it does not recurse further. Without captions, row 0 of the new
    // sheet stays empty.
    if (m_sheet.rows == MaxRows) {
        closeSheet();
        startSheet();
        writeCaptions(0, m_captions);
    }
    // Every call takes a row number, even one that writes no cell, so empty rows keep their place.
    const int r = m_sheet.rows++;
    // Crossing a block boundary: row 32, for example, starts block 1 after block 0's records are
    // written out.
    if (r / RowsPerBlock != m_block) {
        flushBlock();
        m_block = r / RowsPerBlock;
    }

    int firstUsed = -1;
    int lastUsed = -1;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const int c = firstColumn + int(i);
        // Cells past MaxColumns are dropped.
        if (c >= MaxColumns)
            break;
        const ExportCell &cell = cells.at(i);
        if (cell.kind == ExportCell::Kind::Empty)
            continue;

        std::optional<double> number;
        quint16 xfIndex = caption ? XfCaption : XfGeneral;
        int width = 0;
        switch (cell.kind) {
        case ExportCell::Kind::Number:
            // Infinities and NaN fall through to the text path.
            if (std::isfinite(cell.number)) {
                number = cell.number;
                // The width is the number printed with 11 significant digits: 1234.5 gives 6.
                width = int(QString::number(cell.number, 'g', 11).size());
            }
            break;
        case ExportCell::Kind::Date:
            // A date out of range gives no number. It is then written as text with the general
            // format, not XfDate.
            number = excelSerial(cell.date, QTime());
            xfIndex = XfDate;
            width = 10;
            break;
        case ExportCell::Kind::DateTime:
            number = excelSerial(cell.date, cell.time);
            xfIndex = XfDateTime;
            width = 19;
            break;
        case ExportCell::Kind::Time:
            // A time alone is a day fraction: 06:00 gives 0.25.
            number = excelSerial(QDate(), cell.time);
            xfIndex = XfTime;
            width = 8;
            break;
        default:
            break;
        }

        Bytes b;
        if (number) {
            // The NUMBER record is built by hand: its type, a body length of 14, then row, column,
            // XF and the 8-byte value.
            b.u16(RecNumber).u16(14).u16(unsigned(r)).u16(unsigned(c)).u16(xfIndex).f64(*number);
        } else {
            // Text, and values Excel cannot hold as such (dates before 1900, infinities).
            QString text = cell.text;
            if (text.isEmpty())
                continue;
            // Text is cut to MaxTextLength units, or one less when the last kept unit would be a
            // high surrogate, so no surrogate pair is split.
            if (text.size() > MaxTextLength)
                text.truncate(text.at(MaxTextLength - 1).isHighSurrogate() ? MaxTextLength - 1
                                                                           : MaxTextLength);
            const quint32 isst = m_strings->add(text);
            // LABELSST has a 10-byte body: row, column, XF and the string's 32-bit table index.
            b.u16(RecLabelSst).u16(10).u16(unsigned(r)).u16(unsigned(c)).u16(caption ? XfCaption : XfGeneral);
            b.u32(isst);
            // A text widens its column by at most WidestColumn characters; a bold caption gets one
            // more.
            width = int(qMin<qsizetype>(text.size(), WidestColumn)) + (caption ? 1 : 0);
        }
        m_blockCells.append(b.data());
        if (firstUsed < 0)
            firstUsed = c;
        lastUsed = c;
        if (m_sheet.widths.size() <= c)
            m_sheet.widths.resize(c + 1);
        m_sheet.widths[c] = qMax(m_sheet.widths[c], width);
    }
    // A row with no written cell gets no row record.
    if (firstUsed < 0)
        return;
    // Both are one past the last used column and the last used row, as sheetHead() writes them
    // into the dimensions record.
    m_sheet.columns = qMax(m_sheet.columns, lastUsed + 1);
    m_sheet.usedRows = r + 1;
    Bytes row;
    // Row number, first used column, and one past the last used column.
    row.u16(unsigned(r)).u16(unsigned(firstUsed)).u16(unsigned(lastUsed + 1));
    row.u16(0x00FF).u16(0).u16(0).u32(0x000F0100); // default height and format
    m_blockRows.append(record(RecRow, row.data()));
}

QByteArray XlsWriter::sheetHead(const Sheet &sheet) const
{
    QByteArray h = bof(0x0010);
    h += u16Record(RecCalcMode, 1);
    h += u16Record(RecCalcCount, 100);
    h += u16Record(RecRefMode, 1);
    h += u16Record(RecIteration, 0);
    h += record(RecFormulaDelta, Bytes().f64(0.001).data());
    h += u16Record(RecSaveRecalc, 1);
    h += u16Record(RecPrintHeaders, 0);
    h += u16Record(RecPrintGridlines, 0);
    h += u16Record(RecGridSet, 1);
    h += record(RecGuts, Bytes().u16(0).u16(0).u16(0).u16(0).data());
    h += record(RecDefaultRowHeight, Bytes().u16(0).u16(0x00FF).data());
    h += u16Record(RecWsBool, 0x04C1);
    h += u16Record(RecDefColWidth, 8);
    for (int c = 0; c < sheet.widths.size(); ++c) {
        // Wide enough for the content, so that dates do not turn into "#####".
        const int chars = qBound(8, sheet.widths.at(c) + 2, WidestColumn + 2);
        h += record(RecColInfo, Bytes()
                                    .u16(unsigned(c))
                                    .u16(unsigned(c))
                                    .u16(unsigned(chars * 256))
                                    .u16(XfGeneral)
                                    .u16(0)
                                    .u16(0)
                                    .data());
    }
    // Both ranges start at 0; each end is one past the last used row or column.
    h +=
        record(RecDimensions,
               Bytes().u32(0).u32(quint32(sheet.usedRows)).u16(0).u16(unsigned(sheet.columns)).u16(0).data());
    return h;
}

QByteArray XlsWriter::sheetTail(int index) const
{
    // The first sheet is the selected and shown one.
    const unsigned options = index == 0 ? 0x06B6 : 0x00B6;
    QByteArray t =
        record(RecWindow2, Bytes().u16(options).u16(0).u16(0).u16(0x40).u16(0).u16(0).u16(0).u32(0).data());
    return t + record(RecEof);
}

QString XlsWriter::finish()
{
    // Closed first, so the last sheet's final block reaches the body file before any check.
    closeSheet();
    // A recorded error wins; otherwise the body writer's own error is reported.
    if (failed())
        return m_error.isEmpty() ? fail(QStringLiteral("Geçici dosya yazılamadı"), m_body.errorString())
                                 : m_error;
    // Everything must reach the body file before copyFrom() reads it back.
    if (!m_body.flush() || !m_bodyFile.flush())
        return fail(QStringLiteral("Geçici dosya yazılamadı"), m_body.errorString());
    if (const QString e = m_strings->finish(); !e.isEmpty())
        return fail(QStringLiteral("Geçici dosya yazılamadı"), e);

    // Workbook globals up to the sheet list.
    QByteArray head = bof(0x0005);
    head += u16Record(RecInterfaceHdr, CodePageUtf16);
    head += record(RecMms, Bytes().u8(0).u8(0).data());
    head += record(RecInterfaceEnd);
    head += u16Record(RecCodePage, CodePageUtf16);
    head += u16Record(RecDsf, 0);
    head += u16Record(RecWindowProtect, 0);
    head += u16Record(RecProtect, 0);
    head += u16Record(RecPassword, 0);
    head += u16Record(RecBackup, 0);
    head += u16Record(RecHideObj, 0);
    head += record(
        RecWindow1,
        Bytes().u16(360).u16(270).u16(14940).u16(9150).u16(0x0038).u16(0).u16(0).u16(1).u16(600).data());
    head += u16Record(RecDateMode, 0); // 1900 date system
    head += u16Record(RecPrecision, 1);
    head += u16Record(RecRefreshAll, 0);
    head += u16Record(RecBookBool, 0);
    // Four plain fonts come first, then the bold one that FontBold refers to.
    for (int i = 0; i < 4; ++i)
        head += font(false);
    head += font(true);
    head += format(FormatDate, QStringLiteral("dd.mm.yyyy"));
    // With the seconds, as the lists show a moment.
    head += format(FormatDateTime, QStringLiteral("dd.mm.yyyy hh:mm:ss"));
    head += format(FormatTime, QStringLiteral("hh:mm:ss"));
    // The style formats Excel itself writes: Normal, outline levels, then the built-in styles.
    head += xf(0, 0, true, 0x00);
    head += xf(1, 0, true, 0xF4);
    head += xf(1, 0, true, 0xF4);
    head += xf(2, 0, true, 0xF4);
    head += xf(2, 0, true, 0xF4);
    for (int i = 5; i < 15; ++i)
        head += xf(0, 0, true, 0xF4);
    head += xf(0, 0, false, 0x00); // 15: default cell format
    head += xf(1, 0x2B, true, 0xF8);
    head += xf(1, 0x29, true, 0xF8);
    head += xf(1, 0x2C, true, 0xF8);
    head += xf(1, 0x2A, true, 0xF8);
    head += xf(1, 0x09, true, 0xF8);
    head += xf(FontBold, 0, false, 0x08);       // 21: captions
    head += xf(0, FormatDate, false, 0x04);     // 22
    head += xf(0, FormatDateTime, false, 0x04); // 23
    head += xf(0, FormatTime, false, 0x04);     // 24
    head += builtinStyle(0x10, 3);
    head += builtinStyle(0x11, 6);
    head += builtinStyle(0x12, 4);
    head += builtinStyle(0x13, 7);
    head += builtinStyle(0x00, 0);
    head += builtinStyle(0x14, 5);

    const qsizetype sheetCount = m_sheets.size();
    qint64 boundSheetsSize = 0;
    for (qsizetype i = 0; i < sheetCount; ++i)
        boundSheetsSize += 4 + 8 + 2 * sheetNameText(int(i)).size();
    // extSst() is given the absolute stream offset at which the string table will start.
    const qint64 sstStart = head.size() + boundSheetsSize;
    const QByteArray extSst = m_strings->extSst(sstStart);
    const QByteArray eof = record(RecEof);
    // The first sheet starts right after the EOF that closes the globals.
    const qint64 globalsSize = sstStart + m_strings->size() + extSst.size() + eof.size();

    QList<QByteArray> heads, tails;
    QByteArray boundSheets;
    qint64 offset = globalsSize;
    for (qsizetype i = 0; i < sheetCount; ++i) {
        const Sheet &s = m_sheets.at(i);
        heads.append(sheetHead(s));
        tails.append(sheetTail(int(i)));
        Bytes b;
        b.u32(quint32(offset)).u8(0).u8(0).shortString(sheetNameText(int(i))); // visible worksheet
        boundSheets += record(RecBoundSheet, b.data());
        // The next sheet's offset adds this sheet's head, body slice and tail; the record built
        // just above holds where this sheet starts.
        offset += heads.last().size() + (s.bodyEnd - s.bodyStart) + tails.last().size();
    }
    Q_ASSERT(boundSheets.size() == boundSheetsSize);
    const qint64 streamSize = offset;
    // Shorter streams would have to live in the mini stream.
    const qint64 paddedSize = qMax<qint64>(streamSize, qint64(CompoundFile::MinStreamSize));

    QSaveFile &file = m_file;
    ChunkedWriter out(&file);
    const bool written =
        CompoundFile::write(out, QStringLiteral("Workbook"), quint64(paddedSize), [&](ChunkedWriter &w) {
            w.write(head);
            w.write(boundSheets);
            w.copyFrom(m_strings->file(), 0, m_strings->size());
            w.write(extSst);
            w.write(eof);
            for (qsizetype i = 0; i < sheetCount; ++i) {
                w.write(heads.at(i));
                w.copyFrom(m_bodyFile, m_sheets.at(i).bodyStart,
                           m_sheets.at(i).bodyEnd - m_sheets.at(i).bodyStart);
                w.write(tails.at(i));
            }
            // Zero padding up to MinStreamSize comes after all real records.
            w.zeros(paddedSize - streamSize);
        });
    // A false return without a write error gets a size message of its own. In both cases the
    // target is left as it was.
    if (!written || !out.flush()) {
        file.cancelWriting();
        const QString why = out.failed() ? out.errorString() : QStringLiteral("çalışma kitabı çok büyük");
        return fail(QStringLiteral("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(m_path)), why);
    }
    if (!file.commit())
        return fail(QStringLiteral("Dosya yazılamadı: %1").arg(QDir::toNativeSeparators(m_path)),
                    file.errorString());
    return {};
}
