/*
 * Builds a throwaway SMTP test setup and reports on it through files. start() writes openssl
 * extension files into a temporary folder, makes two self-signed CAs and two leaf certificates
 * signed by the first, reserves one loopback port per listener, then launches smtp_server.py under
 * python3 and waits for it to print READY. The server leaves its results in the output folder:
 * .eml messages with .json envelopes beside them, .arrived markers and auth.log. The fixture
 * itself writes a release file there. The query methods only read that folder, so they are
 * meaningful only after start() has returned true.
 */
#include "SmtpFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>

namespace
{
// Absolute interpreter path shared by start() and parse(), so the helper scripts run only where
// python3 sits at this location.
const QString kPython = QStringLiteral("/usr/bin/python3");
// Joins a script name to the tests folder of the source tree, whose root is fixed at compile time
// by the KARDELA_SOURCE_DIR macro.
QString script(const char *name)
{
    return QStringLiteral(KARDELA_SOURCE_DIR "/tests/messaging/") + QLatin1String(name);
}
} // namespace

SmtpFixture::SmtpFixture() = default;

// Closing stdin comes first, then up to 5 seconds for a normal exit and 2 more after a kill;
// m_proc stays null when start() never got as far as creating the process.
SmtpFixture::~SmtpFixture()
{
    if (m_proc) {
        m_proc->closeWriteChannel();
        if (!m_proc->waitForFinished(5000)) {
            m_proc->kill();
            m_proc->waitForFinished(2000);
        }
    }
}

// Runs a tool inside the temporary folder, so relative names such as ca.pem resolve there, and
// blocks for up to 60 seconds. A timeout, a failed start or a non-zero exit stores the command
// line plus the tool's stderr in m_error and returns false.
bool SmtpFixture::run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        m_error = program + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                  QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

bool SmtpFixture::start()
{
    // Every later path lives in this folder, so nothing can proceed if QTemporaryDir could not
    // create it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString openssl = QStringLiteral("openssl");
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile ext(m_dir.filePath(QStringLiteral("server.ext")));
    QFile wrongExt(m_dir.filePath(QStringLiteral("wrong.ext")));
    if (!ext.open(QIODevice::WriteOnly) || !wrongExt.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write extension files");
        return false;
    }
    const QByteArray common = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                              "extendedKeyUsage=serverAuth\n";
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n" + common);
    wrongExt.write("subjectAltName=DNS:baska.example\n" + common);
    ext.close();
    wrongExt.close();
    // One req -x509 call yields name.key and name.pem, a self-signed P-256 certificate valid for
    // two days whose key has no passphrase (-nodes).
    auto ca = [&](const QString &name, const QString &cn) {
        return run(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                                QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                            QStringLiteral("-out"), name + QStringLiteral(".pem"),
                                            QStringLiteral("-days"), QStringLiteral("2"),
                                            QStringLiteral("-subj"), QStringLiteral("/CN=") + cn});
    };
    // Two steps: a new key and CSR, then x509 -req signs the CSR with ca.pem and ca.key plus the
    // given extension file; -CAcreateserial writes the serial file on first use, and && skips
    // signing when the CSR step already put its message in m_error.
    auto leaf = [&](const QString &name, const QString &cn, const QString &extFile) {
        return run(openssl, QStringList{QStringLiteral("req")} + ec +
                                QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                            QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                            QStringLiteral("-subj"), QStringLiteral("/CN=") + cn}) &&
               run(openssl,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-extfile"), extFile});
    };
    // The ca call must come first because both leaves are signed with ca.pem; other-ca signs
    // nothing here and is offered only through otherCaFile().
    if (!ca(QStringLiteral("ca"), QStringLiteral("Kardela Test CA")) ||
        !ca(QStringLiteral("other-ca"), QStringLiteral("Another Test CA")) ||
        !leaf(QStringLiteral("server"), QStringLiteral("localhost"), QStringLiteral("server.ext")) ||
        !leaf(QStringLiteral("wrong"), QStringLiteral("baska.example"), QStringLiteral("wrong.ext")))
        return false;

    // aiosmtpd cannot take port 0: pick free ports first.
    std::vector<std::unique_ptr<QTcpServer>> probes;
    // Each probe binds port 0 on loopback so the OS picks a free port. All probes stay open until
    // the loop ends, which keeps two listeners from getting the same number.
    for (int i = 0; i < ListenerCount; ++i) {
        auto probe = std::make_unique<QTcpServer>();
        if (!probe->listen(QHostAddress::LocalHost, 0)) {
            m_error = QStringLiteral("no free port");
            return false;
        }
        m_ports[i] = probe->serverPort();
        probes.push_back(std::move(probe));
    }
    // The probes must release their ports before the Python server starts, or its binds on those
    // ports would fail.
    probes.clear();

    m_out = m_dir.filePath(QStringLiteral("out"));
    QDir().mkpath(m_out);
    QStringList args{script("smtp_server.py"),
                     m_out,
                     m_dir.filePath(QStringLiteral("server.pem")),
                     m_dir.filePath(QStringLiteral("server.key")),
                     m_dir.filePath(QStringLiteral("wrong.pem")),
                     m_dir.filePath(QStringLiteral("wrong.key"))};
    // Ports follow the five paths in Listener order, the same order m_ports is indexed by in
    // port().
    for (int p : m_ports)
        args << QString::number(p);
    m_proc = std::make_unique<QProcess>();
    m_proc->setProcessChannelMode(QProcess::SeparateChannels);
    // aiosmtpd logs every broken session: an unread pipe would fill and stop the server.
    m_proc->setStandardErrorFile(m_dir.filePath(QStringLiteral("server.log")));
    m_proc->start(kPython, args);
    if (!m_proc->waitForStarted(10000)) {
        m_error = QStringLiteral("python3 did not start");
        return false;
    }
    // Output may arrive in pieces, so it is accumulated until READY appears anywhere in it; each
    // wait allows 30 seconds of silence, and a timeout turns the stderr log written so far into
    // the error.
    QByteArray seen;
    while (!seen.contains("READY")) {
        if (!m_proc->waitForReadyRead(30000)) {
            QFile log(m_dir.filePath(QStringLiteral("server.log")));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("SMTP servers did not start: ") + QString::fromLocal8Bit(log.readAll());
            return false;
        }
        seen += m_proc->readAllStandardOutput();
    }
    return true;
}

QStringList SmtpFixture::messages() const
{
    QStringList out;
    const QDir dir(m_out);
    // Returns full paths of the .eml files sorted by file name.
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        out << dir.filePath(name);
    return out;
}

void SmtpFixture::clear()
{
    QDir dir(m_out);
    // Deletes every plain file in the output folder, so .json envelopes, .arrived markers,
    // auth.log and the release file go along with the messages.
    for (const QString &name : dir.entryList(QDir::Files))
        dir.remove(name);
}

int SmtpFixture::arrivals() const
{
    return int(QDir(m_out).entryList({QStringLiteral("*.arrived")}, QDir::Files).size());
}

void SmtpFixture::releaseReplies()
{
    // Only the file's presence matters: opening it for writing creates it empty, and clear()
    // removes it again.
    QFile f(QDir(m_out).filePath(QStringLiteral("release")));
    f.open(QIODevice::WriteOnly);
}

QJsonObject SmtpFixture::parse(const QString &emlPath) const
{
    QProcess p;
    // Runs read_mail.py on the message and takes its stdout as JSON; a timeout gives an empty
    // object, and so does output that is not a JSON object.
    p.start(kPython, {script("read_mail.py"), emlPath});
    if (!p.waitForFinished(30000))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QJsonObject SmtpFixture::envelope(const QString &emlPath) const
{
    // The envelope sits beside the message with .json in place of .eml, so a.eml in the output
    // folder maps to a.json; a missing file gives an empty object.
    QString json = emlPath;
    json.replace(QLatin1String(".eml"), QLatin1String(".json"));
    QFile f(json);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QStringList SmtpFixture::authAttempts() const
{
    QFile f(QDir(m_out).filePath(QStringLiteral("auth.log")));
    QStringList out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Each non-blank line contributes its first space-separated word, so a line "StartTls x y"
    // yields "StartTls". Repeats are kept, one entry per attempt.
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            out << QString::fromUtf8(line.split(' ').value(0));
    }
    return out;
}
