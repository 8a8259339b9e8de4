#include "QueueProcessor.h"

#include "Database.h"
#include "Defaults.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "MailText.h"
#include "PageAttachments.h"

#include <QDate>
#include <QDir>
#include <QLoggingCategory>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcQueue, "kardela.messaging.queue")

namespace
{
QueueProcessor *g_instance = nullptr;

const QString kSent = QStringLiteral("Gonderildi");
const QString kFailed = QStringLiteral("Basarisiz");

struct Job {
    int pid = 0;
    int eid = 0;
    QString token;
    QString dizin;
    QList<PageRef> pages;
    bool attach = false;
    SmtpSettings settings;
    OutgoingMail mail;
    QStringList refused;
};
} // namespace

QueueProcessor::QueueProcessor(QTimer *timer, QObject *parent)
    : QObject(parent), m_timer(timer), m_abort(std::make_shared<std::atomic<bool>>(false))
{
    SmtpSender::initialize();
    m_pool.setMaxThreadCount(WorkerCount);
    m_caFile = Defaults::load().smtpCaFile;
    m_workRoot = Program.AppDataDir + QStringLiteral("eposta/") +
                 QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('/');
    if (!g_instance)
        g_instance = this;
}

QueueProcessor::~QueueProcessor()
{
    shutdown();
    if (g_instance == this)
        g_instance = nullptr;
}

QueueProcessor *QueueProcessor::instance()
{
    return g_instance;
}

void QueueProcessor::setTimeouts(int connectMs, int totalMs)
{
    m_connectTimeoutMs = connectMs;
    m_totalTimeoutMs = totalMs;
}

void QueueProcessor::shutdown()
{
    m_stopping = true;
    m_abort->store(true);
    m_pending.clear();
    m_pool.waitForDone();
    QDir(m_workRoot).removeRecursively();
    m_running = false;
}

void QueueProcessor::QueueTick()
{
    if (m_running || m_stopping || CurrentUser.kid == 0)
        return;
    // Only due rows are read: the cost follows the user's due rows, not the queue's history.
    // The first condition of each pair lets the index work, the binary one keeps the texts exact.
    QSqlQuery q = Db::exec(
        QStringLiteral("select q.pid from t_eposta q join t_evrak e on e.eid=q.eid and e.sil=0 "
                       "where q.kid=:kid and q.durum in ('Beklemede','Basarisiz') "
                       "and cast(q.durum as binary) in ('Beklemede','Basarisiz') "
                       "and ((cast(q.tip as binary)='Bildirim') or (cast(q.tip as binary)='Vade Uyarisi' and "
                       "q.tarih<=:today)) "
                       "and (q.kilit_bitis is null or q.kilit_bitis<now()) "
                       "and exists (select 1 from t_ilgili i where i.eid=q.eid) order by q.pid desc"),
        {{QStringLiteral(":kid"), CurrentUser.kid}, {QStringLiteral(":today"), QDate::currentDate()}});
    QList<int> due;
    while (q.next())
        due << q.value(0).toInt();
    if (due.isEmpty())
        return;
    qCDebug(lcQueue) << due.size() << "due rows";
    m_running = true;
    if (m_timer)
        m_timer->stop();
    m_pending = due;
    feed();
}

void QueueProcessor::feed()
{
    // Rows are claimed only as workers come free, so a claim never ages in a waiting line.
    while (!m_stopping && m_inFlight < WorkerCount && !m_pending.isEmpty()) {
        const int pid = m_pending.takeFirst();
        try {
            startRow(pid);
        } catch (const KardelaError &e) {
            // One bad row does not stop the others.
            LogError(QStringLiteral("EpostaGonder"), e.className(), e.message());
        }
    }
    if (m_running && m_inFlight == 0 && m_pending.isEmpty())
        finishTick();
}

void QueueProcessor::finishTick()
{
    m_running = false;
    if (m_timer && !m_stopping) {
        m_timer->stop();
        m_timer->start();
    }
    emit tickFinished();
}

void QueueProcessor::startRow(int pid)
{
    Job job;
    job.pid = pid;
    job.token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSqlQuery claim =
        Db::exec(QStringLiteral("update t_eposta set kilit=:token, kilit_bitis=now() + interval :secs second "
                                "where pid=:pid and kid=:kid and (kilit_bitis is null or kilit_bitis<now()) "
                                "and cast(durum as binary) in ('Beklemede','Basarisiz')"),
                 {{QStringLiteral(":token"), job.token},
                  {QStringLiteral(":secs"), m_claimSeconds},
                  {QStringLiteral(":pid"), pid},
                  {QStringLiteral(":kid"), CurrentUser.kid}});
    if (claim.numRowsAffected() != 1) {
        qCDebug(lcQueue) << "row" << pid << "is held by another sender";
        return;
    }

    QSqlQuery row =
        Db::exec(QStringLiteral("select * from v_eposta where pid=:pid"), {{QStringLiteral(":pid"), pid}});
    if (!row.next())
        return;
    const QSqlRecord rec = row.record();
    job.eid = rec.value(QStringLiteral("eid")).toInt();
    QStringList values;
    for (const QString &name : MailText::placeholders())
        values << MailText::valueText(rec.value(name));
    const QString tip = rec.value(QStringLiteral("tip")).toString();
    job.mail.subject = MailText::expand(tip + CurrentUser.eposta_konu, values, false);
    job.mail.htmlBody = MailText::expand(CurrentUser.eposta_govde, values, true);

    QSqlQuery persons =
        Db::exec(QStringLiteral("select eposta, eposta2 from v_ilgili where eid=:eid order by iid"),
                 {{QStringLiteral(":eid"), job.eid}});
    QString list;
    while (persons.next()) {
        for (int i = 0; i < 2; ++i) {
            const QString address = persons.value(i).toString();
            if (!address.isEmpty())
                list += address + QLatin1Char(';');
        }
    }
    job.mail.recipients = MailText::cleanRecipients(list, &job.refused);

    job.attach = rec.value(QStringLiteral("ek")).toInt() == 1;
    if (job.attach) {
        QSqlQuery pages =
            Db::exec(QStringLiteral("select bid, sira from t_belge where eid=:eid order by bid asc"),
                     {{QStringLiteral(":eid"), job.eid}});
        while (pages.next())
            job.pages << PageRef{pages.value(0).toInt(), pages.value(1).toInt()};
        job.dizin = CurrentUser.dizin;
    }

    SmtpSettings &s = job.settings;
    s.host = CurrentUser.eposta_hostname;
    s.port = CurrentUser.eposta_port;
    s.userName = CurrentUser.eposta_username;
    s.password = CurrentUser.eposta_password;
    s.login = CurrentUser.eposta_authtype == QLatin1String("atLogin");
    s.implicitTls = CurrentUser.eposta_ssl;
    s.caFile = m_caFile;
    s.senderAddress = CurrentUser.eposta.trimmed();
    s.senderName = CurrentUser.adsoyad;
    s.connectTimeoutMs = m_connectTimeoutMs;
    s.totalTimeoutMs = m_totalTimeoutMs;

    const QString folder = m_workRoot + QStringLiteral("%1_%2/").arg(pid).arg(job.token.left(8));
    std::shared_ptr<std::atomic<bool>> abort = m_abort;
    ++m_inFlight;
    m_pool.start([this, job = std::move(job), folder, abort]() mutable {
        SendResult result;
        try {
            if (job.attach) {
                if (!QDir().mkpath(folder))
                    throw AttachmentError(QStringLiteral("Çalışma klasörü oluşturulamadı"));
                job.mail.attachments = PageAttachmentList(job.eid, job.pages, job.dizin, folder);
            }
            if (job.mail.recipients.isEmpty() && !job.refused.isEmpty())
                result = SendResult{SendResult::Outcome::Failed, QStringLiteral("SmtpError"),
                                    QStringLiteral("Kullanılamayan alıcı adresi: ") +
                                        job.refused.join(QStringLiteral(", "))};
            else
                result = SmtpSender::send(job.settings, job.mail, abort.get());
        } catch (const KardelaError &e) {
            result = SendResult{SendResult::Outcome::Failed, e.className(), e.message()};
        } catch (const std::exception &e) {
            result = SendResult{SendResult::Outcome::Failed, QStringLiteral("std::exception"),
                                QString::fromLocal8Bit(e.what())};
        }
        if (job.attach)
            QDir(folder).removeRecursively();
        if (abort->load())
            result.outcome = SendResult::Outcome::Aborted;
        QMetaObject::invokeMethod(
            this, [this, pid = job.pid, token = job.token, result] { onResult(pid, token, result); },
            Qt::QueuedConnection);
    });
}

void QueueProcessor::onResult(int pid, const QString &token, const SendResult &result)
{
    --m_inFlight;
    if (m_stopping || result.outcome == SendResult::Outcome::Aborted)
        return;
    try {
        if (result.outcome == SendResult::Outcome::Sent) {
            QSqlQuery q = Db::exec(
                QStringLiteral("update t_eposta set durum='Gonderildi', kilit=null, kilit_bitis=null, "
                               "son_hata=null where pid=:pid and kilit=:token"),
                {{QStringLiteral(":pid"), pid}, {QStringLiteral(":token"), token}});
            if (q.numRowsAffected() == 1)
                emit rowChanged(pid, kSent);
        } else {
            // Compared as the latin5 column keeps it.
            const QString text =
                Latin5::decode(Latin5::encode(result.errorClass + QStringLiteral(": ") + result.errorText));
            QSqlQuery held =
                Db::exec(QStringLiteral("select son_hata from t_eposta where pid=:pid and kilit=:token"),
                         {{QStringLiteral(":pid"), pid}, {QStringLiteral(":token"), token}});
            // Gone (queue cleared) or claimed anew after our claim lapsed: not ours to write.
            if (held.next()) {
                const bool changed = held.value(0).isNull() || held.value(0).toString() != text;
                QSqlQuery q = Db::exec(
                    QStringLiteral("update t_eposta set durum='Basarisiz', kilit=null, kilit_bitis=null, "
                                   "son_hata=:text where pid=:pid and kilit=:token"),
                    {{QStringLiteral(":text"), text},
                     {QStringLiteral(":pid"), pid},
                     {QStringLiteral(":token"), token}});
                // A row failing the same way at every tick is recorded once, not every five minutes.
                if (q.numRowsAffected() == 1) {
                    if (changed)
                        LogError(QStringLiteral("EpostaGonder"), result.errorClass, result.errorText);
                    emit rowChanged(pid, kFailed);
                }
            }
        }
    } catch (const KardelaError &e) {
        LogError(QStringLiteral("EpostaGonder"), e.className(), e.message());
    }
    feed();
}
