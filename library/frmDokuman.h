#pragma once
// TfDokuman: the user's document file library. Lists the user's registered files, searches
// them, opens one with the system's program, scans folders for new ones and clears the list.

#include "LibraryScanner.h"
#include "ListWindow.h"
#include "frmDokumanTara.h"

#include <QElapsedTimer>
#include <QPointer>
#include <functional>

class QThread;

class TfDokuman : public ListWindow
{
    Q_OBJECT
public:
    enum Column { Ad, Yol, Tip };

    explicit TfDokuman(QWidget *parent = nullptr);
    ~TfDokuman() override;

    QPushButton *scanButton() const { return m_scanButton; }
    QPushButton *clearButton() const { return m_clearButton; }
    TfDokumanTara *progressWindow() const { return m_progress; }
    bool scanning() const { return m_scanning; }
    int registeredInScan() const { return m_registered; }

    // Asks for a folder and registers the library files under it, in the background.
    void scanFolders();
    void startScan(const QString &folder);
    void cancelScan();
    // Asks first; on Yes removes the signed-in user's rows (attachment rows stay).
    void clearList();
    // Removes the current row from the register (the file itself stays).
    void deleteCurrentRow();

    // How a file is opened; tests replace the system's "open" action.
    using FileOpener = std::function<void(const QString &path)>;
    static void setFileOpener(FileOpener opener);

    // Rows a batch holds; each batch is registered all at once, one batch per turn of the
    // event loop once the folder walk has ended.
    static void setBatchSize(int size);

signals:
    // The folder walk found more files (nothing is registered before the walk ends).
    void filesFound(int foundSoFar);
    void batchRegistered(int registeredSoFar);
    void scanFinished(bool cancelled);

protected:
    Statement allStatement() const override;
    Statement searchStatement(const QString &text) const override;
    void rowActivated(const QSqlRecord &row) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onBatchFound(const QList<LibraryFile> &files);
    void onWalkFinished(bool cancelled);
    void registerNextBatch();
    void finishScan(bool cancelled);
    void registerFiles(const QList<LibraryFile> &files);
    void stopWorker();
    void joinWorker();

    QPushButton *m_scanButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPointer<TfDokumanTara> m_progress;
    QThread *m_thread = nullptr;
    LibraryScanner::CancelFlag m_cancel;
    int m_registered = 0;
    bool m_scanning = false;
    // What the walk found, registered batch by batch after it.
    QList<LibraryFile> m_found;
    qsizetype m_nextToRegister = 0;
    QStringList m_unstorable; // paths of found files whose name or folder the columns cannot hold
    QElapsedTimer m_sinceReload;
};
