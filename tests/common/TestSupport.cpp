/*
 * Test helpers over the application's Db connection and over separate clients: building
 * ConnectionSettings from a TestServer, opening the main connection, reading single values and
 * counts, and inserting rows with bound values. OtherClient keeps a second QMYSQL connection under
 * a fixed name while it lives. TableLock holds a table's write lock from a separate command-line
 * client. Watchdog runs a thread that sends SIGCONT to a paused process unless it is dismissed in
 * time.
 */
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>

ConnectionSettings settingsOf(const TestServer &server)
{
    ConnectionSettings s;
    s.host = server.host();
    s.port = server.port();
    s.user = server.user();
    s.password = server.password();
    s.database = server.database();
    return s;
}

bool connectTo(const TestServer &server)
{
    QString error;
    if (!Db::open(settingsOf(server), &error)) {
        // The reason is only logged; the caller sees a plain false.
        qWarning("connect failed: %s", qPrintable(error));
        return false;
    }
    return true;
}

QVariant sqlValue(const QString &sql, const Binds &binds) { return Db::scalar(sql, binds); }

int sqlCount(const QString &table, const QString &where)
{
    QString sql = QStringLiteral("select count(*) from ") + table;
    // where goes into the SQL text as given: sqlCount("t_kisi", "sil=0") runs select count(*) from
    // t_kisi where sil=0, and an empty where counts every row.
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where;
    return Db::scalar(sql).toInt();
}

OtherClient::OtherClient(const TestServer &server)
{
    // Every instance registers under the same fixed Name, so only one should exist at a time.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QString::fromLatin1(Name));
    const ConnectionSettings s = settingsOf(server);
    db.setHostName(s.host);
    db.setPort(s.port);
    db.setUserName(s.user);
    db.setPassword(s.password);
    db.setDatabaseName(s.database);
    // A failed open is only warned about; each exec then fails and warns too.
    if (!db.open())
        qWarning("second client failed: %s", qPrintable(db.lastError().text()));
}

OtherClient::~OtherClient()
{
    // The handle from database(Name, false) is a temporary that is gone before removeDatabase,
    // which wants no live QSqlDatabase copy for that name.
    QSqlDatabase::database(QString::fromLatin1(Name), false).close();
    QSqlDatabase::removeDatabase(QString::fromLatin1(Name));
}

bool OtherClient::exec(const QString &sql, const Binds &binds)
{
    QSqlQuery q(QSqlDatabase::database(QString::fromLatin1(Name)));
    q.prepare(sql);
    for (const auto &[name, value] : binds)
        q.bindValue(name, value);
    if (!q.exec()) {
        qWarning("second client: %s", qPrintable(q.lastError().text()));
        return false;
    }
    return true;
}

int insertValues(const QString &table, const QVariantMap &values)
{
    QStringList names, params;
    Binds binds;
    // QVariantMap iterates in key order, and names, placeholders and binds are built in the same
    // pass, so they stay aligned: {firma: X, adsoyad: Y} gives (adsoyad,firma) values
    // (:adsoyad,:firma). Keys go into the SQL as column names.
    for (auto it = values.begin(); it != values.end(); ++it) {
        names << it.key();
        params << QLatin1Char(':') + it.key();
        binds.push_back({QLatin1Char(':') + it.key(), it.value()});
    }
    QSqlQuery q = Db::exec(QStringLiteral("insert into %1 (%2) values (%3)")
                               .arg(table, names.join(QLatin1Char(',')), params.join(QLatin1Char(','))),
                           binds);
    // An id the driver cannot report converts to 0.
    return q.lastInsertId().toInt();
}

TableLock::TableLock(const TestServer &server, const QString &table, int seconds)
    : m_client(std::make_unique<QProcess>())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MYSQL_PWD"), server.password());
    m_client->setProcessEnvironment(env);
    // The client is not waited for here, so the lock begins a moment later; held() tells when it
    // is in place.
    m_client->start(QStandardPaths::findExecutable(QStringLiteral("mariadb")),
                    {QStringLiteral("--no-defaults"), QStringLiteral("-h127.0.0.1"),
                     QStringLiteral("-P%1").arg(server.port()), QStringLiteral("-uroot"), server.database(),
                     QStringLiteral("-e"),
                     QStringLiteral("lock tables %1 write; select sleep(%2);").arg(table).arg(seconds)});
}

TableLock::~TableLock()
{
    // The server notices a client gone only after its sleep: the lock ends with the sleep.
    if (!m_client->waitForFinished(120000))
        m_client->kill();
}

bool TableLock::held()
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        // The lock client shows in the server's process list while its sleep runs, which means the
        // lock statement before it has already succeeded; polled every 50 ms for up to 10 s.
        if (Db::scalar(QStringLiteral("select count(*) from information_schema.processlist "
                                      "where info like 'select sleep%'"))
                .toInt() > 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

// m_thread is declared after the mutex, condition variable and flag, so they exist before the
// thread starts using them.
Watchdog::Watchdog(qint64 pid, int ms)
    : m_thread([this, pid, ms] {
          std::unique_lock lock(m_mutex);
          // The predicate covers spurious wakeups and a dismissal that came before the wait; false
          // means ms ran out undismissed, and SIGCONT lets the process go on.
          if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_dismissed; }))
              ::kill(pid_t(pid), SIGCONT);
      })
{
}

Watchdog::~Watchdog()
{
    {
        // Setting the flag under the mutex and notifying afterwards means the thread either sees
        // it before waiting or is woken by it; join makes the destructor return only when no
        // signal can still be sent.
        std::lock_guard lock(m_mutex);
        m_dismissed = true;
    }
    m_done.notify_all();
    m_thread.join();
}
