#pragma once
// The main window's command strip: groups of buttons, each group captioned underneath. Every
// command stays on it at any width the window allows: as the window narrows, the captions get
// smaller, then the buttons show icons only, then small icons. Nothing moves into an overflow
// menu.

#include <QList>
#include <QWidget>

class QAction;
class QFrame;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

class Ribbon : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { Full, SmallText, IconsOnly, SmallIcons };

    explicit Ribbon(QWidget *parent = nullptr);

    // Starts a new group; buttons and separators go into the last group started.
    void addGroup(const QString &title);
    QToolButton *addButton(QAction *action);
    QToolButton *addMenuButton(QMenu *menu);
    void addSeparator();

    QList<QToolButton *> buttons() const;
    // The button that runs `action`, or for an action in one of the menus the menu's button.
    QToolButton *buttonFor(QAction *action) const;
    Mode mode() const { return m_mode; }
    // The width the ribbon needs in `mode`.
    int widthFor(Mode mode);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A caption broken into two lines at the blank nearest its middle.
    static QString twoLines(const QString &caption);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Group {
        QFrame *frame = nullptr;
        QHBoxLayout *row = nullptr;
        QLabel *caption = nullptr;
    };
    QToolButton *newButton();
    void applyMode(Mode mode);
    void fitToWidth();
    void forgetWidths();

    QHBoxLayout *m_layout = nullptr;
    QList<Group> m_groups;
    QList<QToolButton *> m_buttons;
    QList<QFrame *> m_separators;
    Mode m_mode = Mode::Full;
    int m_widths[4] = {-1, -1, -1, -1};
    bool m_fitting = false;
};
