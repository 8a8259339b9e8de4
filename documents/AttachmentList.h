#pragma once
// The "Dosyalar" tab of the document entry window: the files attached to one document key,
// stored at once as rows of t_dokuman and copies in the user's storage folder. Adding copies
// in a worker thread under a progress overlay into a synced part file, which takes its name in
// the transaction that stores its row (StoredFiles).

#include "FileCopier.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

class AttachmentList : public QWidget
{
    Q_OBJECT
public:
    enum Column { ColumnNo, ColumnName };

    explicit AttachmentList(QWidget *parent = nullptr);

    // Opens the list of the document key (re-reads it when already open).
    void setDocumentKey(int key);
    int documentKey() const { return m_key; }
    void reload();
    int count() const;
    bool busy() const;

    // The commands of the tab's buttons.
    void addFiles();                         // asks for the files
    // Copies and stores the files one after the other, each once the copier tells its copy is
    // written; stops at the first file that fails. addingFinished follows.
    void addFiles(const QStringList &paths);
    void deleteCurrent();
    void openCurrent();
    void saveCurrentAs(); // savingAsFinished follows a copy that was started

    QTreeWidget *grid() const { return m_grid; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *openButton() const { return m_open; }
    QPushButton *saveAsButton() const { return m_saveAs; }
    QWidget *overlay() const { return m_overlay; }
    QProgressBar *progressBar() const { return m_progress; }

    // How a stored file is opened with the system's program (tests replace it).
    using Opener = std::function<void(const QString &path)>;
    static void setOpener(Opener opener);

signals:
    void countChanged(int count);
    void filesChanged(); // a file was added or deleted
    void addingFinished();
    void savingAsFinished();

private:
    void applyCurrentRow();
    void setCopying(bool copying);
    void addNext();
    void storeCopiedPart(const FileCopier::Result &copied);
    // Says why the file `name` was not added, records it and ends the adding.
    void notAdded(const QString &name, const KardelaError &error);
    void finishAdding();
    void savedAs(const FileCopier::Result &result);
    QString currentName() const;
    int currentId() const;
    QString refusedName(const QString &name) const;

    int m_key = 0;
    bool m_opened = false;
    QTreeWidget *m_grid = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_saveAs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_overlay = nullptr;
    QProgressBar *m_progress = nullptr;
    FileCopier *m_copier = nullptr;
    // The files of an addFiles in progress and the one being copied.
    struct Adding {
        QStringList paths;
        int next = 0;
        qint64 maxLength = 0;
        QString name, plain, stored, target, part;
        QStringList renamed;
    };
    std::unique_ptr<Adding> m_adding;
    QString m_savingAs;
};
