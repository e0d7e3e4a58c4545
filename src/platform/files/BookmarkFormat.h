#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>
#include <vector>

// The byte form of a file bookmark: a magic and a version, tagged records (tag, LEB128 length, payload) and a
// CRC-32 of everything before it. Readers skip records they do not know, so a newer minor version stays readable; a
// newer major version, a damaged or a truncated blob is refused.
namespace BookmarkFormat {

inline constexpr quint8 kMajorVersion = 1;
inline constexpr quint8 kMinorVersion = 0;

// Record tags. Device, file system id and inode are 8 bytes little-endian, times 8 bytes of seconds and 4 of
// nanoseconds, the file type one byte (the S_IFMT bits shifted down), the size a LEB128 number and the ancestors a
// run of LEB128 numbers. Path, device, file system id, inode and file type must be present.
enum Tag : quint8 {
    kTagPath = 1,
    kTagDevice = 2,
    kTagFsid = 3,
    kTagInode = 4,
    kTagBirth = 5,
    kTagFileType = 6,
    kTagSize = 7,
    kTagMtime = 8,
    kTagAncestors = 9,
};

struct Timestamp {
    qint64 sec = 0;
    quint32 nsec = 0;

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// What a bookmark records about one file or folder.
struct Contents {
    // The absolute path as the file system's bytes.
    QByteArray path;
    quint64 device = 0;
    // statfs f_fsid, which stays when the device number changes between boots.
    quint64 fsid = 0;
    quint64 inode = 0;
    // Absent when the file system keeps no birth time.
    std::optional<Timestamp> birth;
    // The S_IFMT bits of the mode.
    quint32 fileType = 0;
    // Weak hints: nothing is decided on them.
    quint64 size = 0;
    Timestamp mtime;
    // The folders' inode numbers from the parent up to the root of the file's mount, that root included.
    std::vector<quint64> ancestors;

    friend bool operator==(const Contents&, const Contents&) = default;
};

QByteArray encode(const Contents& contents);
// The contents of a well-formed blob of a major version this reader knows; nothing for anything else.
std::optional<Contents> decode(QByteArrayView bytes);

// The CRC-32 (IEEE 802.3, as zlib computes it) of the bytes.
quint32 crc32(QByteArrayView bytes);

} // namespace BookmarkFormat
