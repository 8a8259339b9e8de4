/*
 * The login dialog: a two-tab form, with the account name and password on "Basit" and the database
 * server settings on "Gelişmiş", prefilled from saved files or built-in defaults. "Tamam" opens
 * the database with the "Gelişmiş" fields, looks the account up in t_kullanici and verifies the
 * password. It then fills CurrentUser and takes the main window through setSignedIn, applyRights,
 * openUserLists and startSession before accepting. The connection settings are saved only after
 * the database opened, and the account name only after a successful sign-in. Closing the dialog by
 * any route before sign-in ends the program through done().
 */
#include "frmGiris.h"

#include "Database.h"
#include "Defaults.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "PasswordHash.h"
#include "ProductPicture.h"
#include "Prompts.h"
#include "SettingsFile.h"
#include "frmGovde.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace {

// Shown by connectionFailed for every failure of connectDatabase: a protocol other than "mysql-5",
// a port that is not a number, a refused connection, or a connection file that could not be
// written.
const QString kConnectionMessage = QStringLiteral("HATA: Veritabanı ile bağlantı kurulamadı.\r\n\r\n"
                                                  "Gelişmiş sekmesinden bağlantı parametrelerini kontrol ediniz.");

// Both paths are built by plain concatenation, so Program.AppDataDir must already end in a
// separator for the files to land inside it.
QString connectionFile() { return Program.AppDataDir + QStringLiteral("baglan.dat"); }
QString userFile() { return Program.AppDataDir + QStringLiteral("kullanici.dat"); }

QLineEdit *makeEdit(QWidget *parent, const char *name, bool masked = false)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    if (masked)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A storage folder that page images and attachments can go to: a full path to an existing
// folder that a file can be created in.
bool isUsableFolder(const QString &dizin)
{
    // Trimming and switching to forward slashes let a stored value with surrounding blanks or
    // backslashes pass; a relative path is refused so the folder cannot depend on the working
    // directory.
    const QString path = QDir::fromNativeSeparators(dizin.trimmed());
    if (path.isEmpty() || QDir::isRelativePath(path) || !QFileInfo(path).isDir())
        return false;
    // The probe creates a uniquely named file in the folder and removes it when it goes out of
    // scope, so the check leaves nothing behind; open() fails when the folder takes no new files.
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".kardela-XXXXXX")));
    return probe.open();
}

// Reads an integer column of the user's row and throws KardelaError naming the column instead of
// taking a default: "1" gives 1, while NULL or "abc" throws.
int toNumber(const QSqlRecord &row, const char *column)
{
    const QVariant v = row.value(QLatin1String(column));
    bool ok = false;
    const int n = v.toInt(&ok);
    if (v.isNull() || !ok)
        throw KardelaError(QStringLiteral("'%1' sütunundaki değer sayıya çevrilemedi.").arg(QLatin1String(column)));
    return n;
}

} // namespace

// Builds both tabs, prefills them, then fixes the size and centres the dialog; the window flags
// leave only a title and close box and keep the dialog above other windows.
TfGiris::TfGiris(TfGovde *govde) : QDialog(govde, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                                                      Qt::WindowTitleHint | Qt::CustomizeWindowHint),
                                   m_govde(govde)
{
    setObjectName(QStringLiteral("fGiris"));
    setWindowTitle(QStringLiteral("Sisteme Bağlan"));
    govde->setLoginDialog(this);

    auto *outer = new QHBoxLayout(this);
    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("imgLogo"));
    m_logo->setPixmap(productPicture(160));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setStyleSheet(QStringLiteral("background: #F9F9F9;"));
    outer->addWidget(m_logo);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pcGiris"));
    outer->addWidget(m_pages);

    // "Basit"
    auto *basit = new QWidget;
    basit->setObjectName(QStringLiteral("tsBasit"));
    auto *bv = new QVBoxLayout(basit);
    auto *banner = new QLabel(QStringLiteral("Kullanıcı Bilgileri"), basit);
    banner->setStyleSheet(QStringLiteral("font-weight: bold; background: #F0BA7D; padding: 3px;"));
    bv->addWidget(banner);
    auto *form = new QFormLayout;
    m_kullanici = makeEdit(basit, "edKullanici");
    m_sifre = makeEdit(basit, "edSifre", true);
    form->addRow(QStringLiteral("Kullanıcı:"), m_kullanici);
    auto *pwRow = new QVBoxLayout;
    pwRow->setSpacing(1);
    pwRow->addWidget(m_sifre);
    // The link target is never followed: linkActivated only calls showPasswordHelp. The link
    // reacts to the mouse only; the F1 shortcut below covers the keyboard.
    m_yardim = new QLabel(QStringLiteral("<a href=\"#\">Şifre Yardımı</a>"), basit);
    m_yardim->setObjectName(QStringLiteral("lblSifreYardimi"));
    m_yardim->setAlignment(Qt::AlignRight);
    m_yardim->setCursor(Qt::PointingHandCursor);
    m_yardim->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    m_yardim->setToolTip(QStringLiteral("Şifre Yardımı (F1)"));
    connect(m_yardim, &QLabel::linkActivated, this, &TfGiris::showPasswordHelp);
    pwRow->addWidget(m_yardim);
    form->addRow(QStringLiteral("Şifre:"), pwRow);
    bv->addLayout(form);
    bv->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_tamam = new QPushButton(QStringLiteral("Tamam"), basit);
    m_tamam->setObjectName(QStringLiteral("btnTamam"));
    // Auto-default on "Tamam" and off on "Çıkış" keeps Enter from pressing "Çıkış" when that
    // button has the focus.
    m_tamam->setAutoDefault(true);
    m_cikis = new QPushButton(QStringLiteral("Çıkış"), basit);
    m_cikis->setObjectName(QStringLiteral("btnCikis"));
    m_cikis->setAutoDefault(false);
    buttons->addWidget(m_tamam);
    buttons->addWidget(m_cikis);
    bv->addLayout(buttons);
    m_pages->addTab(basit, QStringLiteral("Basit"));

    // "Gelişmiş"
    auto *gelismis = new QWidget;
    gelismis->setObjectName(QStringLiteral("tsGelismis"));
    auto *gf = new QFormLayout(gelismis);
    m_sunucu = makeEdit(gelismis, "edSunucu");
    m_port = makeEdit(gelismis, "edPort");
    m_dbKullanici = makeEdit(gelismis, "edDbKullanici", true);
    m_protokol = new QComboBox(gelismis);
    m_protokol->setObjectName(QStringLiteral("cbProtokol"));
    // The entries come from protocols(); fillFields picks one by its text, so the order only
    // decides how the list looks.
    m_protokol->addItems(protocols());
    m_protokol->setEditable(false);
    m_dbParola = makeEdit(gelismis, "edDbParola", true);
    m_veritabani = makeEdit(gelismis, "edVeritabani");
    gf->addRow(QStringLiteral("Sunucu:"), m_sunucu);
    gf->addRow(QStringLiteral("Port:"), m_port);
    gf->addRow(QStringLiteral("Kullanıcı:"), m_dbKullanici);
    gf->addRow(QStringLiteral("Protokol:"), m_protokol);
    gf->addRow(QStringLiteral("Parola:"), m_dbParola);
    gf->addRow(QStringLiteral("Veritabanı:"), m_veritabani);
    setTabOrder(m_sunucu, m_port);
    setTabOrder(m_port, m_dbKullanici);
    setTabOrder(m_dbKullanici, m_protokol);
    setTabOrder(m_protokol, m_dbParola);
    setTabOrder(m_dbParola, m_veritabani);
    m_pages->addTab(gelismis, QStringLiteral("Gelişmiş"));
    // Only now is the button inside the dialog, so the dialog takes it as its default button
    // and Enter presses it wherever the focus is.
    m_tamam->setDefault(true);

    connect(m_tamam, &QPushButton::clicked, this, &TfGiris::signIn);
    connect(m_cikis, &QPushButton::clicked, this, &QDialog::reject);
    // Window context: the shortcut works only while the dialog is the active window.
    auto *initial = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F12), this);
    initial->setContext(Qt::WindowShortcut);
    connect(initial, &QShortcut::activated, this, &TfGiris::signInWithInitialAccount);
    // The help link without a mouse: the desktop's help key.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, &TfGiris::showPasswordHelp);

    ApplyDealerLogo(m_logo);
    fillFields();
    // At least 520×260: expandedTo takes the larger of each dimension, so a size hint of 480×300
    // gives 520×300.
    setFixedSize(sizeHint().expandedTo(QSize(520, 260)));
    // Puts the dialog's centre on the centre of the primary screen's free area; with no primary
    // screen it stays where it is.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QStringList TfGiris::protocols()
{
    return {QStringLiteral("mssql"), QStringLiteral("mysql-5"), QStringLiteral("sqlite-3"), QStringLiteral("ado")};
}

// A connection file that exists and loads wins over the built-in values; otherwise every database
// field gets its default. The account fields are decided separately from the last-user file, and
// Defaults is loaded either way because they may need it.
void TfGiris::fillFields()
{
    const Defaults defaults = Defaults::load();
    SettingsFile settings;
    if (QFile::exists(connectionFile()) && settings.load(connectionFile())) {
        m_sunucu->setText(settings.value(QStringLiteral("sunucu")).trimmed());
        m_port->setText(settings.value(QStringLiteral("port")).trimmed());
        m_dbKullanici->setText(settings.value(QStringLiteral("kullanici")).trimmed());
        m_dbParola->setText(settings.value(QStringLiteral("parola")).trimmed());
        m_veritabani->setText(settings.value(QStringLiteral("veritabani")).trimmed());
        const QString protocol = settings.value(QStringLiteral("protokol")).trimmed();
        // Case-insensitive match on the text, last match wins: "MYSQL-5" selects index 1. No match
        // leaves index -1, an empty selection that connectDatabase refuses.
        int index = -1;
        for (int i = 0; i < m_protokol->count(); ++i) {
            if (m_protokol->itemText(i).compare(protocol, Qt::CaseInsensitive) == 0)
                index = i;
        }
        m_protokol->setCurrentIndex(index);
    } else {
        m_sunucu->setText(QStringLiteral("127.0.0.1"));
        m_port->setText(QStringLiteral("3307"));
        m_dbKullanici->setText(QStringLiteral("root"));
        m_dbParola->setText(defaults.databasePassword);
        m_veritabani->setText(QStringLiteral("kardela2"));
        m_protokol->setCurrentText(QStringLiteral("mysql-5"));
    }
    SettingsFile last;
    // A remembered name comes with an empty password so that showEvent focuses the password field;
    // without one, both fields get the initial account.
    if (QFile::exists(userFile()) && last.load(userFile())) {
        m_kullanici->setText(last.value(QStringLiteral("kullanici")).trimmed());
        m_sifre->clear();
    } else {
        m_kullanici->setText(defaults.accountName);
        m_sifre->setText(defaults.accountPassword);
    }
}

// Always opens on "Basit". Focus goes to the name when it is empty, to the password when only the
// name is filled, and to "Tamam" when both are, so one Enter signs in.
void TfGiris::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_pages->setCurrentIndex(0);
    QWidget *target = m_kullanici->text().isEmpty() ? static_cast<QWidget *>(m_kullanici) : m_sifre;
    if (!m_kullanici->text().isEmpty() && !m_sifre->text().isEmpty())
        target = m_tamam;
    target->setFocus(Qt::OtherFocusReason);
}

// Turns "Tamam" back on after signIn switched it off for the attempt.
void TfGiris::connectionFailed()
{
    Prompts::inform(this, kConnectionMessage, Prompts::Kind::Warning);
    m_tamam->setEnabled(true);
}

// Starts from what the file already holds and overwrites the six connection keys. Only reached
// after Db::open succeeded, so the file records settings that did connect.
bool TfGiris::writeConnectionFile()
{
    SettingsFile settings;
    settings.load(connectionFile());
    settings.setValue(QStringLiteral("sunucu"), m_sunucu->text().trimmed());
    settings.setValue(QStringLiteral("port"), m_port->text().trimmed());
    settings.setValue(QStringLiteral("kullanici"), m_dbKullanici->text().trimmed());
    settings.setValue(QStringLiteral("parola"), m_dbParola->text().trimmed());
    settings.setValue(QStringLiteral("veritabani"), m_veritabani->text().trimmed());
    settings.setValue(QStringLiteral("protokol"), m_protokol->currentText().trimmed());
    // It holds the database password: readable by its owner only.
    return settings.save(connectionFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool TfGiris::connectDatabase()
{
    const QString protocol = m_protokol->currentIndex() < 0 ? QString() : m_protokol->currentText().trimmed();
    bool portOk = false;
    // The port must parse as a whole number after trimming: "3307" passes, while "" or "33o7"
    // fails before any connection is tried.
    const int port = m_port->text().trimmed().toInt(&portOk);
    // Every statement of the program is MySQL dialect: only "mysql-5" can work. The
    // single-file "ado" mode needs a database engine this platform does not have.
    if (protocol != QLatin1String("mysql-5") || !portOk)
        return false;
    ConnectionSettings settings;
    settings.host = m_sunucu->text().trimmed();
    settings.port = port;
    settings.user = m_dbKullanici->text().trimmed();
    settings.password = m_dbParola->text().trimmed();
    settings.database = m_veritabani->text().trimmed();
    if (!Db::open(settings))
        return false;
    // If the settings cannot be saved, the fresh connection is closed again and the attempt counts
    // as failed.
    if (!writeConnectionFile()) {
        Db::close();
        return false;
    }
    return true;
}

// With an empty name or password nothing happens and "Tamam" stays enabled. Any open connection is
// closed so each attempt connects with the fields as they stand now. "Tamam" is off during the
// attempt, and every way out before sign-in turns it on again.
void TfGiris::signIn()
{
    if (m_kullanici->text().isEmpty() || m_sifre->text().isEmpty())
        return;
    if (Db::isOpen())
        Db::close();
    m_tamam->setEnabled(false);
    if (!connectDatabase()) {
        connectionFailed();
        return;
    }

    // Names are stored with plain punctuation; one the code page cannot hold belongs to nobody.
    const QString name = Latin5::plainForm(m_kullanici->text().trimmed());
    const QString password = m_sifre->text().trimmed();
    QSqlRecord user;
    bool found = false;
    try {
        // A name with a character outside the code page runs no query: rows stays inactive, the
        // loop never runs and the user gets the same message as for a wrong password.
        QSqlQuery rows;
        if (Latin5::firstForeignCharacter(name).isEmpty())
            rows = Db::exec(QStringLiteral("select * from t_kullanici where kullanici=:kullanici and sil=0"),
                            {{QStringLiteral(":kullanici"), name}});
        // Several rows may share a name; the first whose stored value verifies against the typed
        // password is taken and the rest are not read.
        while (!found && rows.isActive() && rows.next()) {
            if (PasswordHash::verify(rows.value(QStringLiteral("parola")).toString(), password)) {
                user = rows.record();
                found = true;
            }
        }
    } catch (...) {
        // Before the password check nothing is set up yet: the user may simply try again.
        m_tamam->setEnabled(true);
        throw;
    }
    if (!found) {
        Prompts::inform(this, QStringLiteral("Kullanıcı adınız veya şifreniz hatalı."), Prompts::Kind::Warning);
        m_tamam->setEnabled(true);
        return;
    }

    // setSignedIn comes before the remaining steps; done() ends the program only while the main
    // window is not signed in.
    m_govde->setSignedIn();

    // Read first because the password upgrade below matches the row by this id.
    const int kid = toNumber(user, "kid");
    QString stored = user.value(QStringLiteral("parola")).toString();
    if (!PasswordHash::isHash(stored)) {
        // An account carried over with a plain-text password: replace it by its hash now.
        // Only where the stored value is still the one read: a password an administrator set
        // meanwhile stays.
        const QString read = stored;
        stored = PasswordHash::hash(password);
        // Binary collation, so case differences count. Example: "abc" is read; an administrator
        // stores a new hash meanwhile; the update changes 0 rows and the value is read again, so
        // u.parola holds what the row holds now.
        const QSqlQuery upgrade = Db::exec(
            QStringLiteral(
                "update t_kullanici set parola=:parola where kid=:kid and parola collate latin5_bin=:read"),
            {{QStringLiteral(":parola"), stored},
             {QStringLiteral(":kid"), kid},
             {QStringLiteral(":read"), read}});
        if (upgrade.numRowsAffected() != 1)
            stored = Db::scalar(QStringLiteral("select parola from t_kullanici where kid=:kid"),
                                {{QStringLiteral(":kid"), kid}})
                         .toString();
    }

    // Each flag goes through toNumber, so a NULL or non-numeric flag stops the sign-in with an
    // exception instead of reading as false.
    TKullanici u;
    u.kid = kid;
    u.otoocr = toNumber(user, "otoocr") != 0;
    u.yonetici = toNumber(user, "yonetici") != 0;
    u.hak_evrak_ekle = toNumber(user, "hak_evrak_ekle") != 0;
    u.hak_evrak_degistir = toNumber(user, "hak_evrak_degistir") != 0;
    u.hak_evrak_goruntule = toNumber(user, "hak_evrak_goruntule") != 0;
    u.hak_evrak_sil = toNumber(user, "hak_evrak_sil") != 0;
    u.hak_kisi_ekle = toNumber(user, "hak_kisi_ekle") != 0;
    u.hak_kisi_degistir = toNumber(user, "hak_kisi_degistir") != 0;
    u.hak_kisi_goruntule = toNumber(user, "hak_kisi_goruntule") != 0;
    u.hak_kisi_sil = toNumber(user, "hak_kisi_sil") != 0;
    u.eposta_port = toNumber(user, "eposta_port");
    u.eposta_ssl = toNumber(user, "eposta_ssl") != 0;
    // Text columns need no check: a NULL value reads as an empty string.
    auto text = [&user](const char *column) { return user.value(QLatin1String(column)).toString(); };
    u.kullanici = text("kullanici");
    u.parola = stored;
    u.adsoyad = text("adsoyad");
    u.eposta = text("eposta");
    u.dizin = text("dizin");
    u.eposta_hostname = text("eposta_hostname");
    u.eposta_username = text("eposta_username");
    u.eposta_password = text("eposta_password");
    u.eposta_ssloptions = text("eposta_ssloptions");
    u.eposta_authtype = text("eposta_authtype");
    u.eposta_konu = text("eposta_konu");
    u.eposta_govde = text("eposta_govde");
    CurrentUser = u;

    m_govde->setUserCaption(QStringLiteral("Kullanıcı: ") + CurrentUser.adsoyad);

    // The plain form of the name is remembered for fillFields to show next time; a failed save
    // throws.
    SettingsFile last;
    last.load(userFile());
    last.setValue(QStringLiteral("kullanici"), name);
    if (!last.save(userFile()))
        throw KardelaError(QStringLiteral("kullanici.dat yazılamadı: ") + userFile());

    // Order matters: the folder is settled first, applyRights then reads the new CurrentUser,
    // openUserLists queries by its kid, startSession enables the ribbon and timers, and accept
    // closes the dialog last.
    askStorageFolder();
    m_govde->applyRights();
    m_govde->openUserLists();
    m_govde->startSession();
    accept();
}

// A folder that already passes isUsableFolder is kept without asking. Cancelling the chooser, or a
// refused choice, leaves dizin unchanged.
void TfGiris::askStorageFolder()
{
    if (isUsableFolder(CurrentUser.dizin))
        return;
    QString folder = QDir::homePath();
    if (!Prompts::chooseFolder(this, QStringLiteral("Sayfa görüntüleri ve ekler için klasör seçin"), &folder))
        return;
    // Absolute, native separators, one trailing separator: "/home/u/belge" becomes
    // "/home/u/belge/".
    QString chosen = QDir::toNativeSeparators(QDir(folder.trimmed()).absolutePath());
    if (!chosen.endsWith(QDir::separator()))
        chosen += QDir::separator();
    const QString foreign = Latin5::firstForeignCharacter(chosen);
    // Refused when not writable or when it holds a character the code page cannot store; the
    // warning names the first such character when there is one.
    if (!isUsableFolder(chosen) || !foreign.isEmpty()) {
        Prompts::inform(this,
                        foreign.isEmpty()
                            ? QStringLiteral("Seçilen klasöre yazılamıyor: %1").arg(chosen)
                            : QStringLiteral("Klasör yolundaki \"%1\" karakteri kaydedilemez: %2").arg(foreign, chosen),
                        Prompts::Kind::Warning);
        return;
    }
    Db::exec(QStringLiteral("update t_kullanici set dizin=:dizin where kid=:kid"),
             {{QStringLiteral(":dizin"), chosen}, {QStringLiteral(":kid"), CurrentUser.kid}});
    CurrentUser.dizin = chosen;
}

// Overwrites both account fields with the initial account and runs the normal sign-in, so the same
// checks apply.
void TfGiris::signInWithInitialAccount()
{
    const Defaults defaults = Defaults::load();
    m_kullanici->setText(defaults.accountName);
    m_sifre->setText(defaults.accountPassword);
    signIn();
}

void TfGiris::showPasswordHelp()
{
    const Defaults defaults = Defaults::load();
    Prompts::inform(this,
                    QStringLiteral("Şifre değişikliği yapmadıysanız, varsayılan şifreniz: ") + defaults.accountPassword +
                        QStringLiteral("\r\n\r\nDeğiştirdiğiniz şifrenizi unuttuysanız, yönetici yetkisine sahip "
                                       "Kardela 2.0 kullanıcısından şifre değişikliği talep ediniz."),
                    Prompts::Kind::Information);
}

void TfGiris::keyPressEvent(QKeyEvent *event)
{
    // Escape would close the dialog and so end the program: only "Çıkış" and the close box may.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    // Every other key, Escape with a modifier included, gets QDialog's handling, such as Enter
    // pressing the default button.
    QDialog::keyPressEvent(event);
}

// Every way the dialog closes passes here: accept after sign-in, and reject from "Çıkış" or the
// close box. Unless the main window is signed in by then, the whole program ends.
void TfGiris::done(int result)
{
    QDialog::done(result);
    if (!m_govde->signedIn())
        m_govde->endProgram();
}
