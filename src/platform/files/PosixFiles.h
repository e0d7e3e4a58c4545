#pragma once

#include "store/FileOps.h"
#include "store/StoreFolder.h"

class PosixTrash;

// The store's file services over POSIX calls on the paths' raw bytes, and the same calls on whole paths for the
// files of the tray's own that live outside a store folder (the settings file, fixtures, pictures it renders).
class PosixFiles final : public FileOps {
public:
    using ReadStatus = StoreFolder::ReadStatus;
    using ReadResult = StoreFolder::ReadResult;

    // The store folders it opens give up owned content into the trash when one is given, and delete it otherwise.
    explicit PosixFiles(std::shared_ptr<PosixTrash> trash = {});

    std::unique_ptr<StoreFolder> openFolder(const QString& dir) override;
    bool exists(const QString& path) override;
    bool isTrashed(const QString& path) override;

    // Creates the folder and any missing parents, each 0700; true when it exists afterwards.
    bool makeDirs(const QString& path);
    // The names directly inside a folder, hidden ones included, in no particular order.
    std::optional<QStringList> list(const QString& folder);
    // True for a directory that is not itself a symbolic link.
    bool isRealDir(const QString& path);
    // Removes a file, or a folder with everything in it. Symbolic links are removed, never followed.
    bool remove(const QString& path);
    // Renames within one file system; fails rather than replace an existing entry.
    bool move(const QString& from, const QString& to);
    // The whole file when it holds at most maxBytes; absent only when nothing is at the path.
    ReadResult read(const QString& path, qint64 maxBytes);
    // A plain write that creates (0600) or truncates the file, never through a symbolic link.
    bool write(const QString& path, const QByteArray& bytes);
    // Replaces the file in one step: a temporary file in the same folder, synced, renamed over it, then the folder
    // synced, so that after a crash the file holds either the old or the new bytes.
    bool writeAtomic(const QString& path, const QByteArray& bytes);

private:
    // Worked out once: the check runs for every file at every redraw.
    QString m_homeTrash;
    std::shared_ptr<PosixTrash> m_trash;
};
