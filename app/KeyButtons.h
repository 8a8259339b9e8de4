#pragma once
// Enter and Escape for a window that is not a dialog: Enter presses the window's default button
// (unless the focused control takes Enter itself, as a memo or a focused button does) and
// Escape presses its cancel button, as in the dialogs of the desktop.

class QPushButton;
class QWidget;

namespace KeyButtons
{

// `cancel` may be null. Every push button of the window takes Enter while it has the focus.
void install(QWidget *window, QPushButton *defaultButton, QPushButton *cancel = nullptr);

} // namespace KeyButtons
