/*
 * Runs the relay on its own thread: the constructor moves the object to m_thread, and start() and
 * the destructor do their socket work there through blocking queued calls, so the listener and
 * every socket live on that thread. Each accepted client gets a new server socket, and relay()
 * wires both directions, reading the cut the test thread sets on each client read.
 */
#include "FaultProxy.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

FaultProxy::FaultProxy(int serverPort) : m_serverPort(serverPort)
{
    moveToThread(&m_thread);
    m_thread.start();
}

FaultProxy::~FaultProxy()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_listener;
            m_listener = nullptr;
            for (QTcpSocket *socket : findChildren<QTcpSocket *>())
                socket->abort();
            // Hands the object back to the thread that owns m_thread before that thread stops.
            moveToThread(m_thread.thread());
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool FaultProxy::start()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_listener = new QTcpServer(this);
            connect(m_listener, &QTcpServer::newConnection, this, &FaultProxy::onNewConnection);
            // Port 0 lets the system choose; on failure m_port stays 0, which start() returns as
            // false.
            if (m_listener->listen(QHostAddress::LocalHost, 0))
                m_port = m_listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return m_port != 0;
}

void FaultProxy::onNewConnection()
{
    while (QTcpSocket *client = m_listener->nextPendingConnection()) {
        // Parented to the proxy so the destructor's findChildren reaches it.
        client->setParent(this);
        if (m_refusing) {
            client->abort();
            client->deleteLater();
            continue;
        }
        auto *server = new QTcpSocket(this);
        server->connectToHost(QHostAddress::LocalHost, quint16(m_serverPort));
        relay(client, server);
    }
}

void FaultProxy::relay(QTcpSocket *client, QTcpSocket *server)
{
    // Client bytes wait until the server socket is connected.
    auto toServer = [this, client, server] {
        if (server->state() != QAbstractSocket::ConnectedState)
            return;
        const QByteArray data = client->readAll();
        // Read once, so a change from the test thread cannot split this decision.
        const Cut cut = m_cut;
        QByteArray needle;
        {
            QMutexLocker lock(&m_needleLock);
            needle = m_needle;
        }
        if (cut != Cut::None && data.contains(needle)) {
            // Cleared first, so only one matching read is cut.
            m_cut = Cut::None;
            m_cutDone = true;
            if (cut == Cut::BeforeServer) {
                client->abort();
                server->abort();
                return;
            }
            server->write(data);
            server->flush();
            // The server's answer means it has committed; the client never sees it.
            server->setProperty("swallow", true);
            return;
        }
        server->write(data);
    };
    // Bytes that arrive before the server connects stay in the client's buffer and go out when
    // connected fires.
    connect(client, &QTcpSocket::readyRead, this, toServer);
    connect(server, &QTcpSocket::connected, this, toServer);
    connect(server, &QTcpSocket::readyRead, this, [client, server] {
        const QByteArray data = server->readAll();
        if (server->property("swallow").toBool()) {
            client->abort();
            server->abort();
            return;
        }
        client->write(data);
    });
    auto closeBoth = [client, server] {
        client->disconnectFromHost();
        server->disconnectFromHost();
        client->deleteLater();
        server->deleteLater();
    };
    connect(client, &QTcpSocket::disconnected, this, closeBoth);
    connect(server, &QTcpSocket::disconnected, this, closeBoth);
    // A failed connect to the server aborts the client, which then sees the server as down.
    connect(server, &QTcpSocket::errorOccurred, this, [client, server](QAbstractSocket::SocketError) {
        if (server->state() == QAbstractSocket::UnconnectedState)
            client->abort();
    });
}
