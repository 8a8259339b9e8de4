/*
 * Drives the navigator of the document section: a tool bar whose actions are looked up by command,
 * a counter label, and a PageList with a current index. load and addRows refill or extend the list
 * and then go through moveTo, which clamps the index and emits currentChanged. first, previous,
 * next and last move only while the state is Browsing. startStoring turns the counter into a
 * blinking red message until stopStoring, and updateEnabled derives every action's enabled state
 * from the state, the index and the caller's free flag.
 */
#include "PageNavigator.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QToolBar>

PageNavigator::PageNavigator(QObject *parent) : QObject(parent)
{
    m_bar = new QToolBar;
    m_bar->setObjectName(QStringLiteral("navigator"));
    connect(addAction(PageCommand::First, QStringLiteral("|◀"), QStringLiteral("İlk Kayıt")),
            &QAction::triggered, this, &PageNavigator::first);
    connect(addAction(PageCommand::Previous, QStringLiteral("◀"), QStringLiteral("Bir Önceki Kayıt")),
            &QAction::triggered, this, &PageNavigator::previous);
    connect(addAction(PageCommand::Next, QStringLiteral("▶"), QStringLiteral("Bir Sonraki Kayıt")),
            &QAction::triggered, this, &PageNavigator::next);
    connect(addAction(PageCommand::Last, QStringLiteral("▶|"), QStringLiteral("Son Kayıt")),
            &QAction::triggered, this, &PageNavigator::last);
    // The section carries these out: they touch the viewer and the recognised text too.
    addAction(PageCommand::New, QStringLiteral("+"), QStringLiteral("Yeni Belge Ekle"));
    addAction(PageCommand::Delete, QStringLiteral("−"), QStringLiteral("Mevcut Belgeyi Sil"));
    addAction(PageCommand::Edit, QStringLiteral("▲"), QStringLiteral("Belgeyi Düzenle"));
    addAction(PageCommand::Store, QStringLiteral("✓"), QStringLiteral("Değişiklikleri Kaydet"));
    addAction(PageCommand::Cancel, QStringLiteral("✗"), QStringLiteral("Değişiklikleri İptal Et"));
    addAction(PageCommand::Refresh, QStringLiteral("⟳"), QStringLiteral("Kayıtları Yenile"));

    m_counter = new QLabel;
    m_counter->setStyleSheet(QStringLiteral("font-weight: bold"));
    // Toggling visibility every 500 ms makes the counter blink; the timer has this object as
    // parent, unlike the bar and the label.
    m_blink = new QTimer(this);
    m_blink->setInterval(500);
    connect(m_blink, &QTimer::timeout, this, [this] { m_counter->setVisible(!m_counter->isVisible()); });
}

PageNavigator::~PageNavigator()
{
    // Both widgets live in the section's layout; only what never got there is ours to free.
    if (!m_bar->parent())
        delete m_bar;
    if (!m_counter->parent())
        delete m_counter;
}

QAction *PageNavigator::addAction(PageCommand command, const QString &text, const QString &hint)
{
    QAction *a = m_bar->addAction(text);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    // The tool bar owns the action; the map only finds it again, one action per command.
    m_actions.insert(command, a);
    return a;
}

qint64 PageNavigator::currentBid() const
{
    // 0 when there is no current row (index -1) or the index lies outside the list.
    return m_index >= 0 && m_index < m_pages.count() ? m_pages.at(m_index).bid : 0;
}

void PageNavigator::setState(PageRowState state)
{
    m_state = state;
    updateCounter();
}

void PageNavigator::setCurrentText(const QString &text)
{
    // Only the loaded row changes, nothing is written to the table; with no current row nothing
    // happens.
    if (m_index >= 0)
        m_pages.setText(m_index, text);
}

void PageNavigator::load(int documentKey, qint64 keepBid)
{
    m_pages.load(documentKey);
    int index = m_pages.indexOf(keepBid);
    // When keepBid is not in the new list, the old index is clamped into it: index 4 with 3 rows
    // left makes row 2 current; an empty list gives -1.
    if (index < 0)
        index = m_pages.count() > 0 ? qBound(0, m_index, m_pages.count() - 1) : -1;
    moveTo(index);
}

void PageNavigator::addRows(const QList<PageRow> &rows, qint64 showBid)
{
    m_pages.insertRows(rows);
    // When showBid is not in the list, indexOf gives -1 and moveTo falls back to the first row.
    moveTo(m_pages.indexOf(showBid));
}

void PageNavigator::moveTo(int index)
{
    // An index past the end goes to the last row and a negative one to the first. On an empty list
    // count - 1 is -1, so the index ends as -1.
    if (index >= m_pages.count())
        index = m_pages.count() - 1;
    if (m_pages.count() > 0 && index < 0)
        index = 0;
    m_index = index;
    updateCounter();
    emit currentChanged();
}

void PageNavigator::first()
{
    // Movement is ignored while a row is new or being changed, even if the action is triggered.
    if (m_state == PageRowState::Browsing)
        moveTo(0);
}

void PageNavigator::previous()
{
    if (m_state == PageRowState::Browsing && m_index > 0)
        moveTo(m_index - 1);
}

void PageNavigator::next()
{
    if (m_state == PageRowState::Browsing && m_index + 1 < m_pages.count())
        moveTo(m_index + 1);
}

void PageNavigator::last()
{
    if (m_state == PageRowState::Browsing)
        moveTo(m_pages.count() - 1);
}

void PageNavigator::startStoring()
{
    // A second call while blinking does nothing, so the timer keeps its phase.
    if (m_blink->isActive())
        return;
    m_counter->setText(QStringLiteral("Kaydediliyor..."));
    m_counter->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    m_blink->start();
}

void PageNavigator::stopStoring()
{
    m_blink->stop();
    // The timer may have stopped while the label was hidden.
    m_counter->show();
    m_counter->setStyleSheet(QStringLiteral("font-weight: bold"));
    updateCounter();
}

void PageNavigator::updateCounter()
{
    // While the blink runs the text stays on the storing message; stopStoring calls this again to
    // show the current position.
    if (m_blink->isActive())
        return;
    m_counter->setText(QStringLiteral("Kayıt: %1 / %2").arg(m_index + 1).arg(m_pages.count()));
}

void PageNavigator::updateEnabled(bool free)
{
    const bool browsing = m_state == PageRowState::Browsing;
    // Store and Cancel are the reverse of movement: usable only while a row is new or being
    // changed. First and Previous go off on the first row, Next and Last on the last, so with a
    // single row all four are off.
    const bool navigate = free && browsing;
    const bool row = m_index >= 0;
    action(PageCommand::First)->setEnabled(navigate && m_index > 0);
    action(PageCommand::Previous)->setEnabled(navigate && m_index > 0);
    action(PageCommand::Next)->setEnabled(navigate && m_index + 1 < m_pages.count());
    action(PageCommand::Last)->setEnabled(navigate && m_index + 1 < m_pages.count());
    action(PageCommand::New)->setEnabled(navigate);
    action(PageCommand::Delete)->setEnabled(navigate && row);
    action(PageCommand::Edit)->setEnabled(navigate && row);
    action(PageCommand::Store)->setEnabled(free && !browsing);
    action(PageCommand::Cancel)->setEnabled(free && !browsing);
    action(PageCommand::Refresh)->setEnabled(navigate);
}
