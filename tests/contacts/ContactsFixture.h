#pragma once
// Shared pieces of the contacts tests: a signed-in main window with the contacts windows, rows
// seeded through bound statements, and a catcher for the URLs handed to the desktop.

#include "Database.h"
#include "Prompts.h"
#include "TestServer.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class TfGovde;
class TfGiris;
class ListWindow;
class QAbstractItemModel;

// Receives the URLs that QDesktopServices::openUrl would hand to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher();
    ~UrlCatcher() override;
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class ContactsFixture
{
public:
    // Starts the server, signs in a user with every person right; false with a reason in error.
    bool start(QString *error);
    void stop();
    TfGovde *govde() const { return m_govde.get(); }
    const TestServer &server() const { return m_server; }
    // Empties the contacts tables, closes every window, gives the user every person right.
    void reset();

    // Inserts a row with the given columns; returns its key.
    static int insert(const QString &table, const QVariantMap &values);
    static int addPerson(const QString &name, const QVariantMap &more = {});
    static int addCompany(const QString &name, const QVariantMap &more = {});
    static int addDocument(const QString &title, int sil = 0);
    static void link(int eid, int kid);

    // Right-clicks the grid of a list at `pos` (viewport coordinates); true when its context
    // menu opened (it is closed again at once).
    static bool contextMenuOpens(ListWindow *list, const QPoint &pos);
    // The texts of one column of a list as the view shows them, top to bottom.
    static QStringList column(const QAbstractItemModel *model, int column);
    // Every open window named after baseName ("KisiYonetim" -> fKisiYonetim, fKisiYonetim_1, ...).
    template <typename T> QList<T *> windows(const QString &baseName) const;
    QList<QWidget *> named(const QString &baseName) const;

private:
    TestServer m_server;
    std::unique_ptr<TfGovde> m_govde;
};

template <typename T> QList<T *> ContactsFixture::windows(const QString &baseName) const
{
    QList<T *> found;
    for (QWidget *w : named(baseName))
        if (auto *t = qobject_cast<T *>(w))
            found << t;
    return found;
}
