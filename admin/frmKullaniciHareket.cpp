#include "frmKullaniciHareket.h"

#include "Database.h"
#include "Globals.h"
#include "Prompts.h"

#include <QLayout>
#include <QPushButton>
#include <QTableView>

TfKullaniciHareket::TfKullaniciHareket(QWidget *parent) : ListWindow(parent)
{
    setUp(QStringLiteral("Kullanıcı Hareketleri"),
          {{QStringLiteral("adsoyad"), QStringLiteral("Ad Soyad"), 160},
           {QStringLiteral("kullanici"), QStringLiteral("Kullanıcı"), 110},
           {QStringLiteral("islem"), QStringLiteral("İşlem"), 180},
           {QStringLiteral("baslik"), QStringLiteral("Evrak Başlığı"), 280},
           {QStringLiteral("tarih"), QStringLiteral("Tarih"), 140, ColumnKind::DateTime}},
          Export);
    setKey(QStringLiteral("kayitid"), {QStringLiteral("tarih")});
    m_clear = addBarButton(QStringLiteral("Kayıtları Temizle"), BarPlace::AfterExport);
    m_clear->setObjectName(QStringLiteral("btnKayitlariTemizle"));
    connect(m_clear, &QPushButton::clicked, this, &TfKullaniciHareket::clearRecords);
    setInitialSort(QStringLiteral("tarih"), Qt::DescendingOrder);
    loadFirstPage();
}

Statement TfKullaniciHareket::allStatement() const
{
    return {QStringLiteral("select * from v_kayit"), {}};
}

void TfKullaniciHareket::clearRecords()
{
    // The viewer is an administrator's tool; the ribbon offers it to nobody else.
    if (!CurrentUser.yonetici)
        return;
    if (!Prompts::ask(this, QStringLiteral("Tüm kullanıcı hareketlerini silmek istiyor musunuz?")))
        return;
    // With the commit marker, so that a lost answer is settled rather than reported as a failure.
    Db::runTransaction([] { Db::exec(QStringLiteral("delete from t_kayit")); });
    reload();
}
