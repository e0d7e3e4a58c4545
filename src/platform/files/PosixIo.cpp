/*
 * Wraps file system calls for code that works from open descriptors, reporting failure through a
 * false or negative result with errno set, or through a ReadResult. Removal recurses from one
 * folder's descriptor to the next, so each step names a single entry instead of a long path.
 * Callers read errno right after a failure, so nothing that may change it should come in between.
 */
#include "platform/files/PosixIo.h"

#include "store/FilePath.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PosixIo {

namespace {

constexpr int kMaxRemoveDepth = 256;
constexpr qsizetype kReadChunk = 1 << 16;

// A plain unlink comes first, so files and links go without being opened, and only what refuses it
// as a folder would is descended into.
bool removeAtDepth(int parent, const char* name, int depth)
{
    if (::unlinkat(parent, name, 0) == 0)
        return true;
    // Linux answers EISDIR for a folder and POSIX names EPERM; as EPERM has other causes too, the
    // O_DIRECTORY open below settles it.
    if (errno != EISDIR && errno != EPERM)
        return false;
    // Each level holds an open descriptor and a stack frame, so the depth is bounded; the entry
    // first asked for is depth 0.
    if (depth > kMaxRemoveDepth)
        return false;
    const int fd = openAtRetrying(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Once this succeeds the stream owns fd and closedir closes it; only on failure must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name))
            continue;
        // The call stands before "&& ok" so that one failed entry does not keep its siblings from
        // being removed.
        ok = removeAtDepth(::dirfd(dir), entry->d_name, depth + 1) && ok;
    }
    ::closedir(dir);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && ok;
}

} // namespace

int openRetrying(const char* path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int openAtRetrying(int dir, const char* name, int flags, mode_t mode)
{
    int fd;
    do {
        fd = ::openat(dir, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

StoreFolder::ReadResult readAll(int fd, qint64 maxBytes)
{
    using Status = StoreFolder::ReadStatus;
    StoreFolder::ReadResult result;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        result.failure = FolderResult::failure(errno);
        return result;
    }
    // Reading a pipe or device could block or never end, so only regular files pass.
    if (!S_ISREG(st.st_mode)) {
        result.failure = FolderResult::failure(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        return result;
    }
    if (st.st_size > maxBytes) {
        result.status = Status::tooLarge;
        result.failure = FolderResult::failure(EFBIG);
        return result;
    }
    // Room for the size just read (within the bound), so that a long list is read without growing copies; a file
    // that grows meanwhile is read on in chunks, up to the bound.
    result.bytes.reserve(qsizetype(st.st_size) + kReadChunk);
    for (;;) {
        const qsizetype at = result.bytes.size();
        // The last read may overshoot the bound by up to one chunk: with maxBytes 100000, reads of
        // 65536 and 65536 give 131072, refused here.
        if (at > maxBytes) {
            result.bytes.clear();
            result.status = Status::tooLarge;
            result.failure = FolderResult::failure(EFBIG);
            return result;
        }
        result.bytes.resize(at + kReadChunk);
        const ssize_t n = ::read(fd, result.bytes.data() + at, size_t(kReadChunk));
        if (n < 0 && errno == EINTR) {
            result.bytes.resize(at);
            continue;
        }
        if (n < 0) {
            result.failure = FolderResult::failure(errno);
            result.bytes.clear();
            return result;
        }
        result.bytes.resize(at + n);
        if (n == 0)
            break;
    }
    if (result.bytes.size() > maxBytes) {
        result.bytes.clear();
        result.status = Status::tooLarge;
        result.failure = FolderResult::failure(EFBIG);
        return result;
    }
    result.status = Status::ok;
    result.failure = {};
    return result;
}

bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    // These two errors mean that the flag or the call is not supported; any other is a real
    // failure, EEXIST included.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Gives the same errno as renameat2, which PosixTrash::trash takes as the sign to try its
        // next name.
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

bool removeAt(int parent, const char* name)
{
    return removeAtDepth(parent, name, 0);
}

bool makeDirs(const QByteArray& path)
{
    struct stat st;
    if (::stat(path.constData(), &st) != 0) {
        // Starting at 1 skips the empty prefix before a leading slash: "/a/b" makes "/a" at i = 2
        // and "/a/b" at i = 4.
        for (qsizetype i = 1; i <= path.size(); ++i) {
            if (i < path.size() && path[i] != '/')
                continue;
            const QByteArray prefix = path.left(i);
            if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
                return false;
        }
        if (::stat(path.constData(), &st) != 0)
            return false;
    }
    // Something in the way that is not a folder is told as such.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

QStringList takeNames(DIR* dir)
{
    QStringList names;
    while (dirent* entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name))
            names.append(FilePath::fromBytes(QByteArrayView(entry->d_name)));
    }
    ::closedir(dir);
    return names;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace PosixIo
