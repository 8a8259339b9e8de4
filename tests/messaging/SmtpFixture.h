#pragma once
// A real SMTP server on loopback for the messaging tests (aiosmtpd through smtp_server.py), with
// a test CA and server certificates made by openssl when the fixture starts.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QProcess;

class SmtpFixture
{
public:
    enum Listener {
        StartTls,
        ImplicitTls,
        Plain,
        WrongName,
        Silent,
        DropData,
        SlowData, // holds its reply to a message's end until releaseReplies()
        Small,    // refuses messages over 2,048 bytes
        OldTls,   // implicit TLS up to TLS 1.1 only
        ListenerCount
    };

    SmtpFixture();
    ~SmtpFixture();

    // Makes the certificates and starts the servers; false with the reason in error().
    bool start();
    QString error() const { return m_error; }

    int port(Listener listener) const { return m_ports[listener]; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString otherCaFile() const { return m_dir.filePath(QStringLiteral("other-ca.pem")); }
    static QString user() { return QStringLiteral("ayse"); }
    static QString password() { return QStringLiteral("Gizli-Parola-42"); }
    static QString refusedAddress() { return QStringLiteral("red@ornek.com.tr"); }

    // Delivered messages, oldest first.
    QStringList messages() const;
    // Removes delivered messages, the AUTH log and the release of held replies.
    void clear();
    // Messages whose end reached the SlowData listener, answered or not.
    int arrivals() const;
    // Lets the SlowData listener answer the messages it holds, and later ones at once.
    void releaseReplies();
    // A delivered message as Python's email parser reads it (see read_mail.py).
    QJsonObject parse(const QString &emlPath) const;
    // The envelope of a delivered message.
    QJsonObject envelope(const QString &emlPath) const;
    // Listener names that saw an AUTH attempt.
    QStringList authAttempts() const;

private:
    bool run(const QString &program, const QStringList &args);
    QTemporaryDir m_dir;
    QString m_out;
    std::unique_ptr<QProcess> m_proc;
    int m_ports[ListenerCount] = {};
    QString m_error;
};
