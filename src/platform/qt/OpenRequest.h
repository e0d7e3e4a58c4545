#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>

// What a second start on a store folder hands to the tray that holds it: the files it was asked to open, or, with
// none, a request to show the tray. The message is a magic line, the length of the rest, then a count and each
// path's raw bytes, each prefixed by its length (all numbers 32 bits, big-endian). A command (toggle, show, hide,
// list) is its own magic line alone.
namespace OpenRequest {

enum class Kind { open, toggle, show, hide, list };

constexpr int kMaxPaths = 100000;
constexpr int kMaxPathBytes = 65536;
constexpr qsizetype kMaxMessageBytes = qsizetype(64) << 20;

QByteArray encode(const QStringList& paths);
// A command's whole message; for Kind::open, the show request.
QByteArray encode(Kind kind);

struct Decoded {
    enum class Status { complete, incomplete, invalid };
    Status status = Status::incomplete;
    Kind kind = Kind::open;
    // Absolute paths in the FilePath string form; empty asks to show the tray.
    QStringList paths;
    // While incomplete: the size the message has at least, so that a reader asks again only once that much came.
    qsizetype needed = 0;
};

// Reads a message piece by piece as it arrives, each piece once: a long message costs the reader's thread only a
// little at each piece. Incomplete while more bytes may follow (and then how many it needs at least in all), invalid
// as soon as it cannot be one (an unknown magic line, a length, count or path length beyond the bounds or its message,
// a path that is not absolute or holds a NUL, bytes after the end).
class Reader {
public:
    Decoded feed(QByteArrayView bytes);

private:
    enum class Field { magic, length, count, pathLength, path, done };

    // Bytes received and not yet read as a whole field.
    QByteArray m_rest;
    Field m_field = Field::magic;
    qsizetype m_seen = 0;
    qsizetype m_total = 0;
    quint32 m_count = 0;
    quint32 m_pathLength = 0;
    QStringList m_paths;
    Kind m_kind = Kind::open;
    bool m_invalid = false;
};

// A whole message (or its beginning) at once, as a reader reads it.
Decoded decode(const QByteArray& bytes);

} // namespace OpenRequest
