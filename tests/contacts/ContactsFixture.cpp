/*
 * Sets up and drives contact-window tests. start() brings up a test server and opens the Db
 * connection. It then adds a user with the four contact rights, creates the main window and signs
 * in through the real login dialog. reset() clears windows, contact tables, rights and edit ids
 * between tests, and the insert helpers add rows through the same connection. UrlCatcher sends
 * mailto, http, https and file URLs to its own open slot while it exists.
 */
#include "ContactsFixture.h"

#include "ContactsWindows.h"
#include "Globals.h"
#include "ListWindow.h"
#include "TestGui.h"
#include "TestSupport.h"
#include "frmGiris.h"
#include "frmGovde.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDesktopServices>
#include <QContextMenuEvent>
#include <QMdiArea>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>

UrlCatcher::UrlCatcher()
{
    // Until unset, QDesktopServices calls this object's open slot for URLs of these schemes
    // instead of the system handler.
    for (const char *scheme : {"mailto", "http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

UrlCatcher::~UrlCatcher()
{
    for (const char *scheme : {"mailto", "http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

bool ContactsFixture::start(QString *error)
{
    // error must not be null: every failure writes through it.
    if (!m_server.start()) {
        *error = m_server.error();
        return false;
    }
    if (!connectTo(m_server)) {
        *error = QStringLiteral("no connection");
        return false;
    }
    // The account must exist before sign-in, and adding it needs the connection opened just above.
    addUser(QStringLiteral("ayse"), QStringLiteral("gizli-1"),
            {QStringLiteral("hak_kisi_ekle"), QStringLiteral("hak_kisi_degistir"),
             QStringLiteral("hak_kisi_goruntule"), QStringLiteral("hak_kisi_sil")});
    m_govde = std::make_unique<TfGovde>();
    writeConnectionFile(m_server); // into the data folder the main window has set
    registerContactsWindows(*m_govde);
    // The login dialog has the main window as its parent, so resetting m_govde deletes it too.
    auto *giris = new TfGiris(m_govde.get());
    m_govde->show();
    // The recorder answers any prompt during sign-in and uninstalls itself when start returns.
    PromptRecorder prompts;
    if (!signInAs(*m_govde, *giris, QStringLiteral("ayse"), QStringLiteral("gizli-1"))) {
        *error = QStringLiteral("sign-in failed");
        return false;
    }
    return true;
}

void ContactsFixture::stop()
{
    m_govde.reset();
}

void ContactsFixture::reset()
{
    // Subwindows close first, then every other visible top-level child, such as dialogs.
    m_govde->mdiArea()->closeAllSubWindows();
    for (QWidget *w : m_govde->findChildren<QWidget *>())
        if (w->isWindow() && w->isVisible())
            w->close();
    // Deletions queued with deleteLater while closing run now, so the next test finds no leftover
    // windows.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Link rows in t_ilgili are deleted before the documents and people they point to.
    for (const char *table : {"t_ilgili", "t_evrak", "t_kisi", "t_firma"})
        Db::exec(QStringLiteral("delete from ") + QLatin1String(table));
    // Rights a test may have taken away are given back, and the edit ids return to 0.
    CurrentUser.hak_kisi_ekle = CurrentUser.hak_kisi_degistir = CurrentUser.hak_kisi_goruntule =
        CurrentUser.hak_kisi_sil = true;
    EditPersonId = EditCompanyId = EditDocumentId = 0;
}

int ContactsFixture::insert(const QString &table, const QVariantMap &values)
{
    return insertValues(table, values);
}

int ContactsFixture::addPerson(const QString &name, const QVariantMap &more)
{
    QVariantMap values = more;
    values.insert(QStringLiteral("adsoyad"), name);
    // name replaces any adsoyad given in more.
    return insert(QStringLiteral("t_kisi"), values);
}

int ContactsFixture::addCompany(const QString &name, const QVariantMap &more)
{
    QVariantMap values = more;
    values.insert(QStringLiteral("firma"), name);
    return insert(QStringLiteral("t_firma"), values);
}

int ContactsFixture::addDocument(const QString &title, int sil)
{
    // Fields other than the title and sil are fixed: title A gives evrakno A-no, owned by the
    // signed-in user, with fixed dates.
    return insert(QStringLiteral("t_evrak"),
                  {{QStringLiteral("baslik"), title},
                   {QStringLiteral("evrakno"), title + QStringLiteral("-no")},
                   {QStringLiteral("kid"), CurrentUser.kid},
                   {QStringLiteral("ezaman"), QDate(2024, 3, 1)},
                   {QStringLiteral("kzaman"), QDateTime(QDate(2024, 3, 1), QTime(10, 0))},
                   {QStringLiteral("sil"), sil}});
}

void ContactsFixture::link(int eid, int kid)
{
    // Ties document eid to person kid; the new row's key is dropped.
    insert(QStringLiteral("t_ilgili"), {{QStringLiteral("eid"), eid}, {QStringLiteral("kid"), kid}});
}

QStringList ContactsFixture::column(const QAbstractItemModel *model, int column)
{
    QStringList texts;
    // Reads only top-level rows, as the text of the given column.
    for (int r = 0; r < model->rowCount(); ++r)
        texts << model->index(r, column).data().toString();
    return texts;
}

QList<QWidget *> ContactsFixture::named(const QString &baseName) const
{
    return m_govde->windowsNamed(baseName);
}

bool ContactsFixture::contextMenuOpens(ListWindow *list, const QPoint &pos)
{
    // The spy counts aboutToShow signals, which fire once the menu is prepared and about to
    // appear.
    QSignalSpy shown(list->contextMenu(), &QMenu::aboutToShow);
    // Closed once it is shown: preparing it may read the server, letting timers run before.
    const QMetaObject::Connection close =
        QObject::connect(list->contextMenu(), &QMenu::aboutToShow, list->contextMenu(), [list] {
            // The zero-delay timer fires from the menu's own event loop once showing has begun, so
            // a blocking popup returns.
            QTimer::singleShot(0, list->contextMenu(), &QMenu::close);
        });
    // Sent synchronously to the viewport with local and global positions, as a right click there
    // would be.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->view()->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(list->view()->viewport(), &event);
    // Disconnected so that later menus in the same test stay open.
    QObject::disconnect(close);
    return shown.count() > 0;
}
