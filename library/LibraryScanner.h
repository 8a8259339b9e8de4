#pragma once
// The folder walk of the file library, run on a worker thread: finds the Word, Excel,
// PowerPoint and PDF files under a folder and reports them in batches. Never touches the
// database; the window registers what it reports.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

struct LibraryFile {
    QString name;   // file name with extension
    QString folder; // folder path ending with a separator
    QString kind;   // "Word", "Excel", "PowerPoint" or "PDF"
};
Q_DECLARE_METATYPE(LibraryFile)
Q_DECLARE_METATYPE(QList<LibraryFile>)

// The library's kind of a file, by its extension in any letter case; empty when it is none.
QString libraryKind(const QString &fileName);

// A folder path as the library stores it: native separators, ending with one.
QString libraryFolder(const QString &path);

class LibraryScanner : public QObject
{
    Q_OBJECT
public:
    using CancelFlag = std::shared_ptr<std::atomic_bool>;
    explicit LibraryScanner(CancelFlag cancel, int batchSize = 500, QObject *parent = nullptr);

public slots:
    // Walks the folder: in each folder its files, then its subfolders, passing over folders
    // whose names begin with "." and symbolic links to folders (which could loop).
    void scan(const QString &root);

signals:
    void batchFound(const QList<LibraryFile> &files);
    void finished(bool cancelled);

private:
    void walk(const QString &folder);
    void flush();
    bool cancelled() const { return m_cancel->load(); }

    CancelFlag m_cancel;
    int m_batchSize;
    QList<LibraryFile> m_pending;
    qint64 m_lastFlush = 0;
};
