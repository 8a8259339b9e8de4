#pragma once
// The one way the archive keeps a file (page images, attachments, edited pages): the bytes go to
// a part file in the target folder and are synced, the part is renamed to its final name, the
// folder is synced, and only then is the row that points at the file committed. A file whose row
// did not land is taken away again; while a commit's outcome is unknown nothing is touched.

#include <QList>
#include <QString>
#include <functional>

#include "KardelaError.h"

// A file of the archive could not be written, synced or put under its name.
class StorageError : public KardelaError
{
public:
    using KardelaError::KardelaError;
    QString className() const override { return QStringLiteral("StorageError"); }
};

namespace StoredFiles
{

// Part files are hidden and carry this prefix (also the temporary files made while one is
// written), so that a check of the folder can tell what an interrupted store left behind.
inline constexpr const char *PartPrefix = ".kardela-";
// A new part file name in `folder` (which ends with '/'), ending in `suffix` (".jpg").
QString partPath(const QString &folder, const QString &suffix);
bool isPartName(const QString &fileName);

// Flushes the data of a written file, or the names in a folder, to the disk.
void syncData(const QString &path);   // StorageError
void syncFolder(const QString &path); // StorageError

// What a kept file held when it was stored: its SHA-256 (64 lower-case hex digits) and size.
struct Digest {
    QByteArray sha256;
    qint64 size = -1;
    bool isValid() const { return size >= 0; }
    bool operator==(const Digest &) const = default;
};
// Reads the file once; StorageError when it cannot.
Digest digestOf(const QString &path);

// The digests of stored files, recorded in the caller's transaction (replacing an earlier one of
// the same file). A database from before the digest table works on without them.
enum class FileKind { Page, Attachment };
void recordDigests(FileKind kind, const QList<QPair<qint64, Digest>> &files);

enum class Move { Done, Taken, Failed };
// Renames `from` to `to` unless the name `to` is taken (a file, or a link even to nothing): in
// one step where the file system can, so that nothing put there meanwhile is ever replaced.
Move moveUnlessTaken(const QString &from, const QString &to);

// The files one transaction puts under their names: placed before its COMMIT, taken back to
// their part names when it does not land.
class Placement
{
public:
    Placement() = default;
    Placement(const Placement &) = delete;
    Placement &operator=(const Placement &) = delete;

    // Puts the synced part file under the new name `target`, never replacing a file.
    Move place(const QString &part, const QString &target);
    // Puts the synced part file over the existing `target`; the old file stays reachable under a
    // part name until the outcome is known. StorageError when it cannot.
    void replace(const QString &part, const QString &target);
    // Syncs the folders of the files placed: their names now survive a power cut.
    void syncFolders(); // StorageError

    // The transaction did not land: each file goes back to its part name (a replaced file to its
    // own name), so that the work can run again or the parts be removed.
    void takeBack();
    // It landed: the old copies of replaced files go.
    void keep();
    // Its outcome is unknown: every file stays where it is, for a later check to settle.
    void leave();
    bool isEmpty() const { return m_placed.isEmpty(); }

private:
    struct Placed {
        QString part;
        QString target;
        QString old; // the replaced file's part name; empty for a new file
    };
    QList<Placed> m_placed;
};

// Runs `work` in a transaction (see Db::runTransactionIf, which may run it again after a
// conflict): `work` writes its rows and puts its synced part files in place through the
// placement, and returns whether to keep them. The folders are synced, then the transaction is
// committed. When it does not land the files are taken back to their parts (which the caller
// still owns and removes); when the outcome is unknown (DbCommitUncertain) they stay as they
// are. Throws what the transaction throws, StorageError when a folder cannot be synced.
bool store(const std::function<bool(Placement &)> &work);

} // namespace StoredFiles
