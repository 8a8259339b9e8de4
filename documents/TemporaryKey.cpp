#include "TemporaryKey.h"

#include "Database.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUuid>
#include <QVector>

namespace
{
const QString UsedKeys =
    QStringLiteral("select eid from t_belge where eid between :lo and :hi "
                   "union select eid from t_ilgili where eid between :lo and :hi "
                   "union select evrak_id from t_dokuman where evrak_id between :lo and :hi "
                   "union select anahtar from t_gecici_anahtar where anahtar between :lo and :hi "
                   "and bitis >= utc_timestamp()");

const QString Until = QStringLiteral("utc_timestamp() + interval %1 minute").arg(TemporaryKey::LapseMinutes);

bool carriedByAnyRow(int key)
{
    return Db::scalar(QStringLiteral("select (select count(*) from t_belge where eid=:k) + "
                                     "(select count(*) from t_ilgili where eid=:k) + "
                                     "(select count(*) from t_dokuman where evrak_id=:k)"),
                      {{QStringLiteral(":k"), key}})
               .toInt() > 0;
}

// Writes the reservation unless a live one of another window exists; a lapsed one is replaced.
bool reserve(int key, const QString &owner)
{
    const Binds binds{{QStringLiteral(":k"), key}, {QStringLiteral(":s"), owner}};
    Db::exec(QStringLiteral("delete from t_gecici_anahtar where anahtar=:k and bitis < utc_timestamp()"),
             {binds.front()});
    return Db::exec(QStringLiteral("insert ignore into t_gecici_anahtar(anahtar,sahip,bitis) values(:k,:s,") +
                        Until + QLatin1Char(')'),
                    binds)
               .numRowsAffected() == 1;
}
} // namespace

TemporaryKey::TemporaryKey() : m_owner(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QSet<int> used;
    QSqlQuery q = Db::exec(UsedKeys, {{QStringLiteral(":lo"), Lowest}, {QStringLiteral(":hi"), Highest}});
    while (q.next())
        used.insert(q.value(0).toInt());
    q = QSqlQuery();
    QVector<int> free;
    free.reserve(Highest - Lowest + 1 - used.size());
    for (int k = Lowest; k <= Highest; ++k)
        if (!used.contains(k))
            free.append(k);
    while (!free.isEmpty()) {
        const int at = int(QRandomGenerator::global()->bounded(qsizetype(free.size())));
        const int key = free[at];
        free.removeAt(at);
        // Written and committed before the key is used: on a cluster two nodes may reserve the
        // same key at once, and one of them is then refused at commit and tries again. Another
        // window may hold the key without having written a row yet, and a window that has since
        // closed may have written rows under it.
        const bool taken =
            Db::runTransactionIf([&] { return reserve(key, m_owner) && !carriedByAnyRow(key); });
        if (!taken)
            continue;
        m_value = key;
        m_renewal = std::make_unique<QTimer>();
        m_renewal->setInterval(LapseMinutes * 60 * 1000 / 3);
        QObject::connect(m_renewal.get(), &QTimer::timeout, [this] { renew(); });
        m_renewal->start();
        return;
    }
    throw KardelaError(QStringLiteral("Yeni evrak için boş geçici anahtar kalmadı."));
}

void TemporaryKey::renew()
{
    try {
        Db::exec(QStringLiteral("update t_gecici_anahtar set bitis=") + Until +
                     QStringLiteral(" where anahtar=:k and sahip=:s"),
                 {{QStringLiteral(":k"), m_value}, {QStringLiteral(":s"), m_owner}});
    } catch (const std::exception &) {
        // The save checks the reservation anyway; a missed renewal only shortens it.
    }
}

bool TemporaryKey::ensureHeld()
{
    if (m_value == 0)
        return false;
    const Binds binds{{QStringLiteral(":k"), m_value}, {QStringLiteral(":s"), m_owner}};
    // The rows under the key are this window's: a lapsed reservation nobody took is taken back.
    bool held = false;
    Db::runTransaction([&] {
        Db::exec(QStringLiteral("update t_gecici_anahtar set bitis=") + Until +
                     QStringLiteral(" where anahtar=:k and sahip=:s"),
                 binds);
        held =
            Db::scalar(QStringLiteral("select count(*) from t_gecici_anahtar where anahtar=:k and sahip=:s"),
                       binds)
                    .toInt() == 1 ||
            reserve(m_value, m_owner);
    });
    return held;
}

TemporaryKey::~TemporaryKey()
{
    if (m_value == 0)
        return;
    try {
        Db::exec(QStringLiteral("delete from t_gecici_anahtar where anahtar=:k and sahip=:s"),
                 {{QStringLiteral(":k"), m_value}, {QStringLiteral(":s"), m_owner}});
    } catch (const std::exception &) {
        // The reservation lapses by itself.
    }
}
