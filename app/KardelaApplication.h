#pragma once
// The application object: catches errors that escape any event handler (slot, timer, key)
// and passes the function keys to the main window's gate.

#include <QApplication>
#include <functional>

class KardelaApplication : public QApplication
{
    Q_OBJECT
public:
    KardelaApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // Called for every key press that reaches a widget, before the widget; it must not consume it.
    void setKeyGate(std::function<void(int key, Qt::KeyboardModifiers)> gate) { m_keyGate = std::move(gate); }

    // Records an exception that left an event handler of `receiver` (public for code that
    // catches errors outside the event loop, e.g. start-up).
    static void recordEscapedError(QObject *receiver, std::exception_ptr error);

private:
    static void recordEscapedError(QObject *receiver, std::exception_ptr error, const QString &context);
    std::function<void(int, Qt::KeyboardModifiers)> m_keyGate;
};
