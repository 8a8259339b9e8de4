/*
 * Builds the document browser on top of ListWindow: it supplies the statements that fill the list
 * (the first page, all rows, or a search in one of three modes over v_evrak), a detail list of
 * related persons fetched by eid, and context menu actions that open a document, save its pages,
 * make a searchable PDF, open its attached files or soft-delete it. A search of recognised text
 * keeps its pattern in mutable members so row tooltips can show the first hit, and each hint is
 * cached per eid until the next statement clears the cache. Deletion announces itself through
 * ChangeNotifier, whose documentsChanged signal makes each constructed browser call
 * reloadAfterChange.
 */
#include "frmEvrakYonetim.h"

#include "AttachmentStorage.h"
#include "ChangeNotifier.h"
#include "ContactsWindows.h"
#include "Database.h"
#include "DocumentsWindows.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "Prompts.h"
#include "SearchablePdfCommand.h"
#include "TextIndex.h"
#include "TextIndexFolder.h"
#include "frmBelgeKaydet.h"
#include "frmGovde.h"

#include <QAction>
#include <QDesktopServices>
#include <QEvent>
#include <QHelpEvent>
#include <QTableView>
#include <QToolTip>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcArchive, "kardela.archive")

namespace
{
// Every list statement starts from this text, so later conditions are appended with " and ...",
// and rows marked sil=1 never show.
const QString Base = QStringLiteral("select * from v_evrak where sil=0");

// A function-local static, so the opener exists on first use and setFileOpener replaces it for
// every later call; the default hands the path to the desktop as a local file URL.
TfEvrakYonetim::FileOpener &fileOpener()
{
    static TfEvrakYonetim::FileOpener opener = [](const QString &path) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}
} // namespace

// Each entry is field, caption, width and optionally a kind; the order follows the Column enum in
// the header.
QList<ListColumn> TfEvrakYonetim::documentColumns()
{
    return {{QStringLiteral("baslik"), QStringLiteral("Başlık"), 194},
            {QStringLiteral("evrakno"), QStringLiteral("Evrak No"), 142},
            {QStringLiteral("firma"), QStringLiteral("Kimden"), 171},
            {QStringLiteral("kategori"), QStringLiteral("Kategori"), 80},
            {QStringLiteral("tip"), QStringLiteral("Tip"), 80},
            {QStringLiteral("ezaman"), QStringLiteral("Evrak Tarihi"), 73, ColumnKind::Date},
            {QStringLiteral("vade"), QStringLiteral("Vade"), 75, ColumnKind::Date},
            {QStringLiteral("dolap"), QStringLiteral("Dolap"), 70},
            {QStringLiteral("dosya"), QStringLiteral("Dosya"), 70},
            {QStringLiteral("raf"), QStringLiteral("Raf"), 60},
            {QStringLiteral("sira"), QStringLiteral("Sıra"), 60},
            {QStringLiteral("notlar"), QStringLiteral("Notlar"), 171},
            {QStringLiteral("adsoyad"), QStringLiteral("Kayıt Yapan"), 100},
            {QStringLiteral("kzaman"), QStringLiteral("Kayıt Zamanı"), 134, ColumnKind::DateTime}};
}

QList<ListColumn> TfEvrakYonetim::personColumns()
{
    return {{QStringLiteral("adsoyad"), QStringLiteral("Ad Soyad"), 100},
            {QStringLiteral("firma"), QStringLiteral("Firma"), 150},
            {QStringLiteral("eposta"), QStringLiteral("E-Posta"), 100},
            {QStringLiteral("eposta2"), QStringLiteral("E-Posta-2"), 100},
            {QStringLiteral("telefon1"), QStringLiteral("Telefon-1"), 90},
            {QStringLiteral("dahili1"), QStringLiteral("Dahili-1"), 60},
            {QStringLiteral("telefon2"), QStringLiteral("Telefon-2"), 90},
            {QStringLiteral("dahili2"), QStringLiteral("Dahili-2"), 60},
            {QStringLiteral("gsm1"), QStringLiteral("GSM-1"), 90},
            {QStringLiteral("gsm2"), QStringLiteral("GSM-2"), 90},
            {QStringLiteral("notlar"), QStringLiteral("Kişi Notları"), 100},
            {QStringLiteral("inot"), QStringLiteral("İlişki Detayları"), 200}};
}

void TfEvrakYonetim::setFileOpener(FileOpener opener)
{
    fileOpener() = std::move(opener);
}

TfEvrakYonetim::TfEvrakYonetim(QWidget *parent) : ListWindow(parent)
{
    setUp(QStringLiteral("Evrak Yönetimi"), documentColumns(), Search | FirstPageBanner | Export);
    setSaveDialogTitle(QStringLiteral("Dosyaya Kaydet"));
    setSearchModes({QStringLiteral("Başlık, Evrak No, Kimden"), QStringLiteral("Notlar"),
                    QStringLiteral("OCR Dökümü")});
    offerFoldedSearch();
    // Newest first, by the key: no visible column carries the order.
    setKey(QStringLiteral("eid"));
    // The detail list is keyed by eid: for the given master eids the lambda appends inList's
    // condition, whose binds go into the same statement, and orders the persons by iid.
    setDetail({QStringLiteral("İlgili Kişiler"), personColumns(), QStringLiteral("eid"),
               QStringLiteral("eid"), [](const QVariantList &eids) {
                   Statement s;
                   s.sql = QStringLiteral("select * from v_ilgili where eid") +
                           inList(QStringLiteral("e"), eids, &s.binds) + QStringLiteral(" order by iid");
                   return s;
               }});

    m_new = addBarButton(QStringLiteral("Yeni Evrak"));
    m_new->setObjectName(QStringLiteral("btnYeniEvrak"));
    m_new->setEnabled(CurrentUser.hak_evrak_ekle);
    // The right is checked again at click time, not only through the button's enabled state.
    connect(m_new, &QPushButton::clicked, this, [] {
        if (CurrentUser.hak_evrak_ekle)
            openDocumentWindow(0);
    });

    QMenu *menu = contextMenu();
    m_show = menu->addAction(QStringLiteral("Kayıt Göster"));
    QFont bold = m_show->font();
    bold.setBold(true);
    m_show->setFont(bold);
    menu->setDefaultAction(m_show);
    m_savePages = menu->addAction(QStringLiteral("Belgeleri Kaydet"));
    m_searchablePdf = menu->addAction(QString::fromUtf8(SearchablePdf::CommandCaption));
    m_files = menu->addMenu(QStringLiteral("İlişkili Dosyalar"));
    m_files->setObjectName(QStringLiteral("mnuIliskiliDosyalar"));
    menu->addSeparator();
    m_delete = menu->addAction(QStringLiteral("Kayıt Sil"));
    m_delete->setEnabled(CurrentUser.hak_evrak_sil);
    // Same path as activating a row, so with no current record nothing opens.
    connect(m_show, &QAction::triggered, this, [this] { rowActivated(currentRecord()); });
    // Both page actions ignore the click when no row is current.
    connect(m_savePages, &QAction::triggered, this, [this] {
        const QSqlRecord row = currentRecord();
        if (!row.isEmpty())
            openPageSavingWindow(row.value(QStringLiteral("eid")).toInt());
    });
    connect(m_searchablePdf, &QAction::triggered, this, [this] {
        const QSqlRecord row = currentRecord();
        if (!row.isEmpty())
            SearchablePdf::saveDocument(this, row.value(QStringLiteral("eid")).toInt());
    });
    connect(m_delete, &QAction::triggered, this, &TfEvrakYonetim::deleteCurrent);

    connect(&ChangeNotifier::instance(), &ChangeNotifier::documentsChanged, this,
            &TfEvrakYonetim::reloadAfterChange);

    // Pages saved by any program wait to be folded into the text index: the program's one
    // folder does that beside the user interface.
    TextIndexFolder::instance().start();

    loadFirstPage();
}

// Clearing the pattern here turns row hints off whenever the plain first page is listed; the 30
// limits that page.
Statement TfEvrakYonetim::firstPageStatement() const
{
    m_hitPattern.clear();
    return {Base, {}, 30};
}

Statement TfEvrakYonetim::allStatement() const
{
    m_hitPattern.clear();
    return {Base, {}};
}

namespace
{
// When the index can't serve the pattern (indexed is false), its condition is appended to Base and
// every live row is tested; otherwise the subquery of matching documents is read first and joined
// to v_evrak with straight_join, so the database walks from the few hits to their rows.
Statement ocrStatement(const QString &pattern, bool folded)
{
    const TextIndex::Condition c = TextIndex::documentsWithPage(pattern, folded);
    if (!c.indexed)
        return {Base + QStringLiteral(" and ") + c.sql, c.binds, 0, false, true};
    // From the few matching documents to their rows, not from every document. The pages were
    // picked from the index as it was: a reload picks them again.
    Statement s{
        QStringLiteral("select v.* from (%1) as c straight_join v_evrak v on v.eid = c.eid where v.sil=0")
            .arg(c.documents),
        c.binds, 0, false, true};
    // A reload calls remake, which asks the index again, so pages indexed since the search are
    // picked up; pattern and folded are captured by value.
    s.remake = [pattern, folded] { return ocrStatement(pattern, folded); };
    return s;
}
} // namespace

Statement TfEvrakYonetim::searchStatement(const QString &text) const
{
    const bool folded = foldedSearch();
    // Each search forgets the earlier pattern and cached hints, so hints describe only the
    // statement now shown.
    m_hitPattern.clear();
    m_hints.clear();
    // The search mode index follows the order given to setSearchModes: 0 title/number/sender, 1
    // notes, 2 recognised text; any other value falls to the first mode.
    switch (Mode(searchMode())) {
    case Mode::Notlar:
        return likeSearch(Base, {QStringLiteral("notlar")}, text, folded);
    case Mode::Ocr: {
        // Live documents having a page whose recognised text holds the pattern; the word
        // index picks the pages to read when the pattern has a rare enough word in it.
        if (!Latin5::firstForeignCharacter(text).isEmpty())
            return {Base, {}, 0, true, true};
        // The same containsPattern result drives both the query and the hints, so a tooltip looks
        // for exactly what matched.
        m_hitPattern = containsPattern(text);
        m_hitFolded = folded;
        return ocrStatement(containsPattern(text), folded);
    }
    case Mode::BaslikNoKimden:
    default:
        return likeSearch(Base, {QStringLiteral("baslik"), QStringLiteral("evrakno"), QStringLiteral("firma")},
                          text, folded);
    }
}

// Rebuilt each time the menu opens: the submenu lists the document's t_dokuman names in dokuman_id
// order and is disabled when there are none, and the delete action follows the current right.
void TfEvrakYonetim::prepareContextMenu(const QSqlRecord &row)
{
    m_files->clear();
    m_delete->setEnabled(CurrentUser.hak_evrak_sil);
    QSqlQuery files =
        Db::exec(QStringLiteral("select dokuman from t_dokuman where evrak_id=:eid order by dokuman_id"),
                 {{QStringLiteral(":eid"), row.value(QStringLiteral("eid"))}});
    while (files.next()) {
        const QString name = files.value(0).toString();
        // "&" would otherwise mark a shortcut letter and vanish from the caption.
        QString caption = name;
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *item = m_files->addAction(caption);
        // The stored name is captured, not the caption with doubled ampersands, so the file opened
        // is the one listed.
        connect(item, &QAction::triggered, this, [this, name] { openAttachment(name); });
    }
    m_files->menuAction()->setEnabled(!m_files->isEmpty());
}

void TfEvrakYonetim::openAttachment(const QString &name)
{
    // Only a bare name inside the storage folder: "../x" or "/etc/x" opens nothing.
    const QString path = AttachmentStorage::storedPath(CurrentUser.dizin, name.trimmed());
    if (path.isEmpty())
        return;
    // A path to nothing or to a directory is dropped without a message.
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    fileOpener()(info.absoluteFilePath());
}

void TfEvrakYonetim::deleteCurrent()
{
    const QSqlRecord row = currentRecord();
    // The delete right is checked here too, not only through the action's enabled state.
    if (row.isEmpty() || !CurrentUser.hak_evrak_sil)
        return;
    // Declining the question leaves the database untouched.
    if (!Prompts::ask(this, QStringLiteral("Bu kaydı silmek istiyor musunuz?"), QString(), Prompts::Icon::Information))
        return;
    const int eid = row.value(QStringLiteral("eid")).toInt();
    {
        // All or nothing: a document is never left live without its pages, nor deleted
        // without its activity record.
        Db::runTransaction([&] {
            LogActivity(eid, Activity::DocumentDeleted);
            Db::exec(QStringLiteral("delete from t_belge where eid=:eid"), {{QStringLiteral(":eid"), eid}});
            Db::exec(QStringLiteral("update t_evrak set sil=1 where eid=:eid"),
                     {{QStringLiteral(":eid"), eid}});
        });
    }
    // Every open browser re-reads, this one included.
    emit ChangeNotifier::instance().documentsChanged();
}

void TfEvrakYonetim::rowActivated(const QSqlRecord &row)
{
    if (!row.isEmpty())
        openDocumentWindow(row.value(QStringLiteral("eid")).toInt());
}

void TfEvrakYonetim::detailRowActivated(const QSqlRecord &row)
{
    // Person rows whose kid is NULL open nothing.
    if (!row.isEmpty() && !row.value(QStringLiteral("kid")).isNull())
        Contacts::openPersonCard(row.value(QStringLiteral("kid")).toInt());
}

bool TfEvrakYonetim::event(QEvent *event)
{
    // Each activation of the window puts the caret in the search box, when the window has one.
    if (event->type() == QEvent::WindowActivate && searchBox())
        searchBox()->setFocus();
    return ListWindow::event(event);
}

// Empty unless a recognised-text search is listed; otherwise the first hit is looked up once per
// eid and cached, an empty result included, so hovering a document with no hit page does not query
// again. Example: page 2, before "ab", match "c<d", after "ef" gives "<b>Sayfa 2:</b>
// ab<u>c&lt;d</u>ef", each part HTML-escaped.
QString TfEvrakYonetim::matchHint(int eid) const
{
    if (m_hitPattern.isEmpty())
        return {};
    const auto cached = m_hints.constFind(eid);
    if (cached != m_hints.cend())
        return *cached;
    const TextIndex::Hit hit = TextIndex::firstHit(eid, m_hitPattern, m_hitFolded);
    QString hint;
    // A page of 0 or less means no hit, and the hint stays empty.
    if (hit.page > 0)
        hint = QStringLiteral("<b>Sayfa %1:</b> %2<u>%3</u>%4")
                   .arg(hit.page)
                   .arg(hit.before.toHtmlEscaped(), hit.match.toHtmlEscaped(), hit.after.toHtmlEscaped());
    m_hints.insert(eid, hint);
    return hint;
}

bool TfEvrakYonetim::eventFilter(QObject *watched, QEvent *event)
{
    // Only tooltip events on the list's viewport during a recognised-text search are taken; all
    // others go to ListWindow.
    if (view() && watched == view()->viewport() && event->type() == QEvent::ToolTip && !m_hitPattern.isEmpty()) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = view()->indexAt(help->pos());
        QString hint;
        if (index.isValid()) {
            // The view row is mapped through the proxy to the source row before reading eid, since
            // sorting or filtering makes the two differ.
            const int row = proxy()->mapToSource(index).row();
            // A hint must never unwind the event loop.
            try {
                hint = matchHint(model()->value(row, QStringLiteral("eid")).toInt());
            } catch (const KardelaError &e) {
                qCWarning(lcArchive) << "match hint failed:" << e.message();
            }
        }
        // An empty hint hides a tooltip left over from another row, and returning true keeps the
        // default tooltip from showing.
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, view()->viewport());
        return true;
    }
    return ListWindow::eventFilter(watched, event);
}

void registerArchiveWindows(TfGovde &govde)
{
    // Without the view right the command opens nothing and returns nullptr; otherwise the browser
    // is shown as an MDI child and maximised when its parent is a QMdiSubWindow.
    govde.registerWindow(Command::EvrakArsivi, [](TfGovde *g) -> QWidget * {
        if (!CurrentUser.hak_evrak_goruntule)
            return nullptr;
        auto *window = new TfEvrakYonetim;
        g->showWindow(window, QStringLiteral("EvrakYonetim"), TfGovde::Placement::Mdi);
        if (auto *sub = qobject_cast<QMdiSubWindow *>(window->parentWidget()))
            sub->showMaximized();
        return window;
    });
}
