/*
 * Shows the attachment rows (t_dokuman) of one document and adds, deletes, opens and saves copies
 * of their files in the user's storage folder. Adding is a chain: addFiles sets up an Adding run,
 * addNext checks one path's name and starts an asynchronous copy into a part file, and the
 * copier's copied signal leads to storeCopiedPart, which stores the row and moves the part to its
 * name, then calls addNext for the next path until finishAdding ends the run. Save as uses the
 * same copier, and whether m_adding is set decides which handler gets the result. While a copy
 * runs or a run is set up, busy() stops every other action.
 */
#include "AttachmentList.h"

#include "AttachmentStorage.h"
#include "Database.h"
#include "FileCopier.h"
#include "Globals.h"
#include "Latin5.h"
#include "Logging.h"
#include "Prompts.h"
#include "SaveFailure.h"
#include "StoredFiles.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace
{
// Shared by every list: set through setOpener and used by openCurrent; when it is empty the
// desktop's default handler opens the file.
AttachmentList::Opener g_opener;

const QString AllFiles = QStringLiteral("Tüm Dosyalar (*)");

// How many characters the name column of an attachment row holds.
constexpr int MaxFileNameBytes = 255;

// Asks the server for the name column's length, so the check follows the schema; a null answer
// gives 255.
qint64 nameColumnLength()
{
    const QVariant length = Db::scalar(
        QStringLiteral("select character_maximum_length from information_schema.columns "
                       "where table_schema=database() and table_name='t_dokuman' and column_name='dokuman'"));
    return length.isNull() ? 255 : length.toLongLong();
}
} // namespace

void AttachmentList::setOpener(Opener opener)
{
    g_opener = std::move(opener);
}

// The grid and the copy overlay are pages of one stacked widget, so while a copy runs the grid is
// hidden and cannot be used.
AttachmentList::AttachmentList(QWidget *parent) : QWidget(parent), m_copier(new FileCopier(this))
{
    auto *box = new QGroupBox(QStringLiteral("Ekli Dosyalar"), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    auto *layout = new QVBoxLayout(box);

    auto *buttons = new QHBoxLayout;
    m_add = new QPushButton(QStringLiteral("Dosya(lar) Ekle"), box);
    m_delete = new QPushButton(QStringLiteral("Sil"), box);
    m_open = new QPushButton(QStringLiteral("Aç"), box);
    m_saveAs = new QPushButton(QStringLiteral("Farklı Kaydet"), box);
    for (QPushButton *b : {m_add, m_delete, m_open, m_saveAs})
        buttons->addWidget(b);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_grid = new QTreeWidget(box);
    m_grid->setObjectName(QStringLiteral("gridDosyalar"));
    m_grid->setHeaderLabels({QStringLiteral("No"), QStringLiteral("Dosya")});
    m_grid->setRootIsDecorated(false);
    m_grid->setAlternatingRowColors(true);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->headerItem()->setTextAlignment(ColumnNo, Qt::AlignCenter);
    m_grid->header()->setStretchLastSection(true);

    // The copy overlay covers the grid while a file is being copied.
    m_overlay = new QWidget(box);
    auto *overlayLayout = new QVBoxLayout(m_overlay);
    auto *wait = new QLabel(QStringLiteral("Kaydediliyor.\n\n\n\n\n\nLütfen bekleyiniz."), m_overlay);
    wait->setAlignment(Qt::AlignCenter);
    m_progress = new QProgressBar(m_overlay);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    overlayLayout->addStretch();
    overlayLayout->addWidget(wait);
    overlayLayout->addWidget(m_progress);
    overlayLayout->addStretch();

    m_stack = new QStackedWidget(box);
    m_stack->addWidget(m_grid);
    m_stack->addWidget(m_overlay);
    layout->addWidget(m_stack);

    connect(m_copier, &FileCopier::progressChanged, this, [this](qint64 done, qint64 total) {
        // Progress in thousandths: 300 of 1200 bytes gives 250; a zero total, as for an empty
        // file, shows the bar full.
        m_progress->setValue(total > 0 ? int(done * 1000 / total) : 1000);
    });
    // One signal for both kinds of copy: a set m_adding means the copy was a part file of an
    // adding run, otherwise it was a save as.
    connect(m_copier, &FileCopier::copied, this, [this](const FileCopier::Result &result) {
        setCopying(false);
        if (m_adding)
            storeCopiedPart(result);
        else
            savedAs(result);
    });
    connect(m_add, &QPushButton::clicked, this, [this] { addFiles(); });
    connect(m_delete, &QPushButton::clicked, this, &AttachmentList::deleteCurrent);
    connect(m_open, &QPushButton::clicked, this, &AttachmentList::openCurrent);
    connect(m_saveAs, &QPushButton::clicked, this, &AttachmentList::saveCurrentAs);
    connect(m_grid, &QTreeWidget::itemDoubleClicked, this, [this] { openCurrent(); });
    connect(m_grid, &QTreeWidget::currentItemChanged, this, [this] { applyCurrentRow(); });
    // With no row yet, the row buttons start disabled.
    applyCurrentRow();
}

// Until this is called m_opened is false, and reload and addFiles do nothing.
void AttachmentList::setDocumentKey(int key)
{
    m_key = key;
    m_opened = true;
    reload();
}

void AttachmentList::reload()
{
    if (!m_opened)
        return;
    // Keeps the selected row across a reload by its id; when that row is gone the first row
    // becomes current, or none on an empty list.
    const int keepId = currentId();
    m_grid->clear();
    QSqlQuery q = Db::exec(
        QStringLiteral("select dokuman_id, dokuman from t_dokuman where evrak_id=:e order by dokuman asc"),
        {{QStringLiteral(":e"), m_key}});
    QTreeWidgetItem *keep = nullptr;
    while (q.next()) {
        auto *item = new QTreeWidgetItem(m_grid, {q.value(0).toString(), q.value(1).toString()});
        item->setData(ColumnNo, Qt::UserRole, q.value(0).toInt());
        item->setTextAlignment(ColumnNo, Qt::AlignCenter);
        if (q.value(0).toInt() == keepId)
            keep = item;
    }
    m_grid->setCurrentItem(keep ? keep : m_grid->topLevelItem(0));
    applyCurrentRow();
}

int AttachmentList::count() const
{
    return m_grid->topLevelItemCount();
}

// True during a whole adding run, also while a prompt is shown between files, so no second add,
// delete, open or save as can start meanwhile.
bool AttachmentList::busy() const
{
    return m_copier->busy() || m_adding != nullptr;
}

int AttachmentList::currentId() const
{
    const QTreeWidgetItem *item = m_grid->currentItem();
    return item ? item->data(ColumnNo, Qt::UserRole).toInt() : 0;
}

QString AttachmentList::currentName() const
{
    const QTreeWidgetItem *item = m_grid->currentItem();
    return item ? item->text(ColumnName) : QString();
}

void AttachmentList::applyCurrentRow()
{
    emit countChanged(count());
    // Id 0 stands for no selected row.
    const bool row = currentId() != 0 && !busy();
    m_delete->setEnabled(row);
    m_open->setEnabled(row);
    m_saveAs->setEnabled(row);
    m_add->setEnabled(!busy());
}

void AttachmentList::setCopying(bool copying)
{
    if (copying) {
        for (QPushButton *b : {m_add, m_delete, m_open, m_saveAs})
            b->setEnabled(false);
        m_stack->setCurrentWidget(m_overlay);
        m_progress->setValue(0);
    } else {
        m_stack->setCurrentWidget(m_grid);
        applyCurrentRow();
    }
}

QString AttachmentList::refusedName(const QString &name) const
{
    return QLatin1Char('"') + name +
           QStringLiteral("\" dosya adı kabul edilmedi: dosya adı klasör bilgisi içeremez, dosyalar yalnızca "
                          "depolama klasöründe tutulur.");
}

void AttachmentList::addFiles()
{
    if (busy())
        return;
    QStringList paths;
    if (!Prompts::openFiles(this, QStringLiteral("Bilgisayardan Dosya Yükle"), AllFiles, &paths) ||
        paths.isEmpty())
        return;
    addFiles(paths);
}

// The name column's length is asked once per run. Paths are handled one at a time by addNext; the
// first refused or failed file ends the run, and the paths after it are not added.
void AttachmentList::addFiles(const QStringList &paths)
{
    if (busy() || !m_opened || paths.isEmpty())
        return;
    m_adding = std::make_unique<Adding>();
    m_adding->paths = paths;
    m_adding->maxLength = nameColumnLength();
    addNext();
}

void AttachmentList::addNext()
{
    Adding &run = *m_adding;
    // next is only advanced after a file is stored, so reaching the end of paths means every file
    // was added.
    if (run.next >= run.paths.size()) {
        finishAdding();
        return;
    }
    const QString path = run.paths.at(run.next);
    const QString name = QFileInfo(path).fileName();
    // A name with folder parts is refused, and the run ends with it.
    if (!AttachmentStorage::isBareName(name)) {
        Prompts::inform(this, refusedName(name), Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    QString folderError;
    const QString folder = AttachmentStorage::storageFolder(CurrentUser.dizin, &folderError);
    if (folder.isEmpty()) {
        Prompts::inform(this, folderError + QStringLiteral(" Dosya eklenemez."), Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    // Curly quotes and dashes become plain in the stored copy's name, as they do when typed.
    const QString plain = Latin5::plainForm(name);
    const QString foreign = Latin5::firstForeignCharacter(plain);
    if (!foreign.isEmpty()) {
        Prompts::inform(this,
                        QLatin1Char('"') + name +
                            QStringLiteral("\" dosyası eklenemedi: adındaki \"%1\" karakteri kaydedilemez; "
                                           "lütfen dosyayı yeniden adlandırın.")
                                .arg(foreign),
                        Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    // Another document's file, a page image or another row may already use the name: the
    // new copy gets the first free "ad (n).uzanti" instead of replacing it.
    QString stored;
    // A candidate counts as taken when a file of that name is in the folder or any row of any
    // document uses it; a failing query ends the run through notAdded.
    try {
        stored = AttachmentStorage::distinctName(plain, [&folder](const QString &candidate) {
            return QFileInfo::exists(folder + candidate) ||
                   Db::scalar(QStringLiteral("select count(*) from t_dokuman where dokuman=:d"),
                              {{QStringLiteral(":d"), candidate}})
                           .toInt() > 0;
        });
    } catch (const KardelaError &e) {
        notAdded(name, e);
        return;
    }
    // Checked after distinctName, since a chosen " (n)" suffix makes the name longer than the
    // original.
    if (stored.size() > run.maxLength) {
        Prompts::inform(this,
                        QLatin1Char('"') + name +
                            QStringLiteral("\" dosyası eklenemedi: dosya adı en fazla %1 karakter olabilir; "
                                           "lütfen dosyayı daha kısa bir adla yeniden adlandırın.")
                                .arg(run.maxLength),
                        Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    // File systems hold names of at most 255 bytes; Turkish letters take two.
    if (QFile::encodeName(stored).size() > MaxFileNameBytes) {
        Prompts::inform(this,
                        QLatin1Char('"') + name +
                            QStringLiteral("\" dosyası eklenemedi: dosya adı çok uzun (%1 bayt; en fazla %2 "
                                           "bayt olabilir, Türkçe harfler ikişer bayt sayılır). Lütfen "
                                           "dosyayı daha kısa bir adla yeniden adlandırın.")
                                .arg(QFile::encodeName(stored).size())
                                .arg(MaxFileNameBytes),
                        Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    run.name = name;
    run.plain = plain;
    run.stored = stored;
    run.target = folder + stored;
    // The copy is written under a separate part name in the storage folder, so the target name
    // only appears once the row is stored.
    run.part = StoredFiles::partPath(folder, QStringLiteral(".part"));
    setCopying(true);
    m_copier->copyToPart(path, run.part);
    // storeCopiedPart goes on once the part is written and synced.
}

void AttachmentList::storeCopiedPart(const FileCopier::Result &copied)
{
    Adding &run = *m_adding;
    const QString &name = run.name;
    const QString &stored = run.stored;
    const QString &target = run.target;
    const QString &part = run.part;
    // A failed copy is logged and shown, and ends the run; the files added before it stay.
    if (!copied.ok) {
        LogError(QStringLiteral("AttachmentList"), QStringLiteral("FileCopyError"), copied.error);
        Prompts::inform(this,
                        QLatin1Char('"') + name + QStringLiteral("\" dosyası eklenemedi.\n") + copied.error,
                        Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    // The row and the file's name in one transaction: the file has its name before the row
    // is committed, and loses it again when the row is not stored.
    bool taken = false;
    try {
        // Inside the transaction the row is inserted, its digest recorded under the new row's id,
        // and the part moved to the target name; a throw here reaches the catch below. The lambda
        // returns false when place reports the name taken.
        StoredFiles::store([&](StoredFiles::Placement &files) {
            const QSqlQuery insert =
                Db::exec(QStringLiteral("insert into t_dokuman(evrak_id,dokuman) values(:e,:d)"),
                         {{QStringLiteral(":e"), m_key}, {QStringLiteral(":d"), stored}});
            StoredFiles::recordDigests(StoredFiles::FileKind::Attachment,
                                       {qMakePair(insert.lastInsertId().toLongLong(), copied.digest)});
            const StoredFiles::Move move = files.place(part, target);
            if (move == StoredFiles::Move::Failed)
                throw StorageError(QStringLiteral("Dosya kaydedilemedi: ") +
                                   QDir::toNativeSeparators(target));
            taken = move == StoredFiles::Move::Taken;
            return !taken;
        });
    } catch (const KardelaError &e) {
        // When the row may be stored (the commit's outcome is unknown) its file stays.
        if (!SaveFailure::outcomeUnknown(e))
            QFile::remove(part);
        notAdded(name, e);
        return;
    }
    if (taken) {
        // Another client put a file under the name meanwhile: it is never replaced.
        QFile::remove(part);
        Prompts::inform(this,
                        QLatin1Char('"') + name +
                            QStringLiteral("\" dosyası eklenemedi: depolama klasöründe aynı adlı bir dosya "
                                           "az önce oluştu. Lütfen yeniden ekleyin."),
                        Prompts::Kind::Warning);
        finishAdding();
        return;
    }
    emit filesChanged();
    // The stored name differs from the plain one only by the suffix distinctName chose; such
    // renames are collected and shown once when the run ends.
    if (stored != run.plain)
        run.renamed << QLatin1Char('"') + name + QStringLiteral("\" → \"") + stored + QLatin1Char('"');
    // Goes on with the next path only after this one is stored, so files are added strictly one
    // after another.
    ++run.next;
    addNext();
}

// Logs the error with its reason, shows the file's name with the write failure's message, and ends
// the run.
void AttachmentList::notAdded(const QString &name, const KardelaError &error)
{
    LogError(QStringLiteral("AttachmentList"), error.className(), error.message(), SaveFailure::reason(error));
    Prompts::inform(this,
                    QLatin1Char('"') + name + QStringLiteral("\"\n") +
                        SaveFailure::message(SaveFailure::Write::Attachment, error),
                    Prompts::Kind::Warning);
    finishAdding();
}

void AttachmentList::finishAdding()
{
    // Clearing m_adding first makes busy() false again before the reload and the buttons' update;
    // the renamed list is taken out of the run before it is freed.
    const QStringList renamed = std::exchange(m_adding, nullptr)->renamed;
    try {
        reload();
    } catch (const KardelaError &e) {
        // The server went away after a store the user has been told about: the list shows what
        // it showed before.
        LogError(QStringLiteral("AttachmentList"), e.className(), e.message());
    }
    applyCurrentRow();
    if (!renamed.isEmpty())
        Prompts::inform(
            this, QStringLiteral("Depolama klasöründe aynı adlı dosyalar bulunduğundan şu dosyalar yeni "
                                 "adlarla eklendi:\n") +
                      renamed.join(QLatin1Char('\n')));
    // Sent once per run, whether it ended after the last file or at a refusal or failure.
    emit addingFinished();
}

void AttachmentList::deleteCurrent()
{
    const int id = currentId();
    // Does nothing with no selected row or while a copy or run is busy.
    if (id == 0 || busy())
        return;
    const QString name = currentName();
    if (!Prompts::ask(this, QLatin1Char('"') + name + QStringLiteral("\" dosyasını silmek istiyor musunuz?")))
        return;
    // A name with folder parts never touches a file, nor does a page image's name (that file is
    // a page of a document); older rows may share one file by name.
    const bool ownsFile =
        AttachmentStorage::isBareName(name) && !AttachmentStorage::isPageImageName(name) &&
        Db::scalar(QStringLiteral("select count(*) from t_dokuman where dokuman=:d and dokuman_id<>:id"),
                   {{QStringLiteral(":d"), name}, {QStringLiteral(":id"), id}})
                .toInt() == 0;
    QString path;
    // When the file's path cannot be resolved, nothing is deleted, not even the row.
    if (ownsFile) {
        QString error;
        path = AttachmentStorage::storedPath(CurrentUser.dizin, name, &error);
        if (path.isEmpty()) {
            Prompts::inform(this, error + QStringLiteral(" Dosya silinemez."), Prompts::Kind::Warning);
            return;
        }
    }
    // The row goes first: should that fail, the file is still there for it.
    Db::exec(QStringLiteral("delete from t_dokuman where dokuman_id=:id"), {{QStringLiteral(":id"), id}});
    emit filesChanged();
    reload();
    // The file is only removed when it was found to belong to this row alone; when removing fails
    // the row is already gone, so the user is told that the file remains in the folder.
    if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path)) {
        LogError(QStringLiteral("AttachmentList"), QStringLiteral("FileDeleteError"), path);
        Prompts::inform(
            this,
            QLatin1Char('"') + name +
                QStringLiteral("\" kaydı silindi, ancak dosyası depolama klasöründen silinemedi."),
            Prompts::Kind::Warning);
    }
}

// An empty error with an empty path means the stored name itself was refused, so the refusal
// message is shown instead.
void AttachmentList::openCurrent()
{
    if (currentId() == 0 || busy())
        return;
    QString error;
    const QString path = AttachmentStorage::storedPath(CurrentUser.dizin, currentName(), &error);
    if (path.isEmpty()) {
        Prompts::inform(this, error.isEmpty() ? refusedName(currentName()) : error, Prompts::Kind::Warning);
        return;
    }
    if (g_opener)
        g_opener(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path)); // a missing file shows nothing
}

// The stored file is copied to a path the user picks; m_savingAs holds the name for savedAs's
// message.
void AttachmentList::saveCurrentAs()
{
    if (currentId() == 0 || busy())
        return;
    const QString name = currentName();
    QString error;
    const QString source = AttachmentStorage::storedPath(CurrentUser.dizin, name, &error);
    if (source.isEmpty()) {
        Prompts::inform(this, error.isEmpty() ? refusedName(name) : error, Prompts::Kind::Warning);
        return;
    }
    QString target = name;
    if (!Prompts::saveFile(this, QStringLiteral("Dosyayı Farklı Kaydet"), AllFiles, &target) ||
        target.trimmed().isEmpty())
        return;
    // The user agrees to an overwrite here, which is why the copier is then told to replace an
    // existing target.
    if (QFileInfo::exists(target) &&
        !Prompts::ask(this, QStringLiteral("\"%1\" dosyası zaten var. Üzerine yazılsın mı?")
                                .arg(QDir::toNativeSeparators(target))))
        return;
    m_savingAs = name;
    setCopying(true);
    m_copier->copy(source, target, FileCopier::Existing::Replace);
    // savedAs goes on once the copy has its name.
}

// m_savingAs is emptied whatever the outcome, and savingAsFinished is sent both on success and on
// failure.
void AttachmentList::savedAs(const FileCopier::Result &result)
{
    const QString name = std::exchange(m_savingAs, QString());
    if (!result.ok) {
        LogError(QStringLiteral("AttachmentList"), QStringLiteral("FileCopyError"), result.error);
        Prompts::inform(
            this, QLatin1Char('"') + name + QStringLiteral("\" dosyası kaydedilemedi.\n") + result.error,
            Prompts::Kind::Warning);
    }
    emit savingAsFinished();
}
