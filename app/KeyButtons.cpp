/*
 * Gives a window Enter and Escape keys that press its default and cancel buttons. install marks
 * the buttons and attaches a filter, owned by the window, that clicks a button only for keys no
 * focused child took.
 */
#include "KeyButtons.h"

#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace
{
class Filter : public QObject
{
public:
    Filter(QWidget *window, QPushButton *defaultButton, QPushButton *cancel)
        : QObject(window), m_default(defaultButton), m_cancel(cancel)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Keys the focused control did not take travel up to the window and arrive here.
        if (watched != parent() || event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        // Keypad Enter carries the keypad modifier; dropping it lets both Enter keys work.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        QPushButton *button = nullptr;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier)
            button = m_default;
        else if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier)
            button = m_cancel;
        // A deleted button reads as null through QPointer, so the key passes on.
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        button->click();
        return true;
    }

private:
    QPointer<QPushButton> m_default;
    QPointer<QPushButton> m_cancel;
};
} // namespace

namespace KeyButtons
{

void install(QWidget *window, QPushButton *defaultButton, QPushButton *cancel)
{
    // Only buttons existing at this moment are made auto-default.
    for (QPushButton *b : window->findChildren<QPushButton *>())
        b->setAutoDefault(true);
    if (defaultButton)
        defaultButton->setDefault(true);
    window->installEventFilter(new Filter(window, defaultButton, cancel));
}

} // namespace KeyButtons
