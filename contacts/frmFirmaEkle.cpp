/*
 * Builds the company card on CardWindow: t_firma columns bound to editors, a country choice filled
 * from t_ulke, then the stored row loaded. A save needs a non-blank name and sends
 * companiesChanged afterwards.
 */
#include "frmFirmaEkle.h"

#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "Globals.h"

#include <QComboBox>
#include <QLineEdit>

TfFirmaEkle::TfFirmaEkle(QWidget *parent)
    : CardWindow(QStringLiteral("t_firma"), QStringLiteral("fid"), takeHandOver(EditCompanyId), parent)
{
    setCaptions(QStringLiteral("Yeni Firma Ekle"), QStringLiteral("Firma Düzenle"));
    addLine(QStringLiteral("firma"), QStringLiteral("Firma Adı / Ticari Ünvan"));
    addLine(QStringLiteral("telefon"), QStringLiteral("Telefon"));
    addLine(QStringLiteral("faks"), QStringLiteral("Faks"));
    makeLink(addLine(QStringLiteral("eposta"), QStringLiteral("E-Posta")), Contacts::sendMail);
    makeLink(addLine(QStringLiteral("web"), QStringLiteral("Web")), Contacts::openWebSite);
    m_country = addChoice(QStringLiteral("ulkeid"), QStringLiteral("Ülke"));
    addLine(QStringLiteral("sehir"), QStringLiteral("Şehir"));
    addMemo(QStringLiteral("adres"), QStringLiteral("Adres"), 3);
    addMemo(QStringLiteral("notlar"), QStringLiteral("Notlar"), 2);
    addNotesTab(QStringLiteral("Notlar"), QStringLiteral("Firma Notları"), QStringLiteral("notlar"));

    // Each item shows the country name and carries its uid, the value stored in ulkeid; the items
    // go in before load() so the stored key has an item to match.
    QSqlQuery q = Db::exec(QStringLiteral("select uid, ulke from t_ulke order by ulke"));
    while (q.next())
        m_country->addItem(q.value(1).toString(), q.value(0));
    m_country->setCurrentIndex(-1);

    load();
    // Only new cards start on DefaultCountry; findData gives -1 when no item has that uid, which
    // leaves the box empty.
    if (isNew())
        m_country->setCurrentIndex(m_country->findData(DefaultCountry));
}

bool TfFirmaEkle::validate()
{
    // A card without a name is not saved, and nothing is said.
    return !fieldValue(QStringLiteral("firma")).toString().trimmed().isEmpty();
}

void TfFirmaEkle::afterSave()
{
    emit ChangeNotifier::instance().companiesChanged();
}
