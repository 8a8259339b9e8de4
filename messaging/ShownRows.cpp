/*
 * Collects the keys of every row a list model holds, then deletes just those rows of one owner.
 * The deletes use bound-parameter chunks inside a single transaction.
 */
#include "ShownRows.h"

#include "SqlListModel.h"

#include <QStringList>

namespace Messaging
{

QList<int> shownKeys(SqlListModel *model, const QString &keyField)
{
    // Loads the rows the model has not fetched yet, so rows never scrolled into view are counted
    // too.
    model->fetchAll();
    QList<int> keys;
    keys.reserve(model->rowCount());
    for (int row = 0; row < model->rowCount(); ++row)
        keys << model->value(row, keyField).toInt();
    return keys;
}

void deleteShown(const QString &table, const QString &keyField, const QString &ownerField, int owner,
                 const QList<int> &keys)
{
    if (keys.isEmpty())
        return;
    // Keys are bound 500 per statement as :k0 to :k499, with the names reused in each chunk. For
    // example, 1,200 keys run three deletes of 500, 500 and 200, all rolled back together if one
    // fails.
    constexpr int Chunk = 500;
    Db::runTransaction([&] {
        for (int from = 0; from < keys.size(); from += Chunk) {
            QStringList names;
            Binds binds{{QStringLiteral(":owner"), owner}};
            for (int i = from; i < std::min<int>(from + Chunk, keys.size()); ++i) {
                const QString name = QStringLiteral(":k%1").arg(i - from);
                names << name;
                binds.emplace_back(name, keys.at(i));
            }
            // Table and column names come from the program, never from the user.
            Db::exec(QStringLiteral("delete from %1 where %2=:owner and %3 in (%4)")
                         .arg(table, ownerField, keyField, names.join(QLatin1Char(','))),
                     binds);
        }
    });
}

} // namespace Messaging
