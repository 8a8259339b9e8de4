#pragma once
// The rows of a list, packed: each row is its values one after another (a tag byte, then a
// short form of the value), and rows lie back to back in large blocks. A million rows cost a
// few hundred allocations instead of a million, and little more than the values themselves.

#include <QByteArrayView>
#include <QMetaType>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

class PackedRows
{
public:
    PackedRows() = default;
    PackedRows(PackedRows &&) noexcept = default;
    PackedRows &operator=(PackedRows &&) noexcept = default;

    // Reads every row of a query, `width` values each.
    static PackedRows read(QSqlQuery &query, int width);
    // Adds one value to a row being packed.
    static void pack(QByteArray &row, const QVariant &value);

    int size() const { return int(m_rows.size()); }
    bool isEmpty() const { return m_rows.isEmpty(); }
    QByteArrayView row(int i) const { return {m_rows[i].data, qsizetype(m_rows[i].size)}; }

    // One value of a packed row, without unpacking the others.
    static QVariant value(QByteArrayView row, int field, QMetaType type);
    // Every value of a packed row.
    static void values(QByteArrayView row, const QVector<QMetaType> &types, QVector<QVariant> &out);

    void append(QByteArrayView row);
    // Takes over the other rows' blocks; nothing is copied.
    void append(PackedRows &&other);
    // Row i becomes the row that was at order[i].
    void reorder(const QVector<int> &order);
    void clear();

    // Bytes allocated for the rows, for measurements.
    qint64 heldBytes() const;

private:
    struct Ref {
        const char *data;
        quint32 size;
    };
    char *reserve(qsizetype n);

    static constexpr qsizetype kFirstBlock = 4 * 1024;
    static constexpr qsizetype kBlock = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<qsizetype> m_blockSizes;
    qsizetype m_used = 0; // in the last block
    QVector<Ref> m_rows;
};
