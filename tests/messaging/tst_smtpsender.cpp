/*
 * Drives SmtpSender::send against a local SmtpFixture server and checks what the server received
 * by reading back its delivered messages, envelopes and parsed headers. The fixture starts once
 * for the whole run and is cleared before each test, so message counts only cover the current
 * test. settings() builds the connection for one of the fixture's listeners, and each test changes
 * the sample mail or those settings before making a single send call. Failure rows also check that
 * the error text never holds the password, either plainly or in base64, and that nothing was
 * delivered.
 */
#include "SmtpFixture.h"
#include "SmtpSender.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace
{
OutgoingMail sampleMail()
{
    OutgoingMail m;
    // Two recipients, so the envelope checks expect exactly two RCPT addresses. The subject and
    // body carry Turkish letters that must come back unchanged after the round trip.
    m.recipients = {QStringLiteral("mehmet@ornek.com.tr"), QStringLiteral("zeynep@ornek.com.tr")};
    m.subject = QStringLiteral("Bildirim Çağrı İşlem ğüşıöç");
    // The paragraph repeated 80 times adds 80 × 22 = 1,760 characters, so the body runs well past
    // one 1,000-byte SMTP line and must still compare equal once parsed.
    m.htmlBody = QStringLiteral("<html><body><p>Sayın ilgili, evrak <b>Kira Sözleşmesi</b> kaydedildi.</p>") +
                 QString(QStringLiteral("<p>Uzun satır şğü </p>")).repeated(80) +
                 QStringLiteral("</body></html>");
    return m;
}

// `length` characters of `pattern` repeated, ending on a letter rather than a blank.
QString textOf(const QString &pattern, int length)
{
    // Builds enough whole repeats and then cuts to size. For "Kira sozlesmesi " (16 characters)
    // and 1509: 1509 / 16 + 1 = 95 repeats give 1,520 characters, and left(1509) keeps 94 repeats
    // plus "Kira ". That blank at the end becomes 'x', so the text is still exactly 1,509 long.
    QString text = pattern.repeated(length / pattern.size() + 1).left(length);
    if (text.endsWith(QLatin1Char(' ')))
        text[length - 1] = QLatin1Char('x');
    return text;
}
} // namespace

class TestSmtpSender : public QObject
{
    Q_OBJECT
    SmtpFixture m_smtp;
    // Holds the attachment files the tests write; the directory goes away with the test object.
    QTemporaryDir m_files;

    // Connection settings for one fixture listener, with login on and the fixture's CA file used
    // for verification. Tests change single fields afterwards.
    SmtpSettings settings(SmtpFixture::Listener listener)
    {
        SmtpSettings s;
        s.host = QStringLiteral("localhost");
        s.port = m_smtp.port(listener);
        s.userName = SmtpFixture::user();
        s.password = SmtpFixture::password();
        s.login = true;
        // These three listeners expect TLS from the first byte. Every other listener is reached
        // with implicitTls off.
        s.implicitTls = listener == SmtpFixture::ImplicitTls || listener == SmtpFixture::WrongName ||
                        listener == SmtpFixture::OldTls;
        s.caFile = m_smtp.caFile();
        s.senderAddress = QStringLiteral("ayse@ornek.com.tr");
        s.senderName = QStringLiteral("Ayşe Yılmaz");
        // The limit covers the whole exchange. The silent-server row lowers it to 1,500 ms so that
        // the timeout error comes back quickly.
        s.totalTimeoutMs = 20000;
        return s;
    }

private slots:
    // Every test needs the fixture running; its own error text explains a failed start.
    void initTestCase() { QVERIFY2(m_smtp.start(), qPrintable(m_smtp.error())); }
    // Empties the fixture's record of messages and auth attempts, so each test starts from zero
    // delivered messages.
    void init() { m_smtp.clear(); }

    void deliversOverVerifiedTls_data()
    {
        QTest::addColumn<int>("listener");
        QTest::newRow("STARTTLS and AUTH LOGIN") << int(SmtpFixture::StartTls);
        QTest::newRow("implicit TLS") << int(SmtpFixture::ImplicitTls);
    }
    void deliversOverVerifiedTls()
    {
        QFETCH(int, listener);
        QFile tif(m_files.filePath(QStringLiteral("12.tif")));
        QVERIFY(tif.open(QIODevice::WriteOnly));
        // The bytes end with CRLF "." CRLF, the sequence that ends SMTP DATA. The hex comparison
        // below shows it came through as content and did not cut the message short.
        const QByteArray tifBytes =
            QByteArray("II*\0", 4) + QByteArray(3000, '\x5a') + QByteArray("\r\n.\r\n");
        tif.write(tifBytes);
        tif.close();
        QFile jpg(m_files.filePath(QStringLiteral("13.jpg")));
        QVERIFY(jpg.open(QIODevice::WriteOnly));
        const QByteArray jpgBytes = QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(500, '\0');
        jpg.write(jpgBytes);
        jpg.close();

        OutgoingMail mail = sampleMail();
        mail.attachments = {tif.fileName(), jpg.fileName()};
        // The listener travels through the data table as an int and is cast back to the enum here.
        const SendResult r = SmtpSender::send(settings(SmtpFixture::Listener(listener)), mail);
        QVERIFY2(r.outcome == SendResult::Outcome::Sent, qPrintable(r.errorText));

        const QStringList delivered = m_smtp.messages();
        QCOMPARE(delivered.size(), 1);
        // The envelope is the fixture's record of the session: whether it was encrypted, the MAIL
        // FROM address and the RCPT addresses.
        const QJsonObject env = m_smtp.envelope(delivered.first());
        QVERIFY(env.value(QStringLiteral("tls")).toBool());
        QCOMPARE(env.value(QStringLiteral("mail_from")).toString(), QStringLiteral("ayse@ornek.com.tr"));
        QCOMPARE(env.value(QStringLiteral("rcpt_tos")).toArray().size(), 2);
        const QJsonObject m = m_smtp.parse(delivered.first());
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), mail.subject);
        QCOMPARE(m.value(QStringLiteral("from_name")).toString(), QStringLiteral("Ayşe Yılmaz"));
        QVERIFY(m.value(QStringLiteral("date_ok")).toBool());
        QCOMPARE(m.value(QStringLiteral("from_addr")).toString(), QStringLiteral("ayse@ornek.com.tr"));
        QCOMPARE(
            m.value(QStringLiteral("to")).toArray().toVariantList(),
            QVariantList({QStringLiteral("mehmet@ornek.com.tr"), QStringLiteral("zeynep@ornek.com.tr")}));
        QCOMPARE(m.value(QStringLiteral("html")).toString().trimmed(), mail.htmlBody);
        const QJsonArray att = m.value(QStringLiteral("attachments")).toArray();
        QCOMPARE(att.size(), 2);
        // Attachments come back in the order of mail.attachments, named by the bare file name
        // without the temporary directory's path. Each decoded body must equal the written bytes
        // exactly.
        QCOMPARE(att[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("12.tif"));
        QCOMPARE(att[0].toObject().value(QStringLiteral("type")).toString(), QStringLiteral("image/tiff"));
        QCOMPARE(att[0].toObject().value(QStringLiteral("hex")).toString().toLatin1(), tifBytes.toHex());
        QCOMPARE(att[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("13.jpg"));
        QCOMPARE(att[1].toObject().value(QStringLiteral("hex")).toString().toLatin1(), jpgBytes.toHex());
    }

    void subjectBeyondLatin5InUtf8()
    {
        OutgoingMail mail = sampleMail();
        // The euro sign, the dash and omega lie outside ISO-8859-9, so this subject and body only
        // survive if they are sent as UTF-8.
        mail.subject = QStringLiteral("Fiyat 5 € — Ω şğ");
        mail.htmlBody = QStringLiteral("<p>5 € şğ</p>");
        const SendResult r = SmtpSender::send(settings(SmtpFixture::StartTls), mail);
        QVERIFY2(r.outcome == SendResult::Outcome::Sent, qPrintable(r.errorText));
        const QJsonObject m = m_smtp.parse(m_smtp.messages().value(0));
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), mail.subject);
        QCOMPARE(m.value(QStringLiteral("html")).toString().trimmed(), mail.htmlBody);
    }

    void lineBreaksAddNoHeader()
    {
        OutgoingMail mail = sampleMail();
        // A CRLF inside the subject or the sender name would start a new header line if copied
        // raw. The test checks that no Bcc or Reply-To header appears and that Subject occurs
        // once.
        mail.subject = QStringLiteral("Başlık\r\nBcc: gizli@ornek.com.tr");
        SmtpSettings s = settings(SmtpFixture::StartTls);
        s.senderName = QStringLiteral("Ayşe\r\nReply-To: kotu@ornek.com.tr");
        const SendResult r = SmtpSender::send(s, mail);
        QVERIFY2(r.outcome == SendResult::Outcome::Sent, qPrintable(r.errorText));
        const QJsonObject m = m_smtp.parse(m_smtp.messages().value(0));
        const QJsonObject counts = m.value(QStringLiteral("header_count")).toObject();
        QVERIFY(!counts.contains(QStringLiteral("Bcc")));
        QVERIFY(!counts.contains(QStringLiteral("Reply-To")));
        QCOMPARE(counts.value(QStringLiteral("Subject")).toInt(), 1);
        // The line break is dropped, not turned into a space, so the two parts run together.
        QCOMPARE(m.value(QStringLiteral("subject")).toString(),
                 QStringLiteral("BaşlıkBcc: gizli@ornek.com.tr"));
        // The injected Bcc address never becomes an envelope recipient; the envelope still holds
        // sampleMail's two.
        QCOMPARE(
            m_smtp.envelope(m_smtp.messages().value(0)).value(QStringLiteral("rcpt_tos")).toArray().size(),
            2);
    }

    // The server refuses lines over 1,000 bytes: long subjects and long recipient lists are folded.
    void longHeaderLines_data()
    {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<int>("recipients");
        // 1,509 characters cannot fit in one 1,000-byte line, so the header has to be folded and
        // unfolded back to the same text. The single-word row has no blank to fold at, and the
        // Turkish row needs encoded words as well.
        QTest::newRow("ASCII subject of 1,509 characters")
            << textOf(QStringLiteral("Kira sozlesmesi "), 1509) << 2;
        QTest::newRow("one ASCII word of 1,509 characters") << QString(1509, QLatin1Char('k')) << 2;
        QTest::newRow("Turkish subject of 1,509 characters")
            << textOf(QStringLiteral("Sözleşme ğüşıöç "), 1509) << 2;
        // Each generated address is 44 or 45 characters, so 22 of them come to 980 characters
        // before separators and the header name. The unfolded To line therefore passes 1,000.
        QTest::newRow("22 recipients in the To line") << QStringLiteral("Bildirim") << 22;
    }
    void longHeaderLines()
    {
        QFETCH(QString, subject);
        QFETCH(int, recipients);
        OutgoingMail mail = sampleMail();
        mail.subject = subject;
        mail.recipients.clear();
        // The sample recipients are replaced, so the row's count is also the number of envelope
        // recipients expected below.
        for (int i = 0; i < recipients; ++i)
            mail.recipients << QStringLiteral("alici.numara.%1@uzun-bir-alan-adi.ornek.com.tr").arg(i);
        const SendResult r = SmtpSender::send(settings(SmtpFixture::StartTls), mail);
        QVERIFY2(r.outcome == SendResult::Outcome::Sent, qPrintable(r.errorText));
        const QJsonObject m = m_smtp.parse(m_smtp.messages().value(0));
        QCOMPARE(m.value(QStringLiteral("subject")).toString(), subject);
        // A QStringList wrapped in a QVariant converts to a QVariantList, the same form as the
        // parsed To array.
        QCOMPARE(m.value(QStringLiteral("to")).toArray().toVariantList(), QVariant(mail.recipients).toList());
        QCOMPARE(
            m_smtp.envelope(m_smtp.messages().value(0)).value(QStringLiteral("rcpt_tos")).toArray().size(),
            recipients);
    }

    void failures_data()
    {
        QTest::addColumn<int>("listener");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason"); // a pattern the error text must match
        // Each row names a listener, one change applied in failures() and a pattern. The pattern
        // may match anywhere in errorText unless it is anchored with ^.
        QTest::newRow("wrong CA") << int(SmtpFixture::StartTls) << "otherCa"
                                  << "local issuer.*\\(60\\)";
        QTest::newRow("wrong CA, implicit TLS") << int(SmtpFixture::ImplicitTls) << "otherCa"
                                                << "local issuer.*\\(60\\)";
        QTest::newRow("wrong host name") << int(SmtpFixture::WrongName) << ""
                                         << "subject name.*\\(60\\)";
        QTest::newRow("bad password") << int(SmtpFixture::StartTls) << "badPassword"
                                      << "\\(67\\)";
        QTest::newRow("plain server with a login") << int(SmtpFixture::Plain) << ""
                                                   << "STARTTLS.*\\(64\\)";
        QTest::newRow("silent server") << int(SmtpFixture::Silent) << "shortTimeout"
                                       << "\\(28\\)";
        // A connection dropped during DATA is accepted with either of the two codes; login is off
        // for this row.
        QTest::newRow("closed mid-DATA") << int(SmtpFixture::DropData) << "noLogin"
                                         << "\\((55|56)\\)";
        // The refused address is added to the sample's two. One refused recipient fails the whole
        // send, so nothing is delivered.
        QTest::newRow("refused recipient") << int(SmtpFixture::StartTls) << "refused"
                                           << "RCPT.*550";
        QTest::newRow("no recipient") << int(SmtpFixture::StartTls) << "noRecipient"
                                      << "Alıcı adresi yok";
        QTest::newRow("missing attachment") << int(SmtpFixture::StartTls) << "missingFile"
                                            << "yok\\.tif";
        QTest::newRow("nothing listening") << int(SmtpFixture::StartTls) << "closedPort"
                                           << "\\(7\\)";
        QTest::newRow("server with TLS 1.1 at most") << int(SmtpFixture::OldTls) << ""
                                                     << "^Sunucu TLS 1\\.2 .*desteklemiyor";
        QTest::newRow("message too large for the server")
            << int(SmtpFixture::Small) << ""
            << "^İleti sunucunun kabul ettiği boyuttan büyük \\(552\\): 552 ";
    }
    void failures()
    {
        QFETCH(int, listener);
        QFETCH(QString, change);
        QFETCH(QString, reason);
        SmtpSettings s = settings(SmtpFixture::Listener(listener));
        OutgoingMail mail = sampleMail();
        // Only the change the row names is applied. An empty change keeps the listener's settings
        // as built.
        if (change == QLatin1String("otherCa"))
            s.caFile = m_smtp.otherCaFile();
        if (change == QLatin1String("badPassword"))
            s.password = QStringLiteral("Yanlis-Parola-99");
        if (change == QLatin1String("shortTimeout"))
            s.totalTimeoutMs = 1500;
        if (change == QLatin1String("noLogin"))
            s.login = false;
        if (change == QLatin1String("refused"))
            mail.recipients << SmtpFixture::refusedAddress();
        if (change == QLatin1String("noRecipient"))
            mail.recipients.clear();
        if (change == QLatin1String("missingFile"))
            mail.attachments << m_files.filePath(QStringLiteral("yok.tif"));
        if (change == QLatin1String("closedPort")) {
            // The probe lives only inside this block. Its server is closed before send runs, so
            // the port it found has nothing listening on it.
            QTcpServerProbe probe;
            s.port = probe.port;
        }
        const SendResult r = SmtpSender::send(s, mail);
        // Every row, whatever its cause, must end as Failed with both an error class and an error
        // text.
        QVERIFY(r.outcome == SendResult::Outcome::Failed);
        QVERIFY2(QRegularExpression(reason).match(r.errorText).hasMatch(), qPrintable(r.errorText));
        QVERIFY(!r.errorClass.isEmpty());
        QVERIFY(!r.errorText.isEmpty());
        // AUTH LOGIN sends the password in base64, so both the plain and the encoded form are kept
        // out of the error text.
        QVERIFY2(!r.errorText.contains(s.password), qPrintable(r.errorText));
        QVERIFY(!r.errorText.contains(QString::fromLatin1(s.password.toUtf8().toBase64())));
        // No failure row may leave a delivered message behind.
        QCOMPARE(m_smtp.messages().size(), 0);
        // A password never crosses a connection that is not encrypted.
        QVERIFY(!m_smtp.authAttempts().contains(QStringLiteral("plain")));
    }

    void abortedSendWritesNothing()
    {
        // The flag is already set before the call. Against the silent server the send would
        // otherwise wait for the timeout; it must return Aborted instead, with nothing delivered.
        std::atomic<bool> abort{true};
        const SendResult r = SmtpSender::send(settings(SmtpFixture::Silent), sampleMail(), &abort);
        QVERIFY(r.outcome == SendResult::Outcome::Aborted);
        QCOMPARE(m_smtp.messages().size(), 0);
    }

private:
    // A loopback port nothing listens on.
    struct QTcpServerProbe {
        int port = 0;
        // Finds a free port by binding to port 0; the destructor closes the server again.
        QTcpServerProbe();
    };
};

#include <QTcpServer>
TestSmtpSender::QTcpServerProbe::QTcpServerProbe()
{
    QTcpServer s;
    // Port 0 lets the system pick any free loopback port, and serverPort() reports which one was
    // chosen.
    s.listen(QHostAddress::LocalHost, 0);
    port = s.serverPort();
}

QTEST_GUILESS_MAIN(TestSmtpSender)
#include "tst_smtpsender.moc"
