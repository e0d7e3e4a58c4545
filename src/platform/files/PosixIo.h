#pragma once

#include "store/StoreFolder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <dirent.h>
#include <unistd.h>

#include <sys/types.h>

// Small POSIX building blocks shared by the path-based file operations and the opened store folder.
namespace PosixIo {

// A descriptor closed when it goes.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd&& other) noexcept
        : m_fd(other.release())
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// open/openat that retry on EINTR.
int openRetrying(const char* path, int flags, mode_t mode = 0);
int openAtRetrying(int dir, const char* name, int flags, mode_t mode = 0);

// Reads a regular file from its opened descriptor, at most maxBytes: more counts as too large. The file's size is
// only a hint (a sparse file may claim far more than it holds), never an amount to reserve.
StoreFolder::ReadResult readAll(int fd, qint64 maxBytes);

// renameat that fails rather than replace an existing entry, also on a file system without RENAME_NOREPLACE.
bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// Removes name inside the folder parent, descending into real folders only: a link is removed itself.
bool removeAt(int parent, const char* name);

// Creates the folder and any missing parents, each 0700; true when a folder is there afterwards, else the reason is
// in errno.
bool makeDirs(const QByteArray& path);

// The names in a directory stream, "." and ".." left out, in the FilePath string form; closes the stream.
QStringList takeNames(DIR* dir);

// True for "." and "..".
bool isDotOrDotDot(const char* name);

} // namespace PosixIo
