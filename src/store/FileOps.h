#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The file-system operations the store needs, on paths in the FilePath string form. Every operation reports failure
// by its result and never throws; callers decide what a failure means.
class FileOps {
public:
    enum class ReadStatus { ok, absent, failed };
    struct ReadResult {
        ReadStatus status = ReadStatus::failed;
        QByteArray bytes;
    };

    virtual ~FileOps() = default;

    // Creates the folder and any missing parents; true when it exists afterwards.
    virtual bool makeDirs(const QString& path) = 0;
    // The names directly inside a folder, hidden ones included, in no particular order.
    virtual std::optional<QStringList> list(const QString& folder) = 0;
    // True for a directory that is not itself a symbolic link.
    virtual bool isRealDir(const QString& path) = 0;
    // Removes a file, or a folder with everything in it. Symbolic links are removed, never followed.
    virtual bool remove(const QString& path) = 0;
    // Renames within one file system; fails rather than replace an existing entry.
    virtual bool move(const QString& from, const QString& to) = 0;
    // True when something is at the path (a link counts when its target exists).
    virtual bool exists(const QString& path) = 0;
    // The whole file; absent only when nothing is at the path.
    virtual ReadResult read(const QString& path) = 0;
    // A plain write that creates or truncates the file.
    virtual bool write(const QString& path, const QByteArray& bytes) = 0;
    // Replaces the file in one step: a temporary file in the same folder, synced, renamed over it, then the folder
    // synced, so that after a crash the file holds either the old or the new bytes.
    virtual bool writeAtomic(const QString& path, const QByteArray& bytes) = 0;
    // True when the path lies in a trash can: it contains "/.Trash/" or is inside one of the freedesktop trash cans.
    virtual bool isTrashed(const QString& path) = 0;
};
