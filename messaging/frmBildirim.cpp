/*
 * Lists the notifications addressed to the user whose kid is copied at construction, newest bid
 * first, from v_bildirim. The list re-reads itself when the main window reports a notification
 * poll, when it is shown again, and after a clear. A double click opens the row's document by its
 * eid. Clearing asks first, then deletes only the bid keys the list holds, together with the owner
 * column and kid.
 */
#include "frmBildirim.h"

#include "DocumentOpener.h"
#include "Globals.h"
#include "Prompts.h"
#include "ShownRows.h"
#include "frmGovde.h"

#include <QPushButton>

// m_kid is copied once, so a later change of CurrentUser does not change whose notifications this
// window lists or clears.
TfBildirim::TfBildirim(QWidget *parent) : ListWindow(parent), m_kid(CurrentUser.kid)
{
    setUp(QStringLiteral("Evrak Bildirimleri"),
          {{QStringLiteral("adsoyad"), QStringLiteral("Bildirimi Gönderen"), 180},
           {QStringLiteral("baslik"), QStringLiteral("İlgili Evrak"), 300},
           {QStringLiteral("notlar"), QStringLiteral("Size Özel Not"), 360}},
          Export);
    m_clear = addBarButton(QStringLiteral("Tüm Bildirimleri Temizle"), BarPlace::AfterExport);
    m_clear->setObjectName(QStringLiteral("btnTemizle"));
    connect(m_clear, &QPushButton::clicked, this, &TfBildirim::onClearClicked);
    // The poll reads only whether there are rows; an open window reads the list itself.
    if (TfGovde *govde = TfGovde::instance())
        connect(govde, &TfGovde::notificationsPolled, this, [this](bool) { reload(); });
    loadFirstPage();
}

Statement TfBildirim::allStatement() const
{
    return {QStringLiteral("select * from v_bildirim where kime=:kime order by bid desc"),
            {{QStringLiteral(":kime"), m_kid}}};
}

void TfBildirim::showEvent(QShowEvent *event)
{
    ListWindow::showEvent(event);
    // The first show is skipped because loadFirstPage in the constructor has just read the rows;
    // each later show re-reads, since rows may have come while the window was hidden.
    if (m_shownOnce)
        reload();
    m_shownOnce = true;
}

void TfBildirim::rowActivated(const QSqlRecord &row)
{
    Messaging::openDocument(row.value(QStringLiteral("eid")).toInt());
}

void TfBildirim::onClearClicked()
{
    if (!Prompts::ask(this, QStringLiteral("Tüm bildirimleri silmek istiyor musunuz?")))
        return;
    // Only keys the list holds are passed, so a notification that arrived after the last read is
    // not among them.
    Messaging::deleteShown(QStringLiteral("t_bildirim"), QStringLiteral("bid"), QStringLiteral("kime"), m_kid,
                           Messaging::shownKeys(model(), QStringLiteral("bid")));
    reload();
}
