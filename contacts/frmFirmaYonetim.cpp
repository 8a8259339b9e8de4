/*
 * Lists the companies of v_firma not marked deleted, with quick search, a first-page banner,
 * export and column filters on top of ListWindow. The context menu acts on the current row:
 * showing opens its card, mail and web go to the desktop and are enabled per row, and deleting
 * sets sil=1 in t_firma. Every open company list re-reads on companiesChanged, sent both by
 * deletions here and by saved cards.
 */
#include "frmFirmaYonetim.h"

#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "Logging.h"
#include "Prompts.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>

namespace
{
// All three statements start from this, so rows with sil=1 never show.
const QString Base = QStringLiteral("select * from v_firma where sil=0");

QList<ListColumn> companyColumns()
{
    return {{QStringLiteral("firma"), QStringLiteral("Firma"), 297},
            {QStringLiteral("telefon"), QStringLiteral("Telefon"), 90},
            {QStringLiteral("faks"), QStringLiteral("Faks"), 90},
            {QStringLiteral("ulke"), QStringLiteral("Ülke"), 130},
            {QStringLiteral("sehir"), QStringLiteral("Şehir"), 100},
            {QStringLiteral("adres"), QStringLiteral("Adres"), 111},
            {QStringLiteral("eposta"), QStringLiteral("E-Posta"), 90},
            {QStringLiteral("web"), QStringLiteral("Web"), 120},
            {QStringLiteral("notlar"), QStringLiteral("Notlar"), 250}};
}

// A field the record lacks gives an invalid QVariant and so an empty string.
QString text(const QSqlRecord &row, const char *field)
{
    return row.value(QLatin1String(field)).toString();
}
} // namespace

const QStringList TfFirmaYonetim::SearchColumns{
    QStringLiteral("firma"), QStringLiteral("ulke"),   QStringLiteral("sehir"),
    QStringLiteral("web"),   QStringLiteral("eposta"), QStringLiteral("telefon"),
    QStringLiteral("faks"),  QStringLiteral("adres"),  QStringLiteral("notlar")};

TfFirmaYonetim::TfFirmaYonetim(QWidget *parent) : ListWindow(parent)
{
    setUp(QStringLiteral("Firma Yönetimi"), companyColumns(), Search | FirstPageBanner | Export | ColumnFilters);
    offerFoldedSearch();
    setSaveDialogTitle(QStringLiteral("Dosya Kaydet"));
    setKey(QStringLiteral("fid"), {QStringLiteral("firma")});
    setInitialSort(QStringLiteral("firma"));

    m_new = addBarButton(QStringLiteral("Yeni Firma"));
    connect(m_new, &QPushButton::clicked, this, [] { Contacts::openCompanyCard(0); });

    QMenu *menu = contextMenu();
    m_show = menu->addAction(QStringLiteral("Kayıt Göster"));
    menu->setDefaultAction(m_show);
    m_mail = menu->addAction(QStringLiteral("E-Posta Gönder"));
    m_web = menu->addAction(QStringLiteral("Web Sitesine Git"));
    m_delete = menu->addAction(QStringLiteral("Kayıt Sil"));
    // The same path as activating a row: its fid opens the company card.
    connect(m_show, &QAction::triggered, this, [this] { rowActivated(currentRecord()); });
    connect(m_mail, &QAction::triggered, this,
            [this] { Contacts::sendMail(text(currentRecord(), "eposta")); });
    connect(m_web, &QAction::triggered, this,
            [this] { Contacts::openWebSite(text(currentRecord(), "web")); });
    connect(m_delete, &QAction::triggered, this, &TfFirmaYonetim::deleteCurrent);

    connect(&ChangeNotifier::instance(), &ChangeNotifier::companiesChanged, this,
            &TfFirmaYonetim::reloadAfterChange);

    loadFirstPage();
}

Statement TfFirmaYonetim::firstPageStatement() const
{
    // The first page and the full list run the same query; only the first page passes 30 as its
    // third value.
    return {Base, {}, 30};
}

Statement TfFirmaYonetim::allStatement() const
{
    return {Base, {}};
}

Statement TfFirmaYonetim::searchStatement(const QString &text) const
{
    return likeSearch(Base, SearchColumns, text, foldedSearch());
}

void TfFirmaYonetim::prepareContextMenu(const QSqlRecord &row)
{
    // A row with no address leaves its action disabled, so the desktop is never asked to open an
    // empty one.
    m_mail->setEnabled(!text(row, "eposta").isEmpty());
    m_web->setEnabled(!text(row, "web").isEmpty());
}

void TfFirmaYonetim::deleteCurrent()
{
    const QSqlRecord row = currentRecord();
    // Empty when no row is current.
    if (row.isEmpty())
        return;
    if (!Prompts::ask(this, QStringLiteral("Bu kaydı silmek istiyor musunuz?"), QString(), Prompts::Icon::Information))
        return;
    // With the commit marker, so that a lost answer is settled rather than reported as a failure.
    Db::runTransaction([&] {
        // Db::runTransaction runs the update again when the server rolled it back in a conflict or
        // the connection was lost before commit; a failure that ends it throws out of this slot,
        // and companiesChanged below is then not sent.
        Db::exec(QStringLiteral("update t_firma set sil=1 where fid=:fid"),
                 {{QStringLiteral(":fid"), row.value(QStringLiteral("fid"))}});
    });
    // Every open company list re-reads, this one included.
    emit ChangeNotifier::instance().companiesChanged();
}

void TfFirmaYonetim::rowActivated(const QSqlRecord &row)
{
    if (!row.isEmpty())
        Contacts::openCompanyCard(row.value(QStringLiteral("fid")).toInt());
}
