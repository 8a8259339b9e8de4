/*
 * Builds the person card on CardWindow over t_kisi: name, phones, mails and notes bound to
 * editors, and a company choice whose drop-down is a three-column table of firma, şehir and ülke
 * read from v_firma. After load() the company list is filled and the stored company chosen; it is
 * refilled on each companiesChanged, keeping the current choice. Saving needs the add right for a
 * new card or the change right for an existing one, a name, and a well-formed first address;
 * afterwards personsChanged is sent.
 */
#include "frmKisiEkle.h"

#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "Globals.h"
#include "Logging.h"
#include "Prompts.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

namespace
{
enum CompanyColumn { Firma, Sehir, Ulke };
}

TfKisiEkle::TfKisiEkle(QWidget *parent)
    : CardWindow(QStringLiteral("t_kisi"), QStringLiteral("kid"), takeHandOver(EditPersonId), parent)
{
    setCaptions(QStringLiteral("Yeni Kişi Ekle"), QStringLiteral("Kişi Düzenle"));
    addLine(QStringLiteral("adsoyad"), QStringLiteral("Ad Soyad"));

    m_company = addChoice(QStringLiteral("firmaid"), QStringLiteral("Firma / Şirket"));
    m_companies = new QStandardItemModel(0, 3, this);
    m_companies->setHorizontalHeaderLabels(
        {QStringLiteral("Firma"), QStringLiteral("Şehir"), QStringLiteral("Ülke")});
    auto *grid = new QTableView(m_company);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    // One line per company: long names widen the list instead of wrapping inside their row.
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideNone);
    m_company->setModel(m_companies);
    m_company->setView(grid);
    // findData searches this model column, so each company's fid must sit in its Firma item.
    m_company->setModelColumn(Firma);
    // The box itself keeps the card's width and shortens a long name; the list shows it whole.
    m_company->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_company->setMinimumContentsLength(24);
    grid->setMinimumWidth(290);
    grid->setMinimumHeight(200);
    m_companyView = grid;

    addLine(QStringLiteral("telefon1"), QStringLiteral("Telefon - 1"));
    addLine(QStringLiteral("dahili1"), QStringLiteral("Dahili"));
    addLine(QStringLiteral("telefon2"), QStringLiteral("Telefon - 2"));
    addLine(QStringLiteral("dahili2"), QStringLiteral("Dahili"));
    addLine(QStringLiteral("gsm1"), QStringLiteral("GSM - 1"));
    addLine(QStringLiteral("gsm2"), QStringLiteral("GSM - 2"));
    makeLink(addLine(QStringLiteral("eposta"), QStringLiteral("E-Posta - 1")), Contacts::sendMail);
    makeLink(addLine(QStringLiteral("eposta2"), QStringLiteral("E-Posta - 2")), Contacts::sendMail);
    addMemo(QStringLiteral("notlar"), QStringLiteral("Notlar"), 2);
    addNotesTab(QStringLiteral("Notlar"), QStringLiteral("Kişi Notları"), QStringLiteral("notlar"));

    // reloadCompanies reads row(), so it has to follow load(); the stored company is chosen after
    // it, since the model had no rows while load() ran.
    load();
    reloadCompanies();
    if (!row().isEmpty() && !row().value(QStringLiteral("firmaid")).isNull())
        m_company->setCurrentIndex(m_company->findData(row().value(QStringLiteral("firmaid"))));
    // Existing cards need the right to change, new cards the right to add.
    if (!row().isEmpty() || isNew())
        setSaveAllowed(isNew() ? CurrentUser.hak_kisi_ekle : CurrentUser.hak_kisi_degistir);

    // A database error while refilling is logged here instead of leaving this slot.
    connect(&ChangeNotifier::instance(), &ChangeNotifier::companiesChanged, this, [this] {
        try {
            reloadCompanies();
        } catch (const KardelaError &e) {
            LogError(QStringLiteral("TfKisiEkle"), e.className(), e.message());
        }
    });
}

void TfKisiEkle::reloadCompanies()
{
    const QVariant chosen = fieldValue(QStringLiteral("firmaid"));
    // -1 is bound for a missing key. Example: the card's company 7 was deleted after the card
    // loaded; sil=0 alone would drop it, but fid=:b keeps it listed and chosen.
    const QVariant stored = row().isEmpty() ? QVariant() : row().value(QStringLiteral("firmaid"));
    // Live companies, plus the card's own company even if it was deleted since.
    QSqlQuery q =
        Db::exec(QStringLiteral("select fid, firma, sehir, ulke from v_firma where sil=0 or fid=:a or fid=:b "
                                "order by firma"),
                 {{QStringLiteral(":a"), chosen.isNull() ? -1 : chosen.toInt()},
                  {QStringLiteral(":b"), stored.isNull() ? -1 : stored.toInt()}});
    // The combo sends no index changes while its model is emptied and refilled.
    const QSignalBlocker block(m_company);
    m_companies->removeRows(0, m_companies->rowCount());
    while (q.next()) {
        QList<QStandardItem *> items;
        for (int c = 1; c <= 3; ++c) {
            auto *item = new QStandardItem(q.value(c).toString());
            item->setEditable(false);
            items << item;
        }
        // Query columns 1 to 3 fill model columns Firma, Sehir, Ulke; the fid goes to the Firma
        // item as Qt::UserRole, the role findData looks in by default.
        items[Firma]->setData(q.value(0), Qt::UserRole);
        m_companies->appendRow(items);
    }
    m_company->setCurrentIndex(chosen.isNull() ? -1 : m_company->findData(chosen));
    m_companyView->resizeColumnsToContents();
    // The list widens to fit every column unwrapped: columns of 180, 70 and 90 with a 17-pixel
    // scroll bar and 1-pixel frame give 340 + 17 + 2 = 359, above the 290 floor.
    const int wanted = m_companyView->horizontalHeader()->length() +
                       m_companyView->verticalScrollBar()->sizeHint().width() + 2 * m_companyView->frameWidth();
    m_companyView->setMinimumWidth(qMax(290, wanted));
}

bool TfKisiEkle::validate()
{
    if (fieldValue(QStringLiteral("adsoyad")).toString().trimmed().isEmpty()) {
        Prompts::inform(this, QStringLiteral("Ad Soyad alanının doldurulması zorunludur"));
        return false;
    }
    const QString mail = fieldValue(QStringLiteral("eposta")).toString();
    // Only the first address is checked, and an empty one passes.
    if (!mail.isEmpty() && !IsValidEmail(mail)) {
        Prompts::inform(this, QStringLiteral("Belirtilen e-posta adresi hatalı görünüyor."));
        return false;
    }
    return true;
}

void TfKisiEkle::afterSave()
{
    emit ChangeNotifier::instance().personsChanged();
}
