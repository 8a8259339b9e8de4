/*
 * Qt Test suite for AttachmentList, run against a test database server and two temporary folders:
 * one set as the storage folder in CurrentUser.dizin, the other holding the files to add. Each
 * test builds a list for a fixed document key and drives it through addFiles, deleteCurrent,
 * openCurrent, saveCurrentAs or its buttons. It then checks the t_dokuman rows, the files in the
 * storage folder, the t_hata error rows and the prompts captured by PromptRecorder. Adding and
 * saving a copy can end later from a signal, so tests wait on addingFinished or savingAsFinished,
 * or poll busy(). init() resets tables, folders and the opener hook, so no test relies on another
 * having run first.
 */
#include "AttachmentList.h"
#include "Database.h"
#include "Globals.h"
#include "TestGui.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <unistd.h>

namespace
{
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // QVERIFY2 only returns from this helper, so a failed open records a test failure while the
    // calling test carries on.
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // An unreadable or missing file yields a fixed marker instead of an empty array, so a compare
    // against empty content still fails.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<yok>");
}

QStringList gridNames(const AttachmentList &list)
{
    QStringList names;
    for (int i = 0; i < list.grid()->topLevelItemCount(); ++i)
        names << list.grid()->topLevelItem(i)->text(AttachmentList::ColumnName);
    return names;
}

// Rows come back sorted by name, so tests can compare against a list written in alphabetical
// order.
QStringList storedNames(int key)
{
    QStringList names;
    QSqlQuery q = Db::exec(QStringLiteral("select dokuman from t_dokuman where evrak_id=:e order by dokuman"),
                           {{QStringLiteral(":e"), key}});
    while (q.next())
        names << q.value(0).toString();
    return names;
}

// Adding and saving as go on from the copier's signal: the test waits for their end.
void addAndWait(AttachmentList &list, const QStringList &paths = {})
{
    // The spy is made before addFiles so that a signal emitted during the call itself is still
    // counted; wait() is skipped when nothing is left running.
    QSignalSpy finished(&list, &AttachmentList::addingFinished);
    // With no paths, the no-argument addFiles is used, which asks for files through the prompt
    // answerer as an OpenFiles dialog.
    if (paths.isEmpty())
        list.addFiles();
    else
        list.addFiles(paths);
    if (list.busy())
        QVERIFY(finished.wait(30000));
}

void saveAsAndWait(AttachmentList &list)
{
    QSignalSpy finished(&list, &AttachmentList::savingAsFinished);
    list.saveCurrentAs();
    if (list.busy())
        QVERIFY(finished.wait(30000));
}
} // namespace

class TestAttachments : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    std::unique_ptr<QTemporaryDir> m_store;  // the user's storage folder
    std::unique_ptr<QTemporaryDir> m_source; // the user's own disk
    // Fixed document key shared by every test; rows inserted for other keys (5, 6, 99) only occupy
    // names.
    const int m_key = -4711;

    QString source(const QString &name, const QByteArray &data)
    {
        const QString path = m_source->filePath(name);
        writeFile(path, data);
        return path;
    }
    QStringList storeEntries() const
    {
        return QDir(m_store->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        // The id returned for the new user becomes CurrentUser.kid for every test.
        CurrentUser.kid = addUser(QStringLiteral("ayse"), QStringLiteral("p"), {});
    }

    void init()
    {
        // The delete trigger must be dropped before clearing the table, or a trigger left by
        // failedRowDeleteKeepsTheFile would block the delete; the insert trigger does not affect a
        // delete, so it is dropped afterwards.
        Db::exec(QStringLiteral("drop trigger if exists t_dokuman_stays"));
        Db::exec(QStringLiteral("delete from t_dokuman"));
        Db::exec(QStringLiteral("drop trigger if exists t_dokuman_fails"));
        // New folders each time, so the storage folder starts empty and storeEntries() counts only
        // what the current test made.
        m_store = std::make_unique<QTemporaryDir>();
        m_source = std::make_unique<QTemporaryDir>();
        CurrentUser.dizin = m_store->path() + QLatin1Char('/');
        // Restores the default opener after tests that capture opened paths through a lambda over
        // their own locals.
        AttachmentList::setOpener(nullptr);
    }

    void addingSeveralFilesStoresRowsAndCopies()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        QVERIFY(!list.deleteButton()->isEnabled());
        QVERIFY(!list.openButton()->isEnabled());
        QVERIFY(!list.saveAsButton()->isEnabled());
        QList<int> counts;
        connect(&list, &AttachmentList::countChanged, this, [&](int n) { counts << n; });

        const QByteArray odd("içerik 'tırnak' \"çift\" \\ ters bölü");
        const QStringList paths{source(QStringLiteral("zarf.txt"), "zarf"),
                                source(QStringLiteral("boş.dat"), {}),
                                source(QStringLiteral("Şirket 'ÖĞÜ' \"çift\" rapor.xls"), odd)};
        PromptRecorder prompts;
        // The dialog answer is the three paths joined by newlines, the form used for a multiple
        // choice.
        prompts.inputValue = paths.join(QLatin1Char('\n'));
        addAndWait(list);

        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::OpenFiles);
        QCOMPARE(prompts.prompts.first().caption, QStringLiteral("Bilgisayardan Dosya Yükle"));
        // The three names are stored unchanged, including quotes, backslash-free punctuation and
        // Turkish letters, and come back in name order.
        const QStringList expected{QStringLiteral("boş.dat"),
                                   QStringLiteral("Şirket 'ÖĞÜ' \"çift\" rapor.xls"),
                                   QStringLiteral("zarf.txt")};
        QCOMPARE(storedNames(m_key), expected);
        QCOMPARE(list.count(), 3);
        QCOMPARE(counts.last(), 3);
        QCOMPARE(gridNames(list).size(), 3);
        QCOMPARE(readFile(CurrentUser.dizin + QStringLiteral("zarf.txt")), QByteArray("zarf"));
        QVERIFY(QFileInfo::exists(CurrentUser.dizin + QStringLiteral("boş.dat")));
        QCOMPARE(QFileInfo(CurrentUser.dizin + QStringLiteral("boş.dat")).size(), qint64(0));
        QCOMPARE(readFile(CurrentUser.dizin + QStringLiteral("Şirket 'ÖĞÜ' \"çift\" rapor.xls")), odd);
        // storeEntries includes hidden files, so this also proves no temporary or part file is
        // left in the storage folder.
        QCOMPARE(storeEntries().size(), 3); // nothing but the three copies
        QVERIFY(list.deleteButton()->isEnabled());
        QVERIFY(list.overlay()->isHidden() || !list.overlay()->isVisibleTo(&list));
    }

    void cancelledDialogAddsNothing()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        // Answering No to the file dialog must leave the table empty.
        PromptRecorder prompts(false);
        addAndWait(list);
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
    }

    void existingNameKeepsBothFiles()
    {
        // Another document's attachment and a stray file already use the names.
        writeFile(CurrentUser.dizin + QStringLiteral("rapor.pdf"), "başka evrak");
        // The disk file and the two rows for documents 5 and 6 occupy both "rapor.pdf" and "rapor
        // (2).pdf", so the new file must be numbered (3).
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(5,'rapor.pdf')"));
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(6,'rapor (2).pdf')"));
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list, {source(QStringLiteral("rapor.pdf"), "yeni"),
                          source(QStringLiteral("_12.tif"), "sayfa değil")});

        QStringList stored = storedNames(m_key);
        stored.sort();
        // "_12.tif" has no file or row yet still gets " (2)", so a name shaped like a page image
        // is numbered too; the next check confirms the plain name was never written.
        QCOMPARE(stored, (QStringList{QStringLiteral("_12 (2).tif"), QStringLiteral("rapor (3).pdf")}));
        QCOMPARE(readFile(CurrentUser.dizin + QStringLiteral("rapor.pdf")), QByteArray("başka evrak"));
        QCOMPARE(readFile(CurrentUser.dizin + QStringLiteral("rapor (3).pdf")), QByteArray("yeni"));
        QVERIFY(!QFileInfo::exists(CurrentUser.dizin + QStringLiteral("_12.tif")));
        QCOMPARE(prompts.prompts.size(), 1);
        // One prompt reports the renaming with the old and new names.
        QVERIFY(prompts.lastText().contains(QStringLiteral("\"rapor.pdf\" → \"rapor (3).pdf\"")));
    }

    void nameWithFolderPartsIsRefused()
    {
        // A legal file name here, but a path to a client that reads backslashes as separators.
        const QString evil = source(QStringLiteral("..\\..\\disari.txt"), "x");
        const QString fine = source(QStringLiteral("sonra.txt"), "y");
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        // The refused first file also stops the file after it: no row and no copy for either.
        addAndWait(list, {evil, fine});
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY(prompts.lastText().contains(QStringLiteral("dosya adı kabul edilmedi")));
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0); // the failing file and those after it get none
        QVERIFY(storeEntries().isEmpty());
    }

    void copyFailuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing source") << QStringLiteral("source");
        QTest::newRow("missing folder") << QStringLiteral("folder");
        QTest::newRow("read-only folder") << QStringLiteral("readonly");
        QTest::newRow("no folder set") << QStringLiteral("unset");
    }
    void copyFailuresLeaveNothing()
    {
        QFETCH(QString, failure);
        const QString first = source(QStringLiteral("ilk.txt"), "1");
        QString second = source(QStringLiteral("ikinci.txt"), "2");
        const QString third = source(QStringLiteral("ucuncu.txt"), "3");
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        // A missing second source: the first file is stored and the third is never reached, so one
        // row and one copy remain.
        if (failure == QLatin1String("source")) {
            second = m_source->filePath(QStringLiteral("silinmis.txt"));
            addAndWait(list, {first, second, third});
            QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("ilk.txt")});
            QCOMPARE(storeEntries(), QStringList{QStringLiteral("ilk.txt")});
        } else {
            if (failure == QLatin1String("folder")) {
                // A storage folder that does not exist must not be created by the add.
                CurrentUser.dizin = m_store->path() + QStringLiteral("/yok/");
            } else if (failure == QLatin1String("unset")) {
                CurrentUser.dizin.clear();
            } else if (geteuid() == 0) {
                CurrentUser.dizin = QStringLiteral("/proc/"); // read-only even for root
            } else {
                QFile::setPermissions(m_store->path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            }
            addAndWait(list, {first, second});
            // Write permission is restored before any compare, so a failing check cannot leave the
            // folder unremovable by QTemporaryDir.
            QFile::setPermissions(m_store->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
            QVERIFY(storeEntries().isEmpty());
            QVERIFY(!QFileInfo::exists(m_store->path() + QStringLiteral("/yok")));
        }
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QVERIFY(list.addButton()->isEnabled());
        // After the failure the list is usable again: the add button is enabled and the grid
        // shown.
        QVERIFY(list.grid()->isVisibleTo(&list) || list.grid()->parentWidget()->isHidden());
        // With no folder set there is nothing to copy to, so only the other cases expect a logged
        // FileCopyError.
        if (failure != QLatin1String("unset"))
            QVERIFY(sqlCount(QStringLiteral("t_hata"),
                             QStringLiteral("hata like 'AttachmentList - FileCopyError%'")) > 0);
    }

    void rowThatCannotBeStoredTakesItsCopyAway()
    {
        // A row trigger makes every insert fail with the message text 'dolu', which the later
        // t_hata check looks for.
        Db::exec(QStringLiteral("create trigger t_dokuman_fails before insert on t_dokuman for each row "
                                "signal sqlstate '45000' set message_text='dolu'"));
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list, {source(QStringLiteral("a.txt"), "a")});
        // The copy made before the failed insert must be removed again.
        QVERIFY(storeEntries().isEmpty());
        QVERIFY(list.addButton()->isEnabled());
        // The user is told in the window, and the error is recorded.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"a.txt\"\nDosya eklenemedi: ")),
                 qPrintable(prompts.lastText()));
        QCOMPARE(
            sqlCount(QStringLiteral("t_hata"), QStringLiteral("hata like 'AttachmentList - DbError%dolu%'")),
            1);
    }

    void largeFileShowsProgress()
    {
        const QString big = m_source->filePath(QStringLiteral("buyuk.bin"));
        {
            QFile f(big);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // resize on a new file makes a 200 MiB (209715200 byte) file without writing its data,
            // so the test is quick to set up while the copy still takes long enough to report
            // progress.
            QVERIFY(f.resize(200LL * 1024 * 1024)); // sparse
        }
        AttachmentList list;
        list.setDocumentKey(m_key);
        list.show();
        QList<int> values;
        bool overlayShown = true;
        // Each progress change also checks that the overlay is visible and adding disabled at that
        // moment; one miss turns overlayShown false for good.
        connect(list.progressBar(), &QProgressBar::valueChanged, this, [&](int v) {
            values << v;
            overlayShown = overlayShown && list.overlay()->isVisible() && !list.addButton()->isEnabled();
        });
        PromptRecorder prompts;
        addAndWait(list, {big});
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(QFileInfo(CurrentUser.dizin + QStringLiteral("buyuk.bin")).size(), 200LL * 1024 * 1024);
        QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("buyuk.bin")});
        // Progress arrived through the event loop while the copy ran, under the overlay.
        QVERIFY(std::any_of(values.begin(), values.end(), [](int v) { return v > 0 && v < 1000; }));
        QCOMPARE(values.last(), 1000);
        QVERIFY(overlayShown);
        QVERIFY(!list.overlay()->isVisible());
        QVERIFY(list.grid()->isVisible());
    }

    void deleteAsksFirst_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<bool>("shared");
        QTest::newRow("no") << false << false;
        QTest::newRow("yes") << true << false;
        // The third row adds a row for document 99 with the same name after the file is stored, so
        // deleting this document's row must keep the file.
        QTest::newRow("yes, name shared by an older row") << true << true;
    }
    void deleteAsksFirst()
    {
        QFETCH(bool, answer);
        QFETCH(bool, shared);
        AttachmentList list;
        list.setDocumentKey(m_key);
        {
            PromptRecorder quiet;
            addAndWait(list, {source(QStringLiteral("rapor.xls"), "r")});
        }
        if (shared)
            Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(99,'rapor.xls')"));
        PromptRecorder prompts(answer);
        QVERIFY(list.deleteButton()->isEnabled());
        list.deleteButton()->click();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Question);
        QCOMPARE(prompts.lastText(), QStringLiteral("\"rapor.xls\" dosyasını silmek istiyor musunuz?"));
        QCOMPARE(storedNames(m_key).size(), answer ? 0 : 1);
        // The file remains when the answer is No, or when another row still names it.
        QCOMPARE(QFileInfo::exists(CurrentUser.dizin + QStringLiteral("rapor.xls")), !answer || shared);
        QCOMPARE(list.count(), answer ? 0 : 1);
        QCOMPARE(list.deleteButton()->isEnabled(), !answer);
    }

    void deletingARowWhoseFileIsMissing()
    {
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(:e,'kayip.doc')"),
                 {{QStringLiteral(":e"), m_key}});
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts(true);
        // A row whose file is missing is still deleted.
        list.deleteCurrent();
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
    }

    void openAndSaveCopy()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        {
            PromptRecorder quiet;
            addAndWait(list, {source(QStringLiteral("sözleşme.odt"), "imzalı")});
        }
        QStringList opened;
        // The opener hook collects paths instead of launching anything; both the button and a
        // double click must open the same stored file.
        AttachmentList::setOpener([&](const QString &path) { opened << path; });
        list.openButton()->click();
        emit list.grid()->itemDoubleClicked(list.grid()->topLevelItem(0), 0);
        QCOMPARE(opened, (QStringList{CurrentUser.dizin + QStringLiteral("sözleşme.odt"),
                                      CurrentUser.dizin + QStringLiteral("sözleşme.odt")}));

        const QString copy = m_source->filePath(QStringLiteral("kopya.odt"));
        PromptRecorder prompts;
        prompts.inputValue = copy;
        list.saveAsButton()->click();
        // Saving a copy can finish later from a signal, so busy() is polled until it clears.
        QTRY_VERIFY_WITH_TIMEOUT(!list.busy(), 30000);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::SaveFile);
        QCOMPARE(prompts.prompts.first().caption, QStringLiteral("Dosyayı Farklı Kaydet"));
        QCOMPARE(readFile(copy), QByteArray("imzalı"));
    }

    // Saving a copy over an existing file asks first; No keeps the file as it was.
    void saveCopyOverExistingFileAsks_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("replace") << true << QByteArray("imzalı");
        QTest::newRow("keep") << false << QByteArray("eski içerik");
    }
    void saveCopyOverExistingFileAsks()
    {
        QFETCH(bool, answer);
        QFETCH(QByteArray, content);
        AttachmentList list;
        list.setDocumentKey(m_key);
        {
            PromptRecorder quiet;
            addAndWait(list, {source(QStringLiteral("sözleşme.odt"), "imzalı")});
        }
        const QString copy = m_source->filePath(QStringLiteral("kopya.odt"));
        writeFile(copy, "eski içerik");
        // The file dialog names the copy; the question gets the row's answer.
        QList<Prompts::Prompt> seen;
        // The save dialog gets the copy's path and accepts; every other prompt, here the overwrite
        // question, gets the row's answer.
        Prompts::setAnswerer([&](const Prompts::Prompt &prompt, QString *value) {
            seen << prompt;
            if (prompt.kind == Prompts::Kind::SaveFile) {
                *value = copy;
                return true;
            }
            return answer;
        });
        // The guard clears the answerer on every exit, including an early return from a failed
        // compare, so the lambda over this test's locals is never called later.
        auto reset = qScopeGuard([] { Prompts::setAnswerer(nullptr); });
        list.saveAsButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!list.busy(), 30000);
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(1).kind, Prompts::Kind::Question);
        QVERIFY2(seen.at(1).text.contains(QStringLiteral("kopya.odt")), qPrintable(seen.at(1).text));
        QCOMPARE(readFile(copy), content);
        // No part file is left beside it.
        QCOMPARE(QDir(m_source->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // Names up to the file system's 255 bytes are stored; a name that numbering would make
    // longer gets a message that says so, not a write error.
    void longNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("added");
        // 237 letters plus ".txt" is 241 bytes, and 251 plus 4 is 255, the most a name may have.
        QTest::newRow("241 bytes") << QString(237, QLatin1Char('a')) + QStringLiteral(".txt") << false
                                   << true;
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('b')) + QStringLiteral(".txt") << false
                                   << true;
        // U+015F takes two bytes in UTF-8: 120 of them plus ".txt" is 244 bytes.
        QTest::newRow("244 bytes of Turkish letters")
            << QString(120, QChar(0x15F)) + QStringLiteral(".txt") << false << true;
        // 125 of them give 254 bytes; the name is taken, and numbering with " (2)" would make 258
        // bytes, over 255, so the file must be refused with a message naming the limit.
        QTest::newRow("254 bytes of Turkish letters, name taken")
            << QString(125, QChar(0x15F)) + QStringLiteral(".txt") << true << false;
    }
    void longNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, taken);
        QFETCH(bool, added);
        if (taken)
            writeFile(m_store->filePath(name), "başkasının");
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list, {source(name, "uzun adlı")});
        if (added) {
            QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
            QCOMPARE(storedNames(m_key), QStringList{name});
            QCOMPARE(readFile(m_store->filePath(name)), QByteArray("uzun adlı"));
        } else {
            QCOMPARE(prompts.prompts.size(), 1);
            QVERIFY2(prompts.lastText().contains(QStringLiteral("uzun")) &&
                         prompts.lastText().contains(QStringLiteral("255")),
                     qPrintable(prompts.lastText()));
            QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        }
        // Either way exactly one file remains: the new copy when not taken, or only the earlier
        // file when the taken name is refused.
        QCOMPARE(storeEntries().size(), taken ? 2 - int(!added) : 1);
    }

    void storedNameWithFolderPartsIsNeverFollowed()
    {
        // A row written by an older client.
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(:e,:d)"),
                 {{QStringLiteral(":e"), m_key}, {QStringLiteral(":d"), QStringLiteral("../disari.txt")}});
        // The target is the parent of the storage folder, which is where "../disari.txt" would
        // lead from inside it.
        const QString outside = QFileInfo(m_store->path()).absolutePath() + QStringLiteral("/disari.txt");
        writeFile(outside, "dokunma");
        AttachmentList list;
        list.setDocumentKey(m_key);
        QStringList opened;
        AttachmentList::setOpener([&](const QString &path) { opened << path; });
        PromptRecorder prompts(true);
        prompts.inputValue = m_source->filePath(QStringLiteral("x.txt"));
        list.openCurrent();
        saveAsAndWait(list);
        // Open, save copy and delete all refuse the path: nothing is opened, no copy is written
        // and the outside file keeps its content, while the row itself is still deleted.
        QVERIFY(opened.isEmpty());
        QVERIFY(!QFileInfo::exists(m_source->filePath(QStringLiteral("x.txt"))));
        list.deleteCurrent();
        QCOMPARE(readFile(outside), QByteArray("dokunma"));
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        // This file lies outside both temporary folders, so nothing else would remove it.
        QFile::remove(outside);
    }

    void folderWithoutSeparatorKeepsFilesInside()
    {
        writeFile(m_store->filePath(QStringLiteral("rapor.pdf")), "başka evrak");
        // Surrounding spaces and no trailing separator: the checks below show the folder is
        // trimmed and a separator added, so files go inside it rather than beside it as
        // "<folder>rapor.pdf".
        CurrentUser.dizin = QStringLiteral("  ") + m_store->path() + QStringLiteral(" ");
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list, {source(QStringLiteral("rapor.pdf"), "yeni")});
        // The file already present inside the folder forces numbering, which proves the name check
        // looked in the right place.
        QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("rapor (2).pdf")});
        QCOMPARE(readFile(m_store->filePath(QStringLiteral("rapor.pdf"))), QByteArray("başka evrak"));
        QCOMPARE(readFile(m_store->filePath(QStringLiteral("rapor (2).pdf"))), QByteArray("yeni"));
        QVERIFY(!QFileInfo::exists(m_store->path() + QStringLiteral("rapor.pdf")));
        QVERIFY(!QFileInfo::exists(m_store->path() + QStringLiteral("rapor (2).pdf")));

        QStringList opened;
        AttachmentList::setOpener([&](const QString &path) { opened << path; });
        list.openCurrent();
        QCOMPARE(opened, QStringList{m_store->filePath(QStringLiteral("rapor (2).pdf"))});
        // The delete question is answered yes.
        prompts.answer = true;
        list.deleteCurrent();
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        QVERIFY(!QFileInfo::exists(m_store->filePath(QStringLiteral("rapor (2).pdf"))));
        // Deleting removes only this row's numbered file, never the earlier one of the same base
        // name.
        QVERIFY(QFileInfo::exists(m_store->filePath(QStringLiteral("rapor.pdf"))));
    }

    void unusableFolderNeverTouchesTheWorkingDirectory_data()
    {
        QTest::addColumn<QString>("dizin");
        QTest::newRow("unset") << QString();
        // Neither an empty nor a relative folder may be resolved against the working directory.
        QTest::newRow("relative") << QStringLiteral("arsiv");
    }
    void unusableFolderNeverTouchesTheWorkingDirectory()
    {
        QFETCH(QString, dizin);
        QTemporaryDir work;
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("arsiv")));
        writeFile(work.filePath(QStringLiteral("rapor.xls")), "burada kalır");
        // Decoys for each way a bad folder could be read: the bare name, the folder text glued to
        // the name, and the relative subfolder.
        writeFile(work.filePath(QStringLiteral("arsivrapor.xls")), "burada kalır");
        writeFile(work.filePath(QStringLiteral("arsiv/rapor.xls")), "burada kalır");
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(:e,'rapor.xls')"),
                 {{QStringLiteral(":e"), m_key}});
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        CurrentUser.dizin = dizin;
        AttachmentList list;
        list.setDocumentKey(m_key);
        QStringList opened;
        AttachmentList::setOpener([&](const QString &path) { opened << path; });
        PromptRecorder prompts(true);
        prompts.inputValue = m_source->filePath(QStringLiteral("kopya.xls"));
        list.openCurrent();
        saveAsAndWait(list);
        list.deleteCurrent();
        addAndWait(list, {source(QStringLiteral("yeni.xls"), "y")});
        // The working directory is restored before any check, so a failure cannot leave later
        // tests running in the deleted temporary folder.
        QDir::setCurrent(before);

        QVERIFY(opened.isEmpty());
        QVERIFY(!QFileInfo::exists(m_source->filePath(QStringLiteral("kopya.xls"))));
        for (const char *name : {"rapor.xls", "arsivrapor.xls", "arsiv/rapor.xls"})
            QCOMPARE(readFile(work.filePath(QLatin1String(name))), QByteArray("burada kalır"));
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("yeni.xls"))));
        QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("arsiv/yeni.xls"))));
        // The refused delete leaves the row, and the refused add stores nothing.
        QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("rapor.xls")}); // the row keeps its file
        int warnings = 0;
        for (const Prompts::Prompt &p : prompts.prompts)
            warnings += p.kind == Prompts::Kind::Warning ? 1 : 0;
        // Exactly one warning per operation, four in all.
        QCOMPARE(warnings, 4); // open, save copy, delete and add each say why
    }

    void deletingKeepsAPageImageFile()
    {
        // An older row named like a page image: that file is page 12's image.
        writeFile(m_store->filePath(QStringLiteral("_12.tif")), "sayfa");
        // A row whose name has the form of a page image: deleting the row must not remove that
        // file.
        Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(:e,'_12.tif')"),
                 {{QStringLiteral(":e"), m_key}});
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts(true);
        list.deleteCurrent();
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        QCOMPARE(readFile(m_store->filePath(QStringLiteral("_12.tif"))), QByteArray("sayfa"));
    }

    void failedRowDeleteKeepsTheFile()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        {
            PromptRecorder quiet;
            addAndWait(list, {source(QStringLiteral("rapor.xls"), "r")});
        }
        Db::exec(QStringLiteral("create trigger t_dokuman_stays before delete on t_dokuman for each row "
                                "signal sqlstate '45000' set message_text='silinemez'"));
        PromptRecorder prompts(true);
        // The trigger makes the row delete throw DbError out of deleteCurrent; the file is still
        // there afterwards, so it is not removed before the row delete succeeds.
        QVERIFY_THROWS_EXCEPTION(DbError, list.deleteCurrent());
        QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("rapor.xls")});
        QCOMPARE(readFile(CurrentUser.dizin + QStringLiteral("rapor.xls")), QByteArray("r"));
    }

    void typographicPunctuationInANameIsStoredPlain()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list, {source(QStringLiteral("O’Brien teklif – “son”….docx"), "x")});
        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        // Curly quotes, the en dash and the ellipsis are stored as plain ASCII: "…." becomes four
        // dots.
        const QString plain = QStringLiteral("O'Brien teklif - \"son\"....docx");
        QCOMPARE(storedNames(m_key), QStringList{plain});
        QCOMPARE(readFile(CurrentUser.dizin + plain), QByteArray("x"));
    }

    void namesTheColumnCannotHoldAreRefusedBeforeCopying()
    {
        AttachmentList list;
        list.setDocumentKey(m_key);
        PromptRecorder prompts;
        addAndWait(list,
                   {source(QStringLiteral("Ωmega €.txt"), "x"), source(QStringLiteral("sonra.txt"), "y")});
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        // The warning quotes the character the column cannot hold, and neither that file nor the
        // one after it gets a row or copy.
        QVERIFY(prompts.lastText().contains(QStringLiteral("\"Ω\"")));
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        QVERIFY(storeEntries().isEmpty());

        // A short column: a long name, and a name that numbering would make too long.
        Db::exec(QStringLiteral("alter table t_dokuman modify dokuman varchar(20) null"));
        // The destructor widens the column again on every exit, including an early return from a
        // failed check, so later tests get the 255-character column back.
        struct Restore {
            ~Restore() { Db::exec(QStringLiteral("alter table t_dokuman modify dokuman varchar(255) null")); }
        } restore;
        // "yirmi-karakter-1.txt" is exactly 20 characters; with the name taken, numbering makes
        // "yirmi-karakter-1 (2).txt" at 24, over the limit.
        writeFile(m_store->filePath(QStringLiteral("yirmi-karakter-1.txt")), "eski");
        prompts.prompts.clear();
        addAndWait(list, {source(QStringLiteral("yirmi-karakter-1.txt"), "yeni")});
        // This name is 22 characters, too long as it stands.
        addAndWait(list, {source(QStringLiteral("yirmi-bir-karakter.txt"), "z")});
        QCOMPARE(prompts.prompts.size(), 2);
        QVERIFY(prompts.prompts.at(0).text.contains(QStringLiteral("20")));
        QVERIFY(prompts.prompts.at(1).text.contains(QStringLiteral("20")));
        QCOMPARE(sqlCount(QStringLiteral("t_dokuman")), 0);
        // Only the earlier file remains, untouched, after both refusals.
        QCOMPARE(storeEntries(), QStringList{QStringLiteral("yirmi-karakter-1.txt")});
        QCOMPARE(readFile(m_store->filePath(QStringLiteral("yirmi-karakter-1.txt"))), QByteArray("eski"));

        // 15 characters but 22 bytes in UTF-8, and it is accepted, so the column limit is counted
        // in characters, not bytes.
        addAndWait(list, {source(QStringLiteral("kısa ğüşıöç.txt"), "k")});
        QCOMPARE(storedNames(m_key), QStringList{QStringLiteral("kısa ğüşıöç.txt")});
    }
};

KARDELA_TEST_MAIN(TestAttachments)
#include "tst_attachments.moc"
