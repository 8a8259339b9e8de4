#pragma once
// Panes of the main window's status bar.

#include <QLabel>
#include <QTimer>

// A caption that can blink red.
class BlinkingPane : public QLabel
{
    Q_OBJECT
public:
    explicit BlinkingPane(const QString &caption, QWidget *parent = nullptr);
    void setBlinking(bool on);
    bool isBlinking() const { return m_timer.isActive(); }
    bool isLit() const { return m_lit; }

private:
    void paintLit();
    QTimer m_timer;
    bool m_lit = false;
};

// The current time, refreshed every second.
class ClockPane : public QLabel
{
    Q_OBJECT
public:
    explicit ClockPane(QWidget *parent = nullptr);

private:
    void refresh();
    QTimer m_timer;
};

// The state of the Caps Lock key, dimmed while off.
class KeyStatePane : public QLabel
{
    Q_OBJECT
public:
    explicit KeyStatePane(QWidget *parent = nullptr);
    static bool capsLockOn();

private:
    void refresh();
    QTimer m_timer;
};

// What the program does while it moves to another database server: shown at once, since the
// move holds the window for a few seconds; cleared a while after the new server answers.
class ServerPane : public QLabel
{
    Q_OBJECT
public:
    explicit ServerPane(QWidget *parent = nullptr);

private:
    void onServerLost();
    void onServerChanged(const QString &server);
    QTimer m_clear;
};
