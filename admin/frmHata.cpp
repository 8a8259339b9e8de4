/*
 * Lists error records from v_hata, newest first, with a button that deletes them from t_hata and
 * reloads the list. Whether the list and the clearing cover all users or only the current one is
 * fixed from CurrentUser when the window is built.
 */
#include "frmHata.h"

#include "Database.h"
#include "Globals.h"

#include <QLayout>
#include <QPushButton>
#include <QTableView>

// m_kid is copied as well, so a later change to CurrentUser does not widen or shift what this
// window lists or clears.
TfHata::TfHata(QWidget *parent) : ListWindow(parent), m_ownOnly(!CurrentUser.yonetici), m_kid(CurrentUser.kid)
{
    setUp(QStringLiteral("Sistem Hata Kayıtları"),
          {{QStringLiteral("hata"), QStringLiteral("Hata Mesajı"), 520},
           {QStringLiteral("zaman"), QStringLiteral("Zaman"), 140, ColumnKind::DateTime},
           {QStringLiteral("kullanici"), QStringLiteral("Kullanıcı"), 110},
           {QStringLiteral("adsoyad"), QStringLiteral("Ad Soyad"), 160}},
          Export);
    // hid keys the rows; both statements order by it, descending.
    setKey(QStringLiteral("hid"));
    m_clear = addBarButton(QStringLiteral("Kayıtları Temizle"), BarPlace::AfterExport);
    m_clear->setObjectName(QStringLiteral("btnKayitlariTemizle"));
    connect(m_clear, &QPushButton::clicked, this, &TfHata::clearRecords);
    loadFirstPage();
}

Statement TfHata::allStatement() const
{
    if (m_ownOnly)
        return {QStringLiteral("select * from v_hata where kid=:kid order by hid desc"),
                {{QStringLiteral(":kid"), m_kid}}};
    return {QStringLiteral("select * from v_hata order by hid desc"), {}};
}

void TfHata::clearRecords()
{
    // With the commit marker, so that a lost answer is settled rather than reported as a failure.
    Db::runTransaction([&] {
        // For an administrator there is no WHERE clause, so every user's records go, including any
        // not yet shown.
        if (m_ownOnly)
            Db::exec(QStringLiteral("delete from t_hata where kid=:kid"), {{QStringLiteral(":kid"), m_kid}});
        else
            Db::exec(QStringLiteral("delete from t_hata"));
    });
    reload();
}
