// The program's one folder of the text index: archive browsers share it, and it folds the
// pages written by any program on a worker thread of its own, never on the user-interface
// thread.

#include "ChangeNotifier.h"
#include "TestSupport.h"
#include "TextIndex.h"
#include "TextIndexFolder.h"
#include "frmEvrakYonetim.h"

#include <QComboBox>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QSqlQuery>
#include <QThread>
#include <memory>

namespace
{

// The threads on which batches were folded, read from the index's own log line.
QMutex g_mutex;
QList<QThread *> g_foldingThreads;
QtMessageHandler g_previousHandler = nullptr;

void recordFolding(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QLatin1String(context.category) == QLatin1String("kardela.textindex") &&
        message.startsWith(QLatin1String("folded"))) {
        QMutexLocker lock(&g_mutex);
        g_foldingThreads << QThread::currentThread();
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QList<QThread *> foldingThreads()
{
    QMutexLocker lock(&g_mutex);
    return g_foldingThreads;
}

void addPages(int count, const QString &word)
{
    Db::exec(QStringLiteral("insert into t_evrak (baslik) values ('sayfalar')"));
    const int eid = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
    for (int i = 0; i < count; ++i)
        Db::exec(QStringLiteral("insert into t_belge (eid, sira, ocr) values (:e, :s, :o)"),
                 {{QStringLiteral(":e"), eid}, {QStringLiteral(":s"), i + 1},
                  {QStringLiteral(":o"), QStringLiteral("sayfa %1 %2").arg(i).arg(word)}});
}

} // namespace

class TestTextIndexFolder : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(connectTo(m_server));
        QLoggingCategory::setFilterRules(QStringLiteral("kardela.textindex.debug=true"));
        g_previousHandler = qInstallMessageHandler(recordFolding);
        // Rounds close together, so the test need not wait ten seconds for each.
        TextIndexFolder::instance().setInterval(200);
    }

    void cleanupTestCase()
    {
        TextIndexFolder::instance().stop();
        qInstallMessageHandler(g_previousHandler);
    }

    // Two open browsers: the pages written while they are open get folded, every batch on the
    // one worker thread, none on the user-interface thread, and searches find the pages.
    void browsersShareOneFolderOffTheUiThread()
    {
        QVERIFY(!TextIndexFolder::instance().isRunning());
        auto first = std::make_unique<TfEvrakYonetim>();
        auto second = std::make_unique<TfEvrakYonetim>();
        QVERIFY(TextIndexFolder::instance().isRunning());
        QThread *worker = TextIndexFolder::instance().workerThread();
        QVERIFY(worker);
        QVERIFY(worker != QThread::currentThread());

        for (const char *word : {"zebercet", "kırlangıç", "yosunlu"}) {
            failOnDbError([&] { addPages(40, QString::fromUtf8(word)); });
            QTRY_COMPARE_WITH_TIMEOUT(TextIndex::pendingCount(), 0, 30000);
            const TextIndex::Condition c =
                TextIndex::documentsWithPage(QStringLiteral("%%1%").arg(QString::fromUtf8(word)), false);
            QVERIFY(c.indexed);
            QCOMPARE(Db::scalar(QStringLiteral("select count(*) from t_evrak where ") + c.sql, c.binds).toInt(), 1);
        }
        const QList<QThread *> threads = foldingThreads();
        QVERIFY(!threads.isEmpty());
        QCOMPARE(QSet<QThread *>(threads.begin(), threads.end()), QSet<QThread *>{worker});

        // Closing the browsers leaves the one folder running for the program; a third browser
        // starts no second one.
        first.reset();
        second.reset();
        auto third = std::make_unique<TfEvrakYonetim>();
        QCOMPARE(TextIndexFolder::instance().workerThread(), worker);
    }

    // Another client changes two pages and folds them after the browser planned its search
    // through the index and before its statement ran: the result is that of one moment, the
    // moment the search began, not the candidates of one moment tested against another.
    void searchSeesOneMomentThoughPagesAreFoldedMeanwhile()
    {
        TextIndexFolder::instance().stop();
        auto w = std::make_unique<TfEvrakYonetim>();
        TextIndexFolder::instance().stop();
        int before = 0, after = 0;
        failOnDbError([&] {
            Db::exec(QStringLiteral("insert into t_evrak (baslik) values ('önce')"));
            before = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
            Db::exec(QStringLiteral("insert into t_evrak (baslik) values ('sonra')"));
            after = Db::scalar(QStringLiteral("select last_insert_id()")).toInt();
            Db::exec(QStringLiteral("insert into t_belge (eid, sira, ocr) values (:a, 1, 'eski zümrüdüanka sayfa'), "
                                    "(:b, 1, 'yeni sayfa')"),
                     {{QStringLiteral(":a"), before}, {QStringLiteral(":b"), after}});
            while (TextIndex::foldPending() > 0) {
            }
        });
        {
            QSqlDatabase other = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), QStringLiteral("diger"));
            QVERIFY(other.open());
        }
        bool hooked = false;
        TextIndex::setPlannedHook([&] {
            if (hooked)
                return;
            hooked = true;
            QSqlQuery q(QSqlDatabase::database(QStringLiteral("diger")));
            QVERIFY(q.exec(QStringLiteral("update t_belge set ocr = 'eski sayfa' where eid = %1").arg(before)));
            QVERIFY(q.exec(QStringLiteral("update t_belge set ocr = 'yeni zümrüdüanka sayfa' where eid = %1").arg(after)));
            TextIndex::Folder folder(QStringLiteral("diger"));
            while (folder.fold(100) > 0) {
            }
            QVERIFY(q.exec(QStringLiteral("select count(*) from t_ara_bekleyen")) && q.next());
            QCOMPARE(q.value(0).toInt(), 0);
        });
        const auto found = [&] {
            QStringList titles;
            for (int r = 0; r < w->model()->rowCount(); ++r)
                titles << w->model()->value(r, QStringLiteral("baslik")).toString();
            return titles;
        };
        w->searchModeBox()->setCurrentIndex(2);
        w->searchBox()->setText(QStringLiteral("zümrüdüanka"));
        QTest::keyClick(w->searchBox(), Qt::Key_Return);
        TextIndex::setPlannedHook({});
        QVERIFY(hooked);
        QCOMPARE(found(), QStringList{QStringLiteral("önce")});
        // Searched again, the change is seen.
        QTest::keyClick(w->searchBox(), Qt::Key_Return);
        QCOMPARE(found(), QStringList{QStringLiteral("sonra")});
        QSqlDatabase::removeDatabase(QStringLiteral("diger"));
    }

    // A search's list is read again after a save: pages folded into the index since the search
    // was planned (a new document's pages, stored while it was entered and folded before it
    // was saved) are found, not only the pages picked the first time.
    void reloadedSearchFindsPagesFoldedSinceItRan()
    {
        TextIndexFolder::instance().stop();
        auto w = std::make_unique<TfEvrakYonetim>();
        TextIndexFolder::instance().stop();
        const auto addDocument = [](const QString &title) {
            Db::exec(QStringLiteral("insert into t_evrak (baslik) values (:b)"),
                     {{QStringLiteral(":b"), title}});
            Db::exec(QStringLiteral("insert into t_belge (eid, sira, ocr) values (last_insert_id(), 1, "
                                    "'bir kuşkonmaz tarlası')"));
            while (TextIndex::foldPending() > 0) {
            }
        };
        failOnDbError([&] { addDocument(QStringLiteral("ilk")); });
        const auto found = [&] {
            QStringList titles;
            for (int r = 0; r < w->model()->rowCount(); ++r)
                titles << w->model()->value(r, QStringLiteral("baslik")).toString();
            titles.sort();
            return titles;
        };
        w->searchModeBox()->setCurrentIndex(2);
        w->searchBox()->setText(QStringLiteral("kuşkonmaz"));
        QTest::keyClick(w->searchBox(), Qt::Key_Return);
        QCOMPARE(found(), QStringList{QStringLiteral("ilk")});
        failOnDbError([&] { addDocument(QStringLiteral("sonraki")); });
        emit ChangeNotifier::instance().documentsChanged();
        QCOMPARE(found(), (QStringList{QStringLiteral("ilk"), QStringLiteral("sonraki")}));
    }

    // Stopping waits for the worker; a later start makes a new one that folds again.
    void stopsAndStartsAgain()
    {
        TextIndexFolder &folder = TextIndexFolder::instance();
        folder.start();
        folder.stop();
        QVERIFY(!folder.isRunning());
        QVERIFY(!folder.workerThread());
        failOnDbError([] { addPages(3, QStringLiteral("sonradan")); });
        QCOMPARE(TextIndex::pendingCount(), 3);
        folder.start();
        QTRY_COMPARE_WITH_TIMEOUT(TextIndex::pendingCount(), 0, 30000);
    }
};

QTEST_MAIN(TestTextIndexFolder)
#include "tst_textindexfolder.moc"
