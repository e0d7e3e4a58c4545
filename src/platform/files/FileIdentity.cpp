/*
 * Decides whether the file found at a path is the one a bookmark recorded, and offers the
 * byte-path helpers a search for it needs. statPath fills a statx, and identify compares it with
 * the recorded contents, asking statfs only when the device number no longer agrees. findFolder
 * and otherMounts help when a folder was renamed or its file system is mounted elsewhere. The
 * functions share no state and report failure through false or empty results.
 */
#include "platform/files/FileIdentity.h"

#include "platform/files/TreeSearch.h"

#include <QList>

#include <cstring>

#include <fcntl.h>
#include <mntent.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace FileIdentity {

using BookmarkFormat::Contents;
using BookmarkFormat::Timestamp;

bool statPath(const QByteArray& path, struct statx* st)
{
    return ::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, kStatMask, st) == 0;
}

quint64 deviceOf(const struct statx& st)
{
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

std::optional<Timestamp> birthOf(const struct statx& st)
{
    // The kernel sets this bit only where the file system supplies a birth time; without it
    // stx_btime means nothing.
    if ((st.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return Timestamp{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

Timestamp mtimeOf(const struct statx& st)
{
    return Timestamp{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
}

std::optional<quint64> fsidOf(const QByteArray& path)
{
    struct statfs fs;
    if (::statfs(path.constData(), &fs) != 0)
        return std::nullopt;
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    // Each half passes through quint32 first, or a negative low word would be sign-extended over
    // the high half: the words -1 and 1 give 0x1ffffffff.
    return quint64(quint32(words[0])) | quint64(quint32(words[1])) << 32;
}

Identity identify(const Contents& c, const struct statx& st, const QByteArray& path)
{
    if (st.stx_ino != c.inode || (st.stx_mode & S_IFMT) != c.fileType)
        return Identity::other;
    const std::optional<Timestamp> birth = birthOf(st);
    if (birth && c.birth && *birth != *c.birth)
        return Identity::other;
    if (deviceOf(st) == c.device)
        return Identity::same;
    const std::optional<quint64> fsid = fsidOf(path);
    // A recorded id of 0 matches nothing, and neither does a failed statfs.
    return c.fsid != 0 && fsid == c.fsid ? Identity::renumbered : Identity::other;
}

bool isSameFile(const Contents& c, const QByteArray& path)
{
    struct statx st;
    return statPath(path, &st) && identify(c, st, path) != Identity::other;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // Covers both "/a", whose slash is at 0, and a name without a slash, where the index is -1.
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray cleanPath(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return {};
    QByteArray out;
    out.reserve(path.size());
    for (const QByteArray& part : path.split('/')) {
        // ".." stays, because dropping it together with the part before it could lead elsewhere
        // when that part is a symbolic link.
        if (part.isEmpty() || part == ".")
            continue;
        out.append('/');
        out.append(part);
    }
    return out.isEmpty() ? QByteArray("/") : out;
}

QByteArray findFolder(const QByteArray& parent, const QByteArray& name, quint64 inode, qint64* entriesRead)
{
    struct statx st;
    const QByteArray byName = joined(parent, name);
    if (statPath(byName, &st) && st.stx_ino == inode && S_ISDIR(st.stx_mode))
        return byName;
    for (const TreeSearch::Match& m : TreeSearch::scanFolder(parent, {inode}, entriesRead)) {
        // Checked again here, so that only a directory that has the inode now is returned.
        if (statPath(m.path, &st) && st.stx_ino == inode && S_ISDIR(st.stx_mode))
            return m.path;
    }
    return {};
}

std::vector<QByteArray> otherMounts(quint64 fsid, const QByteArray& except)
{
    std::vector<QByteArray> mounts;
    FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (table == nullptr)
        return mounts;
    struct mntent entry;
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        // Tested before fsidOf, so that statfs is not called on such a mount.
        if (std::strncmp(entry.mnt_fsname, "/dev/", 5) != 0)
            continue;
        const QByteArray dir(entry.mnt_dir);
        if (dir != except && fsidOf(dir) == fsid)
            mounts.push_back(dir);
    }
    ::endmntent(table);
    return mounts;
}

} // namespace FileIdentity
