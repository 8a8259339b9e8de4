/*
 * Shows the signed-in user's e-mail queue from v_eposta, newest pid first, and lets the user clear
 * it or ask the queue processor for a pass at once. The processor's rowChanged and tickFinished
 * both restart one 200 ms single-shot timer, so a burst of results ends in a single reload.
 * Without a processor the list still loads, but it neither follows results nor sends on demand.
 * Clearing asks first, deletes only the shown pid keys for this kid, then reloads.
 */
#include "frmEposta.h"

#include "DocumentOpener.h"
#include "Globals.h"
#include "Prompts.h"
#include "QueueProcessor.h"
#include "ShownRows.h"

#include <QPushButton>

TfEposta::TfEposta(QueueProcessor *processor, QWidget *parent)
    : ListWindow(parent), m_processor(processor), m_kid(CurrentUser.kid)
{
    setUp(QStringLiteral("E-Posta Kuyruğu"),
          {{QStringLiteral("tip"), QStringLiteral("Gönderim Tipi"), 120},
           {QStringLiteral("tarih"), QStringLiteral("Gönderilecek Tarih"), 130, ColumnKind::Date},
           {QStringLiteral("baslik"), QStringLiteral("İlgili Evrak"), 320},
           {QStringLiteral("ek"), QStringLiteral("Ek"), 40, ColumnKind::Check},
           {QStringLiteral("durum"), QStringLiteral("Durum"), 110}},
          Export);
    m_clear = addBarButton(QStringLiteral("E-Posta Kuyruğunu Temizle"), BarPlace::AfterExport);
    m_clear->setObjectName(QStringLiteral("btnTemizle"));
    m_sendNow = addBarButton(QStringLiteral("Hemen Gönder"), BarPlace::AfterExport);
    m_sendNow->setObjectName(QStringLiteral("btnHemenGonder"));
    connect(m_clear, &QPushButton::clicked, this, &TfEposta::onClearClicked);
    connect(m_sendNow, &QPushButton::clicked, this, &TfEposta::onSendNowClicked);
    // start() on a running single-shot timer restarts it; five results 50 ms apart therefore give
    // one reload, 200 ms after the last.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(200);
    connect(&m_refresh, &QTimer::timeout, this, [this] { reload(); });
    if (m_processor) {
        connect(m_processor, &QueueProcessor::rowChanged, this, [this] { m_refresh.start(); });
        connect(m_processor, &QueueProcessor::tickFinished, this, [this] { m_refresh.start(); });
    }
    loadFirstPage();
}

Statement TfEposta::allStatement() const
{
    // pid and eid are selected though no column shows them: the clear reads pid from the model as
    // the row key, and rowActivated reads eid.
    return {QStringLiteral("select pid, eid, tip, tarih, baslik, ek, durum from v_eposta where kid=:kid "
                           "order by pid desc"),
            {{QStringLiteral(":kid"), m_kid}}};
}

void TfEposta::showEvent(QShowEvent *event)
{
    ListWindow::showEvent(event);
    if (m_shownOnce)
        reload();
    m_shownOnce = true;
}

void TfEposta::rowActivated(const QSqlRecord &row)
{
    Messaging::openDocument(row.value(QStringLiteral("eid")).toInt());
}

void TfEposta::onSendNowClicked()
{
    // The list is not reloaded here; any refresh comes through the processor's signals and the
    // timer.
    if (m_processor)
        m_processor->QueueTick();
}

void TfEposta::onClearClicked()
{
    if (!Prompts::ask(this, QStringLiteral("E-Posta kuyruğunu temizlemek istiyor musunuz?")))
        return;
    Messaging::deleteShown(QStringLiteral("t_eposta"), QStringLiteral("pid"), QStringLiteral("kid"), m_kid,
                           Messaging::shownKeys(model(), QStringLiteral("pid")));
    reload();
}
