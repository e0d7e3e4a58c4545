/*
 * Turns a bookmark's contents into bytes and back. Encoding appends header, records and finally
 * the checksum over what precedes it. Decoding checks length, magic, checksum and version before
 * it walks the records, giving each payload a reader confined to its own bytes. A known record
 * that is malformed or repeated makes the whole blob fail.
 */
#include "platform/files/BookmarkFormat.h"

#include <array>
#include <cstring>

namespace BookmarkFormat {

namespace {

constexpr char kMagic[4] = {'N', 'v', 'B', 'm'};
// The four magic bytes, then one byte each for major and minor version.
constexpr qsizetype kHeaderSize = 6;
constexpr qsizetype kChecksumSize = 4;

// Entry n is the remainder after the eight bits of n pass through the reflected CRC-32 polynomial,
// lowest bit first, so crc32 can take a whole byte per step.
constexpr std::array<quint32, 256> makeCrcTable()
{
    std::array<quint32, 256> table{};
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<quint32, 256> kCrcTable = makeCrcTable();

// Lowest byte first, whatever the machine's byte order: 0x0102 in four bytes becomes 02 01 00 00.
void putFixed(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Seven bits per byte, lowest group first, the high bit marking that more follow: 300 becomes AC
// 02. The test at the end of the loop makes zero still take one byte.
void putVarint(QByteArray& out, quint64 value)
{
    do {
        quint8 byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.append(char(byte));
    } while (value != 0);
}

void putRecord(QByteArray& out, Tag tag, const QByteArray& payload)
{
    out.append(char(tag));
    putVarint(out, quint64(payload.size()));
    out.append(payload);
}

QByteArray fixedPayload(quint64 value)
{
    QByteArray p;
    putFixed(p, value, 8);
    return p;
}

// Seconds are stored as their two's complement bits and cast back in readTimestamp, so times
// before 1970 survive.
QByteArray timestampPayload(const Timestamp& t)
{
    QByteArray p;
    putFixed(p, quint64(t.sec), 8);
    putFixed(p, t.nsec, 4);
    return p;
}

// Reads from a bounded range; every read fails once the range is exhausted.
class Reader {
public:
    Reader(const char* begin, const char* end)
        : m_at(reinterpret_cast<const quint8*>(begin))
        , m_end(reinterpret_cast<const quint8*>(end))
    {
    }

    bool atEnd() const { return m_at == m_end; }
    qsizetype left() const { return m_end - m_at; }

    bool byte(quint8* out)
    {
        if (m_at == m_end)
            return false;
        *out = *m_at++;
        return true;
    }

    // Reads AC 02 as 0x2C + (2 << 7) = 300. On failure the output is untouched, but bytes already
    // read stay consumed.
    bool varint(quint64* out)
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            quint8 b = 0;
            if (!byte(&b))
                return false;
            // The tenth byte may carry only the top bit of a 64-bit value.
            if (shift == 63 && b > 1)
                return false;
            value |= quint64(b & 0x7F) << shift;
            if ((b & 0x80) == 0) {
                *out = value;
                return true;
            }
        }
        return false;
    }

    // Checks the full width first, so a short range fails without moving the position.
    bool fixed(int bytes, quint64* out)
    {
        if (left() < bytes)
            return false;
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint64(m_at[i]) << (8 * i);
        m_at += bytes;
        *out = value;
        return true;
    }

    // Moves past all n bytes at once, so this reader stands at the next record however much of the
    // payload the other one reads.
    bool span(qsizetype n, Reader* out)
    {
        if (n < 0 || left() < n)
            return false;
        *out = Reader(reinterpret_cast<const char*>(m_at), reinterpret_cast<const char*>(m_at + n));
        m_at += n;
        return true;
    }

    const char* data() const { return reinterpret_cast<const char*>(m_at); }

private:
    const quint8* m_at;
    const quint8* m_end;
};

// The reader is passed by value, so the caller's position does not move.
bool readFixedExact(Reader payload, quint64* out)
{
    return payload.left() == 8 && payload.fixed(8, out);
}

bool readTimestamp(Reader payload, Timestamp* out)
{
    quint64 sec = 0;
    quint64 nsec = 0;
    if (payload.left() != 12 || !payload.fixed(8, &sec) || !payload.fixed(4, &nsec) || nsec >= 1000000000u)
        return false;
    out->sec = qint64(sec);
    out->nsec = quint32(nsec);
    return true;
}

} // namespace

// Starts from all ones and inverts at the end; empty input therefore gives 0.
quint32 crc32(QByteArrayView bytes)
{
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : bytes)
        c = kCrcTable[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray encode(const Contents& contents)
{
    QByteArray out;
    // An estimate that saves reallocations; appending past it still works.
    out.reserve(kHeaderSize + contents.path.size() + 120 + 5 * qsizetype(contents.ancestors.size()));
    out.append(kMagic, sizeof kMagic);
    out.append(char(kMajorVersion));
    out.append(char(kMinorVersion));

    putRecord(out, kTagPath, contents.path);
    putRecord(out, kTagDevice, fixedPayload(contents.device));
    putRecord(out, kTagFsid, fixedPayload(contents.fsid));
    putRecord(out, kTagInode, fixedPayload(contents.inode));
    if (contents.birth)
        putRecord(out, kTagBirth, timestampPayload(*contents.birth));
    // The type bits start at bit 12, so a regular file's 0x8000 is stored as 8; decode shifts it
    // back.
    putRecord(out, kTagFileType, QByteArray(1, char(contents.fileType >> 12)));
    QByteArray size;
    putVarint(size, contents.size);
    putRecord(out, kTagSize, size);
    putRecord(out, kTagMtime, timestampPayload(contents.mtime));
    // No count is written: the record's length tells decode where the run ends.
    QByteArray chain;
    for (const quint64 inode : contents.ancestors)
        putVarint(chain, inode);
    putRecord(out, kTagAncestors, chain);

    // The checksum is computed before putFixed appends, so it does not cover itself.
    putFixed(out, crc32(out), kChecksumSize);
    return out;
}

std::optional<Contents> decode(QByteArrayView bytes)
{
    // At least ten bytes are needed, which keeps the fixed offsets below within the blob.
    if (bytes.size() < kHeaderSize + kChecksumSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const qsizetype bodyEnd = bytes.size() - kChecksumSize;
    Reader checksum(bytes.data() + bodyEnd, bytes.data() + bytes.size());
    quint64 stored = 0;
    if (!checksum.fixed(kChecksumSize, &stored) || stored != crc32(bytes.first(bodyEnd)))
        return std::nullopt;
    if (quint8(bytes[4]) != kMajorVersion)
        return std::nullopt;

    Contents c;
    quint32 seen = 0;
    Reader in(bytes.data() + kHeaderSize, bytes.data() + bodyEnd);
    while (!in.atEnd()) {
        quint8 tag = 0;
        quint64 length = 0;
        Reader payload(nullptr, nullptr);
        // The length is compared unsigned before the cast, so a huge value cannot turn negative.
        if (!in.byte(&tag) || !in.varint(&length) || length > quint64(in.left()) ||
            !in.span(qsizetype(length), &payload))
            return std::nullopt;
        // The payload is already passed, so continuing skips the record. This also keeps the
        // shifts below within 32 bits.
        if (tag == 0 || tag > kTagAncestors)
            continue;
        if (seen & (1u << tag))
            return std::nullopt;
        seen |= 1u << tag;

        bool ok = false;
        switch (tag) {
        case kTagPath:
            c.path = QByteArray(payload.data(), payload.left());
            // A NUL would end the path early once it is used as a C string.
            ok = c.path.startsWith('/') && !c.path.contains('\0');
            break;
        case kTagDevice:
            ok = readFixedExact(payload, &c.device);
            break;
        case kTagFsid:
            ok = readFixedExact(payload, &c.fsid);
            break;
        case kTagInode:
            ok = readFixedExact(payload, &c.inode);
            break;
        case kTagBirth: {
            Timestamp t;
            ok = readTimestamp(payload, &t);
            c.birth = t;
            break;
        }
        case kTagFileType: {
            quint8 type = 0;
            ok = payload.byte(&type) && payload.atEnd() && type <= 0xF;
            c.fileType = quint32(type) << 12;
            break;
        }
        case kTagSize:
            ok = payload.varint(&c.size) && payload.atEnd();
            break;
        case kTagMtime:
            ok = readTimestamp(payload, &c.mtime);
            break;
        case kTagAncestors:
            ok = true;
            // A failed read still appends a zero, but the contents are then discarded as a whole.
            while (ok && !payload.atEnd()) {
                quint64 inode = 0;
                ok = payload.varint(&inode);
                c.ancestors.push_back(inode);
            }
            break;
        }
        if (!ok)
            return std::nullopt;
    }

    // Tags 1, 2, 3, 4 and 6 give the mask 0x5E. Birth time, size, modification time and ancestors
    // may be missing and keep their defaults.
    constexpr quint32 required =
        (1u << kTagPath) | (1u << kTagDevice) | (1u << kTagFsid) | (1u << kTagInode) | (1u << kTagFileType);
    if ((seen & required) != required)
        return std::nullopt;
    return c;
}

} // namespace BookmarkFormat
