#include "QueueProcessor.h"

#include "Database.h"
#include "Defaults.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "MailText.h"
#include "PageAttachments.h"
#include "ProgramFiles.h"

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

} // namespace

// One message on its way: everything the sending thread needs, read on the user-interface thread.
struct QueueProcessor::Job {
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

QueueProcessor::QueueProcessor(QTimer *timer, QObject *parent)
    : QObject(parent), m_timer(timer), m_abort(std::make_shared<std::atomic<bool>>(false))
{
    SmtpSender::initialize();
    m_pool.setMaxThreadCount(WorkerCount);
    m_caFile = Defaults::load().smtpCaFile.trimmed();
    // A relative name means a file where the defaults file itself lies.
    if (!m_caFile.isEmpty() && QDir::isRelativePath(m_caFile))
        m_caFile = ProgramFiles::dataFile(m_caFile);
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
    // The first condition of each pair lets the index work, the binary one keeps the texts exact;
    // the queue rows lead the join, or a document's whole sent history would be walked.
    QSqlQuery q = Db::exec(
        QStringLiteral("select straight_join q.pid from t_eposta q join t_evrak e on e.eid=q.eid and e.sil=0 "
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
    // Rows are claimed only as sending slots come free, so a claim never ages in a long line; a
    // batch waits until a worker's number of slots is free, so claims and reads go several rows at
    // a time.
    if (m_inFlight > MaxInFlight - WorkerCount)
        return;
    while (!m_stopping && m_inFlight < MaxInFlight && !m_pending.isEmpty()) {
        const int room = MaxInFlight - m_inFlight;
        const QList<int> batch = m_pending.mid(0, room);
        m_pending.remove(0, batch.size());
        try {
            startBatch(batch);
        } catch (const KardelaError &e) {
            // Their claims lapse; the rows are taken again at a later tick.
            LogError(QStringLiteral("EpostaGonder"), e.className(), e.message());
        }
    }
    if (m_running && m_inFlight == 0 && m_pending.isEmpty() && m_results.isEmpty())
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

namespace
{
// ":p0,:p1,..." with the values bound.
QString inList(const QString &prefix, const QList<int> &values, Binds *binds)
{
    QStringList names;
    for (int i = 0; i < values.size(); ++i) {
        names << QStringLiteral(":%1%2").arg(prefix).arg(i);
        binds->emplace_back(names.last(), values.at(i));
    }
    return names.join(QLatin1Char(','));
}
} // namespace

void QueueProcessor::startBatch(const QList<int> &pids)
{
    // One claim statement for the batch; a row another tick or client holds is left out.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Binds claimBinds{{QStringLiteral(":token"), token},
                     {QStringLiteral(":secs"), m_claimSeconds},
                     {QStringLiteral(":kid"), CurrentUser.kid}};
    const QString claimList = inList(QStringLiteral("p"), pids, &claimBinds);
    QSqlQuery claim = Db::exec(
        QStringLiteral("update t_eposta set kilit=:token, kilit_bitis=now() + interval :secs second "
                       "where pid in (%1) and kid=:kid and (kilit_bitis is null or kilit_bitis<now()) "
                       "and cast(durum as binary) in ('Beklemede','Basarisiz')")
            .arg(claimList),
        claimBinds);
    if (claim.numRowsAffected() < 1) {
        qCDebug(lcQueue) << "rows" << pids << "are held by another sender";
        return;
    }

    // The claimed rows with their documents' values, recipients and pages.
    Binds rowBinds{{QStringLiteral(":token"), token}};
    const QString rowList = inList(QStringLiteral("p"), pids, &rowBinds);
    QSqlQuery rows = Db::exec(QStringLiteral("select v.* from v_eposta v join t_eposta q on q.pid=v.pid "
                                             "where q.pid in (%1) and q.kilit=:token order by v.pid desc")
                                  .arg(rowList),
                              rowBinds);
    QList<Job> jobs;
    QList<int> eids;
    QList<int> attachEids;
    while (rows.next()) {
        const QSqlRecord rec = rows.record();
        Job job;
        job.pid = rec.value(QStringLiteral("pid")).toInt();
        job.token = token;
        job.eid = rec.value(QStringLiteral("eid")).toInt();
        QStringList values;
        for (const QString &name : MailText::placeholders())
            values << MailText::valueText(rec.value(name));
        const QString tip = rec.value(QStringLiteral("tip")).toString();
        job.mail.subject = MailText::expand(tip + CurrentUser.eposta_konu, values, false);
        job.mail.htmlBody = MailText::expand(CurrentUser.eposta_govde, values, true);
        job.attach = rec.value(QStringLiteral("ek")).toInt() == 1;
        if (!eids.contains(job.eid))
            eids << job.eid;
        if (job.attach && !attachEids.contains(job.eid))
            attachEids << job.eid;
        jobs << job;
    }
    if (jobs.isEmpty())
        return;

    QHash<int, QString> recipients; // per document: "a;b;" in the view's order
    {
        Binds binds;
        const QString list = inList(QStringLiteral("e"), eids, &binds);
        QSqlQuery persons = Db::exec(
            QStringLiteral("select eid, eposta, eposta2 from v_ilgili where eid in (%1) order by iid")
                .arg(list),
            binds);
        while (persons.next()) {
            QString &text = recipients[persons.value(0).toInt()];
            for (int i = 1; i <= 2; ++i) {
                const QString address = persons.value(i).toString();
                if (!address.isEmpty())
                    text += address + QLatin1Char(';');
            }
        }
    }
    QHash<int, QList<PageRef>> pages;
    if (!attachEids.isEmpty()) {
        Binds binds;
        const QString list = inList(QStringLiteral("e"), attachEids, &binds);
        QSqlQuery q = Db::exec(
            QStringLiteral("select eid, bid, sira from t_belge where eid in (%1) order by bid asc").arg(list),
            binds);
        while (q.next())
            pages[q.value(0).toInt()] << PageRef{q.value(1).toInt(), q.value(2).toInt()};
    }

    SmtpSettings s;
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

    for (Job &job : jobs) {
        job.mail.recipients = MailText::cleanRecipients(recipients.value(job.eid), &job.refused);
        if (job.attach) {
            job.pages = pages.value(job.eid);
            job.dizin = CurrentUser.dizin;
        }
        job.settings = s;
        submit(std::move(job));
    }
}

void QueueProcessor::submit(Job &&job)
{
    const QString folder = m_workRoot + QStringLiteral("%1_%2/").arg(job.pid).arg(job.token.left(8));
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
    if (m_stopping || result.outcome == SendResult::Outcome::Aborted) {
        feed();
        return;
    }
    // Results that arrive together are written together, once the queued events are handled.
    if (m_results.isEmpty())
        QTimer::singleShot(0, this, &QueueProcessor::writeResults);
    m_results.append({pid, token, result});
}

void QueueProcessor::writeResults()
{
    const QList<PendingResult> results = std::exchange(m_results, {});
    if (m_stopping)
        return;
    QList<std::pair<int, QString>> changed;
    try {
        // Sent rows in one statement, each only while this client's claim still holds it.
        Binds binds;
        QStringList pairs;
        for (const PendingResult &r : results) {
            if (r.result.outcome != SendResult::Outcome::Sent)
                continue;
            const int n = int(binds.size()) / 2;
            pairs << QStringLiteral("(:p%1,:t%1)").arg(n);
            binds.emplace_back(QStringLiteral(":p%1").arg(n), r.pid);
            binds.emplace_back(QStringLiteral(":t%1").arg(n), r.token);
        }
        if (!pairs.isEmpty()) {
            // The pid list lets the primary key find the rows; the pairs check the claims.
            QStringList pids;
            for (int n = 0; n < pairs.size(); ++n)
                pids << QStringLiteral(":p%1").arg(n);
            Db::exec(QStringLiteral("update t_eposta set durum='Gonderildi', kilit=null, kilit_bitis=null, "
                                    "son_hata=null where pid in (%1) and (pid,kilit) in (%2)")
                         .arg(pids.join(QLatin1Char(',')), pairs.join(QLatin1Char(','))),
                     binds);
            for (const PendingResult &r : results) {
                if (r.result.outcome == SendResult::Outcome::Sent)
                    changed.append({r.pid, kSent});
            }
        }
        for (const PendingResult &r : results) {
            if (r.result.outcome != SendResult::Outcome::Failed)
                continue;
            if (writeFailure(r.pid, r.token, r.result))
                changed.append({r.pid, kFailed});
        }
    } catch (const KardelaError &e) {
        LogError(QStringLiteral("EpostaGonder"), e.className(), e.message());
    }
    for (const auto &[pid, durum] : changed)
        emit rowChanged(pid, durum);
    feed();
}

bool QueueProcessor::writeFailure(int pid, const QString &token, const SendResult &result)
{
    // Compared as the latin5 column keeps it.
    const QString text =
        Latin5::decode(Latin5::encode(result.errorClass + QStringLiteral(": ") + result.errorText));
    QSqlQuery held = Db::exec(QStringLiteral("select son_hata from t_eposta where pid=:pid and kilit=:token"),
                              {{QStringLiteral(":pid"), pid}, {QStringLiteral(":token"), token}});
    // Gone (queue cleared) or claimed anew after our claim lapsed: not ours to write.
    if (!held.next())
        return false;
    const bool newText = held.value(0).isNull() || held.value(0).toString() != text;
    QSqlQuery q = Db::exec(
        QStringLiteral("update t_eposta set durum='Basarisiz', kilit=null, kilit_bitis=null, "
                       "son_hata=:text where pid=:pid and kilit=:token"),
        {{QStringLiteral(":text"), text}, {QStringLiteral(":pid"), pid}, {QStringLiteral(":token"), token}});
    if (q.numRowsAffected() != 1)
        return false;
    // A row failing the same way at every tick is recorded once, not every five minutes.
    if (newText)
        LogError(QStringLiteral("EpostaGonder"), result.errorClass, result.errorText);
    return true;
}
