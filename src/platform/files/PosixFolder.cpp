#include "platform/files/PosixFolder.h"

#include "base/FdIo.h"
#include "platform/files/PosixIo.h"
#include "platform/files/PosixTrash.h"
#include "store/FilePath.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinkDepth = 64;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

using PosixIo::Fd;

// The failure of the call that just failed, with its reason; taken before any clean-up can change errno.
FolderResult lastFailure()
{
    return FolderResult::failure(errno);
}

// The folder holding a relative path's last part, opened by walking from the root without following links, and
// that part's name. Invalid when the path is not a sequence of plain names or a part on the way is not a real
// folder.
struct Parent {
    Fd fd = Fd();
    QByteArray name = {};
    bool valid() const { return fd.valid() && !name.isEmpty(); }
};

std::optional<QList<QByteArray>> partsOf(const QString& relative)
{
    QList<QByteArray> parts;
    if (relative.isEmpty())
        return parts;
    for (const QStringView part : QStringView(relative).split(u'/')) {
        if (!FilePath::isPlainName(part)) {
            errno = EINVAL;
            return std::nullopt;
        }
        parts.append(FilePath::toBytes(part));
    }
    return parts;
}

// A descriptor of its own for the root ("." opened again rather than duplicated), so that reading a listing from it
// moves no other descriptor's offset.
Fd walk(int root, const QList<QByteArray>& parts, qsizetype count)
{
    Fd fd(PosixIo::openAtRetrying(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (qsizetype i = 0; i < count && fd.valid(); ++i)
        fd = Fd(
            PosixIo::openAtRetrying(fd.get(), parts[i].constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd;
}

Parent parentOf(int root, const QString& relative)
{
    const auto parts = partsOf(relative);
    if (!parts)
        return Parent();
    if (parts->isEmpty()) {
        errno = EINVAL;
        return Parent();
    }
    return Parent{walk(root, *parts, parts->size() - 1), parts->last()};
}

Fd openFolder(int root, const QString& relative)
{
    const auto parts = partsOf(relative);
    if (!parts)
        return Fd();
    return walk(root, *parts, parts->size());
}

// A directory stream over an open description of the folder of its own.
DIR* openStream(int folder)
{
    const int fd = PosixIo::openAtRetrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
        ::close(fd);
    return dir;
}

bool entryExists(int dir, const char* name)
{
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool syncFd(int fd)
{
    return ::fsync(fd) == 0;
}

// Links everything of one entry to a new name: a file (or a link, or anything else that is not a folder) by a hard
// link, a folder by a new folder filled the same way.
bool linkEntry(int fromDir, const char* fromName, int toDir, const char* toName, int depth)
{
    struct stat st;
    if (::fstatat(fromDir, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::linkat(fromDir, fromName, toDir, toName, 0) == 0;
    if (depth > kMaxLinkDepth) {
        errno = ELOOP;
        return false;
    }
    if (::mkdirat(toDir, toName, kFolderMode) != 0)
        return false;
    const Fd source(PosixIo::openAtRetrying(fromDir, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd target(PosixIo::openAtRetrying(toDir, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid() || !target.valid())
        return false;
    DIR* dir = openStream(source.get());
    if (!dir)
        return false;
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        if (PosixIo::isDotOrDotDot(entry->d_name))
            continue;
        if (!linkEntry(source.get(), entry->d_name, target.get(), entry->d_name, depth + 1)) {
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

QByteArray temporaryName(const QByteArray& name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray temp = name + ".tmp-";
    for (int i = 0; i < 8; ++i)
        temp.append(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))]);
    return temp;
}

} // namespace

std::unique_ptr<PosixFolder> PosixFolder::open(const QByteArray& path, std::shared_ptr<PosixTrash> trash)
{
    if (path.isEmpty()) {
        errno = ENOENT;
        return nullptr;
    }
    if (!PosixIo::makeDirs(path))
        return nullptr;
    // The store folder itself may be reached through links the user made; nothing below it is.
    const int fd = PosixIo::openRetrying(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char* real = ::realpath(path.constData(), nullptr);
    QByteArray resolved = real ? QByteArray(real) : path;
    ::free(real);
    return std::unique_ptr<PosixFolder>(new PosixFolder(fd, std::move(resolved), std::move(trash)));
}

bool PosixFolder::heldElsewhere(const QByteArray& path)
{
    const int dir = PosixIo::openRetrying(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const int fd = PosixIo::openAtRetrying(dir, ".lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (fd < 0)
        return false;
    // A shared lock is refused only while someone holds the exclusive one; it goes with the descriptor.
    int result;
    do {
        result = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

PosixFolder::PosixFolder(int fd, QByteArray path, std::shared_ptr<PosixTrash> trash)
    : m_root(fd)
    , m_path(std::move(path))
    , m_trash(std::move(trash))
{
}

PosixFolder::~PosixFolder()
{
    if (m_lock >= 0)
        ::close(m_lock);
    ::close(m_root);
}

StoreFolder::Lock PosixFolder::lock()
{
    if (m_lock >= 0)
        return Lock::exclusive;
    int fd = PosixIo::openAtRetrying(m_root, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    // A read-only folder may still hold the lock file of an earlier run; a lock needs no write access.
    if (fd < 0) {
        const int cannotCreate = errno;
        fd = PosixIo::openAtRetrying(m_root, ".lock", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // No lock file there: why it could not be made is the reason.
        if (fd < 0 && errno == ENOENT)
            errno = cannotCreate;
    }
    if (fd < 0)
        return Lock::unavailable;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Lock::taken : Lock::unavailable;
    }
    m_lock = fd;
    return Lock::exclusive;
}

FolderResult PosixFolder::makeDir(const QString& relative)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return lastFailure();
    if (::mkdirat(parent.fd.get(), parent.name.constData(), kFolderMode) == 0)
        return {};
    if (errno != EEXIST)
        return lastFailure();
    const Fd fd(PosixIo::openAtRetrying(parent.fd.get(), parent.name.constData(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return lastFailure();
    // A folder of an earlier version may still be open to others: what the tray keeps is the user's alone.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
        ::fchmod(fd.get(), kFolderMode);
    return {};
}

std::optional<QStringList> PosixFolder::list(const QString& relative)
{
    const Fd fd = openFolder(m_root, relative);
    DIR* dir = fd.valid() ? openStream(fd.get()) : nullptr;
    if (!dir)
        return std::nullopt;
    return PosixIo::takeNames(dir);
}

std::optional<QStringList> PosixFolder::listFiles(const QString& relative)
{
    const Fd fd = openFolder(m_root, relative);
    const std::optional<QStringList> names = list(relative);
    if (!fd.valid() || !names)
        return std::nullopt;
    QStringList files;
    for (const QString& name : *names) {
        struct stat st;
        if (::fstatat(fd.get(), FilePath::toBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            files.append(name);
    }
    return files;
}

FolderResult PosixFolder::remove(const QString& relative)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid() || !PosixIo::removeAt(parent.fd.get(), parent.name.constData()))
        return lastFailure();
    return {};
}

FolderResult PosixFolder::discard(const QString& relative)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return lastFailure();
    if (!m_trash) {
        if (!PosixIo::removeAt(parent.fd.get(), parent.name.constData()))
            return lastFailure();
        return {};
    }
    struct stat st;
    if (::fstatat(parent.fd.get(), parent.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? FolderResult() : lastFailure();
    const QByteArray bytes = FilePath::toBytes(relative);
    const qsizetype slash = bytes.lastIndexOf('/');
    const QByteArray parentPath = slash > 0 ? m_path + '/' + bytes.left(slash) : m_path;
    if (!S_ISDIR(st.st_mode))
        return m_trash->trash(parent.fd.get(), parentPath, parent.name) ? FolderResult() : lastFailure();
    // A folder's entries go one by one, so that the trash shows each file by its own name; the folder goes once
    // it is empty, and keeps whatever could not be trashed.
    const Fd folder(PosixIo::openAtRetrying(parent.fd.get(), parent.name.constData(),
                                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* dir = folder.valid() ? openStream(folder.get()) : nullptr;
    if (!dir)
        return lastFailure();
    const QStringList names = PosixIo::takeNames(dir);
    const QByteArray folderPath = parentPath + '/' + parent.name;
    FolderResult result;
    for (const QString& name : names) {
        if (!m_trash->trash(folder.get(), folderPath, FilePath::toBytes(name)) && result)
            result = lastFailure();
    }
    if (result && ::unlinkat(parent.fd.get(), parent.name.constData(), AT_REMOVEDIR) != 0)
        result = lastFailure();
    return result;
}

FolderResult PosixFolder::move(const QString& from, const QString& to)
{
    const Parent source = parentOf(m_root, from);
    if (!source.valid())
        return lastFailure();
    const Parent target = parentOf(m_root, to);
    if (!target.valid())
        return lastFailure();
    if (!PosixIo::renameNoReplace(source.fd.get(), source.name.constData(), target.fd.get(), target.name.constData()))
        return lastFailure();
    return {};
}

FolderResult PosixFolder::link(const QString& from, const QString& to)
{
    const Parent source = parentOf(m_root, from);
    if (!source.valid())
        return lastFailure();
    const Parent target = parentOf(m_root, to);
    if (!target.valid())
        return lastFailure();
    if (entryExists(target.fd.get(), target.name.constData()))
        return FolderResult::failure(EEXIST);
    if (linkEntry(source.fd.get(), source.name.constData(), target.fd.get(), target.name.constData(), 0))
        return {};
    const FolderResult failed = lastFailure();
    PosixIo::removeAt(target.fd.get(), target.name.constData());
    return failed;
}

bool PosixFolder::exists(const QString& relative)
{
    const Parent parent = parentOf(m_root, relative);
    return parent.valid() && entryExists(parent.fd.get(), parent.name.constData());
}

StoreFolder::ReadResult PosixFolder::read(const QString& relative, qint64 maxBytes)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return ReadResult{.failure = lastFailure()};
    // Non-blocking, so that a FIFO in the file's place cannot hang the caller; only regular files are read.
    const Fd fd(PosixIo::openAtRetrying(parent.fd.get(), parent.name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        ReadResult result{.failure = lastFailure()};
        if (errno == ENOENT || errno == ENOTDIR)
            result.status = ReadStatus::absent;
        return result;
    }
    return PosixIo::readAll(fd.get(), maxBytes);
}

FolderResult PosixFolder::write(const QString& relative, const QByteArray& bytes)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return lastFailure();
    const Fd fd(PosixIo::openAtRetrying(parent.fd.get(), parent.name.constData(),
                                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    // Synced, so that a list saved after it never points at a file that a power loss left empty.
    if (!fd.valid() || !FdIo::writeAll(fd.get(), bytes) || ::fdatasync(fd.get()) != 0)
        return lastFailure();
    return {};
}

FolderResult PosixFolder::writeStreamed(const QString& relative, const std::function<bool(const Sink&)>& produce)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return lastFailure();
    const Fd fd(PosixIo::openAtRetrying(parent.fd.get(), parent.name.constData(),
                                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd.valid())
        return lastFailure();
    int failed = 0;
    off_t offset = 0;
    const bool made = produce([&](QByteArrayView piece) {
        if (!FdIo::writeAll(fd.get(), piece)) {
            failed = errno != 0 ? errno : EIO;
            return false;
        }
        // The piece's pages start for the disk now, not all at the sync: a hint, whose failure changes nothing.
        (void)::sync_file_range(fd.get(), offset, off_t(piece.size()), SYNC_FILE_RANGE_WRITE);
        offset += off_t(piece.size());
        return true;
    });
    if (failed != 0)
        return FolderResult::failure(failed);
    if (!made)
        return FolderResult::failure(ECANCELED);
    // Synced, as write() is.
    if (::fdatasync(fd.get()) != 0)
        return lastFailure();
    return {};
}

FolderResult PosixFolder::writeAtomic(const QString& relative, const QByteArray& bytes)
{
    return writeAtomicPieces(relative, {QByteArrayView(bytes)});
}

FolderResult PosixFolder::writeAtomicPieces(const QString& relative, const QList<QByteArrayView>& pieces)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return lastFailure();
    QByteArray temp;
    Fd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        temp = temporaryName(parent.name);
        fd = Fd(PosixIo::openAtRetrying(parent.fd.get(), temp.constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
        if (!fd.valid() && errno != EEXIST)
            return lastFailure();
    }
    if (!fd.valid())
        return FolderResult::failure(EEXIST);
    FolderResult result;
    if (!FdIo::writeAllPieces(fd.get(), pieces) || !syncFd(fd.get()))
        result = lastFailure();
    if (::close(fd.release()) != 0 && result)
        result = lastFailure();
    if (result && ::renameat(parent.fd.get(), temp.constData(), parent.fd.get(), parent.name.constData()) != 0)
        result = lastFailure();
    if (!result) {
        ::unlinkat(parent.fd.get(), temp.constData(), 0);
        return result;
    }
    return syncFd(parent.fd.get()) ? FolderResult() : lastFailure();
}

void PosixFolder::removeLeftovers(const QString& relative)
{
    const Parent parent = parentOf(m_root, relative);
    if (!parent.valid())
        return;
    const QByteArray prefix = parent.name + ".tmp-";
    DIR* dir = openStream(parent.fd.get());
    if (!dir)
        return;
    QList<QByteArray> leftovers;
    while (dirent* entry = ::readdir(dir)) {
        if (QByteArrayView(entry->d_name).startsWith(prefix))
            leftovers.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    for (const QByteArray& name : std::as_const(leftovers))
        ::unlinkat(parent.fd.get(), name.constData(), 0);
}
