#include "QueueProcessor.h"

#include "Database.h"
#include "Defaults.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "MailText.h"
#include "PageAttachments.h"
#include "ProgramFiles.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcQueue, "kardela.messaging.queue")

namespace
{
QueueProcessor *g_instance = nullptr;

const QString kSent = QStringLiteral("Gonderildi");
const QString kFailed = QStringLiteral("Basarisiz");
const QString kRefusedClass = QStringLiteral("SmtpError");

// A run holds a lock on this file of its working folder while it lives.
QString lockFileOf(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral(".kilit"));
}

// Page copies of runs that ended without removing them (a crash, a power cut) are removed; the
// folder of a run that still lives (another window of the same user) is locked and left alone.
void removeEndedWorkFolders(const QString &root)
{
    const QDir dir(root);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString folder = dir.filePath(name);
        const int fd = ::open(QFile::encodeName(lockFileOf(folder)).constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        QDir(folder).removeRecursively();
        if (fd >= 0)
            ::close(fd);
    }
}

using Runner = std::function<QSqlQuery(const QString &, const Binds &)>;

struct SentWrite {
    QList<int> sent;               // rows marked sent
    QList<SentRecord> withNotices; // of those, the rows whose refused addresses were recorded now
};

// Marks completed sends by the row alone, not by the claim: a message that went out is sent,
// whoever holds the row now. A row already sent, or gone, is left as it is, so that writing the
// same records again changes nothing.
SentWrite writeSent(const QList<SentRecord> &records, const Runner &run)
{
    SentWrite out;
    const QString where = QStringLiteral("cast(durum as binary) in ('Beklemede','Basarisiz')");
    Binds binds;
    QStringList names;
    for (const SentRecord &r : records) {
        if (!r.notice.isEmpty())
            continue;
        names << QStringLiteral(":p%1").arg(names.size());
        binds.emplace_back(names.last(), r.pid);
        out.sent << r.pid;
    }
    if (!names.isEmpty())
        run(QStringLiteral(
                "update t_eposta set durum='Gonderildi', kilit=null, kilit_bitis=null, son_hata=null "
                "where pid in (%1) and %2")
                .arg(names.join(QLatin1Char(',')), where),
            binds);
    for (const SentRecord &r : records) {
        if (r.notice.isEmpty())
            continue;
        const QString text = Latin5::storable(kRefusedClass + QStringLiteral(": ") + r.notice);
        QSqlQuery q =
            run(QStringLiteral("update t_eposta set durum='Gonderildi', kilit=null, kilit_bitis=null, "
                               "son_hata=:text where pid=:pid and %1")
                    .arg(where),
                {{QStringLiteral(":text"), text}, {QStringLiteral(":pid"), r.pid}});
        out.sent << r.pid;
        if (q.numRowsAffected() == 1)
            out.withNotices << r;
    }
    return out;
}

QSqlQuery onShared(const QString &sql, const Binds &binds)
{
    return Db::exec(sql, binds);
}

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
    : QObject(parent), m_timer(timer), m_abort(std::make_shared<std::atomic<bool>>(false)),
      m_force(std::make_shared<SendCutter>()), m_journal(SendJournal::defaultPath())
{
    SmtpSender::initialize();
    m_pool.setMaxThreadCount(WorkerCount);
    m_caFile = Defaults::load().smtpCaFile.trimmed();
    // A relative name means a file where the defaults file itself lies.
    if (!m_caFile.isEmpty() && QDir::isRelativePath(m_caFile))
        m_caFile = ProgramFiles::dataFile(m_caFile);
    removeEndedWorkFolders(Program.AppDataDir + QStringLiteral("eposta/"));
    m_workRoot = Program.AppDataDir + QStringLiteral("eposta/") +
                 QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('/');
    // Statements must not run inside the statement that reopened the connection.
    connect(&Db::ConnectionNotifier::instance(), &Db::ConnectionNotifier::connectionReopened, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!m_stopping)
                replayJournal();
        });
    });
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
    if (m_stopping)
        return;
    m_stopping = true;
    m_abort->store(true);
    m_pending.clear();
    // A message with the server may still be taken: its answer is waited for, a few seconds.
    if (!m_pool.waitForDone(ShutdownGraceMs)) {
        m_force->cut();
        m_pool.waitForDone();
    }
    // The results the workers posted, now: the event loop may never run again.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    writeResultsOnTheWayOut();
    QDir(m_workRoot).removeRecursively();
    if (m_workLock >= 0) {
        ::close(m_workLock);
        m_workLock = -1;
    }
    m_running = false;
}

void QueueProcessor::writeResultsOnTheWayOut()
{
    // Failures are left: their rows are taken again once the claims lapse.
    QList<SentRecord> plain;
    QList<SentRecord> keep;
    for (const PendingResult &r : std::exchange(m_results, {})) {
        if (r.result.outcome != SendResult::Outcome::Sent)
            continue;
        // Refused addresses also need their error record: that waits for the next start.
        (r.notice.isEmpty() ? plain : keep) << SentRecord{r.pid, r.notice};
    }
    bool written = plain.isEmpty();
    if (!written && QSqlDatabase::contains(QLatin1String(Db::ConnectionName))) {
        // A hung server must not hold the closing window for the shared connection's whole
        // timeout: a few seconds, then the results go to the journal.
        const QString name = QStringLiteral("eposta-cikis");
        {
            QSqlDatabase db = QSqlDatabase::cloneDatabase(QLatin1String(Db::ConnectionName), name);
            db.setConnectOptions(QStringLiteral(
                "MYSQL_OPT_CONNECT_TIMEOUT=2;MYSQL_OPT_READ_TIMEOUT=2;MYSQL_OPT_WRITE_TIMEOUT=2"));
            QSqlError failure;
            if (Db::openStrict(db, &failure)) {
                try {
                    writeSent(plain, [&](const QString &sql, const Binds &binds) {
                        return Db::execOn(name, sql, binds);
                    });
                    written = true;
                } catch (const DbError &e) {
                    qCInfo(lcQueue) << "results kept for the next start:" << e.sqlError.nativeErrorCode();
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (!written)
        keep += plain;
    if (!keep.isEmpty() && !SendJournal::add(m_journal, keep))
        qCWarning(lcQueue) << "sent messages could not be recorded:" << keep.size();
}

bool QueueProcessor::replayJournal()
{
    const QList<SentRecord> kept = SendJournal::read(m_journal);
    if (kept.isEmpty())
        return true;
    SentWrite written;
    try {
        written = writeSent(kept, &onShared);
    } catch (const KardelaError &e) {
        qCInfo(lcQueue) << "journal not replayed yet:" << e.message();
        return false;
    }
    QList<int> pids;
    for (const SentRecord &r : kept)
        pids << r.pid;
    SendJournal::remove(m_journal, pids);
    for (const SentRecord &r : written.withNotices)
        LogError(QStringLiteral("EpostaGonder"), kRefusedClass, r.notice);
    for (int pid : written.sent)
        emit rowChanged(pid, kSent);
    return true;
}

void QueueProcessor::QueueTick()
{
    if (m_running || m_stopping || CurrentUser.kid == 0)
        return;
    // Sends whose results were kept are recorded first, or their rows would be sent again.
    if (!replayJournal())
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

bool QueueProcessor::ensureWorkRoot()
{
    if (m_workLock >= 0)
        return true;
    if (!QDir().mkpath(m_workRoot))
        return false;
    const int fd =
        ::open(QFile::encodeName(lockFileOf(m_workRoot)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_workLock = fd;
    return true;
}

void QueueProcessor::submit(Job &&job)
{
    const QString folder = m_workRoot + QStringLiteral("%1_%2/").arg(job.pid).arg(job.token.left(8));
    if (job.attach && !ensureWorkRoot())
        qCWarning(lcQueue) << "working folder not locked:" << m_workRoot;
    std::shared_ptr<std::atomic<bool>> abort = m_abort;
    std::shared_ptr<SendCutter> force = m_force;
    ++m_inFlight;
    m_pool.start([this, job = std::move(job), folder, abort, force]() mutable {
        PendingResult out{job.pid, job.token, {}, {}};
        SendResult &result = out.result;
        try {
            result = [&] {
                if (abort->load()) // closing before this message was begun
                    return SendResult{SendResult::Outcome::Aborted, {}, {}};
                if (job.attach) {
                    if (!QDir().mkpath(folder))
                        throw AttachmentError(QStringLiteral("Çalışma klasörü oluşturulamadı"));
                    job.mail.attachments = PageAttachmentList(job.eid, job.pages, job.dizin, folder);
                }
                if (job.mail.recipients.isEmpty() && !job.refused.isEmpty())
                    return SendResult{SendResult::Outcome::Failed, kRefusedClass,
                                      QStringLiteral("Kullanılamayan alıcı adresi: ") +
                                          job.refused.join(QStringLiteral(", "))};
                return SmtpSender::send(job.settings, job.mail, abort.get(), force.get());
            }();
        } catch (const KardelaError &e) {
            result = SendResult{SendResult::Outcome::Failed, e.className(), e.message()};
        } catch (const std::exception &e) {
            result = SendResult{SendResult::Outcome::Failed, QStringLiteral("std::exception"),
                                QString::fromLocal8Bit(e.what())};
        }
        if (job.attach)
            QDir(folder).removeRecursively();
        // The message went out to the usable addresses; the others are recorded on the row.
        if (result.outcome == SendResult::Outcome::Sent && !job.refused.isEmpty())
            out.notice =
                QStringLiteral("Kullanılamayan alıcı adresi: ") + job.refused.join(QStringLiteral(", "));
        QMetaObject::invokeMethod(
            this, [this, out] { onResult(out); }, Qt::QueuedConnection);
    });
}

void QueueProcessor::onResult(const PendingResult &result)
{
    --m_inFlight;
    if (result.result.outcome == SendResult::Outcome::Aborted) {
        feed();
        return;
    }
    // Closing: shutdown() writes what has come, on its way out.
    if (m_stopping) {
        m_results.append(result);
        return;
    }
    // Results that arrive together are written together, once the queued events are handled.
    if (m_results.isEmpty())
        QTimer::singleShot(0, this, &QueueProcessor::writeResults);
    m_results.append(result);
}

void QueueProcessor::writeResults()
{
    if (m_stopping)
        return; // shutdown() took the results
    const QList<PendingResult> results = std::exchange(m_results, {});
    QList<std::pair<int, QString>> changed;
    QList<SentRecord> sent;
    for (const PendingResult &r : results) {
        if (r.result.outcome == SendResult::Outcome::Sent)
            sent << SentRecord{r.pid, r.notice};
    }
    if (!sent.isEmpty()) {
        try {
            const SentWrite written = writeSent(sent, &onShared);
            for (int pid : written.sent)
                changed.append({pid, kSent});
            for (const SentRecord &r : written.withNotices)
                LogError(QStringLiteral("EpostaGonder"), kRefusedClass, r.notice);
        } catch (const KardelaError &e) {
            // Kept until the database takes them: their claims may lapse meanwhile, and the
            // messages must not go out again.
            if (!SendJournal::add(m_journal, sent))
                qCWarning(lcQueue) << "sent messages could not be recorded:" << sent.size();
            LogError(QStringLiteral("EpostaGonder"), e.className(), e.message());
        }
    }
    try {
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
