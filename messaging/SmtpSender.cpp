/*
 * Sends one mail over SMTP with libcurl on the calling thread and reports Sent, Aborted or Failed.
 * send first checks the mail and settings without touching the network. It then sets up one easy
 * handle requiring TLS 1.2 or newer with verification, builds the headers and a MIME body (an HTML
 * alternative part plus one part per attachment), and runs the transfer. A Dialogue is shared by
 * the callbacks: the debug callback records server replies and notes 354, and the progress
 * callback stops the transfer on an abort flag or a cut. SendCutter tracks the sockets libcurl
 * opens, so another thread can shut them.
 */
#include "SmtpSender.h"

#include "MailText.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QUuid>
#include <csignal>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The overload chosen by pointer type frees each libcurl object with its own release call.
struct CurlDeleter {
    void operator()(CURL *c) const { curl_easy_cleanup(c); }
    void operator()(curl_mime *m) const { curl_mime_free(m); }
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
template <typename T> using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// curl_slist_append returns the new head, or null on failure. On null the list stays unchanged and
// the line is dropped. On success, release avoids freeing the old head, which the new list still
// contains.
void append(CurlPtr<curl_slist> &list, const QByteArray &line)
{
    curl_slist *grown = curl_slist_append(list.get(), line.constData());
    if (grown) {
        list.release();
        list.reset(grown);
    }
}

// What the dialogue has come to, seen from libcurl's callbacks on the sending thread.
struct Dialogue {
    const std::atomic<bool> *abort = nullptr;
    SendCutter *force = nullptr;
    bool textSent = false; // the server said 354: the message's text is going or has gone out
    QByteArray lastReply;  // the server's last reply line
};

// A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK. A cut stops at any point,
// while the abort flag stops only before the server's 354.
int onProgress(void *clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto *d = static_cast<const Dialogue *>(clientp);
    if (d->force && d->force->isCut())
        return 1;
    // A message that is with the server is not cut off before its answer: the server may take it.
    return d->abort && d->abort->load() && !d->textSent ? 1 : 0;
}

curl_socket_t onOpenSocket(void *clientp, curlsocktype, struct curl_sockaddr *address)
{
    // The socket is registered before libcurl connects, so a cut that comes during the connect
    // already reaches it. SOCK_CLOEXEC keeps it out of child processes.
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    static_cast<SendCutter *>(clientp)->attach(fd);
    return fd;
}

int onCloseSocket(void *clientp, curl_socket_t fd)
{
    static_cast<SendCutter *>(clientp)->detach(fd);
    // Returns close's own result to libcurl.
    return ::close(fd);
}

// Only the server's replies are looked at; what the client sends (credentials) is not kept.
int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *clientp)
{
    // In SMTP the server's reply lines arrive as CURLINFO_HEADER_IN. For a multi-line reply,
    // lastReply ends up holding its last line.
    if (type != CURLINFO_HEADER_IN)
        return 0;
    auto *d = static_cast<Dialogue *>(clientp);
    d->lastReply = QByteArray(data, qsizetype(size)).trimmed();
    // textSent never goes back to false, so from here on an abort flag no longer stops this
    // transfer.
    if (d->lastReply.startsWith("354"))
        d->textSent = true;
    return 0;
}

// Only TIFF and JPEG suffixes, in any letter case, get their own type. Anything else, including no
// suffix, is sent as application/octet-stream.
QString mimeTypeOf(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return QStringLiteral("image/tiff");
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("application/octet-stream");
}

// The password, as sent and as AUTH LOGIN sends it, never reaches an error text.
QString scrub(QString text, const QString &password)
{
    // With no password set, the text is returned as it is.
    if (!password.isEmpty()) {
        text.replace(password, QStringLiteral("***"));
        text.replace(QString::fromLatin1(password.toUtf8().toBase64()), QStringLiteral("***"));
    }
    return text;
}

// "Sat, 12 Dec 2026 21:05:09 +0300"
QByteArray rfc5322Date(const QDateTime &now)
{
    // offsetFromUtc is in seconds. For example, 10800 gives 180 minutes, written +0300, and -16200
    // gives 270 minutes, written -0430.
    const int offset = now.offsetFromUtc() / 60;
    const QByteArray zone = QByteArray(offset < 0 ? "-" : "+") +
                            QByteArray::number(std::abs(offset) / 60).rightJustified(2, '0') +
                            QByteArray::number(std::abs(offset) % 60).rightJustified(2, '0');
    // The C locale keeps day and month names in English whatever the user's locale is.
    return QLocale::c().toString(now, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")).toLatin1() + zone;
}

SendResult failure(const QString &errorClass, const QString &text)
{
    SendResult r;
    r.outcome = SendResult::Outcome::Failed;
    r.errorClass = errorClass;
    r.errorText = text;
    return r;
}

// The failures a user can act on, said in Turkish before libcurl's own words.
QString explained(CURLcode code, long reply, const QByteArray &lastReply, const QString &text)
{
    const QString lower = text.toLower();
    // A 552 is recognized from either the response code or the last reply line. It is reported
    // with the server's own words, with control characters removed.
    if (reply == 552 || lastReply.startsWith("552"))
        return QStringLiteral("İleti sunucunun kabul ettiği boyuttan büyük (552): ") +
               MailText::withoutControls(QString::fromLatin1(lastReply));
    // Handshake errors are told apart by the lower-cased error text, which includes libcurl's
    // detail. Text that matches none of them falls through unchanged.
    if (code == CURLE_SSL_CONNECT_ERROR) {
        for (const char *said :
             {"protocol version", "unsupported protocol", "wrong version number", "no protocols available"}) {
            if (lower.contains(QLatin1String(said)))
                return QStringLiteral("Sunucu TLS 1.2 veya daha yeni bir sürümü desteklemiyor; eski TLS "
                                      "sürümleriyle gönderilmez: ") +
                       text;
        }
        // An old server often just hangs up on a TLS 1.2 greeting.
        if (lower.contains(QLatin1String("ssl_error_syscall")) ||
            lower.contains(QLatin1String("unexpected eof")))
            return QStringLiteral(
                       "Sunucu TLS bağlantısını kurmadan kapattı; TLS 1.2 veya daha yeni bir sürümü "
                       "desteklemiyor olabilir: ") +
                   text;
    }
    if (code == CURLE_PEER_FAILED_VERIFICATION)
        return QStringLiteral("Sunucunun sertifikası doğrulanamadı (kurum içi bir sertifika makamı için "
                              "[smtp] cafile ayarı): ") +
               text;
    return text;
}

} // namespace

void SendCutter::cut()
{
    // Setting m_cut first means attach shuts any socket opened after this call straight away.
    std::lock_guard guard(m_lock);
    m_cut = true;
    // shutdown, not close: the descriptor stays libcurl's to close through onCloseSocket, while
    // any blocked read or write on it ends.
    for (int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

void SendCutter::attach(int fd)
{
    std::lock_guard guard(m_lock);
    m_sockets.insert(fd);
    if (m_cut)
        ::shutdown(fd, SHUT_RDWR);
}

// Under the lock, so that a cut never reaches a number the system has meanwhile given to another
// file.
void SendCutter::detach(int fd)
{
    std::lock_guard guard(m_lock);
    m_sockets.erase(fd);
}

namespace SmtpSender
{

void initialize()
{
    static std::once_flag once;
    // Runs once per process, whichever thread calls first. SIGPIPE is ignored so that writing to a
    // socket the server closed gives an error instead of ending the program.
    std::call_once(once, [] {
        std::signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

SendResult send(const SmtpSettings &s, const OutgoingMail &mail, const std::atomic<bool> *abort,
                SendCutter *force)
{
    initialize();
    // libcurl reports success for a message without recipients, so refuse it here.
    if (mail.recipients.isEmpty())
        return failure(QStringLiteral("SmtpError"), QStringLiteral("Alıcı adresi yok"));
    // These checks run before any connection is made and report SmtpError rather than CurlError.
    if (!MailText::isUsableAddress(s.senderAddress))
        return failure(QStringLiteral("SmtpError"), QStringLiteral("Gönderen adresi kullanılamıyor: ") +
                                                        MailText::withoutControls(s.senderAddress));
    if (s.host.trimmed().isEmpty())
        return failure(QStringLiteral("SmtpError"), QStringLiteral("SMTP sunucusu tanımlı değil"));
    // The first attachment that is not a regular file fails the send. The error names only its
    // file name, not its folder.
    for (const QString &path : mail.attachments) {
        if (!QFileInfo(path).isFile())
            return failure(QStringLiteral("SmtpError"),
                           QStringLiteral("Ek dosyası bulunamadı: ") + QFileInfo(path).fileName());
    }

    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl)
        return failure(QStringLiteral("CurlError"), QStringLiteral("libcurl başlatılamadı"));
    CURL *c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};

    const QString host = s.host.trimmed();
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    const QByteArray url = (s.implicitTls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) +
                           hostPart.toUtf8() + ':' + QByteArray::number(s.port > 0 ? s.port : 25);
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // NOSIGNAL stops libcurl from using signals for timeouts, which concurrent sending threads
    // need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(s.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(s.totalTimeoutMs));
    // Every stored SSL option text means the same: TLS 1.2 or newer, peer and name verified.
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    const QByteArray caFile = s.caFile.toLocal8Bit();
    // An empty CA file leaves libcurl's default trust store in use.
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    const QByteArray user = s.userName.toUtf8();
    const QByteArray password = s.password.toUtf8();
    if (s.login) {
        // A password never crosses a plain connection: without implicit TLS, STARTTLS is required.
        if (!s.implicitTls)
            curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        // Only the LOGIN mechanism is offered. That is why scrub also hides the password's base64
        // form.
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    // dialogue lives on this frame for the whole transfer, which is as long as the callbacks use
    // it.
    Dialogue dialogue{abort, force, false, {}};
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &dialogue);
    // The debug callback is only called in verbose mode.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    if (force) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, force);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &onCloseSocket);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, force);
    }
    // The progress callback is switched on only when something can stop the transfer. NOPROGRESS 0
    // is what enables it.
    if (abort || force) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &dialogue);
    }

    const QByteArray from = "<" + s.senderAddress.toLatin1() + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    // The envelope list must outlive curl_easy_perform. The To header repeats the same addresses
    // in angle brackets.
    CurlPtr<curl_slist> recipients;
    QList<QByteArray> toMailboxes;
    for (const QString &address : mail.recipients) {
        append(recipients, "<" + address.toLatin1() + ">");
        toMailboxes << "<" + address.toLatin1() + ">";
    }
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

    CurlPtr<curl_slist> headers;
    append(headers, "Date: " + rfc5322Date(QDateTime::currentDateTime()));
    append(headers, MailText::headerLine("From", MailText::mailbox(s.senderName, s.senderAddress)));
    // Recipients go on folded lines once they no longer fit on one.
    append(headers, MailText::headerLine("To", toMailboxes.join(", ")));
    append(headers, MailText::headerLine("Subject", MailText::encodeHeaderText(mail.subject)));
    append(headers,
           "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@kardela>");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // The alternative is released to the alt part, which then owns it, so it is freed along with
    // mime.
    CurlPtr<curl_mime> mime(curl_mime_init(c));
    // The HTML body inside a multipart/alternative part, then one part per file.
    CurlPtr<curl_mime> alternative(curl_mime_init(c));
    curl_mimepart *html = curl_mime_addpart(alternative.get());
    QByteArray bodyCharset;
    // encodeText reports the charset it encoded to, and that name goes into the part's content
    // type.
    const QByteArray body = MailText::encodeText(mail.htmlBody, &bodyCharset);
    curl_mime_data(html, body.constData(), size_t(body.size()));
    const QByteArray htmlType = "text/html; charset=" + bodyCharset;
    curl_mime_type(html, htmlType.constData());
    // Long HTML lines would pass the 1,000-byte line limit of SMTP.
    curl_mime_encoder(html, "quoted-printable");
    curl_mimepart *alt = curl_mime_addpart(mime.get());
    curl_mime_subparts(alt, alternative.release());
    curl_mime_type(alt, "multipart/alternative");
    CurlPtr<curl_slist> noDisposition;
    append(noDisposition, "Content-Disposition: inline");
    // The final 1 hands the header list to libcurl, which is why noDisposition releases it.
    curl_mime_headers(alt, noDisposition.release(), 1);
    for (const QString &path : mail.attachments) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        const QByteArray local = path.toLocal8Bit();
        // libcurl reads the file during the transfer, not here. Its existence was checked above.
        curl_mime_filedata(part, local.constData());
        // Only the file's name, without its folder and control characters, goes into the message.
        const QByteArray name = MailText::withoutControls(QFileInfo(path).fileName()).toUtf8();
        curl_mime_filename(part, name.constData());
        curl_mime_type(part, mimeTypeOf(path).toLatin1().constData());
        // base64 keeps binary attachments within SMTP's line length and character limits.
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());

    const CURLcode code = curl_easy_perform(c);
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    const QByteArray lastReply = dialogue.lastReply; // before QUIT adds its own
    curl.reset();                                    // QUIT and close before the result is reported
    // CURLE_OK is reported as Sent even if a cut or abort came meanwhile, since the server took
    // the message.
    if (code == CURLE_OK)
        return SendResult{SendResult::Outcome::Sent, {}, {}};
    // A cut counts as Aborted whatever code it caused, since a shut socket can surface as a send
    // or receive error. An abort flag counts only when the callback ended the transfer. Aborted
    // carries no error text.
    if ((force && force->isCut()) || (code == CURLE_ABORTED_BY_CALLBACK && abort && abort->load()))
        return SendResult{SendResult::Outcome::Aborted, {}, {}};
    // The text is libcurl's message, then the error buffer's detail when it adds something, then
    // the numeric code. For example, a timeout ends in " (28)".
    QString text = QString::fromUtf8(curl_easy_strerror(code));
    const QString detail = QString::fromUtf8(errorBuffer).trimmed();
    if (!detail.isEmpty() && detail != text)
        text += QStringLiteral(": ") + detail;
    text += QStringLiteral(" (%1)").arg(int(code));
    text = explained(code, reply, lastReply, text);
    // Control characters are removed before the password is hidden, and the failure is classed
    // CurlError.
    return failure(QStringLiteral("CurlError"), scrub(MailText::withoutControls(text), s.password));
}

} // namespace SmtpSender
