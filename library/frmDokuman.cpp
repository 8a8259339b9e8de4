#include "frmDokuman.h"

#include "Database.h"
#include "Globals.h"
#include "Latin5.h"
#include "Prompts.h"
#include "frmDokumanTara.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace
{
TfDokuman::FileOpener g_opener;
int g_batchSize = 200;
// Rows of one insert statement; a batch may take several.
constexpr int kRowsPerInsert = 250;
constexpr qint64 kReloadIntervalMs = 1000;

const QString kBase = QStringLiteral("select * from t_dokuman where kid=:kid");
} // namespace

void TfDokuman::setFileOpener(FileOpener opener)
{
    g_opener = std::move(opener);
}

void TfDokuman::setBatchSize(int size)
{
    g_batchSize = qMax(1, size);
}

TfDokuman::TfDokuman(QWidget *parent) : ListWindow(parent)
{
    setUp(QStringLiteral("Dosya Dizinleyici"),
          {{QStringLiteral("ad"), QStringLiteral("Dosya Adı"), 260},
           {QStringLiteral("yol"), QStringLiteral("Dosya Yolu"), 420},
           {QStringLiteral("tip"), QStringLiteral("Dosya Tipi"), 100}},
          Search);
    setKey(QStringLiteral("dokuman_id"));
    m_scanButton = addBarButton(QStringLiteral("Klasörleri Tara"));
    m_scanButton->setObjectName(QStringLiteral("btnTara"));
    m_clearButton = addBarButton(QStringLiteral("Listeyi Temizle"));
    m_clearButton->setObjectName(QStringLiteral("btnListeyiTemizle"));
    connect(m_scanButton, &QPushButton::clicked, this, &TfDokuman::scanFolders);
    connect(m_clearButton, &QPushButton::clicked, this, &TfDokuman::clearList);
    // The library searches as the user types, not only on Enter.
    connect(searchBox(), &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            search();
    });
    view()->installEventFilter(this);
    loadFirstPage();
}

TfDokuman::~TfDokuman()
{
    stopWorker();
    if (m_progress)
        m_progress->finish();
}

Statement TfDokuman::allStatement() const
{
    return {kBase, {{QStringLiteral(":kid"), CurrentUser.kid}}};
}

Statement TfDokuman::searchStatement(const QString &text) const
{
    // The row id is the key `dokuman_id`; `did` is searched as well for rows that carry one.
    Statement s = likeSearch(kBase,
                             {QStringLiteral("ad"), QStringLiteral("yol"), QStringLiteral("dokuman_id"),
                              QStringLiteral("did"), QStringLiteral("tip")},
                             text);
    s.binds.push_back({QStringLiteral(":kid"), CurrentUser.kid});
    return s;
}

namespace
{
// The file in `folder` whose name in plain punctuation is `name`, else the path as stored.
QString onDisk(const QString &folder, const QString &name)
{
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &file : files)
        if (file != name && Latin5::plainForm(file) == name)
            return folder + file;
    return folder + name;
}
} // namespace

void TfDokuman::rowActivated(const QSqlRecord &row)
{
    if (row.isEmpty())
        return;
    const QString name = row.value(QStringLiteral("ad")).toString();
    QString path = row.value(QStringLiteral("yol")).toString() + name;
    // The name may have been registered with plain punctuation for the file's curly quotes or dashes.
    if (!QFileInfo(path).isFile())
        path = onDisk(row.value(QStringLiteral("yol")).toString(), name);
    // A stored name is a bare file name; one that climbs or names a folder leads nowhere.
    const bool bareName = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
                          !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
    if (!bareName || !QFileInfo(path).isFile()) {
        Prompts::inform(this, QStringLiteral("Dosya yolu bulunamadı: ") + path);
        return;
    }
    if (g_opener)
        g_opener(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool TfDokuman::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view() && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        deleteCurrentRow();
        return true;
    }
    return ListWindow::eventFilter(watched, event);
}

void TfDokuman::deleteCurrentRow()
{
    const QSqlRecord row = currentRecord();
    if (row.isEmpty())
        return;
    Db::exec(QStringLiteral("delete from t_dokuman where dokuman_id=:id and kid=:kid"),
             {{QStringLiteral(":id"), row.value(QStringLiteral("dokuman_id"))},
              {QStringLiteral(":kid"), CurrentUser.kid}});
    reload();
}

void TfDokuman::clearList()
{
    if (!Prompts::ask(this, QStringLiteral("Bu işlemi yapmak istiyor musunuz?"), QString(),
                      Prompts::Icon::Information))
        return;
    // The list is read again whether or not the statement went through.
    struct Reload {
        TfDokuman *window;
        ~Reload()
        {
            try {
                window->reload();
            } catch (...) {
            }
        }
    } reloadAfterwards{this};
    Db::exec(QStringLiteral("delete from t_dokuman where kid=:kid"),
             {{QStringLiteral(":kid"), CurrentUser.kid}});
}

void TfDokuman::scanFolders()
{
    if (scanning())
        return;
    QString folder;
    if (!Prompts::chooseFolder(this, QStringLiteral("Klasörleri Tara"), &folder) || folder.isEmpty())
        return;
    startScan(folder);
}

void TfDokuman::startScan(const QString &folder)
{
    if (scanning())
        return;
    m_scanning = true;
    m_registered = 0;
    m_found.clear();
    m_nextToRegister = 0;
    m_unstorable.clear();
    m_sinceReload.invalidate();
    m_cancel = std::make_shared<std::atomic_bool>(false);
    m_progress = new TfDokumanTara;
    connect(m_progress, &TfDokumanTara::cancelRequested, this, &TfDokuman::cancelScan);
    m_progress->show();
    searchBox()->clear();
    m_scanButton->setEnabled(false);

    m_thread = new QThread(this);
    auto *scanner = new LibraryScanner(m_cancel, g_batchSize);
    scanner->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, scanner, &QObject::deleteLater);
    connect(scanner, &LibraryScanner::batchFound, this, &TfDokuman::onBatchFound);
    connect(scanner, &LibraryScanner::finished, this, &TfDokuman::onWalkFinished);
    m_thread->start();
    QMetaObject::invokeMethod(
        scanner, [scanner, folder] { scanner->scan(folder); }, Qt::QueuedConnection);
}

void TfDokuman::cancelScan()
{
    if (m_cancel)
        m_cancel->store(true);
}

void TfDokuman::onBatchFound(const QList<LibraryFile> &files)
{
    // The walk only collects: a cancel before its end leaves the register as it was.
    if (!m_cancel || m_cancel->load())
        return;
    m_found += files;
    emit filesFound(int(m_found.size()));
}

void TfDokuman::onWalkFinished(bool cancelled)
{
    joinWorker();
    if (cancelled) {
        m_found.clear();
        finishScan(true);
        return;
    }
    registerNextBatch();
}

void TfDokuman::registerNextBatch()
{
    if (!m_scanning)
        return;
    if (m_cancel->load()) {
        finishScan(true);
        return;
    }
    if (m_nextToRegister >= m_found.size()) {
        finishScan(false);
        return;
    }
    const qsizetype count = qMin<qsizetype>(g_batchSize, m_found.size() - m_nextToRegister);
    registerFiles(m_found.mid(m_nextToRegister, count));
    m_nextToRegister += count;
    if (m_progress)
        m_progress->setRegistered(m_registered);
    // The grid grows while the scan runs, but re-reading a long list after every batch of a
    // large tree would cost more than the scan; the end of the scan always re-reads it.
    if (!m_sinceReload.isValid() || m_sinceReload.elapsed() >= kReloadIntervalMs) {
        reload();
        m_sinceReload.start();
    }
    emit batchRegistered(m_registered);
    // One batch per turn of the event loop: the window repaints and a cancel click is seen
    // before the next batch.
    QTimer::singleShot(0, this, &TfDokuman::registerNextBatch);
}

void TfDokuman::registerFiles(const QList<LibraryFile> &found)
{
    // Curly quotes and dashes are registered in their plain form; a name or folder the columns
    // cannot hold even so is told at the end of the scan.
    QList<LibraryFile> files;
    files.reserve(found.size());
    auto fits = [](const QString &text, const QString &column) {
        return Latin5::refusal(QString(), text, QStringLiteral("t_dokuman"), column).isEmpty();
    };
    for (LibraryFile f : found) {
        const QString path = f.folder + f.name;
        f.name = Latin5::plainForm(f.name);
        if (fits(f.name, QStringLiteral("ad")) && fits(f.folder, QStringLiteral("yol")))
            files << f;
        else
            m_unstorable << path;
    }
    auto insert = [](const QList<LibraryFile> &rows, qsizetype from, qsizetype count) {
        QStringList values;
        Binds binds;
        for (qsizetype i = 0; i < count; ++i) {
            const LibraryFile &f = rows[from + i];
            const QString n = QString::number(i);
            values << QStringLiteral("(:a%1,:y%1,:k%1,:t%1)").arg(n);
            binds.push_back({QStringLiteral(":a") + n, f.name});
            binds.push_back({QStringLiteral(":y") + n, f.folder});
            binds.push_back({QStringLiteral(":k") + n, CurrentUser.kid});
            binds.push_back({QStringLiteral(":t") + n, f.kind});
        }
        Db::exec(QStringLiteral("insert into t_dokuman(ad,yol,kid,tip) values") +
                     values.join(QLatin1Char(',')),
                 binds);
    };
    try {
        Db::runTransaction([&] {
            for (qsizetype from = 0; from < files.size(); from += kRowsPerInsert)
                insert(files, from, qMin<qsizetype>(kRowsPerInsert, files.size() - from));
        });
        m_registered += int(files.size());
        return;
    } catch (const DbError &) {
        // Something in the batch would not go in: register file by file, passing over the
        // files that fail, as a single bad file must not cost the others.
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        try {
            insert(files, i, 1);
            ++m_registered;
        } catch (const DbError &) {
        }
    }
}

void TfDokuman::finishScan(bool cancelled)
{
    m_scanning = false;
    m_found.clear();
    m_nextToRegister = 0;
    if (m_progress && !cancelled)
        m_progress->finish();
    m_scanButton->setEnabled(true);
    reload();
    if (!cancelled && !m_unstorable.isEmpty()) {
        constexpr int kListed = 20;
        QString text =
            QStringLiteral("Adlarında veritabanının saklayamadığı karakterler bulunan ya da adı çok "
                           "uzun olan %1 dosya kütüphaneye eklenmedi:\n")
                .arg(m_unstorable.size());
        text += m_unstorable.mid(0, kListed).join(QLatin1Char('\n'));
        if (m_unstorable.size() > kListed)
            text += QStringLiteral("\n... ve %1 dosya daha").arg(m_unstorable.size() - kListed);
        text += QStringLiteral("\nBu dosyaları yeniden adlandırıp klasörü yeniden tarayabilirsiniz.");
        Prompts::inform(this, text, Prompts::Kind::Warning);
    }
    m_unstorable.clear();
    emit scanFinished(cancelled);
}

void TfDokuman::stopWorker()
{
    if (m_thread && m_cancel)
        m_cancel->store(true);
    joinWorker();
}

void TfDokuman::joinWorker()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // A walk stuck in a folder that does not answer (a network share gone away) sees the
    // cancel only when the folder answers: it is left to end on its own, the window goes.
    if (m_thread->wait(5000)) {
        delete m_thread;
    } else {
        m_thread->setParent(nullptr);
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    }
    m_thread = nullptr;
}
