#pragma once
// Copies one file in a worker thread and reports its progress and its end with signals; the
// caller goes on from `copied`. The target appears only complete: the data goes to a hidden
// part file beside it, renamed at the end.

#include <QFuture>
#include <QObject>
#include <QString>

#include "StoredFiles.h"
#include <functional>

class FileCopier : public QObject
{
    Q_OBJECT
public:
    enum class Existing { Keep, Replace };
    struct Result {
        bool ok = false;
        QString error;              // why it failed, for the user
        StoredFiles::Digest digest; // of the copy (copyToPart only)
    };

    explicit FileCopier(QObject *parent = nullptr) : QObject(parent) {}
    // A copy still running is waited for: its worker reports to this object.
    ~FileCopier() override;

    // Starts copying `source` to `target`; `copied` tells how it ended. With Existing::Keep an
    // existing target is never replaced (the copy fails instead). False, with nothing started,
    // while another copy runs.
    bool copy(const QString &source, const QString &target, Existing existing);
    bool busy() const { return m_busy; }

    // Starts copying `source` into the new part file `part` and syncing its data: the first
    // step of keeping a file in the archive (StoredFiles). A failed copy leaves no part behind.
    bool copyToPart(const QString &source, const QString &part);

    // The copy itself, on the calling thread; `progress` gets (bytes done, total bytes).
    static Result copyFile(const QString &source, const QString &target, Existing existing,
                           const std::function<void(qint64, qint64)> &progress);
    static Result copyFileToPart(const QString &source, const QString &part,
                                 const std::function<void(qint64, qint64)> &progress);

    // Copies `source` to the new file `target` (never replacing one) the cheapest way the
    // kernel offers: a shared-extent clone where the file system has them, else an in-kernel
    // copy. No progress, no part file: for callers that write into a part file of their own.
    // False, with the reason in *error, when it failed; a half-written target is removed.
    static bool cloneFile(const QString &source, const QString &target, QString *error);

signals:
    void progressChanged(qint64 done, qint64 total);
    // After the last progress report, on the copier's thread.
    void copied(const FileCopier::Result &result);

private:
    bool start(const std::function<Result()> &work);
    bool m_busy = false;
    QFuture<Result> m_running;
};
