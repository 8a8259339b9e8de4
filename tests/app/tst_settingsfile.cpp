/*
 * Tests how SettingsFile reads and rewrites a key=value file kept in a temporary folder, using raw
 * bytes on both sides. writeRaw lays down exact bytes before a load, and readRaw reads back what
 * save produced, so each check bypasses the class under test. Reading rows cover key case, the
 * first matching line, whole values, loose line endings and single-byte Turkish letters. Writing
 * rows cover in-place replacement, appending, CRLF output and the same byte encoding. The
 * remaining tests cover owner-only permissions, a path that cannot be written and the Latin5 round
 * trip.
 */
#include "Latin5.h"
#include "SettingsFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSettingsFile : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("baglan.dat")); }
    // A failing QVERIFY here returns only from this helper; the calling test goes on and fails
    // later at its own checks.
    void writeRaw(const QByteArray &bytes)
    {
        QFile f(path());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QByteArray readRaw()
    {
        QFile f(path());
        // A missing or unreadable file reads as empty bytes.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void reading_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("sunucu=10.0.0.5\r\nport=3307\r\n") << "port" << "3307";
        QTest::newRow("key case ignored") << QByteArray("SUNUCU=db\r\n") << "sunucu" << "db";
        QTest::newRow("first match wins") << QByteArray("port=1\r\nPort=2\r\n") << "port" << "1";
        QTest::newRow("missing key is empty") << QByteArray("port=1\r\n") << "protokol" << "";
        QTest::newRow("empty value") << QByteArray("parola=\r\n") << "parola" << "";
        // The value is everything after the first '=', with nothing trimmed.
        QTest::newRow("value keeps '=' and blanks") << QByteArray("parola= a=b \r\n") << "parola" << " a=b ";
        QTest::newRow("bare LF and no final line end") << QByteArray("a=1\nb=2") << "b" << "2";
        QTest::newRow("latin5 letters") << QByteArray("kullanici=\xDE\xFD\xF0\xDD\xC7\xF6") << "kullanici"
                                        << QStringLiteral("ŞığİÇö");
        // A line without '=' is skipped, and the lines after it are still read.
        QTest::newRow("line without '='") << QByteArray("garbage\r\nport=9\r\n") << "port" << "9";
    }
    void reading()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        writeRaw(file);
        SettingsFile s;
        QVERIFY(s.load(path()));
        QCOMPARE(s.value(key), expected);
    }

    void writing_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << QByteArray() << "kullanici" << "ayse" << QByteArray("kullanici=ayse\r\n");
        QTest::newRow("in place, other lines kept in order")
            << QByteArray("x=1\r\nPORT=1\r\ny=2\r\n") << "port" << "3307" << QByteArray("x=1\r\nPORT=3307\r\ny=2\r\n");
        QTest::newRow("appended when missing") << QByteArray("a=1\r\n") << "b" << "2" << QByteArray("a=1\r\nb=2\r\n");
        QTest::newRow("empty value still written") << QByteArray("parola=gizli\r\n") << "parola" << ""
                                                  << QByteArray("parola=\r\n");
        // Lines are rewritten with CRLF, and a final CRLF is added where the input had no line
        // end.
        QTest::newRow("LF file comes back CRLF") << QByteArray("a=1\nb=2") << "a" << "3" << QByteArray("a=3\r\nb=2\r\n");
        QTest::newRow("Turkish letters as single bytes")
            << QByteArray() << "kullanici" << QStringLiteral("Şükrü") << QByteArray("kullanici=\xDE\xFCkr\xFC\r\n");
    }
    void writing()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QFile::remove(path());
        if (!before.isEmpty())
            writeRaw(before);
        SettingsFile s;
        // The load result is ignored because the "new file" row starts with no file at all.
        s.load(path());
        s.setValue(key, value);
        QVERIFY(s.save(path()));
        QCOMPARE(readRaw(), after);
    }

    void ownerOnlyPermissions()
    {
        SettingsFile s;
        s.setValue(QStringLiteral("parola"), QStringLiteral("qabelur"));
        // Only group and other reading is checked below; the owner keeps read access.
        QVERIFY(s.save(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const auto perms = QFile(path()).permissions();
        QVERIFY(perms & QFileDevice::ReadOwner);
        QVERIFY(!(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
    }

    void unwritableFolderFails()
    {
        SettingsFile s;
        s.setValue(QStringLiteral("a"), QStringLiteral("1"));
        // No folder under /proc can be created here, so save must report failure rather than write
        // anywhere.
        QVERIFY(!s.save(QStringLiteral("/proc/kardela-no-such-dir/baglan.dat")));
    }

    void latin5RoundTrip()
    {
        const QString all = QStringLiteral("ÇĞİÖŞÜçğıöşü aA1");
        QCOMPARE(Latin5::decode(Latin5::encode(all)), all);
        // Latin-1 letters whose positions latin5 reuses cannot be written: they become '?'.
        QCOMPARE(Latin5::encode(QStringLiteral("Ðý€")), QByteArray("???"));
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
