/*
 * Checks the rules AttachmentStorage applies to attachment names and storage folders, and the
 * copying done by FileCopier. Name and folder checks both go through storedPath, which returns an
 * empty path on refusal and reports folder problems through an optional error string. distinctName
 * asks a predicate supplied by the caller whether each candidate name is taken. The copy tests
 * build files in a QTemporaryDir and then list the folder, so a leftover partial file shows up as
 * an extra entry. Each data-driven slot reads its rows through QFETCH from the matching _data
 * function.
 */
#include "AttachmentStorage.h"
#include "FileCopier.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

class TestAttachmentStorage : public QObject
{
    Q_OBJECT

private slots:
    // Accepted names are those that can stand alone in a folder: quotes, Turkish letters and a
    // leading dot are fine. Refused names are empty, a dot entry, or contain a slash, a backslash,
    // a drive colon or a newline.
    void bareNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("bare");
        QTest::newRow("plain") << QStringLiteral("rapor.xls") << true;
        QTest::newRow("turkish and quotes") << QStringLiteral("Şirket 'öğe' \"ÇİĞ\".pdf") << true;
        QTest::newRow("leading dot") << QStringLiteral(".gizli") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("../etc/passwd") << false;
        QTest::newRow("backslash") << QStringLiteral("..\\..\\Windows\\win.ini") << false;
        QTest::newRow("drive") << QStringLiteral("C:rapor.xls") << false;
        QTest::newRow("newline") << QStringLiteral("a\nb.txt") << false;
    }
    // Ties the two functions together: storedPath refuses exactly the names isBareName refuses,
    // and appends an accepted name unchanged to a folder that already ends in a separator.
    void bareNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, bare);
        QCOMPARE(AttachmentStorage::isBareName(name), bare);
        QCOMPARE(AttachmentStorage::storedPath(QStringLiteral("/arsiv/"), name).isEmpty(), !bare);
        if (bare)
            QCOMPARE(AttachmentStorage::storedPath(QStringLiteral("/arsiv/"), name),
                     QStringLiteral("/arsiv/") + name);
    }

    // An empty path column means storedPath must refuse the folder. Surrounding whitespace is
    // trimmed and a missing separator is added. Empty, blank, relative and dot folders are
    // refused.
    void storageFolderRules_data()
    {
        QTest::addColumn<QString>("dizin");
        QTest::addColumn<QString>("path"); // empty: refused
        QTest::newRow("with separator") << QStringLiteral("/arsiv/") << QStringLiteral("/arsiv/rapor.xls");
        QTest::newRow("without separator") << QStringLiteral("/arsiv") << QStringLiteral("/arsiv/rapor.xls");
        QTest::newRow("spaces around") << QStringLiteral("  /arsiv \t") << QStringLiteral("/arsiv/rapor.xls");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << QStringLiteral("   ") << QString();
        QTest::newRow("relative") << QStringLiteral("arsiv/") << QString();
        QTest::newRow("dot") << QStringLiteral("./") << QString();
    }
    // The error string starts out non-empty, so the test can see storedPath write it in each case:
    // emptied on success, set to a reason when the folder is refused.
    void storageFolderRules()
    {
        QFETCH(QString, dizin);
        QFETCH(QString, path);
        QString error = QStringLiteral("eski");
        QCOMPARE(AttachmentStorage::storedPath(dizin, QStringLiteral("rapor.xls"), &error), path);
        QCOMPARE(error.isEmpty(), !path.isEmpty()); // a refused folder says why
        // A name that is not bare is refused without blaming the folder.
        QVERIFY(AttachmentStorage::storedPath(dizin, QStringLiteral("../x"), &error).isEmpty());
        // For the refused folders the string still holds the previous reason here, so this also
        // proves that refusing a name empties it rather than leaving the old text.
        QVERIFY(error.isEmpty());
    }

    // Expected names follow the pattern name (n).suffix. The counter starts at 2 and rises past
    // each taken candidate: with ad.pdf and ad (2).pdf taken, ad (3).pdf is returned. Only the
    // last suffix is split off, and a name whose only dot leads it has no suffix. An underscore
    // followed by digits gets a counter even when free, whatever the case of the extension; an
    // underscore followed by letters does not.
    void distinctNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringLiteral("ad.pdf") << QStringList{} << QStringLiteral("ad.pdf");
        QTest::newRow("taken once") << QStringLiteral("ad.pdf") << QStringList{QStringLiteral("ad.pdf")}
                                    << QStringLiteral("ad (2).pdf");
        QTest::newRow("taken twice") << QStringLiteral("ad.pdf")
                                     << QStringList{QStringLiteral("ad.pdf"), QStringLiteral("ad (2).pdf")}
                                     << QStringLiteral("ad (3).pdf");
        QTest::newRow("two dots") << QStringLiteral("yedek.tar.gz")
                                  << QStringList{QStringLiteral("yedek.tar.gz")}
                                  << QStringLiteral("yedek.tar (2).gz");
        QTest::newRow("no suffix") << QStringLiteral("BENİOKU") << QStringList{QStringLiteral("BENİOKU")}
                                   << QStringLiteral("BENİOKU (2)");
        QTest::newRow("dot file") << QStringLiteral(".profile") << QStringList{QStringLiteral(".profile")}
                                  << QStringLiteral(".profile (2)");
        QTest::newRow("page image name")
            << QStringLiteral("_12.tif") << QStringList{} << QStringLiteral("_12 (2).tif");
        QTest::newRow("page image upper")
            << QStringLiteral("_7.JPG") << QStringList{} << QStringLiteral("_7 (2).JPG");
        QTest::newRow("underscore not a page")
            << QStringLiteral("_taslak.tif") << QStringList{} << QStringLiteral("_taslak.tif");
    }
    void distinctNames()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        // The predicate answers from a set of the row's taken names, so distinctName sees nothing
        // else as taken.
        const QSet<QString> set(taken.begin(), taken.end());
        QCOMPARE(AttachmentStorage::distinctName(name, [&](const QString &c) { return set.contains(c); }),
                 expected);
    }

    // Copies 200000 bytes onto an existing four-byte target. First with Keep, which must fail and
    // leave the old content, then with Replace, which must write the whole source.
    void copyKeepsOrReplaces()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("kaynak.bin"));
        const QString target = dir.filePath(QStringLiteral("hedef.bin"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(200000, 'x'));
        f.close();
        QFile t(target);
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write("eski");
        t.close();

        QList<qint64> reports;
        // Collects each reported done count; the total argument is ignored.
        auto progress = [&](qint64 done, qint64) { reports << done; };
        FileCopier::Result kept = FileCopier::copyFile(source, target, FileCopier::Existing::Keep, progress);
        QVERIFY(!kept.ok);
        QVERIFY(!kept.error.isEmpty());
        QFile check(target);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("eski"));
        check.close();

        // Only the reports of the replacing copy are kept, so the last one must equal the full
        // size.
        reports.clear();
        QVERIFY(FileCopier::copyFile(source, target, FileCopier::Existing::Replace, progress).ok);
        QCOMPARE(QFileInfo(target).size(), qint64(200000));
        QVERIFY(check.open(QIODevice::ReadOnly));
        QVERIFY(check.readAll() == QByteArray(200000, 'x'));
        check.close();
        QCOMPARE(reports.last(), qint64(200000));
        // No part files are left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // One row per failure: the source file absent, or the target's parent folder absent.
    void copyFailures_data()
    {
        QTest::addColumn<bool>("missingSource");
        QTest::addColumn<bool>("missingFolder");
        QTest::newRow("missing source") << true << false;
        QTest::newRow("missing folder") << false << true;
    }
    // In both cases copyFile must report an error and create no target. The folder then holds only
    // the source, or nothing when the source was never written. QDir::Hidden makes dot-named
    // temporary files count too.
    void copyFailures()
    {
        QFETCH(bool, missingSource);
        QFETCH(bool, missingFolder);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("kaynak.txt"));
        // The QFile closes when it leaves this block, before the copy starts.
        if (!missingSource) {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("içerik");
        }
        const QString target = missingFolder ? dir.filePath(QStringLiteral("yok/hedef.txt"))
                                             : dir.filePath(QStringLiteral("hedef.txt"));
        const FileCopier::Result r =
            FileCopier::copyFile(source, target, FileCopier::Existing::Keep, [](qint64, qint64) {});
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), missingSource ? 0 : 1);
    }

    // The kernel's copy gives the same bytes, also across its block size and for an empty file.
    void cloneFile_data()
    {
        // Sizes cover zero, a single byte, an uneven size of a few megabytes, and 9 MiB plus 17
        // bytes, where the last piece is shorter than the rest.
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("a scan") << qint64(2'345'679);
        QTest::newRow("past one kernel block") << qint64(9 * 1024 * 1024 + 17);
    }
    void cloneFile()
    {
        QFETCH(qint64, size);
        QTemporaryDir dir;
        QByteArray content(size, Qt::Uninitialized);
        // Each byte depends on its position, so data written at a wrong offset changes the
        // content. For i = 1 the value is 7919 >> 3 = 989, and its low 8 bits give 221.
        for (qint64 i = 0; i < size; ++i)
            content[i] = char((i * 7919) >> 3);
        const QString source = dir.filePath(QStringLiteral("sayfa.jpg"));
        QFile f(source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(content), size);
        f.close();
        // The target name starts with a dot, so cloning must also create dot-named files.
        const QString target = dir.filePath(QStringLiteral(".kopya.jpg"));
        QString error;
        // On failure QVERIFY2 prints the error cloneFile reported.
        QVERIFY2(FileCopier::cloneFile(source, target, &error), qPrintable(error));
        QFile copy(target);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll() == content);
    }

    // cloneFile must refuse an existing target and keep its bytes, and must leave no target behind
    // when the source is missing.
    void cloneFile_neverReplacesAndLeavesNothingOnFailure()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("sayfa.jpg"));
        const QString target = dir.filePath(QStringLiteral("hedef.jpg"));
        // Writes a new source and an old target with different content, so a refused clone can be
        // told apart from one that replaced the target.
        for (const auto &[path, content] :
             {std::pair{source, QByteArray("yeni")}, std::pair{target, QByteArray("eski")}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QString error;
        QVERIFY(!FileCopier::cloneFile(source, target, &error));
        QVERIFY(!error.isEmpty());
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("eski"));

        error.clear();
        const QString other = dir.filePath(QStringLiteral("diger.jpg"));
        // The source here was never created.
        QVERIFY(!FileCopier::cloneFile(dir.filePath(QStringLiteral("yok.jpg")), other, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFileInfo::exists(other));
    }
};

QTEST_GUILESS_MAIN(TestAttachmentStorage)
#include "tst_attachmentstorage.moc"
