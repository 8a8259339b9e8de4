#pragma once
// The rows of t_kullanici for the administration grid, edited in place: flags as check boxes,
// the sign-in password never shown (a typed value becomes its hash), the SMTP password masked.
// A changed row is written when asked (the grid asks when the cursor leaves it); only the
// changed columns are written, new rows without kid and sil so the database fills them.

#include "KardelaError.h"

#include <QAbstractTableModel>
#include <QSet>
#include <QVector>

// A change refused because it would leave no live account with the "Yönetici" flag.
class NoAdministratorLeft : public KardelaError
{
public:
    NoAdministratorLeft();
    QString className() const override { return QStringLiteral("NoAdministratorLeft"); }
};

class UserTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum class Kind { Text, Password, Secret, Flag, Number };
    enum Column {
        Kullanici,
        Parola,
        AdSoyad,
        Eposta,
        Yonetici,
        Dizin,
        HakEvrakEkle,
        HakEvrakGoruntule,
        HakEvrakDegistir,
        HakEvrakSil,
        HakKisiEkle,
        HakKisiGoruntule,
        HakKisiDegistir,
        HakKisiSil,
        OtoOcr,
        EpostaAuthtype,
        EpostaUsername,
        EpostaPassword,
        EpostaHostname,
        EpostaSsl,
        EpostaSsloptions,
        EpostaPort,
        EpostaKonu,
        EpostaGovde,
        ColumnCount
    };

    explicit UserTableModel(QObject *parent = nullptr);

    static QString columnName(int column);
    static Kind kind(int column);

    // Reads every row (deleted ones included). Pending changes are dropped.
    void load();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends an empty row; returns its number.
    int appendRow();
    // Writes the row's changes (insert for a new row that has any). Throws DbError, and
    // NoAdministratorLeft when the write would leave no administrator (nothing is written).
    void submitRow(int row);
    // Removes the row from the table (a new, unwritten row only from the grid). Throws DbError,
    // and NoAdministratorLeft when it is the last administrator's row.
    void deleteRow(int row);
    // Whether the row is the only live administrator in the database.
    bool isLastAdministrator(int row) const;

    int kidAt(int row) const;
    bool isDirty(int row) const;
    bool hasPendingChanges() const;

signals:
    void rowWritten(int row);
    // An edit was not taken; `message` says why.
    void changeRefused(const QString &message);
    // An entry its column cannot hold was not taken; `message` says why.
    void textRefused(const QString &message);

private:
    struct Row {
        int kid = 0;
        bool isNew = false;
        QVector<QVariant> values;
        QSet<int> dirty;
    };
    QVector<Row> m_rows;
};
