#pragma once
// Deleting exactly the rows a list window has shown: a row that arrived after the list was read
// is not among them and survives.

#include "Database.h"

#include <QList>

class SqlListModel;

namespace Messaging
{
// The key column's values of every row of the model's result (fetching the rest first).
QList<int> shownKeys(SqlListModel *model, const QString &keyField);

// "delete from <table> where <ownerField>=:owner and <keyField> in (...)", in chunks, as one
// change.
void deleteShown(const QString &table, const QString &keyField, const QString &ownerField, int owner,
                 const QList<int> &keys);
} // namespace Messaging
