/*
 * Turns a list of paths into one self-delimiting message and back. decode() keeps no state: the
 * caller passes everything received so far each time, and gets either the paths, a refusal, or the
 * size to wait for.
 */
#include "platform/qt/OpenRequest.h"

#include "store/FilePath.h"

#include <QtEndian>

namespace OpenRequest {

namespace {

constexpr QByteArrayView kMagic = "NUVAKI-TRAY-OPEN 1\n";

void appendNumber(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// For the single path "/a" the body is 4 + 4 + 2 = 10 bytes and the message 19 + 4 + 10 = 33; with
// no paths it is 27.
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

Decoded decode(const QByteArray& bytes)
{
    using Status = Decoded::Status;
    // Compares only as much of the magic line as has come, so a wrong start is refused early and
    // an empty buffer is merely incomplete.
    const qsizetype head = std::min(bytes.size(), kMagic.size());
    if (QByteArrayView(bytes).first(head) != kMagic.first(head))
        return {Status::invalid, {}};
    // The whole message's length comes first, so that a reader waits for all of it and reads it once.
    const qsizetype lengthAt = kMagic.size();
    if (bytes.size() < lengthAt + 4)
        return {Status::incomplete, {}, lengthAt + 4};
    const qsizetype total = lengthAt + 4 + qsizetype(qFromBigEndian<quint32>(bytes.constData() + lengthAt));
    if (total > kMaxMessageBytes || bytes.size() > total)
        return {Status::invalid, {}};
    if (bytes.size() < total)
        return {Status::incomplete, {}, total};

    qsizetype at = lengthAt + 4;
    // Reads the number at the cursor and moves past it, or returns false when fewer than 4 bytes
    // are left.
    const auto number = [&](quint32* value) {
        if (bytes.size() - at < 4)
            return false;
        *value = qFromBigEndian<quint32>(bytes.constData() + at);
        at += 4;
        return true;
    };
    quint32 count = 0;
    if (!number(&count) || count > quint32(kMaxPaths))
        return {Status::invalid, {}};
    Decoded decoded;
    for (quint32 i = 0; i < count; ++i) {
        quint32 length = 0;
        // The length is held against the remaining bytes before the view below is made, which
        // would otherwise reach past the buffer.
        if (!number(&length) || length == 0 || length > quint32(kMaxPathBytes) || bytes.size() - at < qsizetype(length))
            return {Status::invalid, {}};
        const QByteArrayView path(bytes.constData() + at, length);
        if (path.front() != '/' || path.contains('\0'))
            return {Status::invalid, {}};
        decoded.paths.append(FilePath::fromBytes(path));
        at += length;
    }
    if (at != bytes.size())
        return {Status::invalid, {}};
    decoded.status = Status::complete;
    return decoded;
}

} // namespace OpenRequest
