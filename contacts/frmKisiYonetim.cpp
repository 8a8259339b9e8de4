/*
 * Lists the persons of v_kisi not marked deleted, with quick search, a first-page banner and
 * export on top of ListWindow, and each person's linked documents as a detail level. Adding and
 * deleting follow the current user's rights, applied again when the menu opens and checked when
 * deleting. The mail submenu offers both addresses of the row, each shown as its own text.
 * Deleting sets sil=1 in t_kisi; the list re-reads on personsChanged and on companiesChanged.
 * Activating a document row goes through the installed document opener.
 */
#include "frmKisiYonetim.h"

#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "Prompts.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace
{
// Every statement starts from here, so rows with sil=1 never show.
const QString Base = QStringLiteral("select * from v_kisi where sil=0");

QList<ListColumn> personColumns()
{
    return {{QStringLiteral("adsoyad"), QStringLiteral("Ad Soyad"), 123},
            {QStringLiteral("firma"), QStringLiteral("Firma / Şirket"), 167},
            {QStringLiteral("ulke"), QStringLiteral("Ülke"), 100},
            {QStringLiteral("sehir"), QStringLiteral("Şehir"), 100},
            {QStringLiteral("telefon1"), QStringLiteral("Telefon - 1"), 100},
            {QStringLiteral("dahili1"), QStringLiteral("Dahili - 1"), 74},
            {QStringLiteral("telefon2"), QStringLiteral("Telefon - 2"), 105},
            {QStringLiteral("dahili2"), QStringLiteral("Dahili - 2"), 74},
            {QStringLiteral("gsm1"), QStringLiteral("GSM - 1"), 70},
            {QStringLiteral("gsm2"), QStringLiteral("GSM - 2"), 70},
            {QStringLiteral("eposta"), QStringLiteral("E-Posta - 1"), 139},
            {QStringLiteral("eposta2"), QStringLiteral("E-Posta - 2"), 123},
            {QStringLiteral("notlar"), QStringLiteral("Notlar"), 434}};
}

QList<ListColumn> documentColumns()
{
    // Columns of the detail level, read from v_evrak; the date columns carry their ColumnKind.
    return {{QStringLiteral("baslik"), QStringLiteral("Başlık"), 110},
            {QStringLiteral("no"), QStringLiteral("No"), 90},
            {QStringLiteral("firma"), QStringLiteral("Kimden"), 110},
            {QStringLiteral("kategori"), QStringLiteral("Kategori"), 90},
            {QStringLiteral("tip"), QStringLiteral("Tip"), 90},
            {QStringLiteral("ezaman"), QStringLiteral("Evrak Tarihi"), 90, ColumnKind::Date},
            {QStringLiteral("vade"), QStringLiteral("Vade"), 90, ColumnKind::Date},
            {QStringLiteral("dolap"), QStringLiteral("Dolap"), 90},
            {QStringLiteral("dosya"), QStringLiteral("Dosya"), 90},
            {QStringLiteral("raf"), QStringLiteral("Raf"), 90},
            {QStringLiteral("sira"), QStringLiteral("Sıra"), 90},
            {QStringLiteral("notlar"), QStringLiteral("Notlar"), 90},
            {QStringLiteral("adsoyad"), QStringLiteral("Kayıt Yapan"), 90},
            {QStringLiteral("kzaman"), QStringLiteral("Kayıt Zamanı"), 120, ColumnKind::DateTime}};
}

QString text(const QSqlRecord &row, const char *field)
{
    // A field the record lacks gives an empty string.
    return row.value(QLatin1String(field)).toString();
}
} // namespace

const QStringList TfKisiYonetim::SearchColumns{
    QStringLiteral("adsoyad"),  QStringLiteral("firma"),   QStringLiteral("telefon1"),
    QStringLiteral("telefon2"), QStringLiteral("gsm1"),    QStringLiteral("gsm2"),
    QStringLiteral("eposta"),   QStringLiteral("eposta2"), QStringLiteral("notlar")};

TfKisiYonetim::TfKisiYonetim(QWidget *parent) : ListWindow(parent)
{
    // No ColumnFilters here, unlike the company list.
    setUp(QStringLiteral("Kişi Yönetimi"), personColumns(), Search | FirstPageBanner | Export);
    offerFoldedSearch();
    setSaveDialogTitle(QStringLiteral("Dosya Kaydet"));
    setKey(QStringLiteral("kid"), {QStringLiteral("adsoyad")});
    setInitialSort(QStringLiteral("adsoyad"));
    // Documents linked to the person, also those deleted in the archive: the link still holds.
    setDetail({QString(), documentColumns(), QStringLiteral("kid"), QStringLiteral("ilgili_kid"),
               [](const QVariantList &kids) {
                   Statement s;
                   s.sql = QStringLiteral("select distinct i.kid as ilgili_kid, e.* from t_ilgili i "
                                          "join v_evrak e on e.eid = i.eid where i.kid") +
                           inList(QStringLiteral("k"), kids, &s.binds) + QStringLiteral(" order by e.eid");
                   return s;
               }});

    m_new = addBarButton(QStringLiteral("Yeni Kişi"));
    // Without the add right the button stays disabled; a card opened otherwise still gets its save
    // button from the same right.
    m_new->setEnabled(CurrentUser.hak_kisi_ekle);
    connect(m_new, &QPushButton::clicked, this, [] { Contacts::openPersonCard(0); });

    QMenu *menu = contextMenu();
    m_show = menu->addAction(QStringLiteral("Kayıt Göster"));
    menu->setDefaultAction(m_show);
    m_mailMenu = menu->addMenu(QStringLiteral("E-Posta Gönder"));
    m_mail1 = m_mailMenu->addAction(QStringLiteral("E-Posta 1"));
    m_mail2 = m_mailMenu->addAction(QStringLiteral("E-Posta (2)"));
    m_delete = menu->addAction(QStringLiteral("Kayıt Sil"));
    // Set here and again in prepareContextMenu, so the menu follows the right each time it opens.
    m_delete->setEnabled(CurrentUser.hak_kisi_sil);
    connect(m_show, &QAction::triggered, this, [this] { rowActivated(currentRecord()); });
    connect(m_mail1, &QAction::triggered, this,
            [this] { Contacts::sendMail(text(currentRecord(), "eposta")); });
    connect(m_mail2, &QAction::triggered, this,
            [this] { Contacts::sendMail(text(currentRecord(), "eposta2")); });
    connect(m_delete, &QAction::triggered, this, &TfKisiYonetim::deleteCurrent);

    connect(&ChangeNotifier::instance(), &ChangeNotifier::personsChanged, this,
            &TfKisiYonetim::reloadAfterChange);
    // The list shows each person's company name, country and city.
    connect(&ChangeNotifier::instance(), &ChangeNotifier::companiesChanged, this,
            &TfKisiYonetim::reloadAfterChange);

    loadFirstPage();
}

Statement TfKisiYonetim::firstPageStatement() const
{
    return {Base, {}, 30};
}

Statement TfKisiYonetim::allStatement() const
{
    return {Base, {}};
}

Statement TfKisiYonetim::searchStatement(const QString &text) const
{
    return likeSearch(Base, SearchColumns, text, foldedSearch());
}

void TfKisiYonetim::prepareContextMenu(const QSqlRecord &row)
{
    const QString mail1 = text(row, "eposta");
    const QString mail2 = text(row, "eposta2");
    m_mailMenu->menuAction()->setEnabled(!mail1.isEmpty() || !mail2.isEmpty());
    m_mail1->setText(mail1.isEmpty() ? QStringLiteral("(Boş)") : mail1);
    m_mail1->setEnabled(!mail1.isEmpty());
    m_mail2->setText(mail2.isEmpty() ? QStringLiteral("(Boş)") : mail2);
    m_mail2->setEnabled(!mail2.isEmpty());
    m_delete->setEnabled(CurrentUser.hak_kisi_sil);
}

void TfKisiYonetim::deleteCurrent()
{
    const QSqlRecord row = currentRecord();
    // The right is checked here as well as on the action, since deleteCurrent is public.
    if (row.isEmpty() || !CurrentUser.hak_kisi_sil)
        return;
    if (!Prompts::ask(this, QStringLiteral("Bu kaydı silmek istiyor musunuz?"), QString(), Prompts::Icon::Information))
        return;
    // With the commit marker, so that a lost answer is settled rather than reported as a failure.
    Db::runTransaction([&] {
        // Db::runTransaction repeats the update after a conflict or a connection lost before
        // commit; a failure that ends it throws out of this slot before personsChanged is sent.
        Db::exec(QStringLiteral("update t_kisi set sil=1 where kid=:kid"),
                 {{QStringLiteral(":kid"), row.value(QStringLiteral("kid"))}});
    });
    // Every open person list re-reads, this one included.
    emit ChangeNotifier::instance().personsChanged();
}

void TfKisiYonetim::rowActivated(const QSqlRecord &row)
{
    if (!row.isEmpty())
        Contacts::openPersonCard(row.value(QStringLiteral("kid")).toInt());
}

void TfKisiYonetim::detailRowActivated(const QSqlRecord &row)
{
    // Detail rows come from v_evrak and carry eid; nothing opens when no document opener is
    // installed.
    if (!row.isEmpty())
        Contacts::openDocumentWindow(row.value(QStringLiteral("eid")).toInt());
}
