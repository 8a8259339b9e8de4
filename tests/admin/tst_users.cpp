/*
 * Qt Test suite for the two user windows: the own-account window (TfKullanici) and the
 * administrators' user grid (TfKullaniciEkle over UserTableModel). One test database server is
 * started in initTestCase and kept for the whole run. Before each test, init leaves only the row
 * with kid 1 in t_kullanici, adds two users again and empties t_hata, so grid rows 0, 1 and 2 are
 * expected to hold kid 1, m_ayse and m_plain. Tests that need a signed-in user rebuild the main
 * window through signIn, and cleanup drops it again. PromptRecorder captures and answers the
 * program's prompts, and column() reads stored values back so they can be compared with what the
 * windows wrote.
 */
#include "Database.h"
#include "ForeignText.h"
#include "Globals.h"
#include "PasswordHash.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "UserTableModel.h"
#include "UserWindows.h"
#include "frmGiris.h"
#include "frmGovde.h"
#include "frmKullanici.h"
#include "frmKullaniciEkle.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QStyleOptionFrame>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>

namespace
{
// Reads one column of one user through Db::scalar. The column name is pasted into the SQL text
// with arg, so callers pass literal column names only, while the kid is bound as a parameter.
QVariant column(int kid, const QString &name)
{
    return Db::scalar(QStringLiteral("select %1 from t_kullanici where kid=:kid").arg(name),
                      {{QStringLiteral(":kid"), kid}});
}

// Gives one user known mail settings and sets otoocr to 1. ownAccountIsFilledWithoutThePassword
// reads these values back. The SMTP password and the subject are bound rather than pasted, so the
// quote in the password and the percent signs in the subject reach the row exactly as written.
// Later tests expect the old SMTP password to survive refused or empty edits.
void setSmtp(int kid)
{
    Db::exec(QStringLiteral(
                 "update t_kullanici set eposta='ayse@ornek.com.tr', eposta_hostname='smtp.ornek.com.tr', "
                 "eposta_username='ayse', eposta_password=:smtp, eposta_port=587, eposta_ssl=1, "
                 "eposta_ssloptions='sslvTLSv1', eposta_authtype='atLogin', eposta_konu=:konu, "
                 "eposta_govde='<p>Gövde</p>', otoocr=1 where kid=:kid"),
             {{QStringLiteral(":smtp"), QStringLiteral("Gizli'SMTP")},
              {QStringLiteral(":konu"), QStringLiteral("Konu: %baslik%")},
              {QStringLiteral(":kid"), kid}});
}

// Types as a keyboard does: every key goes to whichever widget has the focus at that moment.
void typeKeys(const QString &text)
{
    // The focus widget is looked up again for each character, because a key can move the focus
    // while the text is being typed. Each QChar goes through toLatin1, so only Latin-1 text is
    // typed correctly.
    for (const QChar c : text) {
        QWidget *focus = QApplication::focusWidget();
        // A QVERIFY failure inside a void helper records the failure and returns from the helper
        // only, so the calling test goes on and fails on its own next check.
        QVERIFY(focus);
        QTest::keyClick(focus, c.toLatin1());
    }
}

// Sends one key, with optional modifiers, to whatever widget has the focus. The tests use it for
// Tab, Enter, Escape, Space, Insert and Alt mnemonics.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focus = QApplication::focusWidget();
    // As in typeKeys, a missing focus widget fails the test but only leaves this helper.
    QVERIFY(focus);
    QTest::keyClick(focus, key, modifiers);
    // Cell editors hand their value over after the key has been handled.
    QCoreApplication::processEvents();
}

// Collects the text of every role from 0 up to Qt::UserRole + 8 for one cell. Qt::UserRole is 256,
// so that is 265 strings, which covers roles no view ever asks for as well as display and edit.
QStringList everyRoleText(const QAbstractItemModel &model, const QModelIndex &index)
{
    QStringList out;
    for (int role = 0; role <= Qt::UserRole + 8; ++role)
        out << model.data(index, role).toString();
    return out;
}
} // namespace

// Qt Test fixture: the private slots run as test functions in order, with init before each one and
// cleanup after it.
class TestUsers : public QObject
{
    Q_OBJECT

private:
    // The database server, started once in initTestCase. lastAdministratorStays also sends SQL to
    // it directly to rebuild the schema.
    TestServer m_server;
    // The main window of the current test. startProgram replaces it and cleanup resets it, so the
    // windows of one test do not carry over into the next.
    std::unique_ptr<TfGovde> m_govde;
    // The kid of the user with two rights and the SMTP settings, reassigned by init before every
    // test.
    int m_ayse = 0;
    // The kid of the user with no rights at all. Its name is also the one another user must not
    // take in checksStopTheSave.
    int m_plain = 0;

    // The old main window is destroyed before the new one is made, so two main windows never exist
    // at the same time. The user windows are registered before the window is shown.
    void startProgram()
    {
        m_govde.reset();
        m_govde = std::make_unique<TfGovde>();
        registerUserWindows(*m_govde);
        m_govde->show();
    }
    // The login form is created with the main window as its parent, so it is owned by that window
    // and goes away with it. The result is the one signInAs returns. The recorder only lives for
    // the sign-in.
    bool signIn(const QString &name, const QString &password)
    {
        startProgram();
        PromptRecorder prompts;
        auto *giris = new TfGiris(m_govde.get());
        return signInAs(*m_govde, *giris, name, password);
    }
    // Opens the window through the main window's command, as a user would. If several windows
    // carry that name, the last one in the list is taken. A null result means either no window was
    // found or the window is not a TfKullanici.
    TfKullanici *openOwnAccount()
    {
        m_govde->trigger(Command::KullaniciBilgileri);
        const QList<QWidget *> open = m_govde->windowsNamed(QStringLiteral("Kullanici"));
        return open.isEmpty() ? nullptr : qobject_cast<TfKullanici *>(open.last());
    }

private slots:
    // If the server cannot start, the failure message carries the server's own error text. The
    // connection file is written only after a successful connect.
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        startProgram();
        QVERIFY(connectTo(m_server));
        writeConnectionFile(m_server);
    }

    // Runs before every test. Only kid 1 survives the delete, which keeps the administrator
    // account that tests sign in with. Emptying t_hata lets tests assert that exactly zero or one
    // error row was written.
    void init()
    {
        QVERIFY(connectTo(m_server));
        Db::exec(QStringLiteral("delete from t_kullanici where kid<>1"));
        Db::exec(QStringLiteral("delete from t_hata"));
        // addUser returns the new kid. The two named rights are set on this user.
        // saveWithAndWithoutNewPassword expects hak_kisi_sil still to be 1 after an own-account
        // save, because that window has no field for it.
        m_ayse = addUser(QStringLiteral("ayse"), QStringLiteral("eski parola"),
                         {QStringLiteral("hak_evrak_goruntule"), QStringLiteral("hak_kisi_sil")});
        setSmtp(m_ayse);
        // With an empty rights list every flag of this user starts at 0, which
        // flagsAreCheckBoxesStoredAsOneAndZero relies on for row 2.
        m_plain = addUser(QStringLiteral("veli"), QStringLiteral("v1"), {});
    }

    // Dropping the main window also destroys the windows it owns, so a test that fails midway
    // leaves no window open for the next one.
    void cleanup() { m_govde.reset(); }

    // Checks that the own-account window is filled from the stored row written by init and
    // setSmtp. Both password fields start empty, and both the login password and the SMTP password
    // fields are masked.
    void ownAccountIsFilledWithoutThePassword()
    {
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Kullanıcı Bilgileri"));
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w->tabs()->currentIndex(), 0);
        QVERIFY(w->passwordEdit()->text().isEmpty());
        QVERIFY(w->passwordRepeatEdit()->text().isEmpty());
        QCOMPARE(w->passwordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(w->smtpPasswordEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(w->userEdit()->text(), QStringLiteral("ayse"));
        QCOMPARE(w->nameEdit()->text(), QStringLiteral("ayse Deneme"));
        QCOMPARE(w->emailEdit()->text(), QStringLiteral("ayse@ornek.com.tr"));
        QCOMPARE(w->portEdit()->text(), QStringLiteral("587"));
        QCOMPARE(w->authTypeList()->currentText(), QStringLiteral("atLogin"));
        QCOMPARE(w->sslTypeList()->currentText(), QStringLiteral("sslvTLSv1"));
        QVERIFY(w->sslBox()->isChecked());
        QVERIFY(w->sslTypeList()->isEnabled());
        QVERIFY(w->ocrBox()->isChecked());
        QCOMPARE(w->bodyEdit()->toPlainText(), QStringLiteral("<p>Gövde</p>"));
        // Unticking the SSL box has to disable the SSL type list straight away, without any save.
        w->sslBox()->setChecked(false);
        QVERIFY(!w->sslTypeList()->isEnabled());
        // No widget of the window carries the stored hash.
        for (QLineEdit *edit : w->findChildren<QLineEdit *>())
            QVERIFY(!edit->text().startsWith(QStringLiteral("$argon2")));
    }

    // The own-account window from the keyboard: the first field has the focus, Tab walks the
    // fields in their order and then the buttons, Enter saves and Escape cancels.
    void ownAccountByKeyboard_data()
    {
        QTest::addColumn<bool>("enter");
        QTest::newRow("Enter saves") << true;
        QTest::newRow("Escape cancels") << false;
    }
    // Each data row walks the same tab order and then either saves with Enter or cancels with
    // Escape. The stored name tells which of the two happened.
    void ownAccountByKeyboard()
    {
        QFETCH(bool, enter);
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        QPointer<TfKullanici> w = openOwnAccount();
        QVERIFY(w);
        // The window is activated and the test waits for it, because key clicks go to
        // QApplication::focusWidget, which is only set inside the active window.
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QCOMPARE(QApplication::focusWidget(), w->userEdit());
        const QList<QWidget *> order{w->userEdit(),  w->passwordEdit(), w->passwordRepeatEdit(),
                                     w->nameEdit(),  w->emailEdit(),    w->folderEdit(),
                                     w->ocrBox(),    w->saveButton(),   w->cancelButton()};
        // The loop starts at 1 because the first widget already has the focus. That makes 8 Tab
        // presses for the 9 widgets in the list.
        for (int i = 1; i < order.size(); ++i) {
            pressKey(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), order.at(i));
        }
        // selectAll makes the typed keys replace the stored name instead of being added to it.
        w->nameEdit()->setFocus();
        w->nameEdit()->selectAll();
        typeKeys(QStringLiteral("Ayse Klavye"));
        pressKey(enter ? Qt::Key_Return : Qt::Key_Escape);
        // The window may be deleted once it closes, which turns the QPointer null. For that reason
        // the test checks either null or hidden, and QTRY_VERIFY retries until the close has
        // happened.
        QTRY_VERIFY(!w || !w->isVisible());
        // With Escape the stored name must still be the one init gave.
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(),
                 enter ? QStringLiteral("Ayse Klavye") : QStringLiteral("ayse Deneme"));
    }

    // The password edit's hint is drawn whole, not cut at the edit's end, with the desktop's
    // font at its usual sizes.
    void ownAccountPasswordHintIsWhole_data()
    {
        QTest::addColumn<int>("points");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("11 pt") << 11;
        QTest::newRow("13 pt") << 13;
    }
    // For each font size, the width of the hint text must fit inside the text room of the line
    // edit. If the check fails, the message gives both widths.
    void ownAccountPasswordHintIsWhole()
    {
        QFETCH(int, points);
        const QFont saved = QApplication::font();
        // The scope guard puts the application font back even when a check returns early from the
        // test.
        const auto restore = qScopeGuard([saved] { QApplication::setFont(saved); });
        QFont font = saved;
        font.setPointSize(points);
        QApplication::setFont(font);
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QLineEdit *edit = w->passwordEdit();
        QVERIFY(!edit->placeholderText().isEmpty());
        // The room QLineEdit leaves for text: the style's contents rectangle less its margins.
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // The rectangle loses the edit's text margins and then 2 more pixels on each side. For
        // example, a 100-pixel contents width with no text margins leaves 96 pixels for the hint.
        room = room.marginsRemoved(edit->textMargins()).adjusted(2, 0, -2, 0);
        QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->placeholderText()) <= room.width(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(edit->fontMetrics().horizontalAdvance(edit->placeholderText()))
                                .arg(room.width())));
        // The window is closed before the font is restored, because the guard only runs when the
        // function returns.
        w->close();
    }

    // Stores an auth type that the list does not offer. The window is expected to select nothing,
    // with index -1, and saving then writes an empty string rather than keeping the old value.
    void unknownStoredAuthTypeSelectsNothingAndSavesEmpty()
    {
        Db::exec(QStringLiteral("update t_kullanici set eposta_authtype='atSASL' where kid=:kid"),
                 {{QStringLiteral(":kid"), m_ayse}});
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QCOMPARE(w->authTypeList()->currentIndex(), -1);
        QVERIFY(w->save());
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_authtype")).toString(), QString());
    }

    // The three rows cover an empty password, which keeps the old hash, a password containing a
    // quote and a backslash, and one with blanks around it. For the last, the password expected at
    // sign-in is the trimmed text.
    void saveWithAndWithoutNewPassword_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("signInWith");
        QTest::newRow("kept") << QString() << QStringLiteral("eski parola");
        QTest::newRow("new") << QStringLiteral("Yeni'Şifre\\1") << QStringLiteral("Yeni'Şifre\\1");
        QTest::newRow("new, blanks trimmed") << QStringLiteral(" boşluklu ") << QStringLiteral("boşluklu");
    }
    // Changes every field of the own-account window, saves with a click and then checks the
    // window, CurrentUser, every stored column and a new sign-in.
    void saveWithAndWithoutNewPassword()
    {
        QFETCH(QString, typed);
        QFETCH(QString, signInWith);
        const QString oldHash = column(m_ayse, QStringLiteral("parola")).toString();
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        QPointer<TfKullanici> w = openOwnAccount();
        // The user name is typed with blanks around it and is expected to be stored and signed in
        // with as the trimmed text.
        w->userEdit()->setText(QStringLiteral(" ayşe.k "));
        w->passwordEdit()->setText(typed);
        w->passwordRepeatEdit()->setText(typed);
        w->nameEdit()->setText(QStringLiteral("Ayşe Kaya"));
        w->emailEdit()->setText(QStringLiteral("ayse.kaya@ornek.com.tr"));
        w->folderEdit()->setText(QStringLiteral("/srv/arsiv/ayse/"));
        w->ocrBox()->setChecked(false);
        w->hostEdit()->setText(QStringLiteral("mail.ornek.com.tr"));
        w->smtpPasswordEdit()->setText(QStringLiteral("yeni'smtp"));
        // The port is typed with blanks around it; 465 is expected both in the row and in
        // CurrentUser.
        w->portEdit()->setText(QStringLiteral(" 465 "));
        w->sslBox()->setChecked(false);
        w->sslTypeList()->setCurrentText(QStringLiteral("sslvSSLv23"));
        w->authTypeList()->setCurrentText(QStringLiteral("atNone"));
        w->subjectEdit()->setText(QStringLiteral("Yeni evrak: %baslik%"));
        w->bodyEdit()->setPlainText(QStringLiteral("<b>Merhaba</b>"));
        PromptRecorder prompts;
        QTest::mouseClick(w->saveButton(), Qt::LeftButton);
        // A valid save must not raise any prompt.
        QVERIFY(prompts.prompts.isEmpty());
        // The window is expected to be scheduled for deletion after saving. Delivering the
        // DeferredDelete events here deletes it, so the QPointer can be checked for null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());

        const QString stored = column(m_ayse, QStringLiteral("parola")).toString();
        // Without a new password the stored hash must stay byte for byte the same. With one, it
        // must be a different hash that no longer accepts the old password.
        if (typed.isEmpty()) {
            QCOMPARE(stored, oldHash);
        } else {
            QVERIFY(PasswordHash::isHash(stored));
            QVERIFY(stored != oldHash);
            QVERIFY(!PasswordHash::verify(stored, QStringLiteral("eski parola")));
        }
        // In the kept case signInWith is still the old password, so this checks that the old hash
        // keeps working.
        QVERIFY(PasswordHash::verify(stored, signInWith));
        // CurrentUser has to hold the hash that was stored, not the typed password.
        QCOMPARE(CurrentUser.parola, stored);
        QCOMPARE(CurrentUser.kullanici, QStringLiteral("ayşe.k"));
        QCOMPARE(CurrentUser.adsoyad, QStringLiteral("Ayşe Kaya"));
        QCOMPARE(CurrentUser.eposta_port, 465);
        QCOMPARE(CurrentUser.eposta_ssl, false);
        QCOMPARE(CurrentUser.otoocr, false);
        QCOMPARE(CurrentUser.eposta_password, QStringLiteral("yeni'smtp"));
        QCOMPARE(CurrentUser.eposta_govde, QStringLiteral("<b>Merhaba</b>"));
        // eposta_username keeps the value setSmtp wrote, because this test never set it.
        // hak_kisi_sil shows that fields outside this window are left alone.
        const QList<std::pair<const char *, QVariant>> expected{
            {"kullanici", QStringLiteral("ayşe.k")},
            {"adsoyad", QStringLiteral("Ayşe Kaya")},
            {"eposta", QStringLiteral("ayse.kaya@ornek.com.tr")},
            {"dizin", QStringLiteral("/srv/arsiv/ayse/")},
            {"otoocr", 0},
            {"eposta_hostname", QStringLiteral("mail.ornek.com.tr")},
            {"eposta_username", QStringLiteral("ayse")},
            {"eposta_password", QStringLiteral("yeni'smtp")},
            {"eposta_port", 465},
            {"eposta_ssl", 0},
            {"eposta_ssloptions", QStringLiteral("sslvSSLv23")},
            {"eposta_authtype", QStringLiteral("atNone")},
            {"eposta_konu", QStringLiteral("Yeni evrak: %baslik%")},
            {"eposta_govde", QStringLiteral("<b>Merhaba</b>")},
            {"hak_kisi_sil", 1},
        };
        // Values are compared as strings, so the integer 0 matches the stored column whatever type
        // the driver returns for it.
        for (const auto &[name, value] : expected)
            QCOMPARE(column(m_ayse, QString::fromLatin1(name)).toString(), value.toString());
        // The main window's user pane must already show the new full name.
        QCOMPARE(m_govde->userPane()->text(), QStringLiteral("Kullanıcı: Ayşe Kaya"));

        // Signing in with the new user name and password must find the same kid.
        QVERIFY(signIn(QStringLiteral("ayşe.k"), signInWith));
        QCOMPARE(CurrentUser.kid, m_ayse);
    }

    // Seven rows, each naming the field to spoil, the value to put in it and the exact information
    // text expected. The blank row expects the two password fields to be compared as typed, even
    // though a saved password is trimmed.
    void checksStopTheSave_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        QTest::newRow("e-mail without at sign") << "email"
                                                << "ayse.ornek.com.tr"
                                                << "E-posta adresi hatalı görünüyor.";
        QTest::newRow("passwords differ") << "password"
                                          << "bir"
                                          << "Parola alanları birbirini tutmuyor.";
        QTest::newRow("passwords differ by a blank") << "password"
                                                     << "aynı "
                                                     << "Parola alanları birbirini tutmuyor.";
        QTest::newRow("port not a number") << "port"
                                           << "25a"
                                           << "Port alanına bir tam sayı yazınız.";
        QTest::newRow("empty port") << "port"
                                    << " "
                                    << "Port alanına bir tam sayı yazınız.";
        QTest::newRow("empty name") << "user"
                                    << "  "
                                    << "Kullanıcı adı boş bırakılamaz.";
        QTest::newRow("name of another user") << "user"
                                              << "veli"
                                              << "Bu kullanıcı adı başka bir kullanıcıya ait.";
    }
    // Every refused save must leave the window open, put the focus on the faulty field, write
    // nothing to the database or CurrentUser, and log no error.
    void checksStopTheSave()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, message);
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        // A copy of the signed-in user, taken before the window opens, to show that a refused save
        // leaves CurrentUser as it was.
        const TKullanici before = CurrentUser;
        const QString oldHash = column(m_ayse, QStringLiteral("parola")).toString();
        QPointer<TfKullanici> w = openOwnAccount();
        // A changed name that must not reach the row when the save is refused.
        w->nameEdit()->setText(QStringLiteral("Değişmemeli"));
        QLineEdit *focus = nullptr;
        if (field == QStringLiteral("email")) {
            w->emailEdit()->setText(value);
            focus = w->emailEdit();
        } else if (field == QStringLiteral("password")) {
            w->passwordEdit()->setText(value);
            // The repeat field always holds "aynı", so "bir" differs from it outright and "aynı "
            // differs only by its trailing blank.
            w->passwordRepeatEdit()->setText(QStringLiteral("aynı"));
            focus = w->passwordEdit();
        } else if (field == QStringLiteral("port")) {
            w->portEdit()->setText(value);
            focus = w->portEdit();
        } else {
            w->userEdit()->setText(value);
            focus = w->userEdit();
        }
        w->activateWindow();
        PromptRecorder prompts;
        QTest::mouseClick(w->saveButton(), Qt::LeftButton);
        // Exactly one prompt is expected: an information prompt whose caption is the program
        // caption.
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.lastText(), message);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Information);
        QCOMPARE(prompts.prompts.first().caption, Program.AppCaption);
        QVERIFY(!w.isNull());
        QVERIFY(w->isVisible());
        // QWidget::focusWidget gives the window's focus child, so this shows the faulty field took
        // the focus.
        QCOMPARE(w->focusWidget(), focus);
        // After a mismatch both password fields are expected to be emptied, so the user types them
        // again.
        if (field == QStringLiteral("password")) {
            QVERIFY(w->passwordEdit()->text().isEmpty());
            QVERIFY(w->passwordRepeatEdit()->text().isEmpty());
        }
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("ayse Deneme"));
        QCOMPARE(column(m_ayse, QStringLiteral("parola")).toString(), oldHash);
        QCOMPARE(CurrentUser.adsoyad, before.adsoyad);
        QCOMPARE(CurrentUser.kullanici, before.kullanici);
        // A refused save is not a database error, so t_hata must stay empty.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
        w->close();
    }

    // Cancel must close and delete the window and leave both the row and CurrentUser with their
    // old names.
    void cancelChangesNothing()
    {
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        QPointer<TfKullanici> w = openOwnAccount();
        w->nameEdit()->setText(QStringLiteral("Başka"));
        QTest::mouseClick(w->cancelButton(), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("ayse Deneme"));
        QCOMPARE(CurrentUser.adsoyad, QStringLiteral("ayse Deneme"));
    }

    // The first row signs in with the administrator account kept by init, the second with the user
    // that has no rights.
    void gridIsForAdministratorsOnly_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("admin");
        QTest::newRow("administrator") << "kardela"
                                       << "tovemar" << true;
        QTest::newRow("plain user") << "veli"
                                    << "v1" << false;
    }
    // The users menu and the user-definitions command are enabled only for the administrator. For
    // a plain user, triggering the command anyway must open no grid.
    void gridIsForAdministratorsOnly()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, admin);
        QVERIFY(signIn(user, password));
        QCOMPARE(m_govde->usersMenu()->menuAction()->isEnabled(), admin);
        QCOMPARE(m_govde->action(Command::KullaniciTanimlari)->isEnabled(), admin);
        m_govde->trigger(Command::KullaniciTanimlari);
        const QList<QWidget *> grids = m_govde->windowsNamed(QStringLiteral("KullaniciEkle"));
        QCOMPARE(grids.size(), admin ? 1 : 0);
        if (admin) {
            QCOMPARE(grids.first()->windowTitle(), QStringLiteral("Kullanıcı Tanımları"));
            // The grid is expected to open as the single MDI subwindow.
            QCOMPARE(m_govde->mdiArea()->subWindowList().size(), 1);
        }
        // Every user reaches the own-account window.
        QVERIFY(m_govde->action(Command::KullaniciBilgileri)->isEnabled());
        // openOwnAccount returns null when no window opened, so this checks the own-account window
        // opens for both users.
        QVERIFY(openOwnAccount());
    }

    // m_plain is marked deleted first, yet the grid must still list three rows with m_plain as row
    // 2. The 24 captions are compared as a list, which checks both their count and their order.
    void gridListsEveryRowWithItsCaptions()
    {
        Db::exec(QStringLiteral("update t_kullanici set sil=1 where kid=:kid"),
                 {{QStringLiteral(":kid"), m_plain}});
        TfKullaniciEkle w;
        UserTableModel *m = w.model();
        QCOMPARE(m->rowCount(), 3);
        QCOMPARE(m->kidAt(2), m_plain);
        const QStringList captions{"Kullanıcı Adı",
                                   "Parola",
                                   "Ad Soyad",
                                   "E-Posta",
                                   "Yönetici",
                                   "Dosya Sistemi Yolu",
                                   "Evrak Ekleyebilir",
                                   "Evrak Görüntüleyebilir",
                                   "Evrak Değiştirebilir",
                                   "Evrak Silebilir",
                                   "Kişi Ekleyebilir",
                                   "Kişi Görüntüleyebilir",
                                   "Kişi Değiştirebilir",
                                   "Kişi Silebilir",
                                   "Oto OCR",
                                   "E-Posta Authtype",
                                   "E-Posta Kullanıcı Adı",
                                   "E-Posta Parola",
                                   "E-Posta Sunucu",
                                   "E-Posta SSL",
                                   "E-Posta SSL Tip",
                                   "E-Posta Port",
                                   "E-Posta Şablon Konu",
                                   "E-Posta Şablon Gövde"};
        QStringList shown;
        for (int c = 0; c < m->columnCount(); ++c)
            shown << m->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(shown, captions);
        QCOMPARE(m->data(m->index(1, UserTableModel::Kullanici)).toString(), QStringLiteral("ayse"));
        QCOMPARE(m->data(m->index(1, UserTableModel::EpostaPort)).toInt(), 587);
    }

    // For every row, no role of any cell may contain the stored password hash, the hash prefix or
    // the stored SMTP password.
    void gridNeverShowsPasswords()
    {
        TfKullaniciEkle w;
        UserTableModel *m = w.model();
        for (int row = 0; row < m->rowCount(); ++row) {
            const QString hash = column(m->kidAt(row), QStringLiteral("parola")).toString();
            const QString smtp = column(m->kidAt(row), QStringLiteral("eposta_password")).toString();
            QVERIFY(PasswordHash::isHash(hash));
            for (int c = 0; c < m->columnCount(); ++c) {
                for (const QString &text : everyRoleText(*m, m->index(row, c))) {
                    QVERIFY(!text.contains(hash));
                    QVERIFY(!text.contains(QStringLiteral("$argon2")));
                    // An empty SMTP password is skipped, because QString::contains with an empty
                    // string is true for any text and the check could never pass.
                    if (!smtp.isEmpty())
                        QVERIFY2(!text.contains(smtp),
                                 qPrintable(m->headerData(c, Qt::Horizontal).toString()));
                }
            }
            const QModelIndex parola = m->index(row, UserTableModel::Parola);
            const QModelIndex smtpCell = m->index(row, UserTableModel::EpostaPassword);
            // The password cell is empty in both display and edit. The SMTP cell is empty when
            // edited, and shows display text only when an SMTP password is stored.
            QCOMPARE(m->data(parola, Qt::DisplayRole).toString(), QString());
            QCOMPARE(m->data(parola, Qt::EditRole).toString(), QString());
            QCOMPARE(m->data(smtpCell, Qt::EditRole).toString(), QString());
            QCOMPARE(m->data(smtpCell, Qt::DisplayRole).toString().isEmpty(), smtp.isEmpty());
        }
    }

    // Works on row 1, which must be m_ayse, and checks both the untouched and the typed cases of
    // the two password cells.
    void typedGridPasswordsAreStored()
    {
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        const int row = 1;
        QCOMPARE(m->kidAt(row), m_ayse);
        const QString oldHash = column(m_ayse, QStringLiteral("parola")).toString();

        // Opening and leaving the password cells without typing changes nothing.
        for (int c : {int(UserTableModel::Parola), int(UserTableModel::EpostaPassword)}) {
            const QModelIndex cell = m->index(row, c);
            w.grid()->setCurrentIndex(cell);
            w.grid()->edit(cell);
            auto *editor = qobject_cast<QLineEdit *>(w.grid()->indexWidget(cell));
            QVERIFY(editor);
            QVERIFY(editor->text().isEmpty());
            QCOMPARE(editor->echoMode(), QLineEdit::Password);
            QTest::keyClick(editor, Qt::Key_Return);
        }
        // Moving the current index to another row is what writes the row. After that, both stored
        // values must be unchanged.
        w.grid()->setCurrentIndex(m->index(0, 0));
        QCOMPARE(column(m_ayse, QStringLiteral("parola")).toString(), oldHash);
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_password")).toString(), QStringLiteral("Gizli'SMTP"));

        // Typed values: the password becomes its hash, the SMTP password is kept as typed.
        const QModelIndex parola = m->index(row, UserTableModel::Parola);
        w.grid()->setCurrentIndex(parola);
        w.grid()->edit(parola);
        auto *editor = qobject_cast<QLineEdit *>(w.grid()->indexWidget(parola));
        // The single typed key marks the editor as modified; the replacement text is then
        // inserted, and isModified confirms it.
        QTest::keyClicks(editor, QStringLiteral("x"));
        editor->selectAll();
        editor->insert(QStringLiteral("Çiçek'42")); // typed as a user would; keyClicks takes ASCII only
        QVERIFY(editor->isModified());
        // Enter on the editor hands the typed password to the model.
        QTest::keyClick(w.grid()->indexWidget(parola), Qt::Key_Return);
        // The SMTP password is set through the model directly, with a backslash that must be
        // stored unchanged.
        QVERIFY(m->setData(m->index(row, UserTableModel::EpostaPassword), QStringLiteral("smtp\\yeni"),
                           Qt::EditRole));
        // After being set, neither cell gives its value back to the view.
        QCOMPARE(m->data(parola).toString(), QString());
        QCOMPARE(m->data(m->index(row, UserTableModel::EpostaPassword), Qt::EditRole).toString(), QString());
        // Leaving the row writes it: the password is stored as a hash that verifies the typed
        // text, and the SMTP password is stored as typed.
        w.grid()->setCurrentIndex(m->index(0, 0));

        const QString stored = column(m_ayse, QStringLiteral("parola")).toString();
        QVERIFY(PasswordHash::isHash(stored));
        QVERIFY(PasswordHash::verify(stored, QStringLiteral("Çiçek'42")));
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_password")).toString(), QStringLiteral("smtp\\yeni"));
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("Çiçek'42")));
    }

    // A password made only of blanks is refused by setData and does not mark the row dirty, so
    // submitting the row leaves the stored hash as it was.
    void emptyGridPasswordKeepsTheOldOne()
    {
        TfKullaniciEkle w;
        UserTableModel *m = w.model();
        const QString oldHash = column(m_ayse, QStringLiteral("parola")).toString();
        QVERIFY(!m->setData(m->index(1, UserTableModel::Parola), QStringLiteral("  "), Qt::EditRole));
        QVERIFY(!m->isDirty(1));
        m->submitRow(1);
        QCOMPARE(column(m_ayse, QStringLiteral("parola")).toString(), oldHash);
    }

    // Adds one data row for each column whose kind is Flag, named after its database column, so
    // adding a flag column also adds a test case.
    void flagsAreCheckBoxesStoredAsOneAndZero_data()
    {
        QTest::addColumn<int>("col");
        QTest::addColumn<QString>("name");
        for (int c = 0; c < UserTableModel::ColumnCount; ++c)
            if (UserTableModel::kind(c) == UserTableModel::Kind::Flag)
                QTest::addRow("%s", qPrintable(UserTableModel::columnName(c)))
                    << c << UserTableModel::columnName(c);
    }
    // Each flag cell must be checkable but not editable, must have no display text, and must be
    // written as 1 and 0.
    void flagsAreCheckBoxesStoredAsOneAndZero()
    {
        QFETCH(int, col);
        QFETCH(QString, name);
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        const int row = 2; // veli: every flag 0
        const QModelIndex cell = m->index(row, col);
        QVERIFY(m->flags(cell) & Qt::ItemIsUserCheckable);
        QVERIFY(!(m->flags(cell) & Qt::ItemIsEditable));
        QCOMPARE(m->data(cell, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(!m->data(cell, Qt::DisplayRole).isValid());

        // Ticking the cell and then moving to row 0 writes 1 to the row.
        w.grid()->setCurrentIndex(cell);
        QVERIFY(m->setData(cell, Qt::Checked, Qt::CheckStateRole));
        w.grid()->setCurrentIndex(m->index(0, 0));
        QCOMPARE(column(m_plain, name).toInt(), 1);
        QCOMPARE(m->data(cell, Qt::CheckStateRole).toInt(), int(Qt::Checked));

        // This time the window is closed instead of moving to another row, and the 0 must still be
        // written.
        w.grid()->setCurrentIndex(cell);
        QVERIFY(m->setData(cell, Qt::Unchecked, Qt::CheckStateRole));
        w.close();
        QCOMPARE(column(m_plain, name).toInt(), 0);
    }

    // Text that is not a number is refused. Blanks around digits are accepted, and " 2525 " is
    // stored as 2525 once row 1 is submitted.
    void portAcceptsWholeNumbersOnly()
    {
        TfKullaniciEkle w;
        UserTableModel *m = w.model();
        const QModelIndex port = m->index(1, UserTableModel::EpostaPort);
        QVERIFY(!m->setData(port, QStringLiteral("yirmi beş"), Qt::EditRole));
        QVERIFY(m->setData(port, QStringLiteral(" 2525 "), Qt::EditRole));
        m->submitRow(1);
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_port")).toInt(), 2525);
    }

    // The port is shown and edited as the digits it is, also under the Turkish locale, which
    // would show the number 2525 as "2.525".
    void portIsShownAsItsDigits()
    {
        // A default-constructed QLocale is a copy of the current default locale, which the guard
        // puts back when the test ends.
        const QLocale saved;
        const auto restore = qScopeGuard([saved] { QLocale::setDefault(saved); });
        QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
        TfKullaniciEkle w;
        UserTableModel *m = w.model();
        const QModelIndex port = m->index(1, UserTableModel::EpostaPort);
        QVERIFY(m->setData(port, QStringLiteral("2525"), Qt::EditRole));
        // A plain QStyledItemDelegate formats an int display value with the locale's group
        // separator. The expected "2525" can therefore only come out if the display role holds
        // something other than a plain number.
        QStyledItemDelegate plain;
        QCOMPARE(plain.displayText(m->data(port, Qt::DisplayRole), QLocale()), QStringLiteral("2525"));
        QCOMPARE(m->data(port, Qt::EditRole).toString(), QStringLiteral("2525"));
    }

    // The New button appends a row and makes it current. Three values are set, and leaving the row
    // inserts it.
    void appendedRowsTakeTheDatabaseDefaults()
    {
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        QTest::mouseClick(w.newButton(), Qt::LeftButton);
        const int row = m->rowCount() - 1;
        QCOMPARE(w.grid()->currentIndex().row(), row);
        QVERIFY(m->setData(m->index(row, UserTableModel::Kullanici), QStringLiteral("zeynep"), Qt::EditRole));
        QVERIFY(m->setData(m->index(row, UserTableModel::Parola), QStringLiteral("z1"), Qt::EditRole));
        QVERIFY(m->setData(m->index(row, UserTableModel::HakEvrakEkle), Qt::Checked, Qt::CheckStateRole));
        w.grid()->setCurrentIndex(m->index(0, 0));

        // The new kid must be greater than m_plain's. Columns that were not set are expected to
        // hold 0 for yonetici, sil and eposta_port.
        const int kid = m->kidAt(row);
        QVERIFY(kid > m_plain);
        QCOMPARE(column(kid, QStringLiteral("kullanici")).toString(), QStringLiteral("zeynep"));
        QVERIFY(PasswordHash::verify(column(kid, QStringLiteral("parola")).toString(), QStringLiteral("z1")));
        QCOMPARE(column(kid, QStringLiteral("hak_evrak_ekle")).toInt(), 1);
        QCOMPARE(column(kid, QStringLiteral("yonetici")).toInt(), 0);
        QCOMPARE(column(kid, QStringLiteral("sil")).toInt(), 0);
        QCOMPARE(column(kid, QStringLiteral("eposta_port")).toInt(), 0);

        // An appended row left empty is not written.
        const int users = sqlCount(QStringLiteral("t_kullanici"));
        QTest::mouseClick(w.newButton(), Qt::LeftButton);
        w.close();
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici")), users);
        // Signing in with the new account shows the inserted row is usable.
        QVERIFY(signIn(QStringLiteral("zeynep"), QStringLiteral("z1")));
    }

    // The administrator adds a user without touching the mouse: Alt+Y (or Insert) opens the new
    // row's first cell, Tab walks the cells in column order, Space ticks a right, Enter writes.
    void newUserByKeyboardOnly_data()
    {
        // The first row adds the user with Alt+Y and gives a real folder. The second uses Insert
        // and leaves the folder empty.
        QTest::addColumn<bool>("insertKey");
        QTest::addColumn<QString>("folder");
        QTest::newRow("Alt+Y, with a folder") << false << "<usable>";
        QTest::newRow("Insert, without a folder") << true << "";
    }
    void newUserByKeyboardOnly()
    {
        QFETCH(bool, insertKey);
        QFETCH(QString, folder);
        // The temporary directory is made in both rows and removed at the end of the test. The
        // marker in the data is replaced by its path with a trailing slash.
        QTemporaryDir usable;
        if (folder == QLatin1String("<usable>"))
            folder = usable.path() + QLatin1Char('/');
        TfKullaniciEkle w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        UserTableModel *m = w.model();
        // The row count before the key gives the index of the row the key adds.
        const int row = m->rowCount();
        if (insertKey) {
            // Insert is sent to the grid, so the grid is given the focus first.
            w.grid()->setFocus();
            pressKey(Qt::Key_Insert);
        } else {
            pressKey(Qt::Key_Y, Qt::AltModifier);
        }
        QTRY_COMPARE(m->rowCount(), row + 1); // a mnemonic presses its button after a moment
        QCOMPARE(w.grid()->currentIndex(), m->index(row, UserTableModel::Kullanici));
        // The focus must be in the grid or in an editor inside it, so the typed keys reach the new
        // row.
        QVERIFY(w.grid()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == w.grid());

        typeKeys(QStringLiteral("zeynep"));
        pressKey(Qt::Key_Tab);
        QCOMPARE(w.grid()->currentIndex().column(), int(UserTableModel::Parola));
        typeKeys(QStringLiteral("z1"));
        pressKey(Qt::Key_Tab);
        typeKeys(QStringLiteral("Zeynep Celik"));
        pressKey(Qt::Key_Tab);
        typeKeys(QStringLiteral("zeynep@ornek.com.tr"));
        pressKey(Qt::Key_Tab); // Yönetici: left clear
        QCOMPARE(w.grid()->currentIndex().column(), int(UserTableModel::Yonetici));
        pressKey(Qt::Key_Tab);
        QCOMPARE(w.grid()->currentIndex().column(), int(UserTableModel::Dizin));
        typeKeys(folder);
        pressKey(Qt::Key_Tab);
        QCOMPARE(w.grid()->currentIndex().column(), int(UserTableModel::HakEvrakEkle));
        // Space on the current flag cell ticks it.
        pressKey(Qt::Key_Space);
        pressKey(Qt::Key_Tab);
        pressKey(Qt::Key_Space); // Evrak Görüntüleyebilir
        QCOMPARE(w.grid()->currentIndex(), m->index(row, UserTableModel::HakEvrakGoruntule));
        // Enter is expected to write the row straight away: the stored columns are checked next
        // without moving to another row.
        pressKey(Qt::Key_Return);

        const int kid = m->kidAt(row);
        QVERIFY(kid > m_plain);
        QCOMPARE(column(kid, QStringLiteral("kullanici")).toString(), QStringLiteral("zeynep"));
        QVERIFY(PasswordHash::verify(column(kid, QStringLiteral("parola")).toString(), QStringLiteral("z1")));
        QCOMPARE(column(kid, QStringLiteral("adsoyad")).toString(), QStringLiteral("Zeynep Celik"));
        QCOMPARE(column(kid, QStringLiteral("eposta")).toString(), QStringLiteral("zeynep@ornek.com.tr"));
        QCOMPARE(column(kid, QStringLiteral("dizin")).toString(), folder);
        QCOMPARE(column(kid, QStringLiteral("yonetici")).toInt(), 0);
        QCOMPARE(column(kid, QStringLiteral("hak_evrak_ekle")).toInt(), 1);
        QCOMPARE(column(kid, QStringLiteral("hak_evrak_goruntule")).toInt(), 1);
        QCOMPARE(column(kid, QStringLiteral("hak_evrak_sil")).toInt(), 0);
        w.close();

        // The grid says what happens to an empty folder, and it does: the first sign-in asks.
        QVERIFY(w.folderHint()->text().contains(QStringLiteral("ilk girişinde")));
        startProgram();
        QTemporaryDir chosen;
        // This recorder answers prompts positively and gives the temporary path to a folder
        // prompt. The test then checks whether a folder prompt was raised.
        PromptRecorder prompts(true, chosen.path());
        auto *giris = new TfGiris(m_govde.get());
        QVERIFY(signInAs(*m_govde, *giris, QStringLiteral("zeynep"), QStringLiteral("z1")));
        const bool asked = std::any_of(prompts.prompts.begin(), prompts.prompts.end(),
                                       [](const Prompts::Prompt &p) { return p.kind == Prompts::Kind::Folder; });
        // A folder prompt is expected exactly when the new user was stored without a folder.
        QCOMPARE(asked, folder.isEmpty());
    }

    // Tab goes through the window as it is laid out: the buttons above, then the grid.
    void gridWindowTabOrder()
    {
        TfKullaniciEkle w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Giving the focus with TabFocusReason makes the New button the starting point of the Tab
        // walk.
        w.newButton()->setFocus(Qt::TabFocusReason);
        pressKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.deleteButton());
        pressKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.grid());
    }

    void deleteAsksAndRemovesTheRow_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    // Row 2 is m_plain. Deleting it must raise one question, and the answer decides whether the
    // row leaves both the database and the model.
    void deleteAsksAndRemovesTheRow()
    {
        QFETCH(bool, answer);
        TfKullaniciEkle w;
        w.show();
        w.grid()->setCurrentIndex(w.model()->index(2, 0));
        PromptRecorder prompts(answer);
        QTest::mouseClick(w.deleteButton(), Qt::LeftButton);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Question);
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici"), QStringLiteral("kid=%1").arg(m_plain)),
                 answer ? 0 : 1);
        QCOMPARE(w.model()->rowCount(), answer ? 2 : 3);
    }

    // A row that was appended and given a name, then deleted before being written, must disappear
    // from the model without any insert or delete reaching the database.
    void deletingAnUnsavedRowWritesNothing()
    {
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        const int users = sqlCount(QStringLiteral("t_kullanici"));
        QTest::mouseClick(w.newButton(), Qt::LeftButton);
        const int row = m->rowCount() - 1;
        QVERIFY(m->setData(m->index(row, UserTableModel::Kullanici), QStringLiteral("vazgecilen"), Qt::EditRole));
        // The recorder answers yes, so this checks the path where the delete is confirmed.
        PromptRecorder prompts(true);
        QTest::mouseClick(w.deleteButton(), Qt::LeftButton);
        QCOMPARE(m->rowCount(), row);
        w.close();
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici")), users);
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici"), QStringLiteral("kullanici='vazgecilen'")), 0);
    }

    // Nobody may take away the last live administrator: neither the flag nor the row.
    void lastAdministratorStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("secondAdministrator");
        QTest::newRow("own flag, alone") << "flag" << false;
        QTest::newRow("own row, alone") << "delete" << false;
        QTest::newRow("own flag, another administrator left") << "flag" << true;
        QTest::newRow("own row, another administrator left") << "delete" << true;
    }
    // Signs in as kid 1 and tries to drop either its administrator flag or its whole row, with or
    // without a second live administrator.
    void lastAdministratorStays()
    {
        QFETCH(QString, change);
        QFETCH(bool, secondAdministrator);
        // The initial account comes back for the tests that follow, whatever happened here.
        const auto restore = qScopeGuard([this] {
            QFile schema(QStringLiteral(KARDELA_SOURCE_DIR "/db/schema.sql"));
            if (schema.open(QIODevice::ReadOnly))
                m_server.sql(QString::fromUtf8(schema.readAll()));
            m_server.sql(QStringLiteral("update kardela2.t_kullanici set yonetici=1, dizin='%1' where kid=1")
                             .arg(m_server.storageFolder()));
        });
        if (secondAdministrator)
            Db::exec(QStringLiteral("update t_kullanici set yonetici=1 where kid=:kid"),
                     {{QStringLiteral(":kid"), m_plain}});
        // A deleted administrator does not count.
        addUser(QStringLiteral("eski yonetici"), QStringLiteral("x"), {QStringLiteral("yonetici")}, 1);
        QVERIFY(signIn(QStringLiteral("kardela"), QStringLiteral("tovemar")));
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        // Row 0 must be the signed-in administrator, which the change below targets.
        QCOMPARE(m->kidAt(0), CurrentUser.kid);
        // Answers yes, so the delete question raised by the Delete button is accepted.
        PromptRecorder prompts(true);
        if (change == QLatin1String("flag")) {
            const QModelIndex flag = m->index(0, UserTableModel::Yonetici);
            w.grid()->setCurrentIndex(flag);
            // The return value is not checked, because whether the model refuses the edit here or
            // on writing, the stored result is what is compared.
            m->setData(flag, Qt::Unchecked, Qt::CheckStateRole);
            w.grid()->setCurrentIndex(m->index(1, 0));
        } else {
            w.grid()->setCurrentIndex(m->index(0, 0));
            QTest::mouseClick(w.deleteButton(), Qt::LeftButton);
        }
        w.close();
        // The change must be refused only when kid 1 is the single live administrator.
        const bool refused = !secondAdministrator;
        const QString where = change == QLatin1String("flag") ? QStringLiteral("kid=1 and yonetici=1")
                                                                : QStringLiteral("kid=1");
        // For a flag change the stored row must still carry the flag; for a delete the row must
        // still exist. When the change is allowed, no such row is left.
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici"), where), refused ? 1 : 0);
        // Either way exactly one live administrator remains: kid 1 when refused, otherwise
        // m_plain.
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici"), QStringLiteral("yonetici<>0 and sil=0")), 1);
        // The information prompt naming the administrator must appear exactly when the change is
        // refused. A refusal is not logged to t_hata.
        const bool told = std::any_of(prompts.prompts.begin(), prompts.prompts.end(), [](const Prompts::Prompt &p) {
            return p.kind == Prompts::Kind::Information && p.text.contains(QStringLiteral("yönetici"));
        });
        QCOMPARE(told, refused);
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
    }

    // Another client took the other administrator's flag after this edit was made: the write
    // is refused as a whole.
    void lastAdministratorCheckedWhenWritten()
    {
        // A second administrator exists while the edit is made, so dropping kid 1's flag is
        // accepted by setData. The guard gives kid 1 its flag back in case the write goes through.
        Db::exec(QStringLiteral("update t_kullanici set yonetici=1 where kid=:kid"), {{QStringLiteral(":kid"), m_plain}});
        const auto restore = qScopeGuard([] { Db::exec(QStringLiteral("update t_kullanici set yonetici=1 where kid=1")); });
        UserTableModel m;
        m.load();
        QCOMPARE(m.kidAt(0), 1);
        QVERIFY(m.setData(m.index(0, UserTableModel::Yonetici), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(m.setData(m.index(0, UserTableModel::AdSoyad), QStringLiteral("Yeni Ad"), Qt::EditRole));
        // The other administrator loses the flag only after the edit, and submitRow must see this
        // at write time and throw.
        Db::exec(QStringLiteral("update t_kullanici set yonetici=0 where kid=:kid"), {{QStringLiteral(":kid"), m_plain}});
        bool refused = false;
        try {
            m.submitRow(0);
        } catch (const NoAdministratorLeft &) {
            refused = true;
        }
        QVERIFY(refused);
        // The row stays dirty, and neither the flag nor the new name is stored, because the
        // refusal covers the whole row.
        QVERIFY(m.isDirty(0));
        QCOMPARE(sqlCount(QStringLiteral("t_kullanici"), QStringLiteral("kid=1 and yonetici=1 and adsoyad<>'Yeni Ad'")), 1);
    }

    void ownAccountTextIsPlainOrRefused_data() { addForeignTextRows(150); }
    // Each data row types one text into the name and body fields. With no expected message, the
    // save must store the text given in the row. Otherwise exactly one prompt must name the field
    // at its start and contain the message.
    void ownAccountTextIsPlainOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        typeInto(w->nameEdit(), typed);
        // The body gets at most the first 150 characters, and the stored body is compared with the
        // same prefix of the expected text.
        typeInto(w->bodyEdit(), typed.left(150));
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        // Neither a stored nor a refused text may leave a row in t_hata.
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
        if (message.isEmpty()) {
            QVERIFY(saved);
            QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), stored);
            QCOMPARE(column(m_ayse, QStringLiteral("eposta_govde")).toString(), stored.left(150));
            QCOMPARE(CurrentUser.adsoyad, stored);
            return;
        }
        QVERIFY(!saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.lastText().contains(message), qPrintable(prompts.lastText()));
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"Ad Soyad\"")),
                 qPrintable(prompts.lastText()));
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("ayse Deneme"));
    }

    // An SMTP password the column cannot hold is refused without repeating any of it, and
    // nothing of it reaches the error log.
    void smtpPasswordIsNeverRepeated()
    {
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        // The new SMTP password contains a euro sign, a character that this test expects the
        // column to refuse.
        w->smtpPasswordEdit()->setText(QStringLiteral("€gizli-sifre"));
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(!saved);
        QCOMPARE(prompts.prompts.size(), 1);
        // The prompt must name the field, but contain neither the euro sign nor the password's
        // text. t_hata must not hold that text either.
        QVERIFY2(prompts.lastText().contains(QStringLiteral("E-Posta Parolası")),
                 qPrintable(prompts.lastText()));
        QVERIFY(!prompts.lastText().contains(QStringLiteral("€")));
        QVERIFY(!prompts.lastText().contains(QStringLiteral("gizli")));
        QCOMPARE(sqlValue(QStringLiteral("select count(*) from t_hata where hata like '%gizli%'")).toInt(),
                 0);
        // After the refusal the old SMTP password set by setSmtp must still be stored.
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_password")).toString(), QStringLiteral("Gizli'SMTP"));
    }

    void gridTextIsPlainOrRefused_data() { addForeignTextRows(150); }
    // The same text rows as ownAccountTextIsPlainOrRefused, this time entered in the grid's name
    // cell for row 1.
    void gridTextIsPlainOrRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, message);
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        QCOMPARE(m->kidAt(1), m_ayse);
        const QModelIndex cell = m->index(1, UserTableModel::AdSoyad);
        w.grid()->setCurrentIndex(cell);
        PromptRecorder prompts;
        // A refused text makes setData return false. Because the row never becomes dirty, moving
        // to row 0 writes nothing.
        const bool taken = m->setData(cell, typed, Qt::EditRole);
        w.grid()->setCurrentIndex(m->index(0, 0));
        // Lets any posted events run before the prompts and t_hata are checked.
        QCoreApplication::processEvents();
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 0);
        if (message.isEmpty()) {
            QVERIFY(taken);
            QVERIFY(prompts.prompts.isEmpty());
            QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), stored);
            return;
        }
        QVERIFY(!taken);
        QVERIFY(!m->isDirty(1));
        QCOMPARE(prompts.prompts.size(), 1);
        QVERIFY2(prompts.lastText().contains(message), qPrintable(prompts.lastText()));
        QVERIFY2(prompts.lastText().startsWith(QStringLiteral("\"Ad Soyad\"")),
                 qPrintable(prompts.lastText()));
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("ayse Deneme"));
    }

    // Another connection changes the name and subject after the window has loaded them. Saving a
    // window where only the folder changed must keep the other connection's values and load its
    // name into CurrentUser.
    void ownAccountWritesOnlyItsOwnChanges()
    {
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        OtherClient admin(m_server);
        QVERIFY(
            admin.exec(QStringLiteral("update t_kullanici set adsoyad='Ayşe Kaya', eposta_konu='Yeni konu' "
                                      "where kid=:kid"),
                       {{QStringLiteral(":kid"), m_ayse}}));
        w->folderEdit()->setText(QStringLiteral("/srv/kardela/ayse/"));
        PromptRecorder prompts;
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(saved);
        QVERIFY(prompts.prompts.isEmpty());
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("Ayşe Kaya"));
        QCOMPARE(column(m_ayse, QStringLiteral("eposta_konu")).toString(), QStringLiteral("Yeni konu"));
        QCOMPARE(column(m_ayse, QStringLiteral("dizin")).toString(), QStringLiteral("/srv/kardela/ayse/"));
        QCOMPARE(CurrentUser.adsoyad, QStringLiteral("Ayşe Kaya"));
        QCOMPARE(CurrentUser.dizin, QStringLiteral("/srv/kardela/ayse/"));
    }

    void ownAccountFieldChangedByBothIsAsked_data()
    {
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("overwrite") << true;
        QTest::newRow("reload") << false;
    }
    // Both this window and another connection change the full name. Saving must ask one question
    // that names the field; the answer either writes this window's values or loads the other
    // value.
    void ownAccountFieldChangedByBothIsAsked()
    {
        QFETCH(bool, overwrite);
        QVERIFY(signIn(QStringLiteral("ayse"), QStringLiteral("eski parola")));
        TfKullanici *w = openOwnAccount();
        QVERIFY(w);
        OtherClient admin(m_server);
        QVERIFY(admin.exec(QStringLiteral("update t_kullanici set adsoyad='Ayşe Kaya' where kid=:kid"),
                           {{QStringLiteral(":kid"), m_ayse}}));
        w->nameEdit()->setText(QStringLiteral("Ayşe Demir"));
        w->folderEdit()->setText(QStringLiteral("/srv/ayse/"));
        PromptRecorder prompts(overwrite);
        bool saved = false;
        failOnDbError([&] { saved = w->save(); });
        QCOMPARE(saved, overwrite);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.prompts[0].kind, Prompts::Kind::Question);
        QVERIFY2(prompts.lastText().contains(QStringLiteral("Ad Soyad")), qPrintable(prompts.lastText()));
        if (overwrite) {
            QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("Ayşe Demir"));
            QCOMPARE(column(m_ayse, QStringLiteral("dizin")).toString(), QStringLiteral("/srv/ayse/"));
            return;
        }
        // When reloaded, the name field shows the other connection's value while the typed folder
        // is kept. A second save then stores the folder without asking again, so the prompt count
        // stays at 1.
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("Ayşe Kaya"));
        QCOMPARE(w->nameEdit()->text(), QStringLiteral("Ayşe Kaya"));
        QCOMPARE(w->folderEdit()->text(), QStringLiteral("/srv/ayse/"));
        failOnDbError([&] { saved = w->save(); });
        QVERIFY(saved);
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(column(m_ayse, QStringLiteral("adsoyad")).toString(), QStringLiteral("Ayşe Kaya"));
        QCOMPARE(column(m_ayse, QStringLiteral("dizin")).toString(), QStringLiteral("/srv/ayse/"));
    }

    // Row 1 gets a new user name, and the column is renamed so that writing the row fails. The
    // column gets its name back before the checks, so later tests find it.
    void failedGridWriteIsRecorded()
    {
        TfKullaniciEkle w;
        w.show();
        UserTableModel *m = w.model();
        w.grid()->setCurrentIndex(m->index(1, UserTableModel::Kullanici));
        QVERIFY(m->setData(m->index(1, UserTableModel::Kullanici), QStringLiteral("ayşe"), Qt::EditRole));
        // The server refuses the write: here the column is gone for a moment.
        Db::exec(QStringLiteral("alter table t_kullanici change kullanici kullanici_yedek varchar(50) null"));
        w.grid()->setCurrentIndex(m->index(0, 0));
        Db::exec(QStringLiteral("alter table t_kullanici change kullanici_yedek kullanici varchar(50) null"));
        // The failed write must leave the old name stored, record exactly one row in t_hata and
        // keep the grid row dirty.
        QCOMPARE(column(m_ayse, QStringLiteral("kullanici")).toString(), QStringLiteral("ayse"));
        QCOMPARE(sqlCount(QStringLiteral("t_hata")), 1);
        QVERIFY(m->isDirty(1));
    }
};

// TestUsers is declared with Q_OBJECT in this source file, so the moc output for it is included at
// the end of the file.
KARDELA_TEST_MAIN(TestUsers)
#include "tst_users.moc"
