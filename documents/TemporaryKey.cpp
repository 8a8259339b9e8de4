#include "TemporaryKey.h"

#include "Database.h"

#include <QRandomGenerator>
#include <QSet>
#include <QVector>

namespace
{
// Keys held by the entry windows of this client (the server lock is shared by its connection).
QSet<int> g_held;

QString lockName(int key)
{
    return QStringLiteral("kardela_evrak_anahtar_%1").arg(key);
}

const QString UsedKeys =
    QStringLiteral("select eid from t_belge where eid between :lo and :hi "
                   "union select eid from t_ilgili where eid between :lo and :hi "
                   "union select evrak_id from t_dokuman where evrak_id between :lo and :hi");

bool carriedByAnyRow(int key)
{
    return Db::scalar(QStringLiteral("select (select count(*) from t_belge where eid=:k) + "
                                     "(select count(*) from t_ilgili where eid=:k) + "
                                     "(select count(*) from t_dokuman where evrak_id=:k)"),
                      {{QStringLiteral(":k"), key}})
               .toInt() > 0;
}
} // namespace

TemporaryKey::TemporaryKey()
{
    QSet<int> used = g_held;
    QSqlQuery q = Db::exec(UsedKeys, {{QStringLiteral(":lo"), Lowest}, {QStringLiteral(":hi"), Highest}});
    while (q.next())
        used.insert(q.value(0).toInt());
    QVector<int> free;
    free.reserve(Highest - Lowest + 1 - used.size());
    for (int k = Lowest; k <= Highest; ++k)
        if (!used.contains(k))
            free.append(k);
    while (!free.isEmpty()) {
        const int at = int(QRandomGenerator::global()->bounded(qsizetype(free.size())));
        const int key = free[at];
        free.removeAt(at);
        // Another client's window may hold the key without having written a row yet.
        if (Db::scalar(QStringLiteral("select get_lock(:n, 0)"), {{QStringLiteral(":n"), lockName(key)}})
                .toInt() != 1)
            continue;
        if (carriedByAnyRow(key)) { // written meanwhile by a window that has since closed
            Db::exec(QStringLiteral("select release_lock(:n)"), {{QStringLiteral(":n"), lockName(key)}});
            continue;
        }
        m_value = key;
        g_held.insert(key);
        return;
    }
    throw KardelaError(QStringLiteral("Yeni evrak için boş geçici anahtar kalmadı."));
}

bool TemporaryKey::ensureHeld()
{
    if (m_value == 0)
        return false;
    const Binds name{{QStringLiteral(":n"), lockName(m_value)}};
    if (Db::scalar(QStringLiteral("select coalesce(is_used_lock(:n) = connection_id(), 0)"), name).toInt() == 1)
        return true;
    return Db::scalar(QStringLiteral("select get_lock(:n, 0)"), name).toInt() == 1;
}

TemporaryKey::~TemporaryKey()
{
    if (m_value == 0)
        return;
    g_held.remove(m_value);
    try {
        Db::exec(QStringLiteral("select release_lock(:n)"), {{QStringLiteral(":n"), lockName(m_value)}});
    } catch (const std::exception &) {
        // The lock ends with the connection anyway.
    }
}
