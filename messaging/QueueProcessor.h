#pragma once
// The signed-in user's e-mail queue: each tick selects the due rows, claims each one in the
// database before it is sent (so no other tick or client sends it again), composes the message
// and hands it to a small pool of sending threads. Results are written on the user-interface
// thread; a failure only for the claim this client still holds, a completed send always, and
// when the database cannot take it, through a local journal replayed before the next tick.

#include "SendJournal.h"
#include "SmtpSender.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>

class QTimer;

class QueueProcessor : public QObject
{
    Q_OBJECT
public:
    // `timer`: the main window's queue timer, switched off while a tick runs and started anew
    // when it ends. May be null.
    explicit QueueProcessor(QTimer *timer = nullptr, QObject *parent = nullptr);
    ~QueueProcessor() override;

    // The main window's registered processor, if any.
    static QueueProcessor *instance();

    // One run over the due rows. Does nothing while a tick is still running.
    void QueueTick();
    bool tickRunning() const { return m_running; }

    // Stops sending: messages not yet with the server are abandoned without a status (their
    // claims lapse and they are sent later); a message with the server gets a few seconds for its
    // answer. Completed sends are written on the way out, on a connection with short timeouts, or
    // kept in the journal. The working folder is removed.
    void shutdown();

    // Writes the sends kept in the journal to the database (a row already sent stays so). Done
    // before every tick, after the connection is reopened and when the user has signed in.
    // False when the database could not take them.
    bool replayJournal();

    static constexpr int WorkerCount = 4;
    // Messages claimed and not yet reported: enough that every worker finds the next message
    // waiting while the user-interface thread writes results, few enough that a claim never lapses
    // in the line (at most two timeouts of waiting, then its own).
    static constexpr int MaxInFlight = 3 * WorkerCount;
    // A claim lapses after this time, so a client that died mid-send leaves the row retryable.
    static constexpr int DefaultClaimSeconds = 600;
    // How long a closing program waits for the server's answer to a message it has sent.
    static constexpr int ShutdownGraceMs = 3000;

    // For in-house CAs (and tests); defaults to the defaults file's [smtp] cafile.
    void setCaFile(const QString &path) { m_caFile = path; }
    void setTimeouts(int connectMs, int totalMs);
    void setClaimSeconds(int seconds) { m_claimSeconds = seconds; }
    QString workRoot() const { return m_workRoot; }

signals:
    void rowChanged(int pid, const QString &durum); // a result was written
    void tickFinished();

private:
    struct Job;
    struct PendingResult {
        int pid = 0;
        QString token;
        SendResult result;
        QString notice; // addresses left out of a completed send
    };
    void feed();
    void startBatch(const QList<int> &pids);
    void submit(Job &&job);
    void onResult(const PendingResult &result);
    void writeResults();
    bool writeFailure(int pid, const QString &token, const SendResult &result);
    void writeResultsOnTheWayOut();
    void finishTick();
    bool ensureWorkRoot();

    QTimer *m_timer = nullptr;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_abort;
    std::shared_ptr<SendCutter> m_force;
    QString m_journal;
    int m_workLock = -1; // held while this run's working folder is in use
    QList<int> m_pending;
    QList<PendingResult> m_results;
    int m_inFlight = 0;
    bool m_running = false;
    bool m_stopping = false;
    int m_claimSeconds = DefaultClaimSeconds;
    int m_connectTimeoutMs = 30000;
    int m_totalTimeoutMs = 120000;
    QString m_caFile;
    QString m_workRoot;
};
