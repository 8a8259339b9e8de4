/*
 * Writes an export as one HTML5 document through a save file. open starts the file and writes the
 * head, the style rules and the outer table. header remembers the column count and writes the
 * caption row; row and detailRow add rows; beginDetail and endDetail wrap a nested table in a row
 * of its own. finish closes the markup and commits. Every title, caption and cell text goes
 * through escaped, and put encodes it as UTF-8 into the chunked stream, so the calls must come in
 * that order and the target path changes only when finish commits.
 */
#include "HtmlWriter.h"

#include <QDir>

HtmlWriter::HtmlWriter(const QString &path, const QString &title) : m_path(path), m_title(title) {}

// Replaces the five markup characters with entities and every line break with <br>, so a cell
// keeps its lines in the browser. "a\r\nb" gives "a<br>b", while "a\n\nb" gives two breaks. The
// reserve adds an eighth of the length for the entities' extra bytes.
QString HtmlWriter::escaped(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        case '\r':
            // A CR directly followed by LF is one break: the LF is skipped here so it does not add
            // a second <br>.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("<br>");
            break;
        case '\n':
        case 0x2028: // line separator
        case 0x2029: // paragraph separator
            out += QLatin1String("<br>");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString HtmlWriter::open()
{
    m_file.setFileName(m_path);
    // On failure the stream never gets a device, and the caller receives the message with the path
    // in the platform's separators.
    if (!m_file.open(QIODevice::WriteOnly))
        return QStringLiteral("Dosya yazılamadı: %1: %2")
            .arg(QDir::toNativeSeparators(m_path), m_file.errorString());
    m_out.setDevice(&m_file);
    put(QStringLiteral(
            "<!DOCTYPE html>\n"
            "<html lang=\"tr\">\n"
            "<head>\n"
            "<meta charset=\"utf-8\">\n"
            "<title>%1</title>\n"
            "<style>\n"
            "table { border-collapse: collapse; font-family: Arial, sans-serif; font-size: 10pt; }\n"
            "th, td { border: 1px solid #999; padding: 2px 6px; text-align: left; vertical-align: top; }\n"
            "th { background: #e8e8e8; }\n"
            "td.n { text-align: right; }\n"
            "tr.detail > td { border: none; padding: 4px 0 8px 0; }\n"
            "</style>\n"
            "</head>\n"
            "<body>\n"
            "<table>\n")
            .arg(escaped(m_title)));
    return {};
}

void HtmlWriter::writeCaptions(const QStringList &captions)
{
    QString s = QStringLiteral("<thead>\n<tr>");
    for (const QString &c : captions)
        s += QStringLiteral("<th>") + escaped(c) + QStringLiteral("</th>");
    s += QStringLiteral("</tr>\n</thead>\n<tbody>\n");
    put(s);
}

void HtmlWriter::writeRow(const QList<ExportCell> &cells)
{
    QString s = QStringLiteral("<tr>");
    for (const ExportCell &cell : cells) {
        s += cell.kind == ExportCell::Kind::Number ? QStringLiteral("<td class=\"n\">")
                                                   : QStringLiteral("<td>");
        s += escaped(cell.text) + QStringLiteral("</td>");
    }
    s += QStringLiteral("</tr>\n");
    put(s);
}

void HtmlWriter::header(const QStringList &captions)
{
    // beginDetail reads this count to size the cell that holds a nested table.
    m_columns = captions.size();
    writeCaptions(captions);
}

void HtmlWriter::row(const QList<ExportCell> &cells)
{
    writeRow(cells);
}

void HtmlWriter::beginDetail(const QStringList &captions)
{
    // Indented by the master's first column, spanning the rest.
    if (m_columns > 1)
        put(QStringLiteral("<tr class=\"detail\"><td></td><td colspan=\"%1\">\n<table>\n")
                .arg(m_columns - 1));
    else
        put(QStringLiteral("<tr class=\"detail\"><td>\n<table>\n"));
    writeCaptions(captions);
}

void HtmlWriter::detailRow(const QList<ExportCell> &cells)
{
    writeRow(cells);
}

void HtmlWriter::endDetail()
{
    // Closes, in order, the tbody opened by writeCaptions, the nested table, and the detail row
    // with its cell.
    put(QStringLiteral("</tbody>\n</table>\n</td></tr>\n"));
}

QString HtmlWriter::finish()
{
    put(QStringLiteral("</tbody>\n</table>\n</body>\n</html>\n"));
    // Either a failed flush or a failed commit ends here. The stream's own error is reported when
    // the stream failed, otherwise the file's. cancelWriting drops the temporary file, so a file
    // already at the path stays as it was.
    if (!m_out.flush() || !m_file.commit()) {
        const QString why = m_out.failed() ? m_out.errorString() : m_file.errorString();
        m_file.cancelWriting();
        return QStringLiteral("Dosya yazılamadı: %1: %2").arg(QDir::toNativeSeparators(m_path), why);
    }
    return {};
}
