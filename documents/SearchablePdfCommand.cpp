/*
 * Gathers a document's stored pages, asks for a target file, and runs SearchablePdf::write on a
 * pool thread while a window-modal progress dialog is shown. A local QEventLoop spins until the
 * QFutureWatcher reports that the future has finished, so saveDocument blocks its caller while the
 * dialog still gets its events. The worker reaches the dialog only through queued invokeMethod
 * calls, and the dialog's cancel button reaches the worker only through a shared atomic flag. The
 * Result then picks one of three messages: the write error, a partial success listing the failed
 * pages, or plain success.
 */
#include "SearchablePdfCommand.h"

#include "Database.h"
#include "Globals.h"
#include "PageImageIO.h"
#include "PageList.h"
#include "Prompts.h"
#include "SearchablePdf.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QtConcurrent>
#include <atomic>
#include <memory>

namespace SearchablePdf
{

void saveDocument(QWidget *parent, int documentKey, const QList<qint64> &chosen)
{
    PageList list;
    list.load(documentKey);
    QList<Page> pages;
    for (const PageRow &row : list.rows()) {
        // An empty `chosen` means every page of the document; otherwise rows whose bid is not
        // listed are skipped.
        if (!chosen.isEmpty() && !chosen.contains(row.bid))
            continue;
        // When filePath throws, the page is still passed on with an empty file, so that write can
        // report it by its bid in Result.failures.
        try {
            pages << Page{PageList::filePath(row), QString::number(row.bid)};
        } catch (const PageImageError &) {
            pages << Page{QString(), QString::number(row.bid)}; // no storage folder: fails alone
        }
    }
    if (pages.isEmpty()) {
        Prompts::inform(parent, QStringLiteral("Evrağa ait kayıtlı orijinal belge bulunmuyor."));
        return;
    }
    QString title;
    QSqlQuery q = Db::exec(QStringLiteral("select baslik from t_evrak where eid=:eid"),
                           {{QStringLiteral(":eid"), documentKey}});
    if (q.next())
        title = q.value(0).toString().trimmed();
    // Falls back to "Evrak <key>" when the row is missing or its title is blank, e.g. key 42 gives
    // "Evrak 42".
    if (title.isEmpty())
        title = QStringLiteral("Evrak %1").arg(documentKey);

    // The proposed name is the document key, e.g. 42.pdf; saveFile may change `path` in place, and
    // a false return ends the command.
    QString path = QString::number(documentKey) + QStringLiteral(".pdf");
    if (!Prompts::saveFile(parent, QString::fromUtf8(CommandCaption), QStringLiteral("PDF Dosyası (*.pdf)"),
                           &path))
        return;
    // A name typed without any suffix gets .pdf; a name with another suffix, such as report.txt,
    // is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".pdf");
    const QFileInfo target(path);
    // The part file lands beside the target: never among the archive's own files.
    if (!CurrentUser.dizin.isEmpty() &&
        target.absoluteDir() == QDir(QFileInfo(CurrentUser.dizin + QLatin1Char('/')).absolutePath())) {
        Prompts::inform(parent, QStringLiteral("Arşivin kayıt dizinine yazılamaz. Başka bir dizin seçin."),
                        Prompts::Kind::Warning);
        return;
    }
    if (!target.absoluteDir().exists()) {
        Prompts::inform(parent,
                        QStringLiteral("Kaydedilecek dizin bulunamadı:\n%1")
                            .arg(QDir::toNativeSeparators(target.absolutePath())),
                        Prompts::Kind::Warning);
        return;
    }
    // This only asks about overwriting; the file is replaced later, when write renames its part
    // file into place.
    if (target.exists() &&
        !Prompts::ask(
            parent, QStringLiteral("\"%1\" dosyası zaten var. Üzerine yazılsın mı?").arg(target.fileName())))
        return;

    QProgressDialog progress(QStringLiteral("Sayfalar tanınıyor ve PDF yazılıyor..."),
                             QStringLiteral("Vazgeç"), 0, int(pages.size()), parent);
    progress.setWindowTitle(QString::fromUtf8(CommandCaption));
    progress.setObjectName(QStringLiteral("dlgAranabilirPdf"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    progress.setValue(0);
    // The flag has shared ownership so that the worker's lambda keeps it alive; the canceled
    // signal only sets it, and write polls it through the cancelled callback.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, [stop] { *stop = true; });

    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<Result>::finished, &loop, &QEventLoop::quit);
    // A plain pointer is captured; the dialog outlives the worker because loop.exec returns only
    // after the watcher reports finished.
    QProgressDialog *dialog = &progress;
    watcher.setFuture(QtConcurrent::run([=] {
        return write(
            pages, path, title,
            [dialog](int done, int) {
                // Progress is reported from the worker thread, so setValue is queued onto the
                // dialog's thread instead of being called directly.
                QMetaObject::invokeMethod(
                    dialog, [dialog, done] { dialog->setValue(done); }, Qt::QueuedConnection);
            },
            [stop] { return stop->load(); });
    }));
    // Returns on the watcher's finished signal; the queued setValue calls and the cancel button
    // are served here in the meantime.
    loop.exec();
    progress.close();
    const Result result = watcher.result();

    // A cancelled run wrote no file, so no message is shown.
    if (result.cancelled)
        return;
    const QString failures = result.failures.join(QLatin1Char('\n'));
    // error and failures can both be set; the failure lines are then appended below the error
    // text.
    if (!result.error.isEmpty()) {
        Prompts::inform(parent,
                        QStringLiteral("Aranabilir PDF yazılamadı: %1").arg(result.error) +
                            (failures.isEmpty() ? QString() : QStringLiteral("\n") + failures),
                        Prompts::Kind::Warning);
    } else if (!failures.isEmpty()) {
        Prompts::inform(parent,
                        QStringLiteral("\"%1\" %2 sayfa ile yazıldı. Şu sayfalarda sorun oldu:\n%3")
                            .arg(target.fileName())
                            .arg(result.written)
                            .arg(failures),
                        Prompts::Kind::Warning);
    } else {
        Prompts::inform(
            parent,
            QStringLiteral("\"%1\" %2 sayfa ile yazıldı.").arg(target.fileName()).arg(result.written));
    }
}

} // namespace SearchablePdf
