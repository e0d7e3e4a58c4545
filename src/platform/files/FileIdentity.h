#pragma once

#include "platform/files/BookmarkFormat.h"

#include <QByteArray>

#include <optional>
#include <vector>

#include <sys/stat.h>

// What tells a file apart from another on Linux, where names are bytes: the file system and inode with the birth
// time, and the path helpers the bookmark resolver walks with.
namespace FileIdentity {

// The fields a bookmark records, as statx asks for them.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE;

// Follows symbolic links, as a file manager does with what was dropped on it.
bool statPath(const QByteArray& path, struct statx* st);
quint64 deviceOf(const struct statx& st);
std::optional<BookmarkFormat::Timestamp> birthOf(const struct statx& st);
BookmarkFormat::Timestamp mtimeOf(const struct statx& st);
// The file system id of the file system holding path (statfs f_fsid).
std::optional<quint64> fsidOf(const QByteArray& path);

enum class Identity { other, same, renumbered };

// Inode numbers are reused at once on some file systems, so the birth time must agree too when both sides have
// one. Device numbers can change between boots: then the file system id decides, and the bookmark is stale.
Identity identify(const BookmarkFormat::Contents& c, const struct statx& st, const QByteArray& path);
bool isSameFile(const BookmarkFormat::Contents& c, const QByteArray& path);

QByteArray parentOf(const QByteArray& path);
QByteArray nameOf(const QByteArray& path);
QByteArray joined(const QByteArray& folder, const QByteArray& name);
// The absolute path without empty or "." components and without a trailing slash; empty for a relative path.
QByteArray cleanPath(const QByteArray& path);

// A folder by its recorded name, or else the entry of the folder that has its inode (it was renamed in place).
QByteArray findFolder(const QByteArray& parent, const QByteArray& name, quint64 inode, qint64* entriesRead);
// Local block-device mounts other than the given one that hold the file system with this id. Network mounts are
// left out: a statfs of one can hang.
std::vector<QByteArray> otherMounts(quint64 fsid, const QByteArray& except);

} // namespace FileIdentity
