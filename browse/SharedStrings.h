#pragma once
// The shared string table of a BIFF8 workbook (SST and CONTINUE records, plus the EXTSST index),
// streamed to a temporary file as cells add strings. Strings are shared while the lookup table
// stays small; past that, repeats get entries of their own, so memory stays bounded.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include "ChunkedWriter.h"

class SharedStrings
{
public:
    static constexpr qint64 LookupBudget = 8 * 1024 * 1024; // characters held for sharing

    QString open();                   // error text, empty when ready
    quint32 add(const QString &text); // the string's index in the table
    QString finish();                 // error text, empty when the table is complete

    qint64 size() const { return m_flushed; } // bytes of the SST and CONTINUE records
    QIODevice &file() { return m_file; }
    // EXTSST record: where every bucket's first string starts, for a table placed at sstStart.
    QByteArray extSst(qint64 sstStart) const;

private:
    struct Bucket {
        qint64 position;        // of the string, from the start of the table
        quint16 offsetInRecord; // record header included
    };

    void append(const QString &text, quint32 index);
    void appendChars(QStringView text, bool wide);
    void addBucket();
    void flushRecord();

    QTemporaryFile m_file;
    ChunkedWriter m_out;
    QByteArray m_record; // data of the record being filled
    qint64 m_flushed = 0;
    quint32 m_total = 0;
    quint32 m_unique = 0;
    QHash<QString, quint32> m_lookup;
    qint64 m_lookupChars = 0;
    quint32 m_step = 8; // strings per EXTSST bucket
    QList<Bucket> m_buckets;
};
