/*
 * Writes a version-3 compound document that holds one stream. Sectors after the header are
 * numbered from 0 in this order: the stream's sectors, then the FAT sectors, then any DIFAT
 * sectors, then a single directory sector. layoutFor settles how many FAT and DIFAT sectors are
 * needed. header() and the FAT and DIFAT loops in write() all derive sector ids from that one
 * Layout. The caller's callback writes the stream bytes between the header and the FAT, and its
 * byte count is checked against the declared size.
 */
#include "CompoundFile.h"

#include "ChunkedWriter.h"

#include <QtEndian>
#include <vector>

namespace
{

constexpr quint32 SectorSize = 512;
constexpr quint32 IdsPerSector = SectorSize / 4;
constexpr quint32 HeaderFatIds = 109;             // FAT sector ids the header itself holds
constexpr quint32 IdsPerDifat = IdsPerSector - 1; // the last id chains to the next DIFAT sector
constexpr quint32 DifSect = 0xFFFFFFFC;
constexpr quint32 FatSect = 0xFFFFFFFD;
constexpr quint32 EndOfChain = 0xFFFFFFFE;
constexpr quint32 FreeSect = 0xFFFFFFFF;
constexpr quint32 NoStream = 0xFFFFFFFF;

// put16 and put32 overwrite bytes at offset at in place, in little-endian order, so the buffer
// must already be large enough.
void put16(QByteArray &b, int at, quint16 v)
{
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray &b, int at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

// This rounds up, for example ceilDiv(4097, 512) is 9. The result is narrowed to 32 bits.
quint32 ceilDiv(quint64 a, quint64 b)
{
    return quint32((a + b - 1) / b);
}

// The counts are in sectors. The firstFat, firstDifat and directory accessors are sector ids
// computed from these counts, and total() includes the one directory sector.
struct Layout {
    quint32 streamSectors = 0;
    quint32 fatSectors = 0;
    quint32 difatSectors = 0;
    quint32 firstFat() const { return streamSectors; }
    quint32 firstDifat() const { return streamSectors + fatSectors; }
    quint32 directory() const { return streamSectors + fatSectors + difatSectors; }
    quint32 total() const { return directory() + 1; }
};

// The FAT must also map its own sectors and the DIFAT's, so grow both until they cover everything.
Layout layoutFor(quint64 streamSize)
{
    Layout l;
    l.streamSectors = ceilDiv(streamSize, SectorSize);
    for (;;) {
        // Worked example for a 4096-byte stream: it needs 8 stream sectors. The first pass counts
        // 9 sectors in total and needs 1 FAT sector. The second pass counts 10 sectors, still 1
        // FAT sector and no DIFAT, so the values are stable. The FAT is then sector 8 and the
        // directory sector 9.
        const quint32 fat = ceilDiv(l.total(), IdsPerSector);
        // The header lists 109 FAT sectors, which covers 109 × 128 = 13952 sectors. Beyond that,
        // each DIFAT sector adds 127 more FAT ids.
        const quint32 difat = fat > HeaderFatIds ? ceilDiv(fat - HeaderFatIds, IdsPerDifat) : 0;
        // A pass that changes neither count means the FAT already maps every sector, its own and
        // the DIFAT's included.
        if (fat == l.fatSectors && difat == l.difatSectors)
            return l;
        l.fatSectors = fat;
        l.difatSectors = difat;
    }
}

QByteArray header(const Layout &l)
{
    QByteArray h(SectorSize, '\0');
    static const unsigned char signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(signature, signature + 8, h.data());
    put16(h, 24, 0x003E); // minor version
    put16(h, 26, 0x0003); // major version 3: 512-byte sectors
    put16(h, 28, 0xFFFE); // little-endian
    put16(h, 30, 9);      // sector shift: 2^9
    put16(h, 32, 6);      // mini sector shift: 2^6
    put32(h, 40, 0);      // directory sector count, always 0 in version 3
    put32(h, 44, l.fatSectors);
    // This is the sector id where the directory starts, which is also the last sector of the file.
    put32(h, 48, l.directory());
    // Streams below this size would be looked up in the mini stream. write() rejects them, so the
    // mini FAT fields stay empty.
    put32(h, 56, quint32(CompoundFile::MinStreamSize));
    put32(h, 60, EndOfChain); // no mini FAT
    put32(h, 64, 0);
    put32(h, 68, l.difatSectors ? l.firstDifat() : EndOfChain);
    put32(h, 72, l.difatSectors);
    for (quint32 i = 0; i < HeaderFatIds; ++i)
        put32(h, 76 + 4 * i, i < l.fatSectors ? l.firstFat() + i : FreeSect);
    return h;
}

QByteArray directoryEntry(const QString &name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray e(128, '\0');
    // The left sibling, right sibling and child links start as "none". This is also the whole
    // content of an unused entry.
    put32(e, 68, NoStream);
    put32(e, 72, NoStream);
    put32(e, 76, NoStream);
    if (type == 0)
        return e;
    // At most 31 characters plus the zero terminator fill the 64-byte name field. The rest of the
    // field is already zero.
    const QString n = name.left(31);
    for (int i = 0; i < n.size(); ++i)
        put16(e, 2 * i, n.at(i).unicode());
    put16(e, 64, quint16(2 * (n.size() + 1))); // bytes, terminating zero included
    e[66] = char(type);
    e[67] = 1; // black: a one-node tree is trivially balanced
    // For the root this is entry 1, the stream entry. The stream itself passes NoStream because it
    // has no children.
    put32(e, 76, child);
    put32(e, 116, start);
    put32(e, 120, size);
    return e;
}

} // namespace

bool CompoundFile::write(ChunkedWriter &out, const QString &streamName, quint64 streamSize,
                         const std::function<void(ChunkedWriter &)> &writeStream)
{
    // The stream must be at least MinStreamSize bytes and stay clear of the 32-bit size field's
    // limit, with two sectors of margin.
    if (streamSize < MinStreamSize || streamSize >= (quint64(1) << 32) - 2 * SectorSize)
        return false;
    const Layout l = layoutFor(streamSize);
    out.write(header(l));
    // The callback's output is measured from here, after the header, so that any other byte count
    // makes write() return false.
    const qint64 streamStart = out.written();
    writeStream(out);
    if (quint64(out.written() - streamStart) != streamSize)
        return false;
    // The last stream sector is padded with zeros to a full 512 bytes. For example, a 5000-byte
    // stream uses 10 sectors and gets 120 zero bytes.
    out.zeros(qint64(l.streamSectors) * SectorSize - qint64(streamSize));

    // FAT: the stream is one chain in sectors 0..n-1, then the FAT, DIFAT and directory sectors.
    std::vector<quint32> fat(size_t(l.fatSectors) * IdsPerSector, FreeSect);
    for (quint32 i = 0; i < l.streamSectors; ++i)
        fat[i] = i + 1 < l.streamSectors ? i + 1 : EndOfChain;
    for (quint32 i = 0; i < l.fatSectors; ++i)
        fat[l.firstFat() + i] = FatSect;
    for (quint32 i = 0; i < l.difatSectors; ++i)
        fat[l.firstDifat() + i] = DifSect;
    // The directory fits in one sector, so its chain is just that one sector.
    fat[l.directory()] = EndOfChain;
    QByteArray fatBytes(qsizetype(fat.size() * 4), '\0');
    for (size_t i = 0; i < fat.size(); ++i)
        put32(fatBytes, int(4 * i), fat[i]);
    out.write(fatBytes);

    // DIFAT sectors list the FAT sectors the header had no room for.
    for (quint32 d = 0; d < l.difatSectors; ++d) {
        QByteArray s(SectorSize, '\0');
        for (quint32 i = 0; i < IdsPerDifat; ++i) {
            const quint32 k = HeaderFatIds + d * IdsPerDifat + i;
            // DIFAT sector d continues the FAT-id list where the header's 109 slots stop, 127 ids
            // per sector.
            put32(s, int(4 * i), k < l.fatSectors ? l.firstFat() + k : FreeSect);
        }
        // The final slot links to the next DIFAT sector. The last DIFAT sector ends the chain.
        put32(s, int(4 * IdsPerDifat), d + 1 < l.difatSectors ? l.firstDifat() + d + 1 : EndOfChain);
        out.write(s);
    }

    // The root starts at EndOfChain with size 0 because there is no mini stream for it to own.
    out.write(directoryEntry(QStringLiteral("Root Entry"), 5, 1, EndOfChain, 0));
    out.write(directoryEntry(streamName, 2, NoStream, 0, quint32(streamSize)));
    // Two empty entries fill the directory sector, since four 128-byte entries make up 512 bytes.
    out.write(directoryEntry(QString(), 0, NoStream, 0, 0));
    out.write(directoryEntry(QString(), 0, NoStream, 0, 0));
    // This only reports failures seen so far. Buffered bytes still need a flush by the caller.
    return !out.failed();
}
