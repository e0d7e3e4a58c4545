#pragma once

#include "store/FileOps.h"

// The store's file operations over POSIX calls on the paths' raw bytes.
class PosixFiles final : public FileOps {
public:
    PosixFiles();

    bool makeDirs(const QString& path) override;
    std::optional<QStringList> list(const QString& folder) override;
    bool isRealDir(const QString& path) override;
    bool remove(const QString& path) override;
    bool move(const QString& from, const QString& to) override;
    bool exists(const QString& path) override;
    ReadResult read(const QString& path) override;
    bool write(const QString& path, const QByteArray& bytes) override;
    bool writeAtomic(const QString& path, const QByteArray& bytes) override;
    bool isTrashed(const QString& path) override;

private:
    // Worked out once: the check runs for every file at every redraw.
    QString m_homeTrash;
};
