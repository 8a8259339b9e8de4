/*
 * Packs query rows into compact byte strings and keeps them back to back in a growing list of heap
 * blocks, with one Ref (pointer and size) per row. read() packs each row's values through
 * packValue into a scratch QByteArray, then append() copies it into space from reserve(). value()
 * and values() decode straight from a row view: skip() steps over earlier fields and take()
 * decodes one. append(PackedRows&&), reorder() and clear() change which Refs the list holds. Refs
 * point into the blocks, so a row view stays usable only while the blocks are held.
 */
#include "PackedRows.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cstring>

namespace
{

// A tag byte, then: integers, dates and times as variable-length numbers (most take one to
// three bytes), reals as 8 bytes, text as UTF-8 after its variable-length size.
enum Tag : char { Null, Int, UInt, Real, Date, DateTime, Time, Text, Bytes };

// Writes v seven bits at a time, lowest first, with the top bit set on every byte but the last;
// 300 becomes 0xAC 0x02, and any value below 128 takes one byte.
void putVar(QByteArray &out, quint64 v)
{
    while (v >= 0x80) {
        out.append(char(v | 0x80));
        v >>= 7;
    }
    out.append(char(v));
}

// Reverses putVar and leaves p just past the last byte read. It stops at a byte without the top
// bit, or after the tenth byte, since ten groups of seven cover 64 bits.
quint64 takeVar(const char *&p)
{
    quint64 v = 0;
    for (int shift = 0;; shift += 7) {
        const quint8 b = quint8(*p++);
        v |= quint64(b & 0x7f) << shift;
        if (!(b & 0x80) || shift >= 63)
            return v;
    }
}

// Small negative numbers stay short too.
quint64 zigzag(qint64 v)
{
    // Maps 0, -1, 1, -2, 2 to 0, 1, 2, 3, 4. The shift doubles the value, and v >> 63 is all ones
    // for a negative v, so every bit flips; -3 becomes 5.
    return (quint64(v) << 1) ^ quint64(v >> 63);
}

qint64 unzigzag(quint64 v)
{
    // The low bit carries the sign, and -qint64(1) is all ones: 5 gives 2 ^ -1 = -3.
    return qint64(v >> 1) ^ -qint64(v & 1);
}

void packValue(QByteArray &out, const QVariant &v)
{
    // Invalid and null variants alike become the Null tag alone, one byte whatever the type.
    if (!v.isValid() || v.isNull()) {
        out.append(char(Null));
        return;
    }
    // Signed kinds, Bool among them, share the Int tag through zigzag; unsigned kinds store the
    // number unchanged.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Bool:
        out.append(char(Int));
        putVar(out, zigzag(v.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
        out.append(char(UInt));
        putVar(out, v.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        // Float is widened to double, so every real takes a tag plus 8 bytes in the host's byte
        // order.
        const double d = v.toDouble();
        out.append(char(Real));
        out.append(reinterpret_cast<const char *>(&d), sizeof d);
        return;
    }
    case QMetaType::QDate:
        out.append(char(Date));
        // Julian day numbers are signed, so they go through zigzag like Int.
        putVar(out, zigzag(v.toDate().toJulianDay()));
        return;
    case QMetaType::QDateTime: {
        const QDateTime t = v.toDateTime();
        out.append(char(DateTime));
        putVar(out, zigzag(t.date().toJulianDay()));
        // Only the date and the clock time are stored; take() rebuilds a QDateTime from them.
        // std::max keeps the milliseconds from going negative before the cast to unsigned.
        putVar(out, quint64(std::max(0, t.time().msecsSinceStartOfDay())));
        return;
    }
    case QMetaType::QTime:
        out.append(char(Time));
        putVar(out, quint64(std::max(0, v.toTime().msecsSinceStartOfDay())));
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        out.append(char(Bytes));
        putVar(out, quint64(b.size()));
        out.append(b);
        return;
    }
    // Anything else, strings included, goes through toString() and is stored as UTF-8 with its
    // byte count in front.
    default: {
        const QByteArray b = v.toString().toUtf8();
        out.append(char(Text));
        putVar(out, quint64(b.size()));
        out.append(b);
        return;
    }
    }
}

// Steps over one packed value.
void skip(const char *&p)
{
    // Each case reads exactly what packValue wrote for that tag, so value() lands on the right
    // field only while the two agree.
    switch (Tag(*p++)) {
    case Null:
        return;
    case Int:
    case UInt:
    case Date:
    case Time:
        takeVar(p);
        return;
    case Real:
        p += sizeof(double);
        return;
    case DateTime:
        takeVar(p);
        takeVar(p);
        return;
    case Text:
    case Bytes:
        p += takeVar(p);
        return;
    }
}

// Reads the value at p and steps over it.
QVariant take(const char *&p, QMetaType type)
{
    switch (Tag(*p++)) {
    case Null:
        // A Null comes back as a QVariant built from the asked type rather than an invalid one.
        return QVariant(type);
    case Int: {
        QVariant v(unzigzag(takeVar(p)));
        // Integers decode as qint64 and are converted only when the column asks for another type,
        // such as Int or Bool; an invalid QMetaType leaves them as qint64.
        if (type.isValid() && type.id() != QMetaType::LongLong)
            v.convert(type);
        return v;
    }
    case UInt: {
        QVariant v(takeVar(p));
        if (type.isValid() && type.id() != QMetaType::ULongLong)
            v.convert(type);
        return v;
    }
    case Real: {
        double d;
        // memcpy is used because a real can start at any byte offset within the row.
        std::memcpy(&d, p, sizeof d);
        p += sizeof d;
        return d;
    }
    case Date:
        return QDate::fromJulianDay(unzigzag(takeVar(p)));
    case DateTime: {
        // The day is read before the milliseconds, the order packValue wrote them in.
        const QDate d = QDate::fromJulianDay(unzigzag(takeVar(p)));
        return QDateTime(d, QTime::fromMSecsSinceStartOfDay(int(takeVar(p))));
    }
    case Time:
        return QTime::fromMSecsSinceStartOfDay(int(takeVar(p)));
    case Text: {
        const qsizetype n = qsizetype(takeVar(p));
        const char *s = p;
        p += n;
        return QString::fromUtf8(s, n);
    }
    case Bytes: {
        const qsizetype n = qsizetype(takeVar(p));
        const char *s = p;
        p += n;
        return QByteArray(s, n);
    }
    }
    // Reached only for a tag byte outside the enum.
    return {};
}

} // namespace

PackedRows PackedRows::read(QSqlQuery &query, int width)
{
    PackedRows rows;
    QByteArray row;
    // One scratch array is reused for every row; each packed row is then copied into the blocks by
    // append().
    while (query.next()) {
        row.clear();
        for (int i = 0; i < width; ++i)
            packValue(row, query.value(i));
        rows.append(QByteArrayView(row));
    }
    return rows;
}

void PackedRows::pack(QByteArray &row, const QVariant &value)
{
    packValue(row, value);
}

QVariant PackedRows::value(QByteArrayView row, int field, QMetaType type)
{
    if (field < 0)
        return {};
    const char *p = row.data();
    const char *end = p + row.size();
    // Fields are walked from the start, so reading field n skips n values. A negative field or one
    // past the row's end gives an invalid QVariant.
    for (int i = 0; i < field && p < end; ++i)
        skip(p);
    return p < end ? take(p, type) : QVariant();
}

void PackedRows::values(QByteArrayView row, const QVector<QMetaType> &types, QVector<QVariant> &out)
{
    // out always gets one entry per type; fields beyond the row's end stay invalid.
    out.resize(types.size());
    const char *p = row.data();
    const char *end = p + row.size();
    for (int i = 0; i < types.size(); ++i)
        out[i] = p < end ? take(p, types[i]) : QVariant();
}

char *PackedRows::reserve(qsizetype n)
{
    // A new block starts when there is none yet or the request does not fit in the last one; the
    // old block's unused tail stays empty.
    if (m_blocks.empty() || m_used + n > m_blockSizes.back()) {
        // Blocks grow from small (a detail list holds a few rows) to kBlock; a row longer than
        // that gets a block of its own.
        const qsizetype grown = m_blockSizes.empty() ? kFirstBlock : std::min(kBlock, m_blockSizes.back() * 2);
        // Block sizes run 4 KiB, 8 KiB, and so on up to 256 KiB. A 300 KiB row gets a block of 300
        // KiB, and the next block is min(256 KiB, 600 KiB) = 256 KiB.
        const qsizetype size = std::max(grown, n);
        m_blocks.push_back(std::unique_ptr<char[]>(new char[size_t(size)]));
        m_blockSizes.push_back(size);
        m_used = 0;
    }
    // A row never spans two blocks, so each Ref's bytes are contiguous.
    char *at = m_blocks.back().get() + m_used;
    m_used += n;
    return at;
}

void PackedRows::append(QByteArrayView row)
{
    char *at = reserve(row.size());
    // An empty row still gets a Ref; only the copy is skipped.
    if (!row.isEmpty())
        std::memcpy(at, row.data(), size_t(row.size()));
    m_rows.push_back({at, quint32(row.size())});
}

void PackedRows::append(PackedRows &&other)
{
    if (other.m_blocks.empty())
        return;
    qsizetype otherBytes = 0;
    for (const Ref &r : other.m_rows)
        otherBytes += r.size;
    // For example, a 100 KiB page is below kBlock, so it is copied row by row into our blocks.
    if (otherBytes < kBlock) {
        // A page of rows: copied, so that blocks stay full.
        for (const Ref &r : other.m_rows)
            append(QByteArrayView(r.data, qsizetype(r.size)));
    } else {
        // A large result: its blocks are taken over. They go in front of our last block, which
        // keeps filling.
        const bool hadBlocks = !m_blocks.empty();
        // Inserting before our last block keeps m_used measuring that block. Only when we had no
        // blocks does the other's last block become ours, together with its m_used.
        m_blocks.insert(hadBlocks ? m_blocks.end() - 1 : m_blocks.end(),
                        std::make_move_iterator(other.m_blocks.begin()),
                        std::make_move_iterator(other.m_blocks.end()));
        m_blockSizes.insert(hadBlocks ? m_blockSizes.end() - 1 : m_blockSizes.end(),
                            other.m_blockSizes.begin(), other.m_blockSizes.end());
        if (!hadBlocks)
            m_used = other.m_used;
        // The Refs already point into the moved blocks, which keep their addresses when their
        // unique_ptrs move, so they are added unchanged.
        m_rows += other.m_rows;
    }
    // other is emptied in both branches, so none of its Refs can point into blocks now held here.
    other.clear();
}

void PackedRows::reorder(const QVector<int> &order)
{
    // Only Refs are copied and no bytes move; the list ends up with order.size() rows.
    QVector<Ref> sorted(order.size());
    for (int i = 0; i < order.size(); ++i)
        sorted[i] = m_rows[order[i]];
    m_rows = std::move(sorted);
}

void PackedRows::clear()
{
    // Frees every block, so views returned by row() must not be used afterwards.
    m_blocks.clear();
    m_blockSizes.clear();
    m_used = 0;
    m_rows.clear();
}

qint64 PackedRows::heldBytes() const
{
    // Counts the Ref vector's capacity rather than its size, and each block's full size including
    // its unused tail, so this measures allocation rather than data.
    qint64 n = qint64(m_rows.capacity()) * qint64(sizeof(Ref));
    for (qsizetype s : m_blockSizes)
        n += s;
    return n;
}
