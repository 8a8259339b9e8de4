#pragma once
// The signed-in user's e-mail queue: each tick selects the due rows, claims each one in the
// database before it is sent (so no other tick or client sends it again), composes the message
// and hands it to a small pool of sending threads. Results are written on the user-interface
// thread, only for the claim this client still holds.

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

    // Stops sending: messages in flight are abandoned without a status (their claims lapse and
    // they are sent later), the workers are waited for and the working folder removed.
    void shutdown();

    static constexpr int WorkerCount = 4;
    // Messages claimed and not yet reported: enough that every worker finds the next message
    // waiting while the user-interface thread writes results, few enough that a claim never lapses
    // in the line (at most two timeouts of waiting, then its own).
    static constexpr int MaxInFlight = 3 * WorkerCount;
    // A claim lapses after this time, so a client that died mid-send leaves the row retryable.
    static constexpr int DefaultClaimSeconds = 600;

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
    };
    void feed();
    void startBatch(const QList<int> &pids);
    void submit(Job &&job);
    void onResult(int pid, const QString &token, const SendResult &result);
    void writeResults();
    bool writeFailure(int pid, const QString &token, const SendResult &result);
    void finishTick();

    QTimer *m_timer = nullptr;
    QThreadPool m_pool;
    std::shared_ptr<std::atomic<bool>> m_abort;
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
