#pragma once
// Sends one message over SMTP with libcurl: TLS 1.2 or newer with the server's certificate and
// name verified, STARTTLS required before a password on a connection that starts plain, AUTH
// LOGIN, one MIME part for the HTML body and one per attached file. Runs on any thread.

#include <QString>
#include <QStringList>
#include <atomic>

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

namespace SmtpSender
{
// Once per process, before the first send: libcurl's global state and SIGPIPE ignored (the
// sender sets CURLOPT_NOSIGNAL, so a peer closing mid-write would otherwise end the program).
void initialize();

// Sends the message. Returns Aborted, without touching the server further, when `abort`
// becomes true during the dialogue before the message's text went out; once it has, the send
// waits for the server's answer, so a message the server takes is reported Sent. `force` stops
// even that wait: the message may then have been delivered, and Aborted leaves it to be sent
// again rather than lost.
SendResult send(const SmtpSettings &settings, const OutgoingMail &mail,
                const std::atomic<bool> *abort = nullptr, const std::atomic<bool> *force = nullptr);
} // namespace SmtpSender
