// Saves of the small windows (person and company cards, a reference list, the own account) when
// the connection breaks, when the server refuses the write, and when another workstation deleted
// the row meanwhile: stored once or not at all, and the user told which in plain Turkish.

#include "ContactsFixture.h"
#include "ContactsWindows.h"
#include "FaultProxy.h"
#include "Globals.h"
#include "LookupListWindow.h"
#include "SaveFailure.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "UserWindows.h"
#include "frmEvrakKategoriTanim.h"
#include "frmFirmaEkle.h"
#include "frmGovde.h"
#include "frmKisiEkle.h"
#include "frmKullanici.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>

namespace
{
enum class Kind { NewPerson, NewCompany, Person, Company, ListEntry, OwnAccount };

// What each kind writes and where: the table, the column the test types into, and the
// beginning and the "kept" part of the window's failure message.
struct Target {
    QString table;
    QString column;
    QString failed;
    QString kept;
    QString retry;
};

Target target(Kind kind)
{
    const QString keptCard = QStringLiteral("Değişiklikleriniz bu pencerede duruyor");
    switch (kind) {
    case Kind::NewPerson:
    case Kind::Person:
        return {QStringLiteral("t_kisi"), QStringLiteral("adsoyad"), QStringLiteral("Kart kaydedilemedi"),
                keptCard, QStringLiteral("yeniden kaydedin")};
    case Kind::NewCompany:
    case Kind::Company:
        return {QStringLiteral("t_firma"), QStringLiteral("firma"), QStringLiteral("Kart kaydedilemedi"),
                keptCard, QStringLiteral("yeniden kaydedin")};
    case Kind::ListEntry:
        return {QStringLiteral("t_kategori"), QStringLiteral("kategori"), QStringLiteral("Ad eklenemedi"),
                QStringLiteral("Yazdığınız ad kutuda duruyor"), QStringLiteral("yeniden ekleyin")};
    case Kind::OwnAccount:
        break;
    }
    return {QStringLiteral("t_kullanici"), QStringLiteral("adsoyad"),
            QStringLiteral("Kullanıcı bilgileri kaydedilemedi"), keptCard,
            QStringLiteral("yeniden kaydedin")};
}

bool isNew(Kind kind)
{
    return kind == Kind::NewPerson || kind == Kind::NewCompany || kind == Kind::ListEntry;
}

// The value typed: plain ASCII, so that the relay finds it in the bytes of the write.
const QString Typed = QStringLiteral("Kesinti Deneme 7431");

void addKinds(const QList<Kind> &kinds, const std::function<void(const char *, Kind)> &row)
{
    const QList<std::pair<const char *, Kind>> names{{"new person card", Kind::NewPerson},
                                                     {"new company card", Kind::NewCompany},
                                                     {"person card", Kind::Person},
                                                     {"company card", Kind::Company},
                                                     {"reference list entry", Kind::ListEntry},
                                                     {"own account", Kind::OwnAccount}};
    for (const auto &[name, kind] : names)
        if (kinds.contains(kind))
            row(name, kind);
}
} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(FaultProxy::Cut)

class TestSaveFailure : public QObject
{
    Q_OBJECT

private:
    ContactsFixture m_fx;
    int m_existing = 0;

    // Opens the window of a kind on a row the test set up and types the value into it.
    QWidget *openAndType(Kind kind)
    {
        QWidget *window = nullptr;
        switch (kind) {
        case Kind::NewPerson:
        case Kind::Person:
            m_existing = kind == Kind::Person ? ContactsFixture::addPerson(QStringLiteral("Eski Ad")) : 0;
            Contacts::openPersonCard(m_existing);
            window = m_fx.windows<TfKisiEkle>(QStringLiteral("KisiEkle")).value(0);
            break;
        case Kind::NewCompany:
        case Kind::Company:
            m_existing = kind == Kind::Company ? ContactsFixture::addCompany(QStringLiteral("Eski Ad")) : 0;
            Contacts::openCompanyCard(m_existing);
            window = m_fx.windows<TfFirmaEkle>(QStringLiteral("FirmaEkle")).value(0);
            break;
        case Kind::ListEntry: {
            auto *list = new TfEvrakKategoriTanim;
            list->setAttribute(Qt::WA_DeleteOnClose);
            list->show();
            window = list;
            break;
        }
        case Kind::OwnAccount:
            m_existing = CurrentUser.kid;
            m_fx.govde()->trigger(Command::KullaniciBilgileri);
            window = m_fx.govde()->windowsNamed(QStringLiteral("Kullanici")).value(0);
            break;
        }
        if (!window)
            return nullptr;
        editOf(window, kind)->setText(Typed);
        return window;
    }
    static QLineEdit *editOf(QWidget *window, Kind kind)
    {
        if (auto *card = qobject_cast<CardWindow *>(window))
            return qobject_cast<QLineEdit *>(card->editor(target(kind).column));
        if (auto *list = qobject_cast<LookupListWindow *>(window))
            return list->nameEdit();
        return qobject_cast<TfKullanici *>(window)->nameEdit();
    }
    static QPushButton *saveOf(QWidget *window)
    {
        if (auto *card = qobject_cast<CardWindow *>(window))
            return card->saveButton();
        if (auto *list = qobject_cast<LookupListWindow *>(window))
            return list->addButton();
        return qobject_cast<TfKullanici *>(window)->saveButton();
    }
    // Whether the window still offers what was typed (a list window empties its box when done).
    static bool holdsInput(QWidget *window, Kind kind)
    {
        return window && window->isVisible() && editOf(window, kind)->text() == Typed;
    }
    static int storedCount(Kind kind)
    {
        const Target t = target(kind);
        return sqlValue(QStringLiteral("select count(*) from %1 where %2=:v").arg(t.table, t.column),
                        {{QStringLiteral(":v"), Typed}})
            .toInt();
    }
    // Connects baglan1 through a relay that can cut it.
    static bool connectThrough(FaultProxy &proxy, const TestServer &server)
    {
        if (!proxy.start())
            return false;
        ConnectionSettings through = settingsOf(server);
        through.port = proxy.port();
        return Db::open(through);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fx.start(&error), qPrintable(error));
        registerUserWindows(*m_fx.govde());
    }
    void cleanupTestCase() { m_fx.stop(); }
    void init()
    {
        QVERIFY(connectTo(m_fx.server()));
        m_fx.reset();
        for (const char *sql :
             {"delete from t_kategori", "delete from t_hata", "drop trigger if exists t_ret"})
            Db::exec(QLatin1String(sql));
        Db::exec(QStringLiteral(
                     "update t_kullanici set adsoyad='Ayşe', eposta='ayse@ornek.com', sil=0 where kid=:k"),
                 {{QStringLiteral(":k"), CurrentUser.kid}});
        CurrentUser.adsoyad = QStringLiteral("Ayşe");
        CurrentUser.eposta = QStringLiteral("ayse@ornek.com");
        m_existing = 0;
    }
    void cleanup()
    {
        QVERIFY(connectTo(m_fx.server()));
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<LookupListWindow *>(w) || qobject_cast<TfKullanici *>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The answer to the write or to its COMMIT is lost: the write is settled as stored (or run
    // again when the server dropped it with the connection), the window closes as after any save,
    // and a second Enter has nothing left to store twice.
    void lostAnswerStoresOnce_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("cutCommit");
        addKinds({Kind::NewPerson, Kind::NewCompany, Kind::ListEntry, Kind::OwnAccount},
                 [](const char *name, Kind kind) {
                     QTest::addRow("%s, answer to the write lost", name) << kind << false;
                     QTest::addRow("%s, answer to COMMIT lost", name) << kind << true;
                 });
    }
    void lostAnswerStoresOnce()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, cutCommit);
        FaultProxy proxy(m_fx.server().port());
        QVERIFY(connectThrough(proxy, m_fx.server()));
        QPointer<QWidget> window = openAndType(kind);
        QVERIFY(window);
        if (cutCommit)
            proxy.cutNextCommit(FaultProxy::Cut::AfterServer);
        else
            proxy.cutNextStatement(Typed.toUtf8(), FaultProxy::Cut::AfterServer);
        PromptRecorder prompts;
        QTest::mouseClick(saveOf(window), Qt::LeftButton);
        QVERIFY(proxy.commitCut());
        // What a user does when the window still holds the input: Enter once more.
        if (holdsInput(window, kind) && saveOf(window)->isEnabled())
            QTest::mouseClick(saveOf(window), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(connectTo(m_fx.server()));
        QCOMPARE(storedCount(kind), 1);
        QVERIFY2(prompts.prompts.isEmpty(), qPrintable(prompts.lastText()));
        QVERIFY(!holdsInput(window, kind));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    // The connection breaks during the COMMIT and cannot be made again to learn its outcome: the
    // window says so, keeps the input, and a new row cannot be saved a second time from it. The
    // error record cannot be written either; the status bar says that in plain words.
    void unknownOutcomeIsSaid_data()
    {
        QTest::addColumn<Kind>("kind");
        addKinds({Kind::NewPerson, Kind::NewCompany, Kind::Person, Kind::ListEntry, Kind::OwnAccount},
                 [](const char *name, Kind kind) { QTest::addRow("%s", name) << kind; });
    }
    void unknownOutcomeIsSaid()
    {
        QFETCH(Kind, kind);
        FaultProxy proxy(m_fx.server().port());
        QVERIFY(connectThrough(proxy, m_fx.server()));
        QPointer<QWidget> window = openAndType(kind);
        QVERIFY(window);
        m_fx.govde()->statusBar()->clearMessage();
        proxy.setRefusing(true);
        proxy.cutNextCommit(FaultProxy::Cut::AfterServer);
        PromptRecorder prompts;
        QTest::mouseClick(saveOf(window), Qt::LeftButton);
        proxy.setRefusing(false);
        QVERIFY(proxy.commitCut());
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        const QString text = prompts.lastText();
        QVERIFY2(text.contains(QStringLiteral("öğrenilemedi")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("önce")), qPrintable(text));
        QVERIFY(holdsInput(window, kind));
        // A card cannot store its new row twice; the list's box and the updates may be saved again.
        const bool cardInsert = kind == Kind::NewPerson || kind == Kind::NewCompany;
        QCOMPARE(saveOf(window)->isEnabled(), !cardInsert);
        const QString status = m_fx.govde()->statusBar()->currentMessage();
        QVERIFY2(status.startsWith(QStringLiteral("Hata kaydı yazılamadı: ")), qPrintable(status));
        for (const char *raw : {"DbError", "DbCommitUncertain", "QPushButton", "Tf", "Lost connection"})
            QVERIFY2(!status.contains(QLatin1String(raw)), qPrintable(status));
        QVERIFY(connectTo(m_fx.server()));
        QCOMPARE(storedCount(kind), 1); // it did land
    }

    // The write did not happen: the window says why in plain Turkish, keeps the input and the
    // save button, and the error is recorded when the database can take the record.
    void failedSaveIsSaid_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("connectionLost");
        addKinds({Kind::NewPerson, Kind::NewCompany, Kind::Person, Kind::ListEntry, Kind::OwnAccount},
                 [](const char *name, Kind kind) {
                     QTest::addRow("%s, connection gone", name) << kind << true;
                     QTest::addRow("%s, refused by the server", name) << kind << false;
                 });
    }
    void failedSaveIsSaid()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, connectionLost);
        const Target t = target(kind);
        FaultProxy proxy(m_fx.server().port());
        QVERIFY(connectThrough(proxy, m_fx.server()));
        if (!connectionLost)
            Db::exec(
                QStringLiteral("create trigger t_ret before %1 on %2 for each row signal sqlstate '45000' "
                               "set message_text='kabul edilmedi'")
                    .arg(isNew(kind) ? QStringLiteral("insert") : QStringLiteral("update"), t.table));
        QPointer<QWidget> window = openAndType(kind);
        QVERIFY(window);
        if (connectionLost) {
            proxy.setRefusing(true);
            proxy.cutNextStatement(Typed.toUtf8(), FaultProxy::Cut::BeforeServer);
        }
        PromptRecorder prompts;
        QTest::mouseClick(saveOf(window), Qt::LeftButton);
        proxy.setRefusing(false);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        const QString expected =
            connectionLost ? QStringLiteral("%1: veritabanı bağlantısı kesildi. %2; bağlantı gelince %3.")
                           : QStringLiteral("%1: veritabanı kaydı kabul etmedi. %2; sorun giderilince %3.");
        QCOMPARE(prompts.lastText(), expected.arg(t.failed, t.kept, t.retry));
        QVERIFY(holdsInput(window, kind));
        QVERIFY(saveOf(window)->isEnabled());
        QVERIFY(connectTo(m_fx.server()));
        Db::exec(QStringLiteral("drop trigger if exists t_ret"));
        QCOMPARE(storedCount(kind), 0);
        if (!connectionLost) {
            QCOMPARE(sqlCount(QStringLiteral("t_hata")), 1);
            QVERIFY(sqlValue(QStringLiteral("select hata from t_hata"))
                        .toString()
                        .contains(QStringLiteral("kabul edilmedi")));
        }
        // Once the cause is gone the same window saves.
        QTest::mouseClick(saveOf(window), Qt::LeftButton);
        QCOMPARE(storedCount(kind), 1);
        QCOMPARE(prompts.prompts.size(), 1);
    }

    // Another workstation deleted the row (its sil flag) while the window had it open: the edit
    // is not written into the hidden row, and the window says the row is gone.
    void softDeletedRowIsNotWritten_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        const QString card =
            QStringLiteral("Bu kayıt başka bir kullanıcı tarafından silinmiş; değişiklikler kaydedilemedi.");
        QTest::newRow("person card") << Kind::Person << card;
        QTest::newRow("company card") << Kind::Company << card;
        QTest::newRow("own account") << Kind::OwnAccount
                                     << QStringLiteral(
                                            "Hesabınızın kaydı bulunamadı; bilgiler kaydedilemedi.");
    }
    void softDeletedRowIsNotWritten()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        const Target t = target(kind);
        QPointer<QWidget> window = openAndType(kind);
        QVERIFY(window);
        const QString key =
            t.table == QLatin1String("t_firma") ? QStringLiteral("fid") : QStringLiteral("kid");
        OtherClient other(m_fx.server());
        QVERIFY(other.exec(QStringLiteral("update %1 set sil=1 where %2=:k").arg(t.table, key),
                           {{QStringLiteral(":k"), m_existing}}));
        PromptRecorder prompts;
        QTest::mouseClick(saveOf(window), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.lastText(), message);
        QCOMPARE(storedCount(kind), 0);
        QVERIFY(holdsInput(window, kind));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    // A cluster node cut off from the majority refuses a save, before it or at its commit: the
    // user reads that nothing was stored and why, never the server's words.
    void quorumLossIsSaid_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("serverText");
        QTest::newRow("refused") << QStringLiteral("1047")
                                 << QStringLiteral("WSREP has not yet prepared node for application use");
        QTest::newRow("at the commit")
            << QStringLiteral("1180")
            << QStringLiteral("Error while appending streaming replication fragment");
    }
    void quorumLossIsSaid()
    {
        QFETCH(QString, code);
        QFETCH(QString, serverText);
        const DbError error(QStringLiteral("COMMIT"), {},
                            QSqlError(serverText, serverText, QSqlError::TransactionError, code));
        const QString text = SaveFailure::message(SaveFailure::Write::Document, error);
        QCOMPARE(text, QStringLiteral(
                           "Evrak kaydedilemedi: veritabanı sunucuları birbirine ulaşamıyor ve küme şu an "
                           "kayıt kabul etmiyor; hiçbir değişiklik kaydedilmedi. Değişiklikleriniz bu "
                           "pencerede duruyor; sunucular yeniden bir araya gelince yeniden kaydedin."));
        QVERIFY(!SaveFailure::unrecordedText(SaveFailure::reason(error), QStringLiteral("x"))
                     .contains(serverText));
    }
};

KARDELA_TEST_MAIN(TestSaveFailure)
#include "tst_savefailure.moc"
