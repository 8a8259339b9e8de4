/*
 * Opens the contacts lists and cards, hands mail and web addresses to the desktop, and registers
 * four main-window commands that open them. A card reads its row id from EditPersonId or
 * EditCompanyId, so that id is set right before each card is built. Documents open only through an
 * opener installed from elsewhere.
 */
#include "ContactsWindows.h"

#include "Globals.h"
#include "frmFirmaEkle.h"
#include "frmFirmaYonetim.h"
#include "frmGovde.h"
#include "frmKisiEkle.h"
#include "frmKisiYonetim.h"

#include <QDesktopServices>
#include <QUrl>

namespace
{
// A function-local static built on first use, so setDocumentOpener works whenever it is called; it
// stays empty until then.
Contacts::DocumentOpener &documentOpener()
{
    static Contacts::DocumentOpener opener;
    return opener;
}

// With a main window the list is placed as an MDI window and its frame, the parent it got there,
// is maximised; without one the list has no parent and deletes itself when closed.
void showList(QWidget *list, const QString &baseName)
{
    if (TfGovde *govde = TfGovde::instance()) {
        govde->showWindow(list, baseName, TfGovde::Placement::Mdi);
        if (QWidget *frame = list->parentWidget())
            frame->showMaximized();
    } else {
        list->setAttribute(Qt::WA_DeleteOnClose);
        list->show();
    }
}
} // namespace

namespace Contacts
{

void openPersonCard(int kid)
{
    // 0 gives a new card; any other value is the kid of the row to edit.
    EditPersonId = kid;
    (new TfKisiEkle(TfGovde::instance()))->present(QStringLiteral("KisiEkle"));
}

void openCompanyCard(int fid)
{
    EditCompanyId = fid;
    (new TfFirmaEkle(TfGovde::instance()))->present(QStringLiteral("FirmaEkle"));
}

void openPersonList()
{
    showList(new TfKisiYonetim, QStringLiteral("KisiYonetim"));
}

void openCompanyList()
{
    showList(new TfFirmaYonetim, QStringLiteral("FirmaYonetim"));
}

void setDocumentOpener(DocumentOpener opener)
{
    documentOpener() = std::move(opener);
}

void openDocumentWindow(int eid)
{
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    if (documentOpener())
        documentOpener()(eid);
}

void sendMail(const QString &address)
{
    if (address.trimmed().isEmpty())
        return;
    // The address is the path of the URL: "?" or "&" in it cannot add headers or attachments.
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address.trimmed());
    QDesktopServices::openUrl(url);
}

void openWebSite(const QString &address)
{
    // fromUserInput turns a bare host such as "example.com" into an http URL, which then passes
    // the scheme test.
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    // Only web pages: a stored "file:" or other scheme must not start programs or open files.
    if (url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        QDesktopServices::openUrl(url);
}

} // namespace Contacts

void registerContactsWindows(TfGovde &govde)
{
    govde.registerWindow(Command::YeniKisi, [](TfGovde *) -> QWidget * {
        Contacts::openPersonCard(0);
        return nullptr;
    });
    govde.registerWindow(Command::KisiKartlari, [](TfGovde *) -> QWidget * {
        Contacts::openPersonList();
        return nullptr;
    });
    govde.registerWindow(Command::YeniFirma, [](TfGovde *) -> QWidget * {
        Contacts::openCompanyCard(0);
        return nullptr;
    });
    govde.registerWindow(Command::FirmaKartlari, [](TfGovde *) -> QWidget * {
        Contacts::openCompanyList();
        return nullptr;
    });
}
