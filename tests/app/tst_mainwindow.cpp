/*
 * Drives the main window through Qt Test against a test database server. Each test gets a fresh
 * main window with the admin windows registered and a set of commands routed to a counting stub,
 * usually signs in, then checks key bindings, user rights, the ribbon's layout at several sizes,
 * icons, keyboard use, closing, error and activity logging, status-bar panes and launching a
 * helper program. initTestCase starts the server, connects, adds a plain user with one right and
 * writes a connection file once. init and cleanup rebuild and drop the window around every test.
 * OpenCounter stands in for windows owned elsewhere, so opening one shows up as a count rather
 * than a widget.
 */
#include "AdminWindows.h"
#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "StatusPanes.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmGiris.h"
#include "frmGovde.h"
#include "Icons.h"
#include "Ribbon.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QMdiArea>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <memory>

namespace {
void touch(const QString &path)
{
    // Creates or truncates the file and writes one byte so it exists with content; a failed open
    // is not checked, so a bad path simply leaves no file.
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// A stand-in window for commands whose real windows live in other subsystems.
struct OpenCounter {
    // Number of times each command's factory ran; value() on an absent key yields 0, which the
    // tests read as never opened.
    QMap<Command, int> opened;
    void registerOn(TfGovde &govde, const QList<Command> &commands)
    {
        // One factory per command counts the call and returns nullptr, so no widget is created;
        // the lambda captures this, so the counter must outlive the window it is registered on.
        for (Command c : commands)
            govde.registerWindow(c, [this, c](TfGovde *) -> QWidget * {
                ++opened[c];
                return nullptr;
            });
    }
};
} // namespace

// Qt Test runs each private slot as a test in order; a slot ending in _data feeds rows to the slot
// of the same name without it.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Database server started once in initTestCase and shared by every test.
    TestServer m_server;
    // Owns the main window; it is reset before a new one is made, so only one exists at a time.
    std::unique_ptr<TfGovde> m_govde;
    // Sign-in form parented to the main window, so it is deleted with it; cleanup only clears the
    // pointer.
    TfGiris *m_giris = nullptr;
    OpenCounter m_counter;
    // Id returned by addUser for the plain user, compared later with the kid and kullaniciid
    // columns.
    int m_plainUser = 0;

    void startProgram()
    {
        // The old window is destroyed first, so its factories are gone before the counts are
        // cleared; the counting factories are registered after the admin windows.
        m_govde.reset();
        m_govde = std::make_unique<TfGovde>();
        registerAdminWindows(*m_govde);
        m_counter.opened.clear();
        m_counter.registerOn(*m_govde, {Command::YeniEvrak, Command::EvrakArsivi, Command::YeniKisi,
                                        Command::KisiKartlari, Command::YeniFirma, Command::FirmaKartlari,
                                        Command::EvrakBildirimleri, Command::EvrakTipleri,
                                        Command::KullaniciTanimlari});
        m_giris = new TfGiris(m_govde.get());
        m_govde->show();
    }
    void signIn(const QString &name, const QString &password)
    {
        // Kept alive for the sign-in so prompts raised during it are recorded; QVERIFY in this
        // helper only returns from the helper, so the calling test still continues after a failed
        // sign-in.
        PromptRecorder prompts;
        QVERIFY(signInAs(*m_govde, *m_giris, name, password));
    }
    void showAt(int width, int height)
    {
        // showNormal leaves any maximised state so resize gives the exact size, which
        // ribbonShowsEveryCommand then checks.
        m_govde->showNormal();
        m_govde->resize(width, height);
        QVERIFY(QTest::qWaitForWindowExposed(m_govde.get()));
        // Let the ribbon settle on its form for this width.
        for (int i = 0; i < 5; ++i) {
            // Five rounds of posted layout requests and event processing give the ribbon time to
            // pick its form; this is a fixed allowance, not a wait on a condition.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }
    static QList<Command> allCommands()
    {
        QList<Command> all;
        // Treats Command as contiguous from YeniEvrak to UzaktanDestek; every value in between
        // must have an action and a ribbon button.
        for (int c = int(Command::YeniEvrak); c <= int(Command::UzaktanDestek); ++c)
            all << Command(c);
        return all;
    }
    // Error table row count, used as a before and after baseline.
    int errorRows() { return sqlCount(QStringLiteral("t_hata")); }
    // Newest error text, chosen by the highest hid.
    QString lastError() { return Db::scalar(QStringLiteral("select hata from t_hata order by hid desc limit 1")).toString(); }

private slots:
    void initTestCase()
    {
        // On failure the message carries the server's own error text.
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // The window exists before connectTo runs; init builds it again before each test.
        startProgram();
        QVERIFY(connectTo(m_server));
        // The plain user holds only hak_evrak_ekle, which the rights and logging tests build on.
        m_plainUser = addUser(QStringLiteral("mehmet"), QStringLiteral("p1"), {QStringLiteral("hak_evrak_ekle")});
        writeConnectionFile(m_server);
    }

    void init() { startProgram(); }
    void cleanup()
    {
        // The pointer is cleared because the sign-in form is a child of the window and goes with
        // it on reset.
        m_giris = nullptr;
        m_govde.reset();
    }

    void functionKeysWaitForSignIn()
    {
        // F5 before sign-in must open nothing.
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        QCOMPARE(m_counter.opened.value(Command::YeniEvrak), 0);
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        // The second press goes to the MDI area, so the key must work there too; both presses
        // count, giving 2.
        QTest::keyClick(static_cast<QWidget *>(m_govde->mdiArea()), Qt::Key_F5);
        QCOMPARE(m_counter.opened.value(Command::YeniEvrak), 2);
        const QList<std::pair<Qt::Key, Command>> keys{{Qt::Key_F6, Command::EvrakArsivi},
                                                      {Qt::Key_F7, Command::YeniFirma},
                                                      {Qt::Key_F8, Command::FirmaKartlari},
                                                      {Qt::Key_F9, Command::YeniKisi},
                                                      {Qt::Key_F10, Command::KisiKartlari}};
        // Each remaining function key opens its own window exactly once.
        for (const auto &[key, command] : keys) {
            QTest::keyClick(m_govde.get(), key);
            QCOMPARE(m_counter.opened.value(command), 1);
        }
    }

    void rightsOfAPlainUser()
    {
        signIn(QStringLiteral("mehmet"), QStringLiteral("p1"));
        // Without admin rights both menus and the admin, archive and card actions are disabled.
        QVERIFY(!m_govde->generalMenu()->menuAction()->isEnabled());
        QVERIFY(!m_govde->usersMenu()->menuAction()->isEnabled());
        QVERIFY(!m_govde->action(Command::EvrakTipleri)->isEnabled());
        QVERIFY(!m_govde->action(Command::KullaniciTanimlari)->isEnabled());
        QVERIFY(!m_govde->action(Command::EvrakArsivi)->isEnabled());
        QVERIFY(!m_govde->action(Command::KisiKartlari)->isEnabled());
        // Triggering the disabled actions directly and pressing their keys must still open
        // nothing, while F9 and F5 each open once.
        m_govde->trigger(Command::EvrakTipleri);
        m_govde->trigger(Command::KullaniciTanimlari);
        QTest::keyClick(m_govde.get(), Qt::Key_F6);
        QTest::keyClick(m_govde.get(), Qt::Key_F10);
        QTest::keyClick(m_govde.get(), Qt::Key_F9);
        QTest::keyClick(m_govde.get(), Qt::Key_F5);
        QCOMPARE(m_counter.opened.value(Command::EvrakTipleri), 0);
        QCOMPARE(m_counter.opened.value(Command::KullaniciTanimlari), 0);
        QCOMPARE(m_counter.opened.value(Command::EvrakArsivi), 0);
        QCOMPARE(m_counter.opened.value(Command::KisiKartlari), 0);
        QCOMPARE(m_counter.opened.value(Command::YeniKisi), 1);
        QCOMPARE(m_counter.opened.value(Command::YeniEvrak), 1); // whatever hak_evrak_ekle says
    }

    void commandsWithoutWindowStayDisabled()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        // The mail queue action is expected to show but stay disabled, while Hakkinda is enabled.
        QAction *queue = m_govde->action(Command::EpostaKuyrugu);
        QVERIFY(queue->isVisible());
        QVERIFY(!queue->isEnabled());
        QVERIFY(m_govde->action(Command::Hakkinda)->isEnabled());
    }

    void secondWindowOfAKindGetsSuffix()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        // Two triggers give two windows; the first keeps the name fHakkinda and the second is
        // named fHakkinda_1.
        m_govde->trigger(Command::Hakkinda);
        m_govde->trigger(Command::Hakkinda);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("Hakkinda")).size(), 2);
        QVERIFY(m_govde->findChild<QWidget *>(QStringLiteral("fHakkinda")));
        QVERIFY(m_govde->findChild<QWidget *>(QStringLiteral("fHakkinda_1")));
    }

    // Every command has a button on screen, inside the window, drawn whole, at common office
    // screen sizes; nothing is folded into an overflow menu.
    void ribbonShowsEveryCommand_data()
    {
        // Columns are the window size and whether every button must show its caption under its
        // icon.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("captions");
        // Captions are required only at the three widest sizes; at 1024 and 800 wide the buttons
        // must still all fit, with or without text.
        QTest::newRow("1600x1000") << 1600 << 1000 << true;
        QTest::newRow("1366x768") << 1366 << 768 << true;
        QTest::newRow("1280x720") << 1280 << 720 << true;
        QTest::newRow("1024x768") << 1024 << 768 << false;
        QTest::newRow("800x600") << 800 << 600 << false;
    }
    void ribbonShowsEveryCommand()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, captions);
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        showAt(width, height);
        // Confirms the window really took the width, so the row tests the size it names.
        QCOMPARE(m_govde->width(), width);
        const QRect window = m_govde->rect();
        Ribbon *ribbon = m_govde->ribbon();
        // Rectangles are mapped into the main window's coordinates so they compare with rect() and
        // with each other.
        const QRect ribbonRect(ribbon->mapTo(m_govde.get(), QPoint()), ribbon->size());
        const QRect mdiRect(m_govde->mdiArea()->mapTo(m_govde.get(), QPoint()), m_govde->mdiArea()->size());
        // The ribbon must not overlap the MDI area.
        QVERIFY(!ribbonRect.intersects(mdiRect));
        for (QToolBar *bar : m_govde->findChildren<QToolBar *>())
            QVERIFY2(!bar->isVisible(), "a tool bar folds what does not fit behind a chevron");
        for (Command c : allCommands()) {
            QAction *act = m_govde->action(c);
            QVERIFY(act);
            QToolButton *button = ribbon->buttonFor(act);
            QVERIFY2(button, qPrintable(act->text()));
            QVERIFY2(button->isVisible(), qPrintable(act->text()));
            const QRect r(button->mapTo(m_govde.get(), QPoint()), button->size());
            QVERIFY2(window.contains(r), qPrintable(act->text()));
            QVERIFY2(ribbonRect.contains(r), qPrintable(act->text()));
            // A button narrower than its size hint would be clipped, so this checks it is drawn
            // whole.
            QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(act->text()));
            if (captions)
                QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        }
        // With captions the ribbon must be in one of its two text forms.
        if (captions)
            QCOMPARE(ribbon->mode() == Ribbon::Mode::Full || ribbon->mode() == Ribbon::Mode::SmallText, true);
        // The screenshot is named by size, for example main-window-1366x768; an empty returned
        // path fails the row.
        QVERIFY(!saveScreenshot(m_govde.get(), QStringLiteral("main-window-%1x%2").arg(width).arg(height)).isEmpty());
    }

    // Narrowing steps down through the forms in order and widening comes back.
    void ribbonDegradesStepByStep()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        Ribbon *ribbon = m_govde->ribbon();
        showAt(1600, 900);
        // Widths each form needs are read at 1600 wide before any resizing; if they are not
        // strictly decreasing, the message also prints the status bar's and window's minimum
        // widths.
        const int full = ribbon->widthFor(Ribbon::Mode::Full);
        const int small = ribbon->widthFor(Ribbon::Mode::SmallText);
        const int icons = ribbon->widthFor(Ribbon::Mode::IconsOnly);
        const int smallest = ribbon->widthFor(Ribbon::Mode::SmallIcons);
        QVERIFY2(full > small && small > icons && icons > smallest,
                 qPrintable(QStringLiteral("%1 %2 %3 %4 status %5 window %6")
                                .arg(full)
                                .arg(small)
                                .arg(icons)
                                .arg(smallest)
                                .arg(m_govde->statusBar()->minimumSizeHint().width())
                                .arg(m_govde->minimumSizeHint().width())));
        // Full form must fit within 1366, the narrowest row that requires captions.
        QVERIFY2(full <= 1366, qPrintable(QString::number(full)));
        QCOMPARE(ribbon->mode(), Ribbon::Mode::Full);
        // The ribbon's minimum width equals the smallest form's width, and the window may not go
        // below it.
        QCOMPARE(ribbon->minimumSizeHint().width(), smallest);
        QVERIFY(m_govde->minimumSizeHint().width() >= smallest);
        // Resizing to exactly a form's width selects it and one pixel less drops a step: small
        // gives SmallText, small-1 gives IconsOnly, icons-1 gives SmallIcons, and full brings Full
        // back.
        ribbon->resize(small, ribbon->height());
        QCOMPARE(ribbon->mode(), Ribbon::Mode::SmallText);
        ribbon->resize(small - 1, ribbon->height());
        QCOMPARE(ribbon->mode(), Ribbon::Mode::IconsOnly);
        ribbon->resize(icons - 1, ribbon->height());
        QCOMPARE(ribbon->mode(), Ribbon::Mode::SmallIcons);
        ribbon->resize(full, ribbon->height());
        QCOMPARE(ribbon->mode(), Ribbon::Mode::Full);
    }

    // One icon set at its own sizes; in a row the icons line up along the top.
    void ribbonIconsAreAlike()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        showAt(1366, 768);
        const QList<QToolButton *> buttons = m_govde->ribbon()->buttons();
        // At least 15 buttons are expected at this size.
        QVERIFY(buttons.size() >= 15);
        // The first button's top is the reference height that every button must share.
        const int top = buttons.first()->mapTo(m_govde.get(), QPoint()).y();
        for (QToolButton *b : buttons) {
            const QIcon icon = b->defaultAction()->icon();
            // Each icon must carry both 32 and 16 pixel images, while buttons at this size draw at
            // 32.
            QVERIFY2(icon.availableSizes().contains(QSize(32, 32)), qPrintable(b->text()));
            QVERIFY2(icon.availableSizes().contains(QSize(16, 16)), qPrintable(b->text()));
            QCOMPARE(b->iconSize(), QSize(32, 32));
            QCOMPARE(b->mapTo(m_govde.get(), QPoint()).y(), top);
            QCOMPARE(b->height(), buttons.first()->height());
            // The picture fills its square rather than sitting small inside it.
            const QImage image = icon.pixmap(32).toImage();
            // used grows to the bounding box of every pixel with nonzero alpha; in a 32 pixel
            // image a box under 26 by 26 on either side fails.
            QRect used;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 0)
                        used |= QRect(x, y, 1, 1);
            QVERIFY2(used.width() >= 26 && used.height() >= 26, qPrintable(b->text()));
        }
    }

    void windowsCarryTheProgramIcon()
    {
        // Compared as images; the same picture must be on the application, the main window and an
        // about window opened after sign-in.
        const QImage expected = programIcon().pixmap(32).toImage();
        // A null image would let the comparisons below pass on empty icons.
        QVERIFY(!expected.isNull());
        QCOMPARE(QApplication::windowIcon().pixmap(32).toImage(), expected);
        QCOMPARE(m_govde->windowIcon().pixmap(32).toImage(), expected);
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        m_govde->trigger(Command::Hakkinda);
        const QList<QWidget *> about = m_govde->windowsNamed(QStringLiteral("Hakkinda"));
        QCOMPARE(about.size(), 1);
        QCOMPARE(about.first()->windowIcon().pixmap(32).toImage(), expected);
    }

    // Tab walks the ribbon's buttons in their order; Space presses one; a menu button opens its
    // menu, where the arrow keys and Enter choose.
    void ribbonWorksWithoutAMouse()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        showAt(1366, 768);
        // The window must be active for key clicks to move focus.
        m_govde->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_govde.get()));
        QList<QToolButton *> buttons = m_govde->ribbon()->buttons();
        // Commands without a window here are disabled, and Tab passes disabled buttons by.
        buttons.removeIf([](QToolButton *b) { return !b->isEnabled(); });
        QVERIFY(buttons.size() > 10);
        // Focus starts on the first enabled button, and each Tab must land on the next one in
        // ribbon order.
        buttons.first()->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), buttons.first());
        for (int i = 1; i < buttons.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), buttons.at(i));
        }
        QToolButton *about = m_govde->ribbon()->buttonFor(m_govde->action(Command::Hakkinda));
        about->setFocus(Qt::TabFocusReason);
        // Space on the focused button presses it, opening one about window.
        QTest::keyClick(about, Qt::Key_Space);
        QCOMPARE(m_govde->windowsNamed(QStringLiteral("Hakkinda")).size(), 1);

        QToolButton *general = m_govde->ribbon()->buttonFor(m_govde->action(Command::EvrakTipleri));
        // The EvrakTipleri button carries the general menu, so pressing it opens a popup.
        QCOMPARE(general->defaultAction()->menu(), m_govde->generalMenu());
        m_govde->activateWindow();
        general->setFocus(Qt::TabFocusReason);
        // The zero timer runs from the event loop after Space, once the popup is up, so it can
        // steer the menu; two Downs and Return pick the entry two steps down, which must open
        // EvrakTipleri.
        QTimer::singleShot(0, [] {
            QWidget *menu = QApplication::activePopupWidget();
            // With no popup the timer does nothing and QTRY_COMPARE fails on its timeout.
            if (!menu)
                return;
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::keyClick(general, Qt::Key_Space);
        QTRY_COMPARE(m_counter.opened.value(Command::EvrakTipleri), 1);
    }

    void closingAsksAndRemovesWorkingFiles_data()
    {
        QTest::addColumn<bool>("answer");
        // no keeps the program open, yes ends it.
        QTest::newRow("no") << false;
        QTest::newRow("yes") << true;
    }
    void closingAsksAndRemovesWorkingFiles()
    {
        QFETCH(bool, answer);
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        // Files go in the app data dir: working ones must be gone after yes and present after no,
        // kept ones present in both rows.
        const QDir dir(Program.AppDataDir);
        const QStringList working{QStringLiteral("ocr_.tif"), QStringLiteral("pdf-4711-0.jpg"),
                                  QStringLiteral("baski.bmp"), QStringLiteral("ocr_12.txt"), QStringLiteral("BUYUK.JPG")};
        const QStringList kept{QStringLiteral("baglan.dat"), QStringLiteral("kullanici.dat"), QStringLiteral("not.pdf")};
        // not.pdf is created here, while the two .dat files in kept are only checked, so they must
        // already exist there.
        for (const QString &n : working + QStringList{QStringLiteral("not.pdf")})
            touch(dir.filePath(n));
        // A directory with a working-file name and a file inside must survive both answers.
        dir.mkpath(QStringLiteral("alt.tif"));
        touch(dir.filePath(QStringLiteral("alt.tif/icinde.jpg")));

        // The recorder answers the single question asked on close with the row's value.
        PromptRecorder prompts(answer);
        m_govde->close();
        QCOMPARE(prompts.prompts.size(), 1);
        QCOMPARE(prompts.lastText(), QStringLiteral("Programdan çıkmak istiyor musunuz?"));
        QCOMPARE(prompts.prompts.first().kind, Prompts::Kind::Question);
        // No keeps the window visible and programEnded false; yes hides it and ends the program.
        QCOMPARE(m_govde->isVisible(), !answer);
        QCOMPARE(m_govde->programEnded(), answer);
        for (const QString &n : working)
            QCOMPARE(QFile::exists(dir.filePath(n)), !answer);
        for (const QString &n : kept)
            QVERIFY2(QFile::exists(dir.filePath(n)), qPrintable(n));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("alt.tif/icinde.jpg"))));
    }

    void escapedErrorsAreRecorded_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        // Expected text reads sender class, then exception type, then message; kind selects what
        // is thrown and from where.
        QTest::newRow("program error from a button") << 0 << "QPushButton - KardelaError: Bir hata"; 
        QTest::newRow("standard error from a button") << 1 << "QPushButton - std::runtime_error: Başka hata";
        QTest::newRow("error from a timer") << 2 << "QTimer - std::logic_error: Zamanlayıcı hatası";
    }
    void escapedErrorsAreRecorded()
    {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        // Signed in as the plain user so the kid column can be checked against m_plainUser.
        signIn(QStringLiteral("mehmet"), QStringLiteral("p1"));
        const int before = errorRows();
        QPushButton button(QStringLiteral("Dene"));
        // kind 0 throws KardelaError, kind 1 a standard runtime_error.
        QObject::connect(&button, &QPushButton::clicked, [kind] {
            if (kind == 0)
                throw KardelaError(QStringLiteral("Bir hata"));
            throw std::runtime_error("Başka hata");
        });
        // The timer is always connected but only started for kind 2.
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [] { throw std::logic_error("Zamanlayıcı hatası"); });
        if (kind == 2) {
            timer.start(0);
            // The timer fires later from the event loop, so the row count is polled; the mouse
            // click runs the slot at once, so the plain check below suffices.
            QTRY_COMPARE(errorRows(), before + 1);
        } else {
            button.show();
            QTest::mouseClick(&button, Qt::LeftButton);
        }
        QCOMPARE(errorRows(), before + 1);
        QCOMPARE(lastError(), expected);
        QCOMPARE(Db::scalar(QStringLiteral("select kid from t_hata order by hid desc limit 1")).toInt(), m_plainUser);
        // An escaped error also sets the error pane blinking and starts its timer.
        QVERIFY(m_govde->errorPane()->isBlinking());
        QVERIFY(m_govde->errorTimer()->isActive());
    }

    void blinkingLastsThreeSecondsFromTheFirstError()
    {
        LogError(QStringLiteral("Deneme"), QStringLiteral("EHata"), QStringLiteral("bir"));
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        // The blink lasts 3000 ms.
        QCOMPARE(m_govde->errorTimer()->interval(), 3000);
        QTest::qWait(1000);
        LogError(QStringLiteral("Deneme"), QStringLiteral("EHata"), QStringLiteral("iki"));
        const qint64 elapsed = sinceFirst.elapsed();
        // Past 2500 ms the remaining-time check could not tell a restarted timer from an
        // unrestarted one.
        if (elapsed > 2500)
            QSKIP("the machine was too busy to tell the two errors apart");
        // The second error does not restart the count.
        QVERIFY2(m_govde->errorTimer()->remainingTime() <= 3000 - elapsed + 100,
                 qPrintable(QString::number(m_govde->errorTimer()->remainingTime())));
        // With the second error at 1000 ms the check above allows at most 2100 ms left, where a
        // restart would leave about 3000; the pane must then stop within 3000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(!m_govde->errorPane()->isBlinking(), 3000);
        // Both errors are stored, each as source - class: message.
        QCOMPARE(Db::scalar(QStringLiteral("select count(*) from t_hata where hata like 'Deneme - EHata: %'")).toInt(), 2);
    }

    void errorBeforeSignInCarriesKidZero()
    {
        // Logged with no one signed in, so the row's kid is 0.
        LogError(QStringLiteral("Baslangic"), QStringLiteral("EHata"), QStringLiteral("önce"));
        QCOMPARE(lastError(), QStringLiteral("Baslangic - EHata: önce"));
        QCOMPARE(Db::scalar(QStringLiteral("select kid from t_hata order by hid desc limit 1")).toInt(), 0);
    }

    void quietStopsAreNotRecorded()
    {
        const int before = errorRows();
        // An EAbort from this source and a thrown SilentStop must both leave no row and no
        // blinking.
        LogError(QStringLiteral("TRzGroupBox"), QStringLiteral("EAbort"), QStringLiteral("sessiz"));
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, [] { throw SilentStop{}; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(errorRows(), before);
        QVERIFY(!m_govde->errorPane()->isBlinking());
    }

    void failingErrorRecordShowsInStatusBar()
    {
        // With the database closed the error cannot be written; the status bar must name the
        // failure and carry the error text.
        Db::close();
        LogError(QStringLiteral("Deneme"), QStringLiteral("EHata"), QStringLiteral("kayıt yok"));
        QVERIFY(m_govde->statusBar()->currentMessage().contains(QStringLiteral("Hata kaydı yazılamadı")));
        QVERIFY(m_govde->statusBar()->currentMessage().contains(QStringLiteral("kayıt yok")));
        // After reconnecting no stored row holds the text, so it was not written later either.
        QVERIFY(connectTo(m_server));
        QCOMPARE(Db::scalar(QStringLiteral("select count(*) from t_hata where hata like '%kayıt yok%'")).toInt(), 0);
    }

    // While the program moves to another database server the window is held: the status bar
    // says so at once, then names the server it went to.
    void serverMoveShowsInStatusBar()
    {
        // The pane is found by object name among the status bar's children and starts hidden.
        auto *pane = m_govde->statusBar()->findChild<QLabel *>(QStringLiteral("SunucuDurumu"));
        QVERIFY(pane);
        QVERIFY(pane->isHidden());
        // Signals are emitted straight on the notifier singleton, so no server is really lost; the
        // pane must change at once.
        emit Db::ConnectionNotifier::instance().serverLost();
        QVERIFY(!pane->isHidden());
        QVERIFY2(pane->text().contains(QStringLiteral("başka bir sunucuya geçiliyor")),
                 qPrintable(pane->text()));
        // The changed-server signal replaces the text with the new host and port.
        emit Db::ConnectionNotifier::instance().serverChanged(QStringLiteral("db2.ofis:3306"));
        QCOMPARE(pane->text(), QStringLiteral("Veritabanı sunucusu: db2.ofis:3306"));
    }

    void activityRecord()
    {
        signIn(QStringLiteral("mehmet"), QStringLiteral("p1"));
        // PageWrittenToFile must be stored as islemid 4 for document -4711.
        LogActivity(-4711, Activity::PageWrittenToFile);
        // Ordered by tarih descending, then evrakid, so among rows with the newest time the
        // smallest id, here -4711, comes first.
        QSqlQuery q = Db::exec(QStringLiteral("select evrakid, kullaniciid, islemid from t_kayit order by tarih desc, "
                                              "evrakid limit 1"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), -4711);
        QCOMPARE(q.value(1).toInt(), m_plainUser);
        QCOMPARE(q.value(2).toInt(), 4);
    }

    void notificationPollBlinksUntilListOpened()
    {
        signIn(QStringLiteral("mehmet"), QStringLiteral("p1"));
        // The poll is driven by emitting the timer's timeout directly; the empty braces fill
        // QTimer's private-signal argument.
        emit m_govde->notificationTimer()->timeout({});
        QVERIFY(!m_govde->notificationPane()->isBlinking()); // nothing addressed to the user yet
        // A row whose kime is the plain user's id makes the next poll blink.
        Db::exec(QStringLiteral("insert into t_bildirim(kid,kime,eid,notlar) values(1,:kime,5,'bak')"),
                 {{QStringLiteral(":kime"), QString::number(m_plainUser)}});
        emit m_govde->notificationTimer()->timeout({});
        QVERIFY(m_govde->notificationPane()->isBlinking());
        // The poll asks only whether a row exists; the list is read by an open window.
        QCOMPARE(m_govde->notifications()->rowCount(), 0);
        // Opening the list stops the blinking.
        m_govde->trigger(Command::EvrakBildirimleri);
        QVERIFY(!m_govde->notificationPane()->isBlinking());
        // The table is emptied so later tests see no notifications.
        Db::exec(QStringLiteral("delete from t_bildirim"));
    }

    void remoteSupportStartsProgramBesideUs()
    {
        signIn(QStringLiteral("kardela"), QStringLiteral("tovemar"));
        // ProgramDir points at a temporary dir with a trailing slash; triggering with no script
        // there must do nothing.
        QTemporaryDir dir;
        const QString saved = Program.ProgramDir;
        Program.ProgramDir = dir.path() + QLatin1Char('/');
        m_govde->trigger(Command::UzaktanDestek); // missing: nothing happens
        QFile script(dir.filePath(QStringLiteral("tv5qs")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The script shows it ran by creating started beside itself, and it needs owner execute
        // permission.
        script.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        m_govde->trigger(Command::UzaktanDestek);
        // The launch finishes on its own time, so the marker file is polled.
        QTRY_VERIFY(QFile::exists(dir.filePath(QStringLiteral("started"))));
        Program.ProgramDir = saved;
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
KARDELA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
