#pragma once
// The program's one folder of the text index: pages written by any program are folded in on a
// worker thread with a connection of its own (a clone of baglan1), every few seconds, so the
// user-interface thread and its connection never wait for it.

#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

class TextIndexFolder : public QObject
{
    Q_OBJECT
public:
    static TextIndexFolder &instance();

    // Starts the worker; later calls do nothing while it runs. Needs baglan1's settings.
    void start();
    // Stops the worker and waits for its current batch, at most a statement's timeout and a
    // little more.
    void stop();
    bool isRunning() const;
    // Milliseconds between rounds (10 s unless changed).
    void setInterval(int ms);
    // Starts a round now instead of at the next tick.
    void wake();
    QThread *workerThread() const { return m_worker; }

signals:
    // From the worker thread, after each folded batch.
    void batchFolded(int pages);

private:
    TextIndexFolder();
    ~TextIndexFolder() override;
    void run();

    QThread *m_worker = nullptr;
    mutable QMutex m_mutex;
    QWaitCondition m_tick;
    bool m_stopping = false;
    bool m_woken = false;
    int m_interval = 10000;
};
