/*
 * Turns a list of paths or a single command into one message, and reads such a message back from
 * pieces of whatever size a socket delivers. Reader::feed keeps its place in m_field and its
 * unread bytes in m_rest, so each call resumes where the last one stopped. The length field fixes
 * m_total, against which the size received and each path's length are checked. A refusal is final
 * for that reader, and each message needs a new one.
 */
#include "platform/qt/OpenRequest.h"

#include "store/FilePath.h"

#include <QtEndian>

namespace OpenRequest {

namespace {

constexpr QByteArrayView kMagic = "NUVAKI-TRAY-OPEN 1\n";

// Each request's magic line; none is the beginning of another.
struct Request {
    Kind kind;
    QByteArrayView magic;
};
constexpr Request kRequests[] = {
    {Kind::open, kMagic},
    {Kind::toggle, "NUVAKI-TRAY-TOGGLE 1\n"},
    {Kind::show, "NUVAKI-TRAY-SHOW 1\n"},
    {Kind::hide, "NUVAKI-TRAY-HIDE 1\n"},
    {Kind::list, "NUVAKI-TRAY-LIST 1\n"},
};
// Has to be at least the size of the longest magic line (21 bytes now), or that line could never
// match whole.
constexpr qsizetype kLongestMagic = 32;

QByteArrayView magicOf(Kind kind)
{
    for (const Request& request : kRequests) {
        if (request.kind == kind)
            return request.magic;
    }
    return kMagic;
}

void appendNumber(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// One path /a gives a body of 4 + 4 + 2 = 10 bytes, so 19 + 4 + 10 = 33 in all. The bounds on
// count and message size are not checked here; handOver does that around the call.
QByteArray encode(const QStringList& paths)
{
    QByteArray body;
    appendNumber(body, quint32(paths.size()));
    for (const QString& path : paths) {
        const QByteArray bytes = FilePath::toBytes(path);
        appendNumber(body, quint32(bytes.size()));
        body.append(bytes);
    }
    QByteArray out(kMagic.data(), kMagic.size());
    appendNumber(out, quint32(body.size()));
    return out + body;
}

QByteArray encode(Kind kind)
{
    // The open magic alone would read as incomplete, since a length and a count must follow: an
    // empty list sends both, 27 bytes in all.
    if (kind == Kind::open)
        return encode(QStringList());
    const QByteArrayView magic = magicOf(kind);
    return QByteArray(magic.data(), magic.size());
}

Decoded Reader::feed(QByteArrayView bytes)
{
    using Status = Decoded::Status;
    // Once finished, an empty piece repeats the result, while one more byte turns even a complete
    // message invalid.
    if (m_invalid || m_field == Field::done) {
        m_invalid = m_invalid || !bytes.isEmpty();
        return m_invalid ? Decoded{Status::invalid, Kind::open, {}} : Decoded{Status::complete, m_kind, m_paths};
    }
    const auto invalid = [this] {
        m_invalid = true;
        m_rest.clear();
        m_paths.clear();
        return Decoded{Status::invalid, Kind::open, {}};
    };
    m_seen += bytes.size();
    // The magic line names the request: refused at its first byte that begins none.
    qsizetype magicSize = 0;
    if (m_field == Field::magic) {
        // Until the magic line is whole nothing is taken from m_rest, so it still holds the
        // message from its first byte.
        const QByteArray head =
            (m_rest + QByteArray(bytes.data(), std::min(bytes.size(), kLongestMagic))).left(kLongestMagic);
        bool possible = false;
        for (const Request& request : kRequests) {
            const qsizetype n = std::min(head.size(), request.magic.size());
            if (QByteArrayView(head).first(n) != request.magic.first(n))
                continue;
            possible = true;
            if (n == request.magic.size()) {
                m_kind = request.kind;
                magicSize = n;
            }
        }
        if (!possible)
            return invalid();
    }
    // The length of the whole message comes first: bytes beyond it are refused as soon as they come.
    if (m_field > Field::length && m_seen > m_total)
        return invalid();
    m_rest.append(bytes);

    qsizetype at = 0;
    const auto number = [&] {
        const quint32 value = qFromBigEndian<quint32>(m_rest.constData() + at);
        at += 4;
        return value;
    };
    for (;;) {
        const qsizetype left = m_rest.size() - at;
        qsizetype needed = 4;
        // With the magic unfinished its final size is unknown, so one byte more than is here is
        // asked for.
        if (m_field == Field::magic)
            needed = magicSize > 0 ? magicSize : left + 1;
        else if (m_field == Field::path)
            needed = m_pathLength;
        else if (m_field == Field::done)
            break;
        if (left < needed) {
            m_rest.remove(0, at);
            // After just the 19 bytes of the open magic, needed is 19 + 4 - 0 = 23, the end of the
            // length field.
            return Decoded{Status::incomplete, m_kind, {}, m_seen + needed - left};
        }
        switch (m_field) {
        case Field::magic:
            at += magicSize;
            if (m_kind == Kind::open) {
                m_field = Field::length;
            } else {
                m_total = magicSize;
                m_field = Field::done;
            }
            break;
        case Field::length:
            m_total = kMagic.size() + 4 + qsizetype(number());
            if (m_total > kMaxMessageBytes || m_seen > m_total)
                return invalid();
            m_field = Field::count;
            break;
        case Field::count:
            m_count = number();
            if (m_count > quint32(kMaxPaths))
                return invalid();
            m_paths.reserve(m_count);
            m_field = m_count == 0 ? Field::done : Field::pathLength;
            break;
        case Field::pathLength:
            m_pathLength = number();
            // m_seen less the unread rest is what has been read: for /a that is 31 of 33, so a
            // length of 2 fits and 3 is refused. A zero length is refused too, which lets front()
            // be called on the path below.
            if (m_pathLength == 0 || m_pathLength > quint32(kMaxPathBytes) ||
                m_total - (m_seen - (m_rest.size() - at)) < qsizetype(m_pathLength))
                return invalid();
            m_field = Field::path;
            break;
        case Field::path: {
            const QByteArrayView path(m_rest.constData() + at, m_pathLength);
            if (path.front() != '/' || path.contains('\0'))
                return invalid();
            m_paths.append(FilePath::fromBytes(path));
            at += m_pathLength;
            m_field = qsizetype(m_paths.size()) == qsizetype(m_count) ? Field::done : Field::pathLength;
            break;
        }
        case Field::done:
            break;
        }
    }
    // Every path read: the message ends exactly here.
    if (at != m_rest.size() || m_seen != m_total)
        return invalid();
    m_rest.clear();
    return Decoded{Status::complete, m_kind, m_paths};
}

Decoded decode(const QByteArray& bytes)
{
    return Reader().feed(bytes);
}

} // namespace OpenRequest
