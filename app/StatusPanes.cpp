/*
 * Status-bar labels, each driven by its own timer. BlinkingPane flips between red and plain every
 * 100 ms while blinking. ClockPane shows the time each second. KeyStatePane polls caps lock every
 * 250 ms and shows it by being enabled or disabled. ServerPane reacts to Db::ConnectionNotifier
 * signals and hides itself 10 s after a server change.
 */
#include "StatusPanes.h"

#include "Database.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTime>

#ifdef KARDELA_HAVE_X11
#include <QtGui/qguiapplication_platform.h>
#include <X11/XKBlib.h>
#endif

BlinkingPane::BlinkingPane(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setAutoFillBackground(true);
    setMargin(2);
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_lit = !m_lit;
        paintLit();
    });
}

void BlinkingPane::setBlinking(bool on)
{
    // Repeated calls with the same state do nothing. Turning off also leaves the pane unlit,
    // whichever phase it stopped in.
    if (on == m_timer.isActive())
        return;
    if (on) {
        m_timer.start();
    } else {
        m_timer.stop();
        m_lit = false;
    }
    paintLit();
}

void BlinkingPane::paintLit()
{
    QPalette pal = palette();
    // Unlit, the pane takes its parent's background colour, or a transparent one when it has no
    // parent.
    pal.setColor(QPalette::Window, m_lit ? QColor(Qt::red) : parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                                                     : QColor(Qt::transparent));
    pal.setColor(QPalette::WindowText, m_lit ? QColor(Qt::white) : QColor(Qt::darkGray));
    setPalette(pal);
}

ClockPane::ClockPane(QWidget *parent) : QLabel(parent)
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &ClockPane::refresh);
    m_timer.start();
    // Filled at once, so the pane is not empty until the first tick.
    refresh();
}

void ClockPane::refresh() { setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))); }

KeyStatePane::KeyStatePane(QWidget *parent) : QLabel(QStringLiteral("CAPS"), parent)
{
    m_timer.setInterval(250);
    connect(&m_timer, &QTimer::timeout, this, &KeyStatePane::refresh);
    m_timer.start();
    refresh();
}

bool KeyStatePane::capsLockOn()
{
#ifdef KARDELA_HAVE_X11
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // X11 is asked only on the xcb platform; otherwise, or when the query fails, the sysfs LEDs
    // below are read.
    if (x11 && x11->display() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        unsigned int state = 0;
        if (XkbGetIndicatorState(x11->display(), XkbUseCoreKbd, &state) == Success)
            return state & 1u;
    }
#endif
    // The console keyboard's LED, where the kernel offers it.
    const QDir leds(QStringLiteral("/sys/class/leds"));
    for (const QString &name : leds.entryList({QStringLiteral("*capslock*")}, QDir::Dirs | QDir::System)) {
        QFile f(leds.filePath(name) + QStringLiteral("/brightness"));
        // Any caps-lock LED whose brightness is not "0" counts as on; entries that cannot be
        // opened are skipped.
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed() != "0")
            return true;
    }
    return false;
}

// Disabled, the label is drawn greyed out, which shows caps lock as off.
void KeyStatePane::refresh() { setEnabled(capsLockOn()); }

ServerPane::ServerPane(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("SunucuDurumu"));
    // Hidden until the first signal from the notifier.
    hide();
    m_clear.setSingleShot(true);
    m_clear.setInterval(10000);
    connect(&m_clear, &QTimer::timeout, this, &QWidget::hide);
    auto &notifier = Db::ConnectionNotifier::instance();
    connect(&notifier, &Db::ConnectionNotifier::serverLost, this, &ServerPane::onServerLost);
    connect(&notifier, &Db::ConnectionNotifier::serverChanged, this, &ServerPane::onServerChanged);
}

void ServerPane::onServerLost()
{
    // Stops a pending hide from an earlier server change, which would otherwise remove this
    // message while the move is still running.
    m_clear.stop();
    setText(QStringLiteral("Veritabanı sunucusuna ulaşılamıyor; başka bir sunucuya geçiliyor…"));
    show();
    // The move runs on this thread: paint now, or the text shows only once it is over.
    repaint();
}

void ServerPane::onServerChanged(const QString &server)
{
    setText(QStringLiteral("Veritabanı sunucusu: %1").arg(server));
    show();
    repaint();
    // Restarted on each change, so the server name stays for 10 s after the most recent one.
    m_clear.start();
}
