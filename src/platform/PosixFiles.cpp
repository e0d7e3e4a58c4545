/*
 * Carries out the store's file operations with POSIX calls, turning each QString path into raw
 * bytes first. The helpers at the top retry interrupted calls, write whole buffers, sync folders
 * and delete trees; the methods build on them and report failure through their return values. Only
 * the home trash location is kept between calls, so the methods need no particular order.
 */
#include "platform/PosixFiles.h"

#include "platform/Trash.h"
#include "store/FilePath.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each level of removeAt holds a folder open while it descends, so this bounds descriptors as well
// as stack. The named item has depth 0; a folder at depth 257 is refused.
constexpr int kMaxRemoveDepth = 256;

int retryOpen(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// write may take fewer bytes than offered: if 60 of 100 are taken, the next round offers the
// remaining 40. Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

// A rename changes the folder, not the file, so it is sure to survive a power loss only once the
// folder is synced.
bool syncFolder(const QByteArray& folder)
{
    const int fd = retryOpen(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Removes name inside the folder parent, descending into real folders only: a link is removed itself.
bool removeAt(int parent, const char* name, int depth)
{
    if (::unlinkat(parent, name, 0) == 0)
        return true;
    // These two errors are how unlinking a folder is refused; any other, such as a missing name,
    // ends the attempt.
    if (errno != EISDIR && errno != EPERM)
        return false;
    if (depth > kMaxRemoveDepth)
        return false;
    // O_NOFOLLOW refuses a link that took the name since the unlink attempt; following it would
    // lead the deletion out of the tree.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // On success the stream owns fd and closedir closes it, so only the failure path closes it by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const char* child = entry->d_name;
        if (child[0] == '.' && (child[1] == 0 || (child[1] == '.' && child[2] == 0)))
            continue;
        // The call stands before ok so that the remaining entries are still removed after one has
        // failed.
        ok = removeAt(::dirfd(dir), child, depth + 1) && ok;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

PosixFiles::PosixFiles()
    : m_homeTrash(Trash::homeTrash())
{
}

bool PosixFiles::makeDirs(const QString& path)
{
    const QByteArray bytes = FilePath::toBytes(path);
    struct stat st;
    if (::stat(bytes.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    // Makes every prefix in turn: for "/a/b" that is "/a", then "/a/b". Starting at 1 skips the
    // empty prefix before a leading slash.
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '/')
            continue;
        const QByteArray prefix = bytes.left(i);
        if (::mkdir(prefix.constData(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return ::stat(bytes.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<QStringList> PosixFiles::list(const QString& folder)
{
    DIR* dir = ::opendir(FilePath::toBytes(folder).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        names.append(FilePath::fromBytes(QByteArrayView(name)));
    }
    ::closedir(dir);
    return names;
}

bool PosixFiles::isRealDir(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFiles::remove(const QString& path)
{
    const QByteArray bytes = FilePath::toBytes(path);
    // With a trailing slash the system would resolve a link to the folder behind it, and that
    // folder's content would go instead of the link.
    if (bytes.isEmpty() || bytes.endsWith('/'))
        return false;
    return removeAt(AT_FDCWD, bytes.constData(), 0);
}

bool PosixFiles::move(const QString& from, const QString& to)
{
    const QByteArray source = FilePath::toBytes(from);
    const QByteArray target = FilePath::toBytes(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the no-replace flag.
    struct stat st;
    // lstat, so that a dangling link at the target also counts as taken.
    if (::lstat(target.constData(), &st) == 0)
        return false;
    return ::rename(source.constData(), target.constData()) == 0;
}

bool PosixFiles::exists(const QString& path)
{
    struct stat st;
    return ::stat(FilePath::toBytes(path).constData(), &st) == 0;
}

FileOps::ReadResult PosixFiles::read(const QString& path)
{
    ReadResult result;
    // Non-blocking open, so that a FIFO in the file's place cannot hang the caller; only regular files are read.
    const int fd = retryOpen(FilePath::toBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist; other
        // errors, such as denied access, leave that open.
        result.status = (errno == ENOENT || errno == ENOTDIR) ? ReadStatus::absent : ReadStatus::failed;
        return result;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return result;
    }
    // The size is only a hint for the allocation; the loop reads until the end, even if the file
    // grows meanwhile.
    if (st.st_size > 0)
        result.bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            result.bytes.clear();
            return result;
        }
        if (n == 0)
            break;
        result.bytes.append(buffer, n);
    }
    ::close(fd);
    result.status = ReadStatus::ok;
    return result;
}

bool PosixFiles::write(const QString& path, const QByteArray& bytes)
{
    const int fd =
        retryOpen(FilePath::toBytes(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // Synced, so that a list saved after it never points at a file that a power loss left empty.
    const bool ok = writeAll(fd, bytes) && ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool PosixFiles::writeAtomic(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = FilePath::toBytes(path);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Synced before the rename, or a power loss could leave the final name on incomplete content.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        return false;
    }
    // The new content already has its name here, so false from this step does not mean that the
    // old content is still there.
    return syncFolder(FilePath::toBytes(FilePath::parent(path)));
}

bool PosixFiles::isTrashed(const QString& path)
{
    return Trash::isTrashed(path, m_homeTrash);
}
