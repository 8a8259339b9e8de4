#pragma once
// Buffered writing to a device that remembers the first failure, so writers check once at the end.

#include <QByteArray>
#include <QIODevice>

class ChunkedWriter
{
public:
    explicit ChunkedWriter(QIODevice *device = nullptr) : m_device(device) {}
    ChunkedWriter(const ChunkedWriter &) = delete;
    ChunkedWriter &operator=(const ChunkedWriter &) = delete;

    void setDevice(QIODevice *device) { m_device = device; }
    void write(const char *data, qsizetype size);
    void write(const QByteArray &data) { write(data.constData(), data.size()); }
    void zeros(qint64 count);
    // Copies size bytes starting at offset of source.
    void copyFrom(QIODevice &source, qint64 offset, qint64 size);
    bool flush();
    bool failed() const { return m_failed; }
    qint64 written() const { return m_written; } // bytes accepted, buffered ones included
    QString errorString() const;

private:
    QIODevice *m_device;
    QByteArray m_buffer;
    qint64 m_written = 0;
    bool m_failed = false;
    QString m_error;
};
