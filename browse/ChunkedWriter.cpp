/*
 * Buffers output in memory and sends it to the device about once per mebibyte. The first failure,
 * on either the device or a copy source, sets a sticky flag. After that every later write, zero
 * fill and copy does nothing, so callers only need to check failed() or flush() at the end.
 */
#include "ChunkedWriter.h"

namespace
{
// One mebibyte: the buffer is flushed once it reaches this size, and copyFrom reads in pieces no
// larger than this.
constexpr qsizetype ChunkSize = 1 << 20;
}

void ChunkedWriter::write(const char *data, qsizetype size)
{
    if (m_failed)
        return;
    m_buffer.append(data, size);
    // The count rises when data is buffered, not when it reaches the device, so it can be compared
    // with expected sizes before any flush.
    m_written += size;
    if (m_buffer.size() >= ChunkSize)
        flush();
}

void ChunkedWriter::zeros(qint64 count)
{
    // The zeros go through write() in blocks of at most 4096 bytes, so a failed flush ends the
    // loop early.
    static const QByteArray block(4096, '\0');
    while (count > 0 && !m_failed) {
        const qsizetype n = qsizetype(qMin<qint64>(count, block.size()));
        write(block.constData(), n);
        count -= n;
    }
}

void ChunkedWriter::copyFrom(QIODevice &source, qint64 offset, qint64 size)
{
    if (m_failed)
        return;
    if (!source.seek(offset)) {
        m_failed = true;
        m_error = source.errorString();
        return;
    }
    while (size > 0 && !m_failed) {
        const QByteArray part = source.read(qMin<qint64>(size, ChunkSize));
        // An empty read before size bytes have arrived counts as a failure, whether the cause was
        // end of data or an error.
        if (part.isEmpty()) {
            m_failed = true;
            m_error = source.errorString();
            return;
        }
        write(part);
        size -= part.size();
    }
}

bool ChunkedWriter::flush()
{
    // Without a device, nothing is sent, the buffer is kept and the call reports success.
    if (m_failed || !m_device)
        return !m_failed;
    if (!m_buffer.isEmpty() && m_device->write(m_buffer) != m_buffer.size()) {
        m_failed = true;
        m_error = m_device->errorString();
    }
    // The buffer is dropped even after a failed device write, because nothing more will be written
    // once the flag is set.
    m_buffer.clear();
    return !m_failed;
}

QString ChunkedWriter::errorString() const
{
    // When no failure message was stored, the device's own current message is reported.
    return m_error.isEmpty() && m_device ? m_device->errorString() : m_error;
}
