#pragma once
// The page list of the document section: the document's page rows in page order, the current
// row and its state (shown, pending as a new row, being changed), the navigator's buttons and the
// page counter ("Kayıt: 2 / 5", or "Kaydediliyor..." blinking while pages are stored).

#include "PageCommand.h"
#include "PageList.h"

#include <QMap>
#include <QObject>

class QAction;
class QLabel;
class QTimer;
class QToolBar;

class PageNavigator : public QObject
{
    Q_OBJECT
public:
    explicit PageNavigator(QObject *parent = nullptr);
    ~PageNavigator() override;

    QToolBar *toolBar() const { return m_bar; }
    QLabel *counterPane() const { return m_counter; }
    QAction *action(PageCommand command) const { return m_actions.value(command); }
    const QMap<PageCommand, QAction *> &actions() const { return m_actions; }

    const PageList &pages() const { return m_pages; }
    int currentIndex() const { return m_index; }
    qint64 currentBid() const;
    PageRowState state() const { return m_state; }
    void setState(PageRowState state);
    // Keeps the current row's text as stored.
    void setCurrentText(const QString &text);

    // Reads the rows of `documentKey` and shows `keepBid` (else the nearest row to the current).
    void load(int documentKey, qint64 keepBid);
    // Adds rows just stored to the list as it stands and shows `showBid`.
    void addRows(const QList<PageRow> &rows, qint64 showBid);
    void moveTo(int index);
    void first();
    void previous();
    void next();
    void last();

    // "Kaydediliyor..." in red, blinking, until stopStoring().
    void startStoring();
    void stopStoring();
    void updateCounter();
    // `free`: no long work runs and the pages are open.
    void updateEnabled(bool free);

signals:
    // Another row became current (also the same row read again): show it.
    void currentChanged();

private:
    QAction *addAction(PageCommand command, const QString &text, const QString &hint);

    PageList m_pages;
    int m_index = -1;
    PageRowState m_state = PageRowState::Browsing;
    QToolBar *m_bar = nullptr;
    QLabel *m_counter = nullptr;
    QTimer *m_blink = nullptr;
    QMap<PageCommand, QAction *> m_actions;
};
