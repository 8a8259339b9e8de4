#pragma once
// TfGovde: the main window. Owns the ribbon with every command, the status panes, the four
// timers, the user's e-mail queue and notification lists, and the function-key gate.

#include "Commands.h"

#include <QHash>
#include <QMainWindow>
#include <QPixmap>
#include <QSqlQueryModel>
#include <QTimer>
#include <functional>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class Ribbon;
class BlinkingPane;
class ClockPane;
class KeyStatePane;
class TfGiris;

class TfGovde : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfGovde(QWidget *parent = nullptr);
    ~TfGovde() override;

    static TfGovde *instance();

    // Which window a command opens. A command nobody registered stays visible but disabled.
    using WindowFactory = std::function<QWidget *(TfGovde *)>;
    void registerWindow(Command command, WindowFactory factory);
    // Runs a command as a click on its ribbon button would: nothing when it is disabled.
    void trigger(Command command);
    QAction *action(Command command) const;
    QMenu *generalMenu() const { return m_genelMenu; }
    QMenu *usersMenu() const { return m_kullaniciMenu; }

    // Shows a task window: MDI children for lists, browsers and the document window; small
    // stay-on-top windows for cards and dialogs. Names it "f<name>", "f<name>_1", ...
    enum class Placement { Mdi, Floating };
    void showWindow(QWidget *window, const QString &baseName, Placement placement);
    QList<QWidget *> windowsNamed(const QString &baseName) const;
    QMdiArea *mdiArea() const { return m_mdi; }
    Ribbon *ribbon() const { return m_ribbon; }

    // Sign-in state (set by the login dialog).
    bool signedIn() const { return m_signedIn; }
    void setSignedIn() { m_signedIn = true; }
    bool armed() const { return m_armed; }
    void setUserCaption(const QString &text);
    void applyRights();
    void openUserLists();
    void startSession(); // enables ribbon and status bar, starts the timers, arms the keys

    // Function keys F5-F10, called for every key press the application sees.
    void onKeyPressed(int key, Qt::KeyboardModifiers modifiers);

    // Error indicator.
    void startErrorBlink();
    void showErrorRecordFailure(const QString &text, const QString &shown);
    BlinkingPane *errorPane() const { return m_paneHata; }
    BlinkingPane *notificationPane() const { return m_paneBildirim; }
    QLabel *userPane() const { return m_paneUser; }
    QTimer *errorTimer() { return &m_hataTimer; }
    QTimer *emailTimer() { return &m_tmrEposta; }
    QTimer *notificationTimer() { return &m_tmrBildirim; }
    QTimer *startTimer() { return &m_timer1; }

    // The user's e-mail queue rows and notification rows.
    QSqlQueryModel *emailQueue() { return &m_zqEposta; }
    QSqlQueryModel *notifications() { return &m_zqBildirim; }
    void refreshNotifications();

    QPixmap dealerLogo() const { return m_bayiLogo; }

    void setLoginDialog(TfGiris *dialog) { m_giris = dialog; }
    TfGiris *loginDialog() const { return m_giris; }

    // Ends the run (the login dialog closed without a sign-in, or the user quit).
    void endProgram();
    bool programEnded() const { return m_ended; }

    // Removes the working files (*.tif, *.jpg, *.bmp, *.txt) directly in the data folder.
    static void removeWorkingFiles();

signals:
    void emailQueueDue();   // the e-mail queue timer ticked
    void notificationsPolled(bool any); // the notification poll asked the server
    void programEnding();
    void sessionStarted(); // a user signed in and the timers run

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildRibbon();
    void buildStatusBar();
    QAction *addCommand(Command command, const QString &caption);
    void onStartTimer();
    void onNotificationTimer();
    void openRemoteSupport();

    QMdiArea *m_mdi = nullptr;
    Ribbon *m_ribbon = nullptr;
    QHash<Command, QAction *> m_actions;
    QHash<Command, WindowFactory> m_factories;
    QMenu *m_genelMenu = nullptr;
    QMenu *m_kullaniciMenu = nullptr;
    QLabel *m_paneUser = nullptr;
    BlinkingPane *m_paneEposta = nullptr;
    BlinkingPane *m_paneBildirim = nullptr;
    BlinkingPane *m_paneHata = nullptr;
    ClockPane *m_clock = nullptr;
    KeyStatePane *m_keyState = nullptr;
    QTimer m_timer1;
    QTimer m_hataTimer;
    QTimer m_tmrEposta;
    QTimer m_tmrBildirim;
    QSqlQueryModel m_zqEposta;
    QSqlQueryModel m_zqBildirim;
    QPixmap m_bayiLogo;
    TfGiris *m_giris = nullptr;
    bool m_signedIn = false;
    bool m_armed = false;
    bool m_ended = false;
};
