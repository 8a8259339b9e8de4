/*
 * Creates one queue processor, runs a queue tick on each emailQueueDue signal, shuts it down as
 * the program ends and replays its journal at sign-in. It also routes document opening to the
 * document entry window and binds the notification and e-mail queue commands to new MDI windows.
 */
#include "MessagingWindows.h"

#include "DocumentOpener.h"
#include "DocumentsWindows.h"
#include "QueueProcessor.h"
#include "frmBildirim.h"
#include "frmEposta.h"
#include "frmGovde.h"

void registerMessagingWindows(TfGovde &govde)
{
    // Parented to the main window, the processor lives as long as it does, and every queue window
    // is given this same one.
    auto *processor = new QueueProcessor(govde.emailTimer(), &govde);
    QObject::connect(&govde, &TfGovde::emailQueueDue, processor, &QueueProcessor::QueueTick);
    QObject::connect(&govde, &TfGovde::programEnding, processor, &QueueProcessor::shutdown);
    // Sends kept from the last run are recorded at sign-in, not first at the queue's first tick.
    QObject::connect(&govde, &TfGovde::sessionStarted, processor,
                     [processor] { processor->replayJournal(); });
    Messaging::setDocumentOpener(&openDocumentWindow);
    govde.registerWindow(Command::EvrakBildirimleri, [](TfGovde *g) -> QWidget * {
        auto *window = new TfBildirim;
        g->showWindow(window, QStringLiteral("Bildirim"), TfGovde::Placement::Mdi);
        return window;
    });
    govde.registerWindow(Command::EpostaKuyrugu, [processor](TfGovde *g) -> QWidget * {
        auto *window = new TfEposta(processor);
        g->showWindow(window, QStringLiteral("Eposta"), TfGovde::Placement::Mdi);
        return window;
    });
}
