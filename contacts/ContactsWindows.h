#pragma once
// The contacts windows: person and company lists and cards, and the ways other windows open them.

#include <functional>

class QString;
class TfGovde;

// Registers the contacts windows with the main window's commands.
void registerContactsWindows(TfGovde &govde);

namespace Contacts
{

// Open a card: 0 for a new one. The card takes the id through EditPersonId / EditCompanyId.
void openPersonCard(int kid);
void openCompanyCard(int fid);
void openPersonList();
void openCompanyList();

// Opening a document from a person's document list. The document window lives in another
// subsystem, which hands its opener over here: setDocumentOpener(openDocumentWindow).
// Without an opener nothing happens.
using DocumentOpener = std::function<void(int eid)>;
void setDocumentOpener(DocumentOpener opener);
void openDocumentWindow(int eid);

// The user's mail program with a new message to the address; nothing for an empty address.
void sendMail(const QString &address);
// The web address in the browser; a bare host gets "http://", other schemes are refused.
void openWebSite(const QString &address);

} // namespace Contacts
