#pragma once

#include <QString>

#include <memory>

class StoreFolder;

// The file-system services the store needs: its own folder, and two questions about the user's files. Paths are in
// the FilePath string form. Nothing throws; callers decide what a failure means.
class FileOps {
public:
    virtual ~FileOps() = default;

    // Opens the store folder, first making it and any missing parents (each made private); nothing when it cannot
    // be opened as a folder, with the system's reason left in errno.
    virtual std::unique_ptr<StoreFolder> openFolder(const QString& dir) = 0;
    // True when something is at the path (a link counts when its target exists).
    virtual bool exists(const QString& path) = 0;
    // True when the path lies in a trash can: it contains "/.Trash/" or is inside one of the freedesktop trash cans.
    virtual bool isTrashed(const QString& path) = 0;
};
