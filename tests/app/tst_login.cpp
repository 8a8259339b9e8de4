/*
 * Drives the login dialog TfGiris and its main window TfGovde against a live test server. It
 * checks the defaults read from baglan.dat and kullanici.dat, what a sign-in writes and starts,
 * and every failure path. Before each test, init deletes both files and builds a fresh window and
 * dialog, and cleanup destroys them again. A PromptRecorder captures message boxes and folder
 * questions so nothing blocks, and tests compare each prompt's kind, caption and text. Later tests
 * cover password hash upgrades, a concurrent administrator reset, cleaning of error records and
 * reopening a lost connection.
 */
#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "PasswordHash.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

namespace {
// Every connection failure must show exactly this text. The tests compare it whole, including the
// CRLF pairs.
const QString kConnection = QStringLiteral("HATA: Veritabanı ile bağlantı kurulamadı.\r\n\r\n"
                                           "Gelişmiş sekmesinden bağlantı parametrelerini kontrol ediniz.");
// The failure rows expect this same text for a wrong password, a deleted user, a blank name and a
// quote in the name.
const QString kWrongPassword = QStringLiteral("Kullanıcı adınız veya şifreniz hatalı.");

// Returns a "<missing>" marker rather than empty bytes. A missing file then fails a compare
// visibly instead of looking like an empty file.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private:
    TestServer m_server;
    // m_govde owns the main window. m_giris is only a pointer to the dialog, which is created with
    // that window as its constructor argument and never deleted here.
    std::unique_ptr<TfGovde> m_govde;
    TfGiris *m_giris = nullptr;

    // Joins the name directly onto AppDataDir with no separator, so AppDataDir must already end in
    // one.
    QString dataFile(const char *name) const { return Program.AppDataDir + QLatin1String(name); }

    // A fresh main window and login dialog, as at program start.
    void startProgram()
    {
        // The pointer is cleared before the old window is destroyed, so it never refers to a
        // dialog that has gone away.
        m_giris = nullptr;
        m_govde.reset();
        m_govde = std::make_unique<TfGovde>();
        m_giris = new TfGiris(m_govde.get());
    }
    // Waits until the dialog is really the active window. Only then do key clicks reach it and
    // focusWidget report the dialog's own focus.
    void showDialog()
    {
        m_giris->show();
        QApplication::setActiveWindow(m_giris);
        QVERIFY(QTest::qWaitForWindowActive(m_giris));
    }
    // Lists the keys in the fixed order a sign-in writes them, with CRLF line ends and the
    // server's actual port, as Latin-1 bytes.
    QByteArray expectedConnectionFile() const
    {
        return QStringLiteral("sunucu=127.0.0.1\r\nport=%1\r\nkullanici=root\r\nparola=qabelur\r\n"
                              "veritabani=kardela2\r\nprotokol=mysql-5\r\n")
            .arg(m_server.port())
            .toLatin1();
    }

private slots:
    // The user "silinmis" gets the extra argument 1. The "deleted user" row expects it to be
    // refused even with its correct password.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        startProgram(); // computes the data folder
        QVERIFY(connectTo(m_server));
        addUser(QStringLiteral("ayse"), QStringLiteral("parola1"), {QStringLiteral("hak_evrak_goruntule")});
        addUser(QStringLiteral("silinmis"), QStringLiteral("parola1"), {QStringLiteral("yonetici")}, 1);
    }

    // Removing both files before startProgram makes the new dialog start as on a first run. Tests
    // that need a file write it and call startProgram again.
    void init()
    {
        QFile::remove(dataFile("baglan.dat"));
        QFile::remove(dataFile("kullanici.dat"));
        startProgram();
    }

    void cleanup()
    {
        m_giris = nullptr;
        m_govde.reset();
    }

    // With no files present, every field holds its built-in default and both password-style fields
    // hide their text. Switching to page 1 before showing proves that showing the dialog returns
    // to page 0 and focuses the OK button.
    void firstStartOffersDefaults()
    {
        QCOMPARE(m_giris->windowTitle(), QStringLiteral("Sisteme Bağlan"));
        QCOMPARE(m_giris->serverEdit()->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(m_giris->portEdit()->text(), QStringLiteral("3307"));
        QCOMPARE(m_giris->dbUserEdit()->text(), QStringLiteral("root"));
        QCOMPARE(m_giris->dbPasswordEdit()->text(), QStringLiteral("qabelur"));
        QCOMPARE(m_giris->databaseEdit()->text(), QStringLiteral("kardela2"));
        QCOMPARE(m_giris->protocolBox()->currentText(), QStringLiteral("mysql-5"));
        QCOMPARE(m_giris->userEdit()->text(), QStringLiteral("kardela"));
        QCOMPARE(m_giris->passwordEdit()->text(), QStringLiteral("tovemar"));
        QCOMPARE(m_giris->passwordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(m_giris->dbUserEdit()->echoMode(), QLineEdit::Password);
        m_giris->pages()->setCurrentIndex(1);
        showDialog();
        QCOMPARE(m_giris->pages()->currentIndex(), 0);
        QCOMPARE(m_giris->focusWidget(), m_giris->okButton());
    }

    // The value after "kullanici=" is trimmed, so "  ayse " yields "ayse". A known name moves
    // focus to the password field. An empty value or a missing key leaves the name empty and the
    // focus on the name field.
    void focusFollowsLastUser_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("focus");
        QTest::newRow("name known") << QByteArray("kullanici=  ayse \r\n") << "ayse" << "edSifre";
        QTest::newRow("name empty") << QByteArray("kullanici=\r\n") << "" << "edKullanici";
        QTest::newRow("key missing") << QByteArray("baska=1\r\n") << "" << "edKullanici";
    }
    void focusFollowsLastUser()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, name);
        QFETCH(QString, focus);
        QFile f(dataFile("kullanici.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        // The dialog from init was built before this file existed, so a new one has to read it.
        startProgram();
        QCOMPARE(m_giris->userEdit()->text(), name);
        QCOMPARE(m_giris->passwordEdit()->text(), QString());
        showDialog();
        QVERIFY(m_giris->focusWidget());
        // Compared by object name so the row data can name the field without a widget pointer.
        QCOMPARE(m_giris->focusWidget()->objectName(), focus);
    }

    // A name typed with surrounding blanks signs in as "kardela" without any prompt. The email
    // timer must run every 300000 ms (5 minutes) and the notification timer every 60000 ms (1
    // minute).
    void signInWritesFilesAndStartsSession()
    {
        writeConnectionFile(m_server);
        startProgram();
        PromptRecorder prompts;
        showDialog();
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral(" kardela "), QStringLiteral("tovemar")));
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(readFile(dataFile("baglan.dat")), expectedConnectionFile());
        QCOMPARE(readFile(dataFile("kullanici.dat")), QByteArray("kullanici=kardela\r\n"));
        // The saved connection file must not be readable by group or others.
        QVERIFY(!(QFile(dataFile("baglan.dat")).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)));
        QCOMPARE(CurrentUser.kullanici, QStringLiteral("kardela"));
        QVERIFY(CurrentUser.yonetici && CurrentUser.hak_evrak_goruntule && CurrentUser.hak_kisi_sil);
        // The signed-in user holds the stored password hash, not the typed text.
        QVERIFY(PasswordHash::isHash(CurrentUser.parola));
        QCOMPARE(m_govde->userPane()->text(), QStringLiteral("Kullanıcı: ") + CurrentUser.adsoyad);
        QVERIFY(m_govde->armed());
        QVERIFY(m_govde->emailTimer()->isActive());
        QCOMPARE(m_govde->emailTimer()->interval(), 300000);
        QVERIFY(m_govde->notificationTimer()->isActive());
        QCOMPARE(m_govde->notificationTimer()->interval(), 60000);
        QVERIFY(!m_giris->isVisible());
        QCOMPARE(m_giris->result(), int(QDialog::Accepted));
        QVERIFY(!m_govde->programEnded());
        QVERIFY(m_govde->generalMenu()->menuAction()->isEnabled());
    }

    // Keys match regardless of case and values are trimmed, so "PROTOKOL= MySQL-5 " selects
    // mysql-5. The rewrite keeps the comment line, unknown keys, key spelling and order. Only that
    // value becomes its normalised form "mysql-5".
    void connectionFileRewrittenInPlace()
    {
        QFile f(dataFile("baglan.dat"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("# yorum\r\nSUNUCU=127.0.0.1\r\nPort=%1\r\nkullanici=root\r\nparola=qabelur\r\n"
                               "veritabani=kardela2\r\nPROTOKOL= MySQL-5 \r\nekstra=\r\n")
                    .arg(m_server.port())
                    .toLatin1());
        f.close();
        startProgram();
        QCOMPARE(m_giris->protocolBox()->currentText(), QStringLiteral("mysql-5"));
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("kardela"), QStringLiteral("tovemar")));
        QCOMPARE(readFile(dataFile("baglan.dat")),
                 QStringLiteral("# yorum\r\nSUNUCU=127.0.0.1\r\nPort=%1\r\nkullanici=root\r\nparola=qabelur\r\n"
                                "veritabani=kardela2\r\nPROTOKOL=mysql-5\r\nekstra=\r\n")
                     .arg(m_server.port())
                     .toLatin1());
    }

    // Every failure leaves the dialog open for another try with "Tamam" enabled.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("fileWritten");
        // Data functions run after initTestCase, so the server is already listening and its port
        // is known.
        const QString port = QString::number(m_server.port());
        // fileWritten is true for rows that reach the server: baglan.dat is saved even though the
        // user check then fails. Rows that cannot connect (port 1, a non-numeric port, any
        // protocol but mysql-5, or none) leave it unwritten.
        QTest::newRow("wrong password") << "kardela" << "yanlis" << port << "mysql-5" << kWrongPassword << true;
        QTest::newRow("password case matters") << "kardela" << "TOVEMAR" << port << "mysql-5" << kWrongPassword << true;
        QTest::newRow("deleted user") << "silinmis" << "parola1" << port << "mysql-5" << kWrongPassword << true;
        QTest::newRow("blank name") << "   " << "tovemar" << port << "mysql-5" << kWrongPassword << true;
        QTest::newRow("quote in name") << "kardela' or '1'='1" << "x" << port << "mysql-5" << kWrongPassword << true;
        QTest::newRow("closed port") << "kardela" << "tovemar" << "1" << "mysql-5" << kConnection << false;
        QTest::newRow("port not a number") << "kardela" << "tovemar" << "33o7" << "mysql-5" << kConnection << false;
        QTest::newRow("other protocol") << "kardela" << "tovemar" << port << "mssql" << kConnection << false;
        QTest::newRow("ado mode") << "kardela" << "tovemar" << port << "ado" << kConnection << false;
        QTest::newRow("no protocol") << "kardela" << "tovemar" << port << "" << kConnection << false;
    }
    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, port);
        QFETCH(QString, protocol);
        QFETCH(QString, message);
        QFETCH(bool, fileWritten);
        PromptRecorder prompts;
        showDialog();
        m_giris->portEdit()->setText(port);
        // When the protocol is not in the list, indexOf gives -1. That clears the combo's
        // selection and leaves no protocol chosen.
        m_giris->protocolBox()->setCurrentIndex(TfGiris::protocols().indexOf(protocol));
        m_giris->userEdit()->setText(name);
        m_giris->passwordEdit()->setText(password);
        QTest::mouseClick(m_giris->okButton(), Qt::LeftButton);
        // Every failure shows exactly one warning under the program caption, re-enables OK and
        // keeps the dialog open. No user is set (kid stays 0) and kullanici.dat is never written.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Warning);
        QCOMPARE(prompts.prompts.first().caption, Program.AppCaption);
        QCOMPARE(prompts.lastText(), message);
        QVERIFY(m_giris->okButton()->isEnabled());
        QVERIFY(m_giris->isVisible());
        QVERIFY(!m_govde->signedIn());
        QCOMPARE(CurrentUser.kid, 0);
        QCOMPARE(QFile::exists(dataFile("baglan.dat")), fileWritten);
        QVERIFY(!QFile::exists(dataFile("kullanici.dat")));
    }

    // Calls signIn directly after only the password has been cleared. It must stop with no prompt
    // and write no connection file.
    void emptyFieldStopsSilently()
    {
        PromptRecorder prompts;
        m_giris->passwordEdit()->clear();
        m_giris->signIn();
        QVERIFY(prompts.prompts.isEmpty());
        QVERIFY(m_giris->okButton()->isEnabled());
        QVERIFY(!QFile::exists(dataFile("baglan.dat")));
    }

    // The first attempt connects but uses the wrong password, so the database stays open. After
    // the server and port are edited, the retry must connect anew instead of reusing that
    // connection, and its failure leaves Db closed.
    void retryUsesEditedServer()
    {
        PromptRecorder prompts;
        m_giris->portEdit()->setText(QString::number(m_server.port()));
        QVERIFY(!signInAs(*m_govde, *m_giris, QStringLiteral("kardela"), QStringLiteral("yanlis")));
        QVERIFY(Db::isOpen());
        m_giris->serverEdit()->setText(QStringLiteral("127.0.0.2"));
        m_giris->portEdit()->setText(QStringLiteral("1"));
        QVERIFY(!signInAs(*m_govde, *m_giris, QStringLiteral("kardela"), QStringLiteral("tovemar")));
        QCOMPARE(prompts.lastText(), kConnection);
        QVERIFY(!Db::isOpen());
    }

    // Shift+F12 in the name field ignores the typed "ayse" and the empty password. It signs in as
    // "kardela" and shows that name in the field.
    void shiftF12SignsInWithInitialAccount()
    {
        writeConnectionFile(m_server);
        startProgram();
        m_giris->userEdit()->setText(QStringLiteral("ayse"));
        m_giris->passwordEdit()->clear();
        showDialog();
        PromptRecorder prompts;
        QTest::keyClick(m_giris->userEdit(), Qt::Key_F12, Qt::ShiftModifier);
        QVERIFY(m_govde->signedIn());
        QCOMPARE(CurrentUser.kullanici, QStringLiteral("kardela"));
        QCOMPARE(m_giris->userEdit()->text(), QStringLiteral("kardela"));
    }

    // Enter signs in wherever the focus is, also after it has left "Tamam".
    void enterSignsInAfterFocusMoves_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::newRow("name field") << "edKullanici";
        QTest::newRow("password field") << "edSifre";
        QTest::newRow("Tamam") << "btnTamam";
    }
    // Each row names the widget that holds focus when Return is pressed. Return must sign in from
    // any of them without a prompt.
    void enterSignsInAfterFocusMoves()
    {
        QFETCH(QString, focus);
        writeConnectionFile(m_server);
        startProgram();
        PromptRecorder prompts;
        showDialog();
        QCOMPARE(m_giris->focusWidget(), m_giris->okButton());
        auto *target = m_giris->findChild<QWidget *>(focus);
        QVERIFY(target);
        m_giris->passwordEdit()->setFocus(); // the focus leaves "Tamam" first
        target->setFocus();
        QCOMPARE(m_giris->focusWidget(), target);
        QTest::keyClick(target, Qt::Key_Return);
        QVERIFY(m_govde->signedIn());
        QCOMPARE(CurrentUser.kullanici, QStringLiteral("kardela"));
        QVERIFY(prompts.prompts.isEmpty());
    }

    // Only "Çıkış" and the close box end the program from the dialog.
    void escapeDoesNotEndTheProgram()
    {
        PromptRecorder prompts;
        showDialog();
        m_giris->passwordEdit()->setFocus();
        QTest::keyClick(m_giris->passwordEdit(), Qt::Key_Escape);
        QVERIFY(m_giris->isVisible());
        QVERIFY(!m_govde->programEnded());
        QTest::mouseClick(m_giris->exitButton(), Qt::LeftButton);
        QVERIFY(m_govde->programEnded());
    }

    // An account without a usable storage folder is asked for one at sign-in.
    void signInAsksForAStorageFolder_data()
    {
        QTest::addColumn<QString>("dizin");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("answered");
        QTest::newRow("none set, answered") << "" << true << true;
        QTest::newRow("none set, cancelled") << "" << true << false;
        QTest::newRow("missing folder") << "/yok/boyle/bir/klasor/" << true << true;
        QTest::newRow("read-only folder") << "/proc/" << true << true;
        QTest::newRow("relative path") << "arsiv/" << true << true;
        QTest::newRow("usable folder") << "<usable>" << false << false;
    }
    // "<usable>" becomes a temporary folder path with a trailing slash, and the other rows are
    // stored as written. A missing folder, a read-only one such as /proc/, a relative path or none
    // at all triggers a folder question.
    void signInAsksForAStorageFolder()
    {
        QFETCH(QString, dizin);
        QFETCH(bool, asked);
        QFETCH(bool, answered);
        QTemporaryDir usable;
        QTemporaryDir chosen;
        const QString stored = dizin == QLatin1String("<usable>") ? usable.path() + QLatin1Char('/') : dizin;
        QVERIFY(connectTo(m_server));
        // The account is removed first, so every row creates it fresh under a new kid.
        Db::exec(QStringLiteral("delete from t_kullanici where kullanici='klasorsuz'"));
        const int kid = addUser(QStringLiteral("klasorsuz"), QStringLiteral("k1"), {});
        Db::exec(QStringLiteral("update t_kullanici set dizin=:d where kid=:kid"),
                 {{QStringLiteral(":d"), stored}, {QStringLiteral(":kid"), kid}});
        writeConnectionFile(m_server);
        startProgram();
        // The recorder answers the folder question with the chosen folder, or cancels it when
        // answered is false.
        PromptRecorder prompts(answered, answered ? chosen.path() : QString());
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("klasorsuz"), QStringLiteral("k1")));
        QVERIFY(m_govde->armed());
        const bool folderAsked = std::any_of(prompts.prompts.begin(), prompts.prompts.end(),
                                             [](const Prompts::Prompt &p) { return p.kind == Prompts::Kind::Folder; });
        QCOMPARE(folderAsked, asked);
        // An answered question stores the chosen folder with a trailing slash, both in CurrentUser
        // and in the row. A cancelled or skipped question keeps the stored value, and sign-in
        // still succeeds.
        const QString expected = asked && answered ? chosen.path() + QLatin1Char('/') : stored;
        QCOMPARE(CurrentUser.dizin, expected);
        QCOMPARE(Db::scalar(QStringLiteral("select dizin from t_kullanici where kid=:kid"), {{QStringLiteral(":kid"), kid}})
                     .toString(),
                 expected);
    }

    // The help is an Information prompt whose text is compared in full.
    void passwordHelp()
    {
        PromptRecorder prompts;
        m_giris->showPasswordHelp();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Information);
        QCOMPARE(prompts.lastText(),
                 QStringLiteral("Şifre değişikliği yapmadıysanız, varsayılan şifreniz: tovemar\r\n\r\n"
                                "Değiştirdiğiniz şifrenizi unuttuysanız, yönetici yetkisine sahip Kardela 2.0 "
                                "kullanıcısından şifre değişikliği talep ediniz."));
    }

    // The password help is reachable without a mouse: F1 opens it wherever the focus is.
    void passwordHelpByKeyboard()
    {
        // F1 works from the password field. It shows only the help prompt and does not sign in.
        PromptRecorder prompts;
        showDialog();
        m_giris->passwordEdit()->setFocus();
        QTest::keyClick(m_giris->passwordEdit(), Qt::Key_F1);
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("Şifre değişikliği yapmadıysanız")),
                 qPrintable(prompts.lastText()));
        QVERIFY(!m_govde->signedIn());
    }

    // Closing the dialog before sign-in ends the program without asking anything.
    void closingBeforeSignInEndsProgram()
    {
        PromptRecorder prompts;
        showDialog();
        m_giris->close();
        QVERIFY(m_govde->programEnded());
        QVERIFY(prompts.prompts.isEmpty()); // no closing question on this way out
    }

    // The row is inserted with a plain password, skipping the usual hashing. The first sign-in
    // accepts it and replaces it with an argon2id hash that verifies. A second sign-in in a fresh
    // program proves the hashed row still accepts the same password.
    void plainPasswordIsUpgradedToHash()
    {
        QVERIFY(connectTo(m_server));
        Db::exec(QStringLiteral("insert into t_kullanici(kullanici,parola,adsoyad) values('eski','düz şifre','Eski')"));
        writeConnectionFile(m_server);
        startProgram();
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("eski"), QStringLiteral("düz şifre")));
        const QString stored =
            Db::scalar(QStringLiteral("select parola from t_kullanici where kullanici='eski'")).toString();
        QVERIFY(stored.startsWith(QLatin1String("$argon2id$")));
        QVERIFY(PasswordHash::verify(stored, QStringLiteral("düz şifre")));
        startProgram();
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("eski"), QStringLiteral("düz şifre")));
    }

    // Names are stored with plain punctuation; a name the columns cannot hold belongs to nobody
    // and gets the usual answer, with no error record.
    void signInNameIsPlainOrUnknown_data()
    {
        // The stored name uses a straight apostrophe, and a curly one typed by the user still
        // finds it. Names with a euro sign, Cyrillic or Greek get the wrong-password answer and
        // leave no t_hata row.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("signsIn");
        QTest::newRow("curly apostrophe") << QStringLiteral("O’Neil") << true;
        QTest::newRow("straight apostrophe") << QStringLiteral("O'Neil") << true;
        QTest::newRow("euro sign") << QStringLiteral("O€Neil") << false;
        QTest::newRow("cyrillic") << QStringLiteral("Отчёт") << false;
        QTest::newRow("greek") << QStringLiteral("Ωmega") << false;
    }
    void signInNameIsPlainOrUnknown()
    {
        QFETCH(QString, typed);
        QFETCH(bool, signsIn);
        QVERIFY(connectTo(m_server));
        // The name is bound as a parameter because it contains a quote. Deleting it first keeps
        // exactly one O'Neil per row.
        Db::exec(QStringLiteral("delete from t_kullanici where kullanici=:k"),
                 {{QStringLiteral(":k"), QStringLiteral("O'Neil")}});
        addUser(QStringLiteral("O'Neil"), QStringLiteral("parola2"), {});
        Db::exec(QStringLiteral("delete from t_hata"));
        writeConnectionFile(m_server);
        startProgram();
        PromptRecorder prompts;
        QCOMPARE(signInAs(*m_govde, *m_giris, typed, QStringLiteral("parola2")), signsIn);
        if (signsIn) {
            QCOMPARE(CurrentUser.kullanici, QStringLiteral("O'Neil"));
        } else {
            QCOMPARE(prompts.lastText(), kWrongPassword);
        }
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    // An administrator's new password set while the old plain-text one is being replaced by
    // its hash stays: the upgrade writes only over the value it read.
    void plainPasswordUpgradeKeepsAConcurrentReset()
    {
        // The row starts with a plain password. The expected result is that the administrator's
        // hash, committed while the upgrade waited, survives both in the table and in CurrentUser.
        QVERIFY(connectTo(m_server));
        Db::exec(QStringLiteral("delete from t_kullanici where kullanici='yarisan'"));
        Db::exec(
            QStringLiteral("insert into t_kullanici(kullanici,parola,adsoyad) values('yarisan','düz','Y')"));
        const QString reset = PasswordHash::hash(QStringLiteral("yönetici verdi"));
        writeConnectionFile(m_server);
        startProgram();

        // The administrator's client changes the row and holds it until the sign-in's upgrade
        // waits for it, then commits.
        std::atomic_bool ready = false;
        std::atomic_bool committed = false;
        std::atomic_bool stop = false;
        std::atomic_bool done = false;
        const ConnectionSettings settings = settingsOf(m_server);
        // The thread opens its own named QMYSQL connection, because the test's Db connection
        // belongs to the main thread. It updates the row inside an open transaction and holds it
        // uncommitted. It polls the process list until another connection runs an update on
        // parola, then commits.
        std::thread admin([&] {
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("yonetici"));
                db.setHostName(settings.host);
                db.setPort(settings.port);
                db.setUserName(settings.user);
                db.setPassword(settings.password);
                db.setDatabaseName(settings.database);
                if (db.open()) {
                    QSqlQuery q(db);
                    q.exec(QStringLiteral("start transaction"));
                    q.prepare(QStringLiteral("update t_kullanici set parola=:p where kullanici='yarisan'"));
                    q.bindValue(QStringLiteral(":p"), reset);
                    q.exec();
                    ready = true;
                    while (!stop) { // until the upgrade waits on the row
                        q.exec(QStringLiteral(
                            "select count(*) from information_schema.processlist where "
                            "info like 'update t_kullanici set parola%' and id<>connection_id()"));
                        if (q.next() && q.value(0).toInt() > 0)
                            break;
                        QThread::msleep(5);
                    }
                    q.exec(QStringLiteral("commit"));
                    committed = true;
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("yonetici"));
            done = true;
        });
        // The wait also ends on done, so a failed open in the thread cannot leave the main thread
        // spinning forever.
        while (!ready && !done)
            QThread::msleep(5);
        PromptRecorder prompts;
        const bool signedIn = signInAs(*m_govde, *m_giris, QStringLiteral("yarisan"), QStringLiteral("düz"));
        // stop is set after sign-in, so the admin loop ends and commits even if no waiting update
        // was ever seen. join then makes committed safe to read.
        stop = true;
        admin.join();
        QVERIFY(signedIn);
        QVERIFY(committed);
        QVERIFY(connectTo(m_server));
        const QString stored =
            Db::scalar(QStringLiteral("select parola from t_kullanici where kullanici='yarisan'")).toString();
        QCOMPARE(stored, reset);
        QCOMPARE(CurrentUser.parola, reset);
    }

    // The error record holds what the code page can and never the value the server quoted.
    void errorRecordIsStorableAndQuotesNoValue()
    {
        QVERIFY(connectTo(m_server));
        Db::exec(QStringLiteral("delete from t_hata"));
        LogError(QStringLiteral("TfKullanici"), QStringLiteral("DbError"),
                 QStringLiteral(
                     "Incorrect string value: '\\xE2\\x82\\xACgizli' for column `kardela2`.`t_kullanici`."
                     "`eposta_password` at row 1 QMYSQL: Unable to execute statement\n"
                     "Zoë O’Neil – Отчёт €"));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 1);
        const QString text = sqlValue(QStringLiteral("select hata from t_hata")).toString();
        QVERIFY2(!text.contains(QStringLiteral("gizli")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("\\xE2")), qPrintable(text));
        QVERIFY2(text.startsWith(
                     QStringLiteral("TfKullanici - DbError: Incorrect string value: '***' for column")),
                 qPrintable(text));
        QVERIFY2(text.endsWith(QStringLiteral("Zoë O'Neil - ????? ?")), qPrintable(text));
    }

    // The server is restarted after sign-in. The first statement after that, an activity write for
    // evrakid -17, must land exactly once, so one row is counted. After a second restart, a read
    // through refreshNotifications must leave the database open again.
    void lostConnectionIsReopened()
    {
        writeConnectionFile(m_server);
        startProgram();
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *m_giris, QStringLiteral("kardela"), QStringLiteral("tovemar")));
        QVERIFY2(m_server.restart(), qPrintable(m_server.error()));
        // The first statement after the restart is a write: it must be done exactly once.
        LogActivity(-17, Activity::DocumentChanged);
        QCOMPARE(sqlCount(QStringLiteral("t_kayit"), QStringLiteral("evrakid=-17")), 1);
        QVERIFY2(m_server.restart(), qPrintable(m_server.error()));
        m_govde->refreshNotifications(); // and a read after another restart
        QVERIFY(Db::isOpen());
    }
};

KARDELA_TEST_MAIN(TestLogin)
#include "tst_login.moc"
