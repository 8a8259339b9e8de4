// Packed list rows: every kind of value comes back as it went in, and rows stay intact when
// blocks fill, when a large result's blocks are taken over and when rows are reordered.

#include <QDate>
#include <QDateTime>
#include <QTest>
#include <limits>
#include <numeric>

#include "PackedRows.h"

class TestPackedRows : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a value and the type the reader is asked to decode it as. Null values carry
    // only their type, so null decoding is checked for both integers and text.
    void valueRoundTrip_data();
    void valueRoundTrip();
    void rowsSurviveBlocksAppendAndReorder();
};

void TestPackedRows::valueRoundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QMetaType>("type");
    const QMetaType text(QMetaType::QString);
    const QMetaType integer(QMetaType::Int);
    // QVariant(QMetaType) builds a null variant of that type; it has no value to compare, only its
    // type.
    QTest::newRow("null integer") << QVariant(integer) << integer;
    QTest::newRow("null text") << QVariant(text) << text;
    QTest::newRow("zero") << QVariant(0) << integer;
    QTest::newRow("minus one") << QVariant(-1) << integer;
    QTest::newRow("int min") << QVariant(std::numeric_limits<int>::min()) << integer;
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min())
                               << QMetaType(QMetaType::LongLong);
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max())
                               << QMetaType(QMetaType::LongLong);
    QTest::newRow("uint64 max") << QVariant(std::numeric_limits<quint64>::max())
                                << QMetaType(QMetaType::ULongLong);
    QTest::newRow("unsigned int") << QVariant(4000000000u) << QMetaType(QMetaType::UInt);
    QTest::newRow("real") << QVariant(-12.375) << QMetaType(QMetaType::Double);
    QTest::newRow("date") << QVariant(QDate(2026, 12, 12)) << QMetaType(QMetaType::QDate);
    QTest::newRow("early date") << QVariant(QDate(1000, 1, 1)) << QMetaType(QMetaType::QDate);
    QTest::newRow("date and time") << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999)))
                                   << QMetaType(QMetaType::QDateTime);
    QTest::newRow("midnight") << QVariant(QDateTime(QDate(2024, 1, 1), QTime(0, 0)))
                              << QMetaType(QMetaType::QDateTime);
    QTest::newRow("time") << QVariant(QTime(8, 30, 5)) << QMetaType(QMetaType::QTime);
    QTest::newRow("empty text") << QVariant(QString(QLatin1String(""))) << text;
    QTest::newRow("turkish text") << QVariant(QStringLiteral("Şahin İĞÜÖÇ ığüöç")) << text;
    QTest::newRow("text of 127 bytes") << QVariant(QString(127, QLatin1Char('a'))) << text;
    QTest::newRow("text of 128 bytes") << QVariant(QString(128, QLatin1Char('a'))) << text;
    // 300000 copies of one non-ASCII character, so this single value is larger than a block and
    // the row still has to come back whole through row(0).
    QTest::newRow("text longer than a block") << QVariant(QString(300000, QChar(0x11f))) << text;
    QTest::newRow("bytes with zeros") << QVariant(QByteArray("a\0b\0", 4)) << QMetaType(QMetaType::QByteArray);
}

void TestPackedRows::valueRoundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QMetaType, type);
    // The value between two others, so that stepping over it is checked too.
    QByteArray row;
    PackedRows::pack(row, QVariant(7));
    PackedRows::pack(row, value);
    PackedRows::pack(row, QVariant(QStringLiteral("son")));
    PackedRows rows;
    rows.append(QByteArrayView(row));

    // Index 1 is the middle field, so the reader must first step over the integer before it. The
    // type is needed because a null field has to come back with one.
    const QVariant back = PackedRows::value(rows.row(0), 1, type);
    QCOMPARE(back.isNull(), value.isNull());
    // A null comes back typed as requested; otherwise the stored type must survive, so the
    // "unsigned int" row must return UInt and not the Int it was asked as.
    QCOMPARE(back.metaType(), value.isNull() ? type : value.metaType());
    if (!value.isNull())
        QCOMPARE(back, value);
    QCOMPARE(PackedRows::value(rows.row(0), 2, QMetaType(QMetaType::QString)).toString(), QStringLiteral("son"));

    QVector<QVariant> all;
    // values() decodes all three fields in one pass, and its middle result must equal the
    // single-field read above.
    PackedRows::values(rows.row(0), {QMetaType(QMetaType::Int), type, QMetaType(QMetaType::QString)}, all);
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].toInt(), 7);
    QCOMPARE(all[1], back);
    QCOMPARE(all[2].toString(), QStringLiteral("son"));
}

void TestPackedRows::rowsSurviveBlocksAppendAndReorder()
{
    // Deterministic, so check() can rebuild any row's expected bytes. i = 5 gives 5 characters, i
    // = 97 gives an empty string and i = 999 gives 300000 characters.
    auto rowFor = [](int i) {
        QByteArray row;
        PackedRows::pack(row, QVariant(i));
        // Sizes vary, one row in a thousand is longer than a block.
        PackedRows::pack(row, QVariant(QString(i % 1000 == 999 ? 300000 : i % 97, QChar(0x15f))));
        return row;
    };
    auto rowsFrom = [&](int first, int count) {
        PackedRows rows;
        for (int i = first; i < first + count; ++i)
            rows.append(QByteArrayView(rowFor(i)));
        return rows;
    };
    // Compares each row's raw bytes and also decodes its first field, which holds the original
    // index.
    auto check = [&](const PackedRows &rows, const QVector<int> &expected) {
        QCOMPARE(rows.size(), expected.size());
        for (int r = 0; r < rows.size(); ++r) {
            const int i = expected[r];
            QCOMPARE(rows.row(r), QByteArrayView(rowFor(i)));
            QCOMPARE(PackedRows::value(rows.row(r), 0, QMetaType(QMetaType::Int)).toInt(), i);
        }
    };

    PackedRows rows = rowsFrom(0, 3000);
    rows.append(rowsFrom(3000, 10));   // a small page: copied
    rows.append(rowsFrom(3010, 5000)); // a large result: its blocks taken over
    rows.append(rowsFrom(8010, 10));   // and filling goes on after it
    // 3000 + 10 + 5000 + 10 = 8020 rows, expected in the order 0..8019.
    QVector<int> expected(8020);
    std::iota(expected.begin(), expected.end(), 0);
    check(rows, expected);

    PackedRows empty;
    // Covers appending into a container that is still empty, where there are no blocks to
    // continue.
    empty.append(rowsFrom(0, 2000));
    empty.append(rowsFrom(2000, 3));
    check(empty, QVector<int>(expected.begin(), expected.begin() + 2003));

    QVector<int> order(expected.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = (i * 7919) % order.size(); // a permutation: 7919 is prime to 8020
    rows.reorder(order);
    // check() with order means new row r must hold former row order[r]; for example, new row 1
    // holds old row 7919 and new row 2 holds old row 7818, since 15838 % 8020 = 7818.
    check(rows, order);
    QVERIFY(rows.heldBytes() > 0);
    rows.clear();
    QVERIFY(rows.isEmpty());
}

// The APPLESS variant creates no QApplication; these tests need no event loop.
QTEST_APPLESS_MAIN(TestPackedRows)
#include "tst_packedrows.moc"
