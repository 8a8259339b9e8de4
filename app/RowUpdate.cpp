/*
 * Saves one row while detecting, column by column, changes another client made since the window
 * read it. write locks the row with a select … for update inside the caller's transaction,
 * compares each column's current window value with the loaded value and with the value now stored,
 * and updates only the columns the window changed. A column changed on both sides is a conflict:
 * nothing is written and its caption and name go back so that askOverwrite can ask. sameValue is
 * the comparison behind both checks.
 */
#include "RowUpdate.h"

#include "Database.h"
#include "Prompts.h"

#include <QDate>
#include <QDateTime>

namespace RowUpdate
{

bool sameValue(const QVariant &a, const QVariant &b)
{
    auto blank = [](const QVariant &v) {
        return v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
    };
    // Either side blank makes the values equal only when both are blank: NULL and "" match, NULL
    // and "0" do not.
    if (blank(a) || blank(b))
        return blank(a) && blank(b);
    // Once either side is a date-time, both sides are converted with toDateTime before comparing;
    // dates and booleans are handled the same way below.
    if (a.typeId() == QMetaType::QDateTime || b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    if (a.typeId() == QMetaType::QDate || b.typeId() == QMetaType::QDate)
        return a.toDate() == b.toDate();
    if (a.typeId() == QMetaType::Bool || b.typeId() == QMetaType::Bool)
        return a.toBool() == b.toBool();
    // The fallback compares text, so an int 5 and the string "5" count as the same value.
    return a.toString() == b.toString();
}

Result write(const QString &table, const QString &keyColumn, const QVariant &key, const QSqlRecord &loaded,
             const QList<Column> &columns)
{
    Result result;
    // Table and column names come from the calling window, never from user input.
    QSqlQuery q = Db::exec(QStringLiteral("select * from %1 where %2=:key for update").arg(table, keyColumn),
                           {{QStringLiteral(":key"), key}});
    // A row another client deleted by its flag is as gone as a removed one: an edit saved into it
    // would never be seen again.
    if (!q.next() ||
        (q.record().indexOf(QStringLiteral("sil")) >= 0 && q.value(QStringLiteral("sil")).toInt() != 0)) {
        result.outcome = Outcome::RowGone;
        return result;
    }
    result.stored = q.record();
    QStringList sets;
    Binds binds;
    for (const Column &c : columns) {
        const QVariant before = loaded.value(c.name);
        // Columns the window left as loaded are neither written nor checked for conflicts.
        if (sameValue(c.value, before))
            continue;
        // Conflict check: loaded "A", window "B", stored "C" is a conflict; stored still "A" means
        // only this window changed it and "B" is written.
        if (!sameValue(result.stored.value(c.name), before)) {
            result.conflicts << c.caption;
            result.conflictColumns << c.name;
        }
        // Placeholders are numbered by how many binds exist so far, giving :v0, :v1, … in the
        // order of changed columns.
        const QString bound = QStringLiteral(":v%1").arg(binds.size());
        sets << c.name + QLatin1Char('=') + bound;
        binds.push_back({bound, c.value});
    }
    // A single conflict blocks the whole update; result.stored already holds the current row, so
    // the caller can load its values.
    if (!result.conflicts.isEmpty()) {
        result.outcome = Outcome::Conflict;
        return result;
    }
    // Nothing changed: the outcome stays Written and no update statement runs.
    if (sets.isEmpty())
        return result;
    binds.push_back({QStringLiteral(":key"), key});
    Db::exec(
        QStringLiteral("update %1 set %2 where %3=:key").arg(table, sets.join(QLatin1Char(',')), keyColumn),
        binds);
    return result;
}

// Joins the conflicting captions with ", " into the question and returns Prompts::ask's answer,
// where true means the window's values go over the other client's.
bool askOverwrite(QWidget *parent, const QStringList &captions)
{
    return Prompts::ask(
        parent, QStringLiteral("Bu kaydı siz düzenlerken başka bir kullanıcı şu alanları değiştirdi: "
                               "%1.\n\nKendi değerlerinizi onların üzerine yazmak için \"Evet\"i seçin. "
                               "\"Hayır\" derseniz bu alanlara kayıttaki güncel değerler yüklenir; "
                               "diğer değişiklikleriniz korunur ve yeniden kaydedebilirsiniz.")
                    .arg(captions.join(QStringLiteral(", "))));
}

} // namespace RowUpdate
