#pragma once

#include "store/StoreFolder.h"

#include <QByteArray>

#include <memory>

class PosixTrash;

// The store folder over POSIX calls: every entry is reached from the folder's descriptor with openat and
// O_NOFOLLOW, one part at a time, so a symbolic link planted below the folder is never followed. The lock is a
// flock on the folder's ".lock" file.
class PosixFolder final : public StoreFolder {
public:
    // Opens the folder at path (raw bytes), making it and any missing parents 0700 first. Content given up goes into
    // the trash when one is given, and is deleted otherwise.
    static std::unique_ptr<PosixFolder> open(const QByteArray& path, std::shared_ptr<PosixTrash> trash = {});
    // Whether another process holds the lock of the folder at path now, found without making or changing anything: a
    // second start asks it before it builds what only the tray that runs needs.
    static bool heldElsewhere(const QByteArray& path);
    ~PosixFolder() override;
    PosixFolder(const PosixFolder&) = delete;
    PosixFolder& operator=(const PosixFolder&) = delete;

    Lock lock() override;
    FolderResult makeDir(const QString& relative) override;
    std::optional<QStringList> list(const QString& relative) override;
    std::optional<QStringList> listFiles(const QString& relative) override;
    FolderResult remove(const QString& relative) override;
    FolderResult discard(const QString& relative) override;
    FolderResult move(const QString& from, const QString& to) override;
    FolderResult link(const QString& from, const QString& to) override;
    bool exists(const QString& relative) override;
    ReadResult read(const QString& relative, qint64 maxBytes) override;
    FolderResult write(const QString& relative, const QByteArray& bytes) override;
    FolderResult writeAtomic(const QString& relative, const QByteArray& bytes) override;
    FolderResult writeAtomicPieces(const QString& relative, const QList<QByteArrayView>& pieces) override;
    FolderResult writeStreamed(const QString& relative, const std::function<bool(const Sink&)>& produce) override;
    void removeLeftovers(const QString& relative) override;

private:
    PosixFolder(int fd, QByteArray path, std::shared_ptr<PosixTrash> trash);

    int m_root;
    // The folder's path with the user's links worked out, for the trash's records.
    QByteArray m_path;
    std::shared_ptr<PosixTrash> m_trash;
    int m_lock = -1;
};
