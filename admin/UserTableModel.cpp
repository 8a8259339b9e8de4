/*
 * Keeps the t_kullanici rows in memory for an editable grid and writes them back one row at a
 * time. load() reads every column listed in Columns by its SQL name. data() and setData() turn
 * each stored value into what the grid shows or accepts, according to the column's kind, and each
 * accepted edit marks its column dirty. submitRow() and deleteRow() write inside a transaction.
 * When the administrator flag is involved, they recount live administrators under a lock and throw
 * NoAdministratorLeft from inside the transaction if none would remain.
 */
#include "UserTableModel.h"

#include "Database.h"
#include "Latin5.h"
#include "PasswordHash.h"

#include <QStringList>

namespace
{
// One column: its name in t_kullanici and in the select, its header caption as UTF-8 text, and the
// kind that decides how it is shown and edited.
struct ColumnDef {
    const char *name;
    const char *caption;
    UserTableModel::Kind kind;
};

using K = UserTableModel::Kind;
// Indexed by UserTableModel::Column, so the order here must match that enum entry for entry; for
// example, Columns[Yonetici] is entry 4, "yonetici". The array size only catches extra entries,
// not missing or reordered ones.
const ColumnDef Columns[UserTableModel::ColumnCount] = {
    {"kullanici", "Kullanıcı Adı", K::Text},
    {"parola", "Parola", K::Password},
    {"adsoyad", "Ad Soyad", K::Text},
    {"eposta", "E-Posta", K::Text},
    {"yonetici", "Yönetici", K::Flag},
    {"dizin", "Dosya Sistemi Yolu", K::Text},
    {"hak_evrak_ekle", "Evrak Ekleyebilir", K::Flag},
    {"hak_evrak_goruntule", "Evrak Görüntüleyebilir", K::Flag},
    {"hak_evrak_degistir", "Evrak Değiştirebilir", K::Flag},
    {"hak_evrak_sil", "Evrak Silebilir", K::Flag},
    {"hak_kisi_ekle", "Kişi Ekleyebilir", K::Flag},
    {"hak_kisi_goruntule", "Kişi Görüntüleyebilir", K::Flag},
    {"hak_kisi_degistir", "Kişi Değiştirebilir", K::Flag},
    {"hak_kisi_sil", "Kişi Silebilir", K::Flag},
    {"otoocr", "Oto OCR", K::Flag},
    {"eposta_authtype", "E-Posta Authtype", K::Text},
    {"eposta_username", "E-Posta Kullanıcı Adı", K::Text},
    {"eposta_password", "E-Posta Parola", K::Secret},
    {"eposta_hostname", "E-Posta Sunucu", K::Text},
    {"eposta_ssl", "E-Posta SSL", K::Flag},
    {"eposta_ssloptions", "E-Posta SSL Tip", K::Text},
    {"eposta_port", "E-Posta Port", K::Number},
    {"eposta_konu", "E-Posta Şablon Konu", K::Text},
    {"eposta_govde", "E-Posta Şablon Gövde", K::Text},
};

// Shown in place of any non-empty SMTP password, whatever that password's length.
const QString Mask = QStringLiteral("••••••••");

// Live administrators, read with locks inside a transaction so that two administrators taking
// each other's flag at the same moment cannot both succeed. The locks of one cluster node are
// unknown to the others: the write of the one guard row makes two such changes conflict on any
// two nodes, and the one that loses runs again and sees the other's change.
int administratorsLocked()
{
    // The upsert touches row id 1 whether or not it exists. The first caller creates it with
    // degisim=1 and each later caller adds 1, so every such transaction writes the same row.
    try {
        Db::exec(QStringLiteral("insert into t_yonetici_nobet(id,degisim) values(1,1) "
                                "on duplicate key update degisim=degisim+1"));
    } catch (const DbError &e) {
        // A database from before the guard row: the locks alone, as before.
        if (e.sqlError.nativeErrorCode() != QLatin1String("1146"))
            throw;
    }
    // Counts live (sil=0) flagged accounts. It runs after the caller's own insert, update or
    // delete in the same transaction, so that change is already part of the count.
    return Db::scalar(
               QStringLiteral("select count(*) from t_kullanici where yonetici<>0 and sil=0 for update"))
        .toInt();
}
} // namespace

// The message names both refused acts: taking the flag from the last administrator and deleting
// their record.
NoAdministratorLeft::NoAdministratorLeft()
    : KardelaError(
          QStringLiteral("Sistemde en az bir yönetici kalmalıdır: son yöneticinin \"Yönetici\" yetkisi "
                         "kaldırılamaz ve kaydı silinemez."))
{
}

UserTableModel::UserTableModel(QObject *parent) : QAbstractTableModel(parent) {}

// Neither columnName nor kind checks the range, so column must be from 0 to ColumnCount-1.
QString UserTableModel::columnName(int column)
{
    return QString::fromLatin1(Columns[column].name);
}

UserTableModel::Kind UserTableModel::kind(int column)
{
    return Columns[column].kind;
}

// The query runs before beginResetModel, so if Db::exec throws, the model and its views stay as
// they were.
void UserTableModel::load()
{
    QStringList names;
    for (const ColumnDef &c : Columns)
        names << QString::fromLatin1(c.name);
    QSqlQuery rows = Db::exec(
        QStringLiteral("select kid, %1 from t_kullanici order by kid").arg(names.join(QStringLiteral(", "))));
    // Everything is replaced, including dirty sets and new rows that were never written.
    beginResetModel();
    m_rows.clear();
    while (rows.next()) {
        Row row;
        row.kid = rows.value(0).toInt();
        row.values.resize(ColumnCount);
        // Offset by one, because result column 0 is kid; result column c+1 is model column c.
        for (int c = 0; c < ColumnCount; ++c)
            row.values[c] = rows.value(c + 1);
        m_rows << row;
    }
    endResetModel();
}

int UserTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int UserTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UserTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const QVariant &value = m_rows.at(index.row()).values.at(index.column());
    switch (kind(index.column())) {
    // The editor starts blank, so anything typed is taken as a new password.
    case Kind::Password:
        // Neither the password nor its hash ever leaves the model.
        return (role == Qt::DisplayRole || role == Qt::EditRole) ? QVariant(QString()) : QVariant();
    // The mask appears only when a password is stored. The editor gets an empty string and never
    // the stored secret.
    case Kind::Secret:
        if (role == Qt::DisplayRole)
            return value.toString().isEmpty() ? QString() : Mask;
        return role == Qt::EditRole ? QVariant(QString()) : QVariant();
    // Check state only, with no text, so the cell shows just the box. Any nonzero stored value
    // counts as checked.
    case Kind::Flag:
        if (role == Qt::CheckStateRole)
            return value.toInt() != 0 ? Qt::Checked : Qt::Unchecked;
        return {};
    // A null value, as in every cell of an appended row, shows as an empty string.
    case Kind::Number:
    case Kind::Text:
        // Numbers as text: a port is not an amount, and the Turkish locale would group its digits.
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return value.isNull() ? QString() : value.toString();
        return {};
    }
    return {};
}

// Returns true when the edit is taken or changes nothing. Returns false, leaving the row as it
// was, when the role does not fit the kind or the value is refused.
bool UserTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return false;
    Row &row = m_rows[index.row()];
    const int column = index.column();
    QVariant stored;
    switch (kind(column)) {
    case Kind::Flag:
        if (role != Qt::CheckStateRole)
            return false;
        // Qt::Checked maps to 1; unchecked or partially checked maps to 0.
        stored = value.toInt() == Qt::Checked ? 1 : 0;
        // Only clearing Yonetici is checked against the database here. A refusal is reported by
        // signal rather than thrown, and the box stays checked. A new row is never refused, since
        // isLastAdministrator returns false for it.
        if (column == Yonetici && stored == 0 && isLastAdministrator(index.row())) {
            emit changeRefused(NoAdministratorLeft().message());
            return false;
        }
        break;
    case Kind::Password: {
        if (role != Qt::EditRole)
            return false;
        // Stored as its hash; an empty entry keeps the old password. Trimmed as the sign-in trims.
        const QString typed = value.toString().trimmed();
        if (typed.isEmpty())
            return false;
        // The hash goes into values and the dirty set; data() never returns it.
        stored = PasswordHash::hash(typed);
        break;
    }
    case Kind::Number: {
        if (role != Qt::EditRole)
            return false;
        bool ok = false;
        // Surrounding spaces are accepted, so " 25 " gives 25. "25a" or an empty entry is refused
        // silently, with no signal.
        const int number = value.toString().trimmed().toInt(&ok);
        if (!ok)
            return false;
        stored = number;
        break;
    }
    case Kind::Secret:
    case Kind::Text: {
        if (role != Qt::EditRole)
            return false;
        // The SMTP sender needs the SMTP password itself, so it is stored as typed.
        stored = kind(column) == Kind::Secret ? value.toString() : Latin5::plainForm(value.toString());
        // Latin5::refusal receives the caption for its message, the value, the column's definition
        // and whether the value is a secret. A non-empty result is the reason for refusing.
        const QString refusal = Latin5::refusal(
            QString::fromUtf8(Columns[column].caption), stored.toString(),
            Latin5::column(QStringLiteral("t_kullanici"), columnName(column)), kind(column) == Kind::Secret);
        if (!refusal.isEmpty()) {
            emit textRefused(refusal);
            return false;
        }
        break;
    }
    }
    // A cell left as it was is no change: an empty cell of a new row, opened and left, must not
    // make the row worth writing.
    if (kind(column) != Kind::Password && row.values.at(column).toString() == stored.toString())
        return true;
    // Only a real change is stored and marked dirty; a password entry always counts as a change.
    row.values[column] = stored;
    row.dirty.insert(column);
    // Repaints the one cell; the write waits until submitRow.
    emit dataChanged(index, index);
    return true;
}

// Flag cells are checkable but not editable, so the view toggles them through CheckStateRole
// without opening an editor. Every other cell opens an editor, including the password and secret
// cells.
Qt::ItemFlags UserTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    if (kind(index.column()) == Kind::Flag)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant UserTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the base class, which gives row
    // numbers.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromUtf8(Columns[section].caption);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The new row has kid 0 and null values and is clean. submitRow skips it until a setData call
// marks a column dirty.
int UserTableModel::appendRow()
{
    const int row = int(m_rows.size());
    beginInsertRows(QModelIndex(), row, row);
    Row r;
    r.isNew = true;
    r.values.resize(ColumnCount);
    m_rows << r;
    endInsertRows();
    return row;
}

void UserTableModel::submitRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    Row &r = m_rows[row];
    if (r.dirty.isEmpty())
        return;
    // Sorted so that the same set of columns always gives the same SQL text, whatever order the
    // QSet iterates in.
    QList<int> columns = r.dirty.values();
    std::sort(columns.begin(), columns.end());
    Binds binds;
    QStringList names, params, sets;
    for (int c : columns) {
        const QString name = columnName(c);
        names << name;
        params << QLatin1Char(':') + name;
        sets << name + QStringLiteral("=:") + name;
        // Each dirty column is named in both lists and bound once by name. For example, dirty
        // {Eposta, Kullanici} gives "insert into t_kullanici(kullanici,eposta)
        // values(:kullanici,:eposta)" or "update t_kullanici set kullanici=:kullanici,
        // eposta=:eposta where kid=:kid".
        binds.emplace_back(QLatin1Char(':') + name, r.values.at(c));
    }
    // kid is copied out and written back into the row only after the transaction returns. If the
    // transaction throws, the row stays new, dirty and keyed as before, ready for another try.
    int kid = r.kid;
    Db::runTransaction([&] {
        if (r.isNew) {
            QSqlQuery insert = Db::exec(QStringLiteral("insert into t_kullanici(%1) values(%2)")
                                            .arg(names.join(QLatin1Char(',')), params.join(QLatin1Char(','))),
                                        binds);
            // The id of this very insert, even if the connection was reopened since.
            kid = insert.lastInsertId().toInt();
        } else {
            // A copy, so :kid is bound only for the update.
            Binds withKey = binds;
            withKey.emplace_back(QStringLiteral(":kid"), r.kid);
            Db::exec(QStringLiteral("update t_kullanici set %1 where kid=:kid")
                         .arg(sets.join(QStringLiteral(", "))),
                     withKey);
        }
        // The recount runs only when this row's Yonetici column changed, and after the write, so
        // the count includes it.
        if (r.dirty.contains(Yonetici) && administratorsLocked() == 0)
            throw NoAdministratorLeft();
    });
    r.kid = kid;
    r.isNew = false;
    r.dirty.clear();
    emit rowWritten(row);
}

// A written row is deleted in a transaction that recounts administrators afterwards. Deleting the
// last administrator throws, and the row stays in the model. A new row is only removed from the
// model.
void UserTableModel::deleteRow(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    if (!m_rows.at(row).isNew) {
        Db::runTransaction([&] {
            Db::exec(QStringLiteral("delete from t_kullanici where kid=:kid"),
                     {{QStringLiteral(":kid"), m_rows.at(row).kid}});
            if (administratorsLocked() == 0)
                throw NoAdministratorLeft();
        });
    }
    // Removing the row moves the grid's current row, which writes pending edits of the old
    // one: a deleted row has nothing left to write.
    m_rows[row].dirty.clear();
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

// Two unlocked queries against the database, not the model: is this row's account live and
// flagged, and is no other live account flagged? For example, if kids 1 and 2 are both
// administrators, the second count for kid 1 is 1, so the result is false. submitRow and deleteRow
// repeat the check under lock.
bool UserTableModel::isLastAdministrator(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows.at(row).isNew)
        return false;
    const int kid = m_rows.at(row).kid;
    const bool administrator =
        Db::scalar(
            QStringLiteral("select count(*) from t_kullanici where kid=:kid and yonetici<>0 and sil=0"),
            {{QStringLiteral(":kid"), kid}})
            .toInt() > 0;
    return administrator &&
           Db::scalar(
               QStringLiteral("select count(*) from t_kullanici where yonetici<>0 and sil=0 and kid<>:kid"),
               {{QStringLiteral(":kid"), kid}})
                   .toInt() == 0;
}

int UserTableModel::kidAt(int row) const
{
    // Returns 0 for a row out of range and for a new row not yet written.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).kid : 0;
}

bool UserTableModel::isDirty(int row) const
{
    return row >= 0 && row < m_rows.size() && !m_rows.at(row).dirty.isEmpty();
}

bool UserTableModel::hasPendingChanges() const
{
    // True if any row, written or new, has a dirty column.
    return std::any_of(m_rows.begin(), m_rows.end(), [](const Row &r) { return !r.dirty.isEmpty(); });
}
