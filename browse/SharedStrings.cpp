#include "SharedStrings.h"

#include "Biff.h"

#include <QDir>

using namespace Biff;

namespace
{

bool fitsLatin1(QStringView s)
{
    for (QChar c : s)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

} // namespace

QString SharedStrings::open()
{
    m_file.setFileTemplate(QDir::tempPath() + QStringLiteral("/kardela-sst-XXXXXX"));
    if (!m_file.open())
        return m_file.errorString();
    m_out.setDevice(&m_file);
    m_record = QByteArray(8, '\0'); // total and unique counts, filled in by finish()
    return {};
}

quint32 SharedStrings::add(const QString &text)
{
    ++m_total;
    if (auto it = m_lookup.constFind(text); it != m_lookup.constEnd())
        return *it;
    const quint32 index = m_unique++;
    if (m_lookupChars < LookupBudget) {
        m_lookup.insert(text, index);
        m_lookupChars += text.size();
    }
    append(text, index);
    return index;
}

QString SharedStrings::finish()
{
    flushRecord();
    if (!m_out.flush())
        return m_out.errorString();
    const QByteArray counts = Bytes().u32(m_total).u32(m_unique).data();
    if (!m_file.seek(4) || m_file.write(counts) != counts.size() || !m_file.flush())
        return m_file.errorString();
    return {};
}

QByteArray SharedStrings::extSst(qint64 sstStart) const
{
    Bytes b;
    b.u16(m_step);
    for (const Bucket &bucket : m_buckets)
        b.u32(quint32(sstStart + bucket.position)).u16(bucket.offsetInRecord).u16(0);
    return record(RecExtSst, b.data());
}

void SharedStrings::append(const QString &text, quint32 index)
{
    // Strings that fit are stored one byte per character, the others as UTF-16.
    const bool wide = !fitsLatin1(text);
    const int charSize = wide ? 2 : 1;
    // The length and flags may not be split from the first character.
    if (MaxRecordData - m_record.size() < 3 + charSize)
        flushRecord();
    if (index % m_step == 0)
        addBucket();
    m_record.append(Bytes().u16(unsigned(text.size())).u8(wide ? 1 : 0).data());
    qsizetype done = 0;
    for (;;) {
        const qsizetype room = (MaxRecordData - m_record.size()) / charSize;
        const qsizetype n = qMin(room, text.size() - done);
        appendChars(QStringView(text).mid(done, n), wide);
        done += n;
        if (done == text.size())
            break;
        // A split string goes on in a CONTINUE record that restates the character width.
        flushRecord();
        m_record.append(char(wide ? 1 : 0));
    }
}

void SharedStrings::appendChars(QStringView text, bool wide)
{
    if (!wide) {
        for (QChar c : text)
            m_record.append(char(c.unicode()));
        return;
    }
    const qsizetype at = m_record.size();
    m_record.resize(at + 2 * text.size());
    char *p = m_record.data() + at;
    for (QChar c : text) {
        qToLittleEndian(c.unicode(), p);
        p += 2;
    }
}

// At most 128 buckets: when there would be more, keep every other one and double the step.
void SharedStrings::addBucket()
{
    m_buckets.append({m_flushed + 4 + m_record.size(), quint16(4 + m_record.size())});
    if (m_buckets.size() > 128) {
        QList<Bucket> kept;
        for (qsizetype i = 0; i < m_buckets.size(); i += 2)
            kept.append(m_buckets.at(i));
        m_buckets = kept;
        m_step *= 2;
    }
}

void SharedStrings::flushRecord()
{
    const QByteArray r = record(m_flushed == 0 ? RecSst : RecContinue, m_record);
    m_out.write(r);
    m_flushed += r.size();
    m_record.clear();
}
