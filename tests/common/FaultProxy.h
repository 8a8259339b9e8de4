#pragma once
// A loopback TCP relay between the client and a test server, on its own thread, that can cut
// the connection at the moment the client sends a chosen statement (COMMIT unless told
// otherwise): before the server gets it, or after the server has run it but before its answer
// reaches the client.

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <atomic>

class QTcpServer;
class QTcpSocket;

class FaultProxy : public QObject
{
    Q_OBJECT
public:
    enum class Cut { None, BeforeServer, AfterServer };

    explicit FaultProxy(int serverPort);
    ~FaultProxy() override;

    // Listens on a free loopback port; false when it cannot.
    bool start();
    int port() const { return m_port; }
    // The next COMMIT the client sends is cut this way; afterwards the relay is plain again.
    void cutNextCommit(Cut cut) { cutNextStatement("COMMIT", cut); }
    // The same for the next statement whose text holds `needle` (an insert into one table).
    void cutNextStatement(const QByteArray &needle, Cut cut)
    {
        {
            QMutexLocker lock(&m_needleLock);
            m_needle = needle;
        }
        m_cutDone = false;
        m_cut = cut;
    }
    bool commitCut() const { return m_cutDone; }
    // While set, new connections are closed at once (the server looks down to the client).
    void setRefusing(bool refusing) { m_refusing = refusing; }

private:
    void onNewConnection();
    void relay(QTcpSocket *client, QTcpSocket *server);

    QThread m_thread;
    QTcpServer *m_listener = nullptr;
    int m_serverPort = 0;
    std::atomic_int m_port = 0;
    std::atomic<Cut> m_cut = Cut::None;
    QMutex m_needleLock;
    QByteArray m_needle = "COMMIT";
    std::atomic_bool m_cutDone = false;
    std::atomic_bool m_refusing = false;
};
