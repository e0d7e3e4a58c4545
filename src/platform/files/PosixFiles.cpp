/*
 * Turns each path into raw bytes and hands it to POSIX calls, mostly through PosixIo and FdIo.
 * Calls here work on whole paths, so folders on the way may be symbolic links; only openFolder()
 * hands out an object that works relative to an open folder. Failures come back as false, nullopt
 * or a result with its reason. The trash given at construction is shared with the folders opened
 * and is not used by remove().
 */
#include "platform/files/PosixFiles.h"

#include "base/FdIo.h"
#include "platform/files/PosixFolder.h"
#include "platform/files/PosixIo.h"
#include "platform/files/Trash.h"
#include "store/FilePath.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a rename inside the folder durable: syncing the renamed file alone does not cover its
// directory entry.
bool syncFolder(const QByteArray& folder)
{
    const int fd = PosixIo::openRetrying(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

PosixFiles::PosixFiles(std::shared_ptr<PosixTrash> trash)
    : m_homeTrash(Trash::homeTrash())
    , m_trash(std::move(trash))
{
}

std::unique_ptr<StoreFolder> PosixFiles::openFolder(const QString& dir)
{
    return PosixFolder::open(FilePath::toBytes(dir), m_trash);
}

bool PosixFiles::makeDirs(const QString& path)
{
    return PosixIo::makeDirs(FilePath::toBytes(path));
}

std::optional<QStringList> PosixFiles::list(const QString& folder)
{
    DIR* dir = ::opendir(FilePath::toBytes(folder).constData());
    if (!dir)
        return std::nullopt;
    return PosixIo::takeNames(dir);
}

bool PosixFiles::isRealDir(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFiles::remove(const QString& path)
{
    const QByteArray bytes = FilePath::toBytes(path);
    // With a trailing slash the system would resolve a symbolic link to the folder behind it, so
    // "a/link/" is refused while "a/link" removes the link itself.
    if (bytes.isEmpty() || bytes.endsWith('/'))
        return false;
    return PosixIo::removeAt(AT_FDCWD, bytes.constData());
}

bool PosixFiles::move(const QString& from, const QString& to)
{
    const QByteArray source = FilePath::toBytes(from);
    const QByteArray target = FilePath::toBytes(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // Any other error is final: an existing target gives EEXIST and must not reach the plain
    // rename below, which would replace it.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag.
    struct stat st;
    // lstat, so that a dangling link at the target also counts as an existing entry.
    if (::lstat(target.constData(), &st) == 0)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

// Follows links, so a dangling one counts as missing here.
bool PosixFiles::exists(const QString& path)
{
    struct stat st;
    return ::stat(FilePath::toBytes(path).constData(), &st) == 0;
}

PosixFiles::ReadResult PosixFiles::read(const QString& path, qint64 maxBytes)
{
    // Non-blocking open, so that a FIFO in the file's place cannot hang the caller; only regular files are read.
    const int fd = PosixIo::openRetrying(FilePath::toBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ReadResult result{.failure = FolderResult::failure(errno)};
        if (errno == ENOENT || errno == ENOTDIR)
            result.status = ReadStatus::absent;
        return result;
    }
    ReadResult result = PosixIo::readAll(fd, maxBytes);
    ::close(fd);
    return result;
}

bool PosixFiles::write(const QString& path, const QByteArray& bytes)
{
    const int fd = PosixIo::openRetrying(FilePath::toBytes(path).constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Synced, so that a list saved after it never points at a file that a power loss left empty.
    const bool ok = FdIo::writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool PosixFiles::writeAtomic(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = FilePath::toBytes(path);
    // Beside the target, since a rename cannot cross file systems. mkostemp fills in the X's in
    // place, and its 0600 mode becomes the target's.
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = FdIo::writeAll(fd, bytes) && ::fsync(fd) == 0;
    // The close comes first so that it runs even after a failed write; the rename is reached only
    // when both succeeded.
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temp.constData());
        errno = error;
        return false;
    }
    // False here still leaves the new bytes in place; only their surviving a crash is unconfirmed.
    return syncFolder(FilePath::toBytes(FilePath::parent(path)));
}

bool PosixFiles::isTrashed(const QString& path)
{
    return Trash::isTrashed(path, m_homeTrash);
}
