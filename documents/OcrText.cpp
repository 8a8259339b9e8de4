/*
 * Turns the OCR tool's raw output into stored page text: it decodes the file as UTF-8, makes every
 * line break CR LF, and drops characters outside the allowed set between two trims.
 */
#include "OcrText.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace OcrText
{

namespace
{

bool isSpaceOrControl(QChar c)
{
    // Every code unit up to 0x20 counts, so tab, NUL and other control characters are trimmed as
    // well as space.
    return c.unicode() <= 0x20;
}

QString trimSpacesAndControls(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceOrControl(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrControl(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

bool isAllowed(QChar c)
{
    static const QString turkish = QStringLiteral("ÇĞİÖŞÜçğıöşü");
    const char16_t u = c.unicode();
    if (u == u'\n' || u == u'\r' || u == u' ')
        return true;
    if (u >= u'0' && u <= u'9')
        return true;
    if (u >= u'A' && u <= u'z')
        return true;
    return turkish.contains(c);
}

QString clean(const QString &toolOutput)
{
    // Lines as a text file reader sees them (CR LF, LF or CR), joined with CR LF.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = toolOutput.split(lineBreak);
    // A final line break leaves an empty last piece; dropping it keeps the join from adding a
    // trailing CR LF.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QString joined = trimSpacesAndControls(lines.join(QStringLiteral("\r\n")));
    QString kept;
    kept.reserve(joined.size());
    for (const QChar c : joined) {
        if (isAllowed(c))
            kept += c;
    }
    // The second trim removes what became the ends once characters were dropped: "ab \r\n@" keeps
    // its ends at the first trim, loses "@", and ends as "ab".
    return trimSpacesAndControls(kept);
}

bool readOutputFile(const QString &path, QString *text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8);
    *text = clean(utf8(file.readAll()));
    return true;
}

} // namespace OcrText
