#pragma once
// Writes a compound document (OLE2 structured storage, version 3, 512-byte sectors) that holds a
// single stream under the root; an Excel 97-2003 file is such a container with a "Workbook" stream.

#include <QString>
#include <functional>

class ChunkedWriter;

namespace CompoundFile
{

// Streams shorter than this would belong in the mini stream, which this writer does not build.
constexpr quint64 MinStreamSize = 4096;

// writeStream must write exactly streamSize bytes (at least MinStreamSize, below 4 GiB).
// Returns false when the sizes are out of range or a write failed.
bool write(ChunkedWriter &out, const QString &streamName, quint64 streamSize,
           const std::function<void(ChunkedWriter &)> &writeStream);

} // namespace CompoundFile
