/*
 * Writes a table as aligned plain text in two passes. park() flattens each caption or row into one
 * UTF-8 line of a temporary file, made of a level byte and then the cells joined by 0x1F, and
 * tracks the widest cell of each column, kept apart for master and detail. finish() reads those
 * lines back, pads the cells, indents detail lines and writes into a QSaveFile that is committed
 * only at the end.
 */
#include "TextWriter.h"

#include <QDir>

namespace
{

// Being below 0x20, any 0x1F in a cell is turned into a blank by flattened(), so splitting on it
// in finish() gives back exactly the cells that were parked.
constexpr char CellSeparator = '\x1F'; // cannot occur in a parked cell, see flattened()

// One line per row: control characters that would break the line or the alignment become blanks.
QString flattened(QString text)
{
    // Replaced before the loop so that a CRLF pair becomes one blank, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.unicode() == 0x2028 || c.unicode() == 0x2029)
            c = QLatin1Char(' ');
    return text;
}

QString error(const QString &path, const QString &why)
{
    return QStringLiteral("Dosya yazılamadı: %1: %2").arg(QDir::toNativeSeparators(path), why);
}

} // namespace

TextWriter::TextWriter(const QString &path) : m_path(path) {}

// Counts UTF-16 units but skips low surrogates: "a" plus one emoji is 3 units and gives length 2.
int TextWriter::length(QStringView text)
{
    int n = 0;
    for (QChar c : text)
        if (!c.isLowSurrogate())
            ++n;
    return n;
}

QString TextWriter::open()
{
    m_file.setFileName(m_path);
    if (!m_file.open(QIODevice::WriteOnly))
        return error(m_path, m_file.errorString());
    m_parkFile.setFileTemplate(QDir::tempPath() + QStringLiteral("/kardela-txt-XXXXXX"));
    if (!m_parkFile.open())
        return QStringLiteral("Geçici dosya açılamadı: %1").arg(m_parkFile.errorString());
    m_park.setDevice(&m_parkFile);
    return {};
}

void TextWriter::row(const QList<ExportCell> &cells)
{
    QStringList texts;
    for (const ExportCell &c : cells)
        texts.append(c.text);
    park('m', texts);
}

void TextWriter::detailRow(const QList<ExportCell> &cells)
{
    QStringList texts;
    for (const ExportCell &c : cells)
        texts.append(c.text);
    park('d', texts);
}

void TextWriter::park(char level, const QStringList &cells)
{
    // Upper and lower case of a level share one width list, so captions widen their columns just
    // as rows do.
    QVector<int> &widths = (level == 'M' || level == 'm') ? m_masterWidths : m_detailWidths;
    if (widths.size() < cells.size())
        widths.resize(cells.size());
    QByteArray line(1, level);
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QString text = flattened(cells.at(i));
        widths[i] = qMax(widths[i], length(text));
        if (i > 0)
            line.append(CellSeparator);
        line.append(text.toUtf8());
    }
    line.append('\n');
    m_park.write(line);
}

QString TextWriter::finish()
{
    if (!m_park.flush() || !m_parkFile.flush() || !m_parkFile.seek(0))
        return error(m_path, m_park.failed() ? m_park.errorString() : m_parkFile.errorString());

    // Detail lines start where the master's second column starts: if the widest first master cell
    // is 7 characters, the indent is 9 blanks.
    const int indent = m_masterWidths.isEmpty() ? 0 : m_masterWidths.at(0) + ColumnGap;
    ChunkedWriter out(&m_file);
    while (!m_parkFile.atEnd()) {
        QByteArray parked = m_parkFile.readLine();
        if (parked.isEmpty())
            return error(m_path, m_parkFile.errorString());
        parked.chop(1);
        const char level = parked.at(0);
        const bool detail = level == 'D' || level == 'd';
        const QVector<int> &widths = detail ? m_detailWidths : m_masterWidths;
        const QStringList cells = QString::fromUtf8(parked.mid(1)).split(QLatin1Char(CellSeparator));

        // Trailing empty cells would only leave trailing blanks.
        qsizetype last = cells.size() - 1;
        while (last >= 0 && cells.at(last).isEmpty())
            --last;
        QString line = detail ? QString(indent, QLatin1Char(' ')) : QString();
        for (qsizetype i = 0; i <= last; ++i) {
            line += cells.at(i);
            if (i < last)
                line += QString(widths.at(i) - length(cells.at(i)) + ColumnGap, QLatin1Char(' '));
        }
        // A line whose cells are all empty is written blank, without even the detail indent.
        if (last < 0)
            line.clear();
        line += QLatin1Char('\n');
        out.write(line.toUtf8());
        if (out.failed())
            break;
    }
    if (!out.flush() || !m_file.commit()) {
        const QString why = out.failed() ? out.errorString() : m_file.errorString();
        // Drops the unfinished save file, so a file already at the path stays as it was.
        m_file.cancelWriting();
        return error(m_path, why);
    }
    return {};
}
