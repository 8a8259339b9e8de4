/*
 * Lays out command buttons in titled groups along one row and picks, from the width it is given,
 * the richest of four looks that fits. addGroup must come before newButton, addButton,
 * addMenuButton or addSeparator, since each of them adds to the last group. Each look's width is
 * measured by applying it and reading the layout's size hint, then cached in m_widths until a new
 * button, group or separator, or a font or style change, forgets it. resizeEvent drives
 * fitToWidth, which tries Full, SmallText and IconsOnly in that order and falls back to
 * SmallIcons.
 */
#include "Ribbon.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace
{
constexpr int LargeIcon = 32;
constexpr int SmallIcon = 16;

// A font set by pixel size has no point size (it reads -1), so the scale goes to whichever of the
// two is in use.
QFont scaled(QFont font, qreal factor)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else if (font.pixelSize() > 0)
        font.setPixelSize(qRound(font.pixelSize() * factor));
    return font;
}
} // namespace

Ribbon::Ribbon(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dxRibbon1"));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(4, 2, 4, 2);
    m_layout->setSpacing(4);
    // The stretch stays last: addGroup inserts each group before it, so the groups are packed to
    // the left.
    m_layout->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString Ribbon::twoLines(const QString &caption)
{
    int best = -1;
    for (int i = 0; i < caption.size(); ++i) {
        if (caption.at(i) != QLatin1Char(' '))
            continue;
        // Picks the space nearest the middle. For "Yeni Belge Ekle" (15 characters), the spaces at
        // 4 and 10 give distances 7 and 5, so the break comes after "Belge"; on a tie the earlier
        // space stays.
        if (best < 0 || qAbs(caption.size() - 2 * i) < qAbs(caption.size() - 2 * best))
            best = i;
    }
    if (best < 0)
        return caption;
    return caption.left(best) + QLatin1Char('\n') + caption.mid(best + 1);
}

void Ribbon::addGroup(const QString &title)
{
    Group g;
    g.frame = new QFrame(this);
    g.frame->setObjectName(title);
    g.frame->setFrameShape(QFrame::StyledPanel);
    auto *v = new QVBoxLayout(g.frame);
    v->setContentsMargins(4, 2, 4, 2);
    v->setSpacing(0);
    g.row = new QHBoxLayout;
    g.row->setSpacing(2);
    v->addLayout(g.row, 1);
    g.caption = new QLabel(title, g.frame);
    g.caption->setAlignment(Qt::AlignCenter);
    g.caption->setStyleSheet(QStringLiteral("color: #5A4A3A;"));
    v->addWidget(g.caption);
    m_layout->insertWidget(m_layout->count() - 1, g.frame);
    m_groups << g;
    forgetWidths();
}

QToolButton *Ribbon::newButton()
{
    Q_ASSERT(!m_groups.isEmpty());
    auto *b = new QToolButton(m_groups.last().frame);
    b->setAutoRaise(true);
    // Reachable with Tab and pressed with Space, like any other button.
    b->setFocusPolicy(Qt::TabFocus);
    // Every button of a group is as tall as the tallest, so the icons line up along the top.
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_groups.last().row->addWidget(b);
    m_buttons << b;
    forgetWidths();
    return b;
}

QToolButton *Ribbon::addButton(QAction *action)
{
    // The caption keeps its text; the button shows it over two lines to stay narrow.
    action->setIconText(twoLines(action->text()));
    QToolButton *b = newButton();
    b->setDefaultAction(action);
    // Re-applying the current mode gives the new button the same style, icon size and font as the
    // rest.
    applyMode(m_mode);
    return b;
}

QToolButton *Ribbon::addMenuButton(QMenu *menu)
{
    QAction *action = menu->menuAction();
    action->setIconText(twoLines(menu->title()));
    QToolButton *b = newButton();
    b->setDefaultAction(action);
    b->setPopupMode(QToolButton::InstantPopup);
    applyMode(m_mode);
    return b;
}

void Ribbon::addSeparator()
{
    auto *line = new QFrame(m_groups.last().frame);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    m_groups.last().row->addWidget(line);
    m_separators << line;
    forgetWidths();
}

QList<QToolButton *> Ribbon::buttons() const
{
    return m_buttons;
}

QToolButton *Ribbon::buttonFor(QAction *action) const
{
    for (QToolButton *b : m_buttons) {
        QAction *own = b->defaultAction();
        if (own == action)
            return b;
        // A menu button also answers for any action inside its menu.
        if (own && own->menu() && own->menu()->actions().contains(action))
            return b;
    }
    return nullptr;
}

void Ribbon::applyMode(Mode mode)
{
    m_mode = mode;
    const bool text = mode == Mode::Full || mode == Mode::SmallText;
    const QFont buttonFont = mode == Mode::SmallText ? scaled(font(), 0.8) : font();
    const QFont captionFont = scaled(font(), mode == Mode::SmallText ? 0.75 : 0.9);
    // Only SmallIcons drops to 16-pixel icons; IconsOnly keeps the 32-pixel ones.
    const int icon = mode == Mode::SmallIcons ? SmallIcon : LargeIcon;
    for (QToolButton *b : m_buttons) {
        b->setToolButtonStyle(text ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
        b->setIconSize(QSize(icon, icon));
        b->setFont(buttonFont);
    }
    for (const Group &g : m_groups) {
        g.caption->setFont(captionFont);
        g.caption->setVisible(text);
        // Without captions the group's name is still there for whoever points at it.
        g.frame->setToolTip(text ? QString() : g.frame->objectName());
    }
    // Layouts keep their sizes until told: tell every level, so the width can be read at once.
    for (const Group &g : m_groups) {
        g.row->invalidate();
        g.frame->layout()->invalidate();
        g.frame->updateGeometry();
    }
    m_layout->invalidate();
    updateGeometry();
}

int Ribbon::widthFor(Mode mode)
{
    const int index = int(mode);
    if (m_widths[index] < 0) {
        const Mode current = m_mode;
        // Measuring switches the look for a moment and then switches back; applyMode's
        // invalidation makes the size hint reflect the mode just applied.
        applyMode(mode);
        m_widths[index] = m_layout->totalSizeHint().width();
        applyMode(current);
    }
    return m_widths[index];
}

void Ribbon::forgetWidths()
{
    for (int &w : m_widths)
        w = -1;
}

void Ribbon::fitToWidth()
{
    // m_fitting turns away a call made while modes are being applied and measured; with no buttons
    // there is nothing to fit.
    if (m_fitting || m_buttons.isEmpty())
        return;
    m_fitting = true;
    Mode best = Mode::SmallIcons;
    for (Mode m : {Mode::Full, Mode::SmallText, Mode::IconsOnly}) {
        if (widthFor(m) <= width()) {
            best = m;
            break;
        }
    }
    if (best != m_mode)
        applyMode(best);
    m_fitting = false;
}

QSize Ribbon::sizeHint() const
{
    return m_layout->totalSizeHint();
}

QSize Ribbon::minimumSizeHint() const
{
    // Never narrower than the smallest form needs, so no command can fall off the edge.
    const int smallest = m_widths[int(Mode::SmallIcons)];
    // Zero until the SmallIcons width has been measured, which the first resize does.
    return QSize(smallest > 0 ? smallest : 0, m_layout->totalMinimumSize().height());
}

void Ribbon::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_widths[int(Mode::SmallIcons)] < 0) {
        widthFor(Mode::SmallIcons);
        // Tells the parent layout that the minimum width has just become known.
        updateGeometry();
    }
    fitToWidth();
}

void Ribbon::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        forgetWidths();
        // A new font or style changes every look's width, and re-applying the mode rescales the
        // fonts from the new one.
        applyMode(m_mode);
    }
}
