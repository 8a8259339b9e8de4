/*
 * Little-endian byte builders and record framing for assembling BIFF8 record streams. Bytes
 * accumulates fields in order and each setter returns the builder, so a record body is written as
 * one chained expression. record() then puts the four-byte identifier and length header in front
 * of a finished body.
 */
#pragma once
// Building blocks of BIFF8 records, the record format inside Excel 97-2003 workbooks.

#include <QByteArray>
#include <QStringView>
#include <QtEndian>
#include <cstring>

namespace Biff
{

// BIFF8 record identifiers.
enum : quint16 {
    RecFormulaDelta = 0x0010,
    RecBof = 0x0809,
    RecEof = 0x000A,
    RecInterfaceHdr = 0x00E1,
    RecMms = 0x00C1,
    RecInterfaceEnd = 0x00E2,
    RecCodePage = 0x0042,
    RecDsf = 0x0161,
    RecWindowProtect = 0x0019,
    RecProtect = 0x0012,
    RecPassword = 0x0013,
    RecBackup = 0x0040,
    RecHideObj = 0x008D,
    RecWindow1 = 0x003D,
    RecDateMode = 0x0022,
    RecPrecision = 0x000E,
    RecRefreshAll = 0x01B7,
    RecBookBool = 0x00DA,
    RecFont = 0x0031,
    RecFormat = 0x041E,
    RecXf = 0x00E0,
    RecStyle = 0x0293,
    RecBoundSheet = 0x0085,
    RecSst = 0x00FC,
    RecContinue = 0x003C,
    RecExtSst = 0x00FF,
    RecCalcCount = 0x000C,
    RecCalcMode = 0x000D,
    RecRefMode = 0x000F,
    RecIteration = 0x0011,
    RecSaveRecalc = 0x005F,
    RecPrintHeaders = 0x002A,
    RecPrintGridlines = 0x002B,
    RecGridSet = 0x0082,
    RecGuts = 0x0080,
    RecDefaultRowHeight = 0x0225,
    RecWsBool = 0x0081,
    RecDefColWidth = 0x0055,
    RecColInfo = 0x007D,
    RecDimensions = 0x0200,
    RecRow = 0x0208,
    RecLabelSst = 0x00FD,
    RecNumber = 0x0203,
    RecWindow2 = 0x023E,
};

// A body longer than this must be split by the caller; record() only asserts the limit and does
// not split.
constexpr int MaxRecordData = 8224; // BIFF8 limit on a record's data; longer data goes to CONTINUE

// Every multi-byte value is appended low byte first, as BIFF8 requires, and nothing is ever
// removed from the buffer.
class Bytes
{
public:
    Bytes &u8(unsigned v)
    {
        m_data.append(char(v));
        return *this;
    }
    Bytes &u16(unsigned v)
    {
        char b[2];
        // Only the low 16 bits of v are kept, so a value of 0x12345 is written as the two bytes 45
        // 23.
        qToLittleEndian(quint16(v), b);
        m_data.append(b, 2);
        return *this;
    }
    Bytes &u32(quint32 v)
    {
        char b[4];
        qToLittleEndian(v, b);
        m_data.append(b, 4);
        return *this;
    }
    Bytes &f64(double v)
    {
        // memcpy reinterprets the double's IEEE bit pattern without aliasing problems, so it can
        // be byte-swapped like an integer.
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        char b[8];
        qToLittleEndian(bits, b);
        m_data.append(b, 8);
        return *this;
    }
    Bytes &utf16(QStringView s)
    {
        // Each QChar is one UTF-16 code unit, so a character outside the BMP becomes two units, as
        // a surrogate pair.
        for (QChar c : s)
            u16(c.unicode());
        return *this;
    }
    // Unicode string with an 8-bit length, always stored as UTF-16.
    Bytes &shortString(const QString &s) { return u8(unsigned(s.size())).u8(1).utf16(s); }
    // Unicode string with a 16-bit length, always stored as UTF-16.
    Bytes &longString(const QString &s) { return u16(unsigned(s.size())).u8(1).utf16(s); }
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};

inline QByteArray record(quint16 id, const QByteArray &body = {})
{
    Q_ASSERT(body.size() <= MaxRecordData);
    Bytes b;
    // The header is the identifier followed by the body length. For example, record(RecEof) is
    // exactly the four bytes 0A 00 00 00.
    b.u16(id).u16(unsigned(body.size()));
    return b.data() + body;
}

} // namespace Biff
