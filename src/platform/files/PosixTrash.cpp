#include "platform/files/PosixTrash.h"

#include "base/FdIo.h"
#include "platform/PlatformLog.h"
#include "platform/files/PosixIo.h"
#include "store/FilePath.h"

#include <QDateTime>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using PosixIo::Fd;

constexpr mode_t kCanMode = 0700;
constexpr int kMaxNames = 1000;
constexpr qsizetype kMaxNameBytes = 255;
const QByteArray kInfoSuffix = QByteArrayLiteral(".trashinfo");

// The two folders of one trash can, and the folder its relative Path= values start from (empty: the home trash,
// whose Path= values are absolute).
struct Can {
    Fd files;
    Fd info;
    QByteArray top;
};

// A folder inside parent, made private when missing and asked for; invalid when a link or anything but a folder
// stands at the name.
Fd subfolder(int parent, const QByteArray& name, bool make)
{
    if (make && ::mkdirat(parent, name.constData(), kCanMode) != 0 && errno != EEXIST)
        return Fd();
    return Fd(PosixIo::openAtRetrying(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<Can> openCan(Fd can, dev_t device, QByteArray top)
{
    struct stat st;
    // Another user's can, even one we may write to, is not ours to fill.
    if (!can.valid() || ::fstat(can.get(), &st) != 0 || st.st_uid != ::geteuid())
        return std::nullopt;
    Can opened{subfolder(can.get(), "files", true), subfolder(can.get(), "info", true), std::move(top)};
    if (!opened.files.valid() || !opened.info.valid() || ::fstat(opened.files.get(), &st) != 0 || st.st_dev != device)
        return std::nullopt;
    return opened;
}

// The highest folder of a path without links that lies on the given file system: its mount's top folder.
QByteArray topOf(const QByteArray& path, dev_t device)
{
    QByteArray top = path;
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        struct stat st;
        if (::lstat(parent.constData(), &st) != 0 || st.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

std::optional<Can> mountCan(const QByteArray& path, dev_t device)
{
    const QByteArray top = topOf(path, device);
    const Fd topFd(PosixIo::openRetrying(top.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!topFd.valid() || ::fstat(topFd.get(), &st) != 0 || st.st_dev != device)
        return std::nullopt;
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    // The shared $topdir/.Trash counts only as a real folder with the sticky bit: anyone could have made anything
    // else.
    if (::fstatat(topFd.get(), ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX)) {
        const Fd shared = subfolder(topFd.get(), ".Trash", false);
        if (shared.valid()) {
            if (auto can = openCan(subfolder(shared.get(), uid, true), device, top))
                return can;
        }
    }
    return openCan(subfolder(topFd.get(), ".Trash-" + uid, true), device, top);
}

// The name in the can: the entry's own, then "stem.2.ext", "stem.3.ext"..., short enough for its .trashinfo.
QByteArray candidateName(const QByteArray& name, int n)
{
    const qsizetype dot = name.lastIndexOf('.');
    QByteArray stem = dot > 0 ? name.left(dot) : name;
    const QByteArray extension = dot > 0 ? name.mid(dot) : QByteArray();
    const QByteArray number = n == 1 ? QByteArray() : '.' + QByteArray::number(n);
    const qsizetype room = kMaxNameBytes - kInfoSuffix.size() - number.size() - extension.size();
    if (stem.size() > room) {
        // Cut at the start of a UTF-8 sequence, so that the name stays readable.
        qsizetype cut = std::max<qsizetype>(room, 1);
        while (cut > 1 && (uchar(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.truncate(cut);
    }
    return stem + number + extension;
}

QByteArray infoText(const QByteArray& recorded)
{
    const QByteArray date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1();
    return "[Trash Info]\nPath=" + recorded.toPercentEncoding("/") + "\nDeletionDate=" + date + '\n';
}

QString shown(const QByteArray& path)
{
    return FilePath::fromBytes(path);
}

} // namespace

PosixTrash::PosixTrash(QByteArray homeTrash)
    : m_homeTrash(std::move(homeTrash))
{
}

bool PosixTrash::trash(int dir, const QByteArray& dirPath, const QByteArray& name)
{
    const QByteArray path = dirPath.endsWith('/') ? dirPath + name : dirPath + '/' + name;
    struct stat entry;
    // The reason stays in errno for the caller, whatever the logging did to it.
    const auto failed = [](int error) {
        errno = error;
        return false;
    };
    if (::fstatat(dir, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        qCWarning(lcPlatform) << "cannot trash" << shown(path) << ::strerror(error);
        return failed(error);
    }

    std::optional<Can> can;
    const qsizetype slash = m_homeTrash.lastIndexOf('/');
    const QByteArray dataHome = slash > 0 ? m_homeTrash.left(slash) : QByteArray();
    struct stat home;
    // The home trash holds what lies on the home file system (the freedesktop trash's rule for $XDG_DATA_HOME).
    const bool onHome = !dataHome.isEmpty() && PosixIo::makeDirs(dataHome) &&
                        ::stat(dataHome.constData(), &home) == 0 && home.st_dev == entry.st_dev;
    if (onHome) {
        const Fd data(PosixIo::openRetrying(dataHome.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (data.valid())
            can = openCan(subfolder(data.get(), m_homeTrash.mid(slash + 1), true), entry.st_dev, {});
    } else {
        can = mountCan(dirPath, entry.st_dev);
    }
    if (!can) {
        const int error = errno;
        qCWarning(lcPlatform) << "cannot trash" << shown(path)
                              << "- no trash can of its file system can be used; it stays";
        return failed(error);
    }

    QByteArray recorded = path;
    if (!can->top.isEmpty()) {
        const QByteArray prefix = can->top.endsWith('/') ? can->top : can->top + '/';
        if (path.startsWith(prefix))
            recorded = path.mid(prefix.size());
    }
    const QByteArray info = infoText(recorded);
    struct stat files;
    ::fstat(can->files.get(), &files);
    const QByteArray hintKey =
        QByteArray::number(qulonglong(files.st_dev)) + ':' + QByteArray::number(qulonglong(files.st_ino)) + '/' + name;
    const int first = m_lastNumber.value(hintKey, 1);
    for (int n = first; n < first + kMaxNames; ++n) {
        const QByteArray candidate = candidateName(name, n);
        const QByteArray infoName = candidate + kInfoSuffix;
        // The .trashinfo first, made exclusively: it is what reserves the name in the can.
        Fd fd(PosixIo::openAtRetrying(can->info.get(), infoName.constData(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            qCWarning(lcPlatform) << "cannot write the trash information of" << shown(path) << ::strerror(error);
            return failed(error);
        }
        // Not synced: clearing a tray of thousands of pictures must not wait on the disk once per picture.
        const bool written = FdIo::writeAll(fd.get(), info);
        if (::close(fd.release()) != 0 || !written) {
            const int error = errno;
            ::unlinkat(can->info.get(), infoName.constData(), 0);
            qCWarning(lcPlatform) << "cannot write the trash information of" << shown(path) << ::strerror(error);
            return failed(error);
        }
        if (PosixIo::renameNoReplace(dir, name.constData(), can->files.get(), candidate.constData())) {
            // Only names that were taken are remembered.
            if (n > 1)
                m_lastNumber.insert(hintKey, n);
            return true;
        }
        const int error = errno;
        ::unlinkat(can->info.get(), infoName.constData(), 0);
        if (error == EEXIST)
            continue;
        qCWarning(lcPlatform) << "cannot move" << shown(path) << "into the trash:" << ::strerror(error) << "- it stays";
        return failed(error);
    }
    qCWarning(lcPlatform) << "cannot trash" << shown(path) << "- no free name in the trash can";
    return failed(EEXIST);
}
