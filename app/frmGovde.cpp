/*
 * The main window: a ribbon of command buttons above an MDI area with a drawn background, and a
 * status bar of information panes. Construction leaves the ribbon and status bar disabled and
 * starts a 100 ms single-shot timer that shows the login dialog. On sign-in that dialog calls
 * applyRights, openUserLists and startSession, which enable them and start the e-mail and
 * notification timers. Each command is a QAction keyed by Command; triggering it runs the factory
 * given to registerWindow, and applyRights enables commands by factory and rights. endProgram ends
 * the event loop once.
 */
#include "frmGovde.h"

#include "Database.h"
#include "ErrorNotifier.h"
#include "Globals.h"
#include "KardelaApplication.h"
#include "Logging.h"
#include "Icons.h"
#include "ProductPicture.h"
#include "ProgramFiles.h"
#include "Ribbon.h"
#include "Prompts.h"
#include "StatusPanes.h"
#include "frmGiris.h"

#include <QAction>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QRadialGradient>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The most recently constructed main window, reset by its destructor; instance() returns null
// before construction and after destruction.
TfGovde *g_instance = nullptr;

// The MDI client area: a square gradient from light grey to white, the product picture centred.
class MdiBackground : public QMdiArea
{
public:
    explicit MdiBackground(QWidget *parent) : QMdiArea(parent) {}
    // Set by the constructor from Program.ProductName; when false only the two gradients are
    // drawn.
    bool showPicture = true;

protected:
    // Paints the viewport itself without calling the base class: a diagonal grey-to-white fill,
    // then a white radial glow of radius 0.45 times the shorter side. A 1000×600 viewport gives
    // side 540 and a glow radius of 270 around the centre.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(viewport());
        const QRectF r = viewport()->rect();
        QLinearGradient grey(r.topLeft(), r.bottomRight());
        grey.setColorAt(0, QColor(0xE4, 0xE4, 0xE4));
        grey.setColorAt(1, Qt::white);
        p.fillRect(r, grey);
        // The "square box" look: a lighter square growing from the centre.
        const qreal side = std::min(r.width(), r.height()) * 0.9;
        QRadialGradient glow(r.center(), side / 2);
        glow.setColorAt(0, QColor(255, 255, 255, 200));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(r, glow);
        if (showPicture) {
            // Loaded on the first paint that shows it and kept for later paints.
            if (m_picture.isNull())
                m_picture = productPicture(360);
            // Top-left is the centre minus half the picture's size, so the picture stays centred
            // when the area is resized.
            p.drawPixmap(QPointF(r.center().x() - m_picture.width() / 2.0, r.center().y() - m_picture.height() / 2.0),
                         m_picture);
        }
        // The base class would only fill its own background over ours.
        Q_UNUSED(event)
    }

private:
    QPixmap m_picture;
};

// Maps F5–F10 to the commands named in the ribbon captions and returns 1; any other key returns 0
// and leaves *command unset, which the caller then does not read.
int functionKeyCommand(int key, Command *command)
{
    switch (key) {
    case Qt::Key_F5: *command = Command::YeniEvrak; return 1;
    case Qt::Key_F6: *command = Command::EvrakArsivi; return 1;
    case Qt::Key_F7: *command = Command::YeniFirma; return 1;
    case Qt::Key_F8: *command = Command::FirmaKartlari; return 1;
    case Qt::Key_F9: *command = Command::YeniKisi; return 1;
    case Qt::Key_F10: *command = Command::KisiKartlari; return 1;
    default: return 0;
    }
}

} // namespace

// Resets CurrentUser so its kid is 0, the value applyRights and onKeyPressed take as nobody signed
// in. initProgramValues must run before the Program values below are read.
TfGovde::TfGovde(QWidget *parent) : QMainWindow(parent)
{
    g_instance = this;
    setObjectName(QStringLiteral("fGovde"));
    CurrentUser = TKullanici{};
    initProgramValues();
    setWindowTitle(Program.AppCaption);
    QApplication::setWindowIcon(programIcon());
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(Program.AppCaption);
    EditDocumentId = EditPersonId = EditCompanyId = SavePagesDocumentId = ScannerChoice = 0;

    setMenuBar(new QMenuBar(this));
    auto *mdi = new MdiBackground(this);
    mdi->showPicture = Program.ProductName == QLatin1String("Kardela");
    m_mdi = mdi;
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // buildRibbon has to come before the layout, which places m_ribbon.
    buildRibbon();
    // The ribbon sits above the window area rather than in a tool bar, which would fold commands
    // that do not fit into an overflow menu.
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_ribbon);
    column->addWidget(m_mdi, 1);
    setCentralWidget(central);
    buildStatusBar();

    m_timer1.setObjectName(QStringLiteral("Timer1"));
    m_timer1.setInterval(100);
    // The login dialog is shown once, from the event loop, 100 ms after construction rather than
    // during it.
    m_timer1.setSingleShot(true);
    connect(&m_timer1, &QTimer::timeout, this, &TfGovde::onStartTimer);

    m_hataTimer.setObjectName(QStringLiteral("hataTimer"));
    // The error pane blinks for 3 seconds from the first error of a run; see startErrorBlink.
    m_hataTimer.setInterval(3000);
    m_hataTimer.setSingleShot(true);
    m_hataTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_hataTimer, &QTimer::timeout, this, [this] { m_paneHata->setBlinking(false); });

    m_tmrEposta.setObjectName(QStringLiteral("tmrEposta"));
    // 300000 ms is five minutes between emailQueueDue signals; this and the notification timer
    // start only in startSession.
    m_tmrEposta.setInterval(300000);
    connect(&m_tmrEposta, &QTimer::timeout, this, &TfGovde::emailQueueDue);

    m_tmrBildirim.setObjectName(QStringLiteral("tmrBildirim"));
    m_tmrBildirim.setInterval(60000);
    connect(&m_tmrBildirim, &QTimer::timeout, this, &TfGovde::onNotificationTimer);

    // Function keys arrive through the application object's key gate, installed only when the
    // application is of that class; the destructor removes it so the lambda never reaches a
    // destroyed window.
    if (auto *app = qobject_cast<KardelaApplication *>(QCoreApplication::instance()))
        app->setKeyGate([this](int key, Qt::KeyboardModifiers mods) { onKeyPressed(key, mods); });

    connect(&ErrorNotifier::instance(), &ErrorNotifier::errorRecorded, this, &TfGovde::startErrorBlink);
    connect(&ErrorNotifier::instance(), &ErrorNotifier::recordFailed, this, &TfGovde::showErrorRecordFailure);
    setDealerLogo(m_bayiLogo);

    // Nothing is usable until startSession after sign-in.
    m_ribbon->setEnabled(false);
    statusBar()->setEnabled(false);
    m_timer1.start();
}

TfGovde::~TfGovde()
{
    if (auto *app = qobject_cast<KardelaApplication *>(QCoreApplication::instance()))
        app->setKeyGate(nullptr);
    if (g_instance == this)
        g_instance = nullptr;
}

TfGovde *TfGovde::instance() { return g_instance; }

// Each action starts disabled and is switched by applyRights. The factory is looked up when the
// action fires, so one registered after the ribbon is built still works, and a command without one
// does nothing. Remote support needs no factory; the notifications command also stops the
// notification pane's blink.
QAction *TfGovde::addCommand(Command command, const QString &caption)
{
    auto *act = new QAction(caption, this);
    act->setToolTip(caption);
    act->setStatusTip(caption);
    act->setEnabled(false);
    connect(act, &QAction::triggered, this, [this, command] {
        if (command == Command::UzaktanDestek) {
            openRemoteSupport();
            return;
        }
        if (command == Command::EvrakBildirimleri)
            m_paneBildirim->setBlinking(false);
        const auto factory = m_factories.value(command);
        if (factory)
            factory(this);
    });
    m_actions.insert(command, act);
    return act;
}

// Adds the button groups in display order, then the two submenus as menu buttons. Menu entries
// also go through addCommand, so factories and rights apply to them as to buttons. applyRights
// runs at the end, before any sign-in.
void TfGovde::buildRibbon()
{
    auto *ribbon = new Ribbon(this);
    m_ribbon = ribbon;
    auto button = [this, ribbon](Command command, const QString &caption, const char *icon) {
        QAction *act = addCommand(command, caption);
        act->setIcon(commandIcon(QString::fromLatin1(icon)));
        ribbon->addButton(act);
    };
    auto menu = [this](const QString &title) {
        auto *m = new QMenu(title, this);
        m->setObjectName(title);
        m->menuAction()->setToolTip(title);
        return m;
    };

    ribbon->addGroup(QStringLiteral("Evrak Yönetimi"));
    button(Command::YeniEvrak, QStringLiteral("Yeni Evrak (F5)"), "document-new");
    button(Command::EvrakArsivi, QStringLiteral("Evrak Arşivi (F6)"), "folder-saved-search");
    ribbon->addGroup(QStringLiteral("Kişi Yönetimi"));
    button(Command::YeniKisi, QStringLiteral("Yeni Kişi (F9)"), "contact-new");
    button(Command::KisiKartlari, QStringLiteral("Kişi Kartları (F10)"), "x-office-address-book");
    ribbon->addGroup(QStringLiteral("Firma Yönetimi"));
    button(Command::YeniFirma, QStringLiteral("Yeni Firma (F7)"), "address-book-new");
    button(Command::FirmaKartlari, QStringLiteral("Firma Kartları (F8)"), "network-workgroup");
    ribbon->addGroup(QStringLiteral("Sistem Araçları"));
    button(Command::KullaniciBilgileri, QStringLiteral("Kullanıcı Bilgileri"), "preferences-system");
    button(Command::EvrakBildirimleri, QStringLiteral("Evrak Bildirimleri"), "emblem-important");
    ribbon->addSeparator();
    button(Command::EpostaKuyrugu, QStringLiteral("E-Posta Kuyruğu"), "mail-send-receive");
    button(Command::HataKayitlari, QStringLiteral("Hata Kayıtları"), "dialog-warning");
    // Each user keeps a library of their own, so it is not an administrator's tool.
    ribbon->addSeparator();
    button(Command::DokumanKutuphanesi, QStringLiteral("Doküman Kütüphanesi"), "x-office-document");

    m_genelMenu = menu(QStringLiteral("Genel Tanımlar"));
    m_genelMenu->addAction(addCommand(Command::EvrakKategorileri, QStringLiteral("Evrak Kategorileri")));
    m_genelMenu->addAction(addCommand(Command::EvrakTipleri, QStringLiteral("Evrak Tipleri")));
    m_genelMenu->addAction(addCommand(Command::DolapTanimlari, QStringLiteral("Dolap Tanımları")));
    m_genelMenu->addAction(addCommand(Command::DosyaTanimlari, QStringLiteral("Dosya Tanımları")));
    m_genelMenu->addAction(addCommand(Command::EtiketTanimlari, QStringLiteral("Etiket Tanımları")));
    m_genelMenu->menuAction()->setIcon(commandIcon(QStringLiteral("applications-system")));
    m_kullaniciMenu = menu(QStringLiteral("Sistem Kullanıcıları"));
    m_kullaniciMenu->addAction(addCommand(Command::KullaniciTanimlari, QStringLiteral("Kullanıcı Tanımları")));
    m_kullaniciMenu->addAction(addCommand(Command::KullaniciHareketleri, QStringLiteral("Kullanıcı Hareketleri")));
    m_kullaniciMenu->menuAction()->setIcon(commandIcon(QStringLiteral("system-users")));
    ribbon->addGroup(QStringLiteral("Yönetimsel Araçlar"));
    ribbon->addMenuButton(m_genelMenu);
    ribbon->addMenuButton(m_kullaniciMenu);

    ribbon->addGroup(QStringLiteral("Yardım"));
    button(Command::Hakkinda, QStringLiteral("Hakkında"), "help-browser");
    button(Command::UzaktanDestek, QStringLiteral("Uzaktan destek"), "preferences-desktop-remote-desktop");
    applyRights();
}

// The server pane goes into the normal area, which a temporary message covers while it is shown;
// the four information panes, the clock and the Caps Lock pane are permanent and stay on the
// right.
void TfGovde::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("RzStatusBar1"));
    m_paneUser = new QLabel(bar);
    m_paneUser->setObjectName(QStringLiteral("RzGlyphStatus1"));
    m_paneEposta = new BlinkingPane(QStringLiteral("E-Posta Kuyruğu"), bar);
    m_paneEposta->setObjectName(QStringLiteral("RzGlyphStatus2"));
    m_paneBildirim = new BlinkingPane(QStringLiteral("Evrak Bildirimleri"), bar);
    m_paneBildirim->setObjectName(QStringLiteral("RzGlyphStatus3"));
    m_paneHata = new BlinkingPane(QStringLiteral("Hata Kayıtları"), bar);
    m_paneHata->setObjectName(QStringLiteral("RzGlyphStatus4"));
    bar->addWidget(new ServerPane(bar));
    m_clock = new ClockPane(bar);
    m_keyState = new KeyStatePane(bar);
    // The glyph panes only show information.
    for (QLabel *pane : {m_paneUser, static_cast<QLabel *>(m_paneEposta), static_cast<QLabel *>(m_paneBildirim),
                         static_cast<QLabel *>(m_paneHata)}) {
        pane->setEnabled(false);
        pane->setFrameShape(QFrame::StyledPanel);
        bar->addPermanentWidget(pane);
    }
    bar->addPermanentWidget(m_clock);
    bar->addPermanentWidget(m_keyState);
    // The statement that found the server gone or silent waits while the connection is opened
    // again (on another server when there is one): say so at once, not after the wait.
    static const QString reconnecting = QStringLiteral("Sunucuya yeniden bağlanılıyor…");
    auto &notifier = Db::ConnectionNotifier::instance();
    connect(&notifier, &Db::ConnectionNotifier::reconnecting, bar, [bar] {
        // Shown for up to 30 seconds; repaint() draws it right away instead of waiting for the
        // event loop, which the waiting statement holds up.
        bar->showMessage(reconnecting, 30000);
        bar->repaint();
    });
    connect(&notifier, &Db::ConnectionNotifier::connectionReopened, bar, [bar] {
        // Cleared only if the reconnect text is still showing, so a later message is left alone.
        if (bar->currentMessage() == reconnecting)
            bar->clearMessage();
    });
}

// Re-runs applyRights so the command turns on once it has a factory.
void TfGovde::registerWindow(Command command, WindowFactory factory)
{
    m_factories.insert(command, std::move(factory));
    applyRights();
}

QAction *TfGovde::action(Command command) const { return m_actions.value(command); }

void TfGovde::trigger(Command command)
{
    QAction *act = m_actions.value(command);
    // A disabled ribbon or command does nothing, as a click on it would.
    if (act && m_ribbon->isEnabled() && act->isEnabled())
        act->trigger();
}

// With nobody signed in (kid 0), admin counts as true and the submenus stay on, though the ribbon
// is disabled then. A command is on when it has a factory or is remote support; the archive and
// the person cards also need their viewing rights. Example: a user with yonetici 0 and
// hak_evrak_goruntule 0 loses the archive and both submenus with their entries.
void TfGovde::applyRights()
{
    const bool signedIn = CurrentUser.kid != 0;
    const bool admin = !signedIn || CurrentUser.yonetici;
    for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
        const Command c = it.key();
        bool on = c == Command::UzaktanDestek || m_factories.contains(c);
        if (signedIn && c == Command::EvrakArsivi && !CurrentUser.hak_evrak_goruntule)
            on = false;
        if (signedIn && c == Command::KisiKartlari && !CurrentUser.hak_kisi_goruntule)
            on = false;
        it.value()->setEnabled(on);
    }
    // Without administrator rights the two submenus go off with everything in them.
    for (QMenu *menu : {m_genelMenu, m_kullaniciMenu}) {
        // Skips a menu that is not built yet.
        if (!menu)
            continue;
        menu->menuAction()->setEnabled(admin);
        if (!admin) {
            for (QAction *a : menu->actions())
                a->setEnabled(false);
        }
    }
}

// Names the window "f" plus baseName and adds "_1", "_2" and so on until no child widget has that
// name: with "fEvrak" taken, the next is "fEvrak_1". Both the window and its MDI frame are deleted
// on close.
void TfGovde::showWindow(QWidget *window, const QString &baseName, Placement placement)
{
    const QString base = QStringLiteral("f") + baseName;
    auto taken = [this](const QString &candidate) {
        const auto all = findChildren<QWidget *>();
        return std::any_of(all.begin(), all.end(), [&](QWidget *w) { return w->objectName() == candidate; });
    };
    QString name = base;
    for (int n = 1; taken(name); ++n)
        name = base + QStringLiteral("_%1").arg(n);
    window->setObjectName(name);
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (placement == Placement::Mdi) {
        QMdiSubWindow *sub = m_mdi->addSubWindow(window);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowIcon(windowIcon());
        window->show();
        // A wide list opens as wide as it wants, but never past the work area's edge.
        sub->adjustSize();
        // Example: a list that wants 1400×500 in a 1200×700 viewport opens at 1200×500.
        sub->resize(sub->size().boundedTo(m_mdi->viewport()->size()));
        sub->show();
    } else {
        // Outside the MDI area the window becomes a separate top-level window with only a title
        // and close box, kept above others and brought to the front.
        window->setParent(this, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowTitleHint | Qt::CustomizeWindowHint);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

// Matches the names showWindow gives: the base itself, or base_N with N above zero. With base
// "fEvrak", "fEvrak_2" matches while "fEvrak_0", "fEvrak_x" and "fEvrakListe" do not. A name that
// already starts with a lowercase 'f' is used as given.
QList<QWidget *> TfGovde::windowsNamed(const QString &baseName) const
{
    const QString base = baseName.startsWith(QLatin1Char('f')) ? baseName : QStringLiteral("f") + baseName;
    QList<QWidget *> found;
    for (QWidget *w : findChildren<QWidget *>()) {
        const QString n = w->objectName();
        if (n == base || (n.startsWith(base + QLatin1Char('_')) && n.mid(base.size() + 1).toInt() > 0))
            found << w;
    }
    return found;
}

void TfGovde::setUserCaption(const QString &text)
{
    m_paneUser->setText(text);
    // adjustSize lets the pane take the width of the new caption.
    m_paneUser->adjustSize();
}

// Loads the user's e-mail rows, newest first, into m_zqEposta, then reads the notifications.
void TfGovde::openUserLists()
{
    QSqlQuery eposta = Db::exec(QStringLiteral("select * from v_eposta where kid=:kid order by pid desc"),
                                {{QStringLiteral(":kid"), CurrentUser.kid}}, false);
    m_zqEposta.setQuery(std::move(eposta));
    refreshNotifications();
}

void TfGovde::refreshNotifications()
{
    QSqlQuery bildirim = Db::exec(QStringLiteral("select * from v_bildirim where kime=:kime order by bid desc"),
                                  {{QStringLiteral(":kime"), CurrentUser.kid}}, false);
    m_zqBildirim.setQuery(std::move(bildirim));
    // Fetches every batch so the model holds the whole list, not just the first rows the driver
    // delivers.
    while (m_zqBildirim.canFetchMore())
        m_zqBildirim.fetchMore();
}

// m_armed lets the function keys act from now on.
void TfGovde::startSession()
{
    m_ribbon->setEnabled(true);
    statusBar()->setEnabled(true);
    m_tmrEposta.start();
    m_tmrBildirim.start();
    m_armed = true;
    emit sessionStarted();
}

void TfGovde::onKeyPressed(int key, Qt::KeyboardModifiers)
{
    Command command;
    // Ignored before sign-in or before startSession. Modifiers are not checked, so Shift+F5 works
    // like F5; trigger then respects disabled states.
    if (CurrentUser.kid == 0 || !m_armed || !functionKeyCommand(key, &command))
        return;
    trigger(command);
}

// Example: an error at 0 s starts the 3 s timer, another at 2 s leaves it running, and the blink
// stops at 3 s.
void TfGovde::startErrorBlink()
{
    // A running indicator keeps its count: errors during the blinking do not prolong it.
    if (!m_hataTimer.isActive())
        m_hataTimer.start();
    m_paneHata->setBlinking(true);
}

// The first argument is not used; the shown text stays for 15 seconds.
void TfGovde::showErrorRecordFailure(const QString &, const QString &shown)
{
    statusBar()->showMessage(shown, 15000);
}

void TfGovde::onStartTimer()
{
    m_timer1.stop();
    // Does nothing when no login dialog is set or someone is already signed in.
    if (!m_giris || m_signedIn)
        return;
    // Hidden first because a changed modality takes effect only when the window is shown again; as
    // application-modal it blocks the main window until it closes.
    m_giris->hide();
    m_giris->setWindowModality(Qt::ApplicationModal);
    m_giris->show();
    m_giris->raise();
    m_giris->activateWindow();
}

// Only turns the blink on; it goes off when the notifications command runs.
void TfGovde::onNotificationTimer()
{
    // Only whether a row exists, through the index on kime; open notification windows read the
    // list themselves when told.
    const bool any = Db::scalar(QStringLiteral("select exists(select 1 from t_bildirim where kime=:kime)"),
                                {{QStringLiteral(":kime"), CurrentUser.kid}})
                         .toInt() != 0;
    if (any)
        m_paneBildirim->setBlinking(true);
    emit notificationsPolled(any);
}

void TfGovde::openRemoteSupport()
{
    // Starts the companion program detached, with the program folder as working directory and no
    // arguments, and only if its file exists.
    const QString path = ProgramFiles::companionProgram(QStringLiteral("tv5qs"));
    if (QFile::exists(path))
        QProcess::startDetached(path, {}, Program.ProgramDir);
}

void TfGovde::endProgram()
{
    // Runs once, though both closeEvent and the login dialog's done() call it.
    if (m_ended)
        return;
    m_ended = true;
    m_tmrEposta.stop();
    m_tmrBildirim.stop();
    emit programEnding();
    // Timers stop and programEnding is emitted first, so listeners run before the event loop
    // returns.
    QCoreApplication::exit(0);
}

// Deletes image and text files, hidden ones included, directly in AppDataDir, leaving subfolders
// alone; only a confirmed window close calls it.
void TfGovde::removeWorkingFiles()
{
    const QDir dir(Program.AppDataDir);
    for (const char *pattern : {"*.tif", "*.jpg", "*.bmp", "*.txt"}) {
        for (const QString &name : dir.entryList({QString::fromLatin1(pattern)}, QDir::Files | QDir::Hidden))
            QFile::remove(dir.filePath(name));
    }
}

void TfGovde::closeEvent(QCloseEvent *event)
{
    // Once the program is ending, any close goes through without asking.
    if (m_ended) {
        event->accept();
        return;
    }
    // Answering no keeps the window open and the program running.
    if (!Prompts::ask(this, QStringLiteral("Programdan çıkmak istiyor musunuz?"))) {
        event->ignore();
        return;
    }
    // Working files are removed before endProgram stops the timers and quits the loop.
    removeWorkingFiles();
    event->accept();
    endProgram();
}
