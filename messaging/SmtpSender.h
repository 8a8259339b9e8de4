#pragma once
// Sends one message over SMTP with libcurl: TLS 1.2 or newer with the server's certificate and
// name verified, STARTTLS required before a password on a connection that starts plain, AUTH
// LOGIN, one MIME part for the HTML body and one per attached file. Runs on any thread.

#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <set>

struct SmtpSettings {
    QString host;
    int port = 25;
    QString userName;
    QString password;
    bool login = false;       // "atLogin"
    bool implicitTls = false; // eposta_ssl = 1
    QString caFile;           // extra trust anchors; empty: the system store
    QString senderAddress;
    QString senderName;
    int connectTimeoutMs = 30000;
    int totalTimeoutMs = 120000; // the whole dialogue; shorter than a queue claim
};

struct OutgoingMail {
    QStringList recipients; // usable addresses, no duplicates
    QString subject;
    QString htmlBody;
    QStringList attachments; // full paths
};

struct SendResult {
    enum class Outcome { Sent, Failed, Aborted };
    Outcome outcome = Outcome::Failed;
    QString errorClass;
    QString errorText; // never holds the password
};

// Cuts the connections of running sends from another thread, at once: libcurl does not ask its
// progress callback while it waits for the answer to a message's end, so a flag alone cannot stop
// that wait.
class SendCutter
{
public:
    void cut();
    bool isCut() const { return m_cut.load(); }
    // Called by the send for each socket it opens and before closing it.
    void attach(int fd);
    void detach(int fd);

private:
    std::mutex m_lock;
    std::set<int> m_sockets;
    std::atomic<bool> m_cut{false};
};

namespace SmtpSender
{
// Once per process, before the first send: libcurl's global state and SIGPIPE ignored (the
// sender sets CURLOPT_NOSIGNAL, so a peer closing mid-write would otherwise end the program).
void initialize();

// Sends the message. Returns Aborted, without touching the server further, when `abort`
// becomes true during the dialogue before the message's text went out; once it has, the send
// waits for the server's answer, so a message the server takes is reported Sent. A cut of
// `force` ends even that wait: the message may then have been delivered, and Aborted leaves it to be sent
// again rather than lost.
SendResult send(const SmtpSettings &settings, const OutgoingMail &mail,
                const std::atomic<bool> *abort = nullptr, SendCutter *force = nullptr);
} // namespace SmtpSender
