#include "image/Exif.h"

#include <QTransform>

#include <cstring>

namespace Exif {

namespace {

constexpr uchar kSignature[] = {'E', 'x', 'i', 'f', 0, 0};
constexpr quint16 kOrientation = 0x0112;
constexpr quint16 kThumbnailOffset = 0x0201;
constexpr quint16 kThumbnailLength = 0x0202;
constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;
constexpr qint64 kEntrySize = 12;

// The TIFF structure inside the segment, read in its own byte order; every read is bounds-checked.
class Tiff {
public:
    // Nothing when the bytes do not begin with a TIFF header.
    static std::optional<Tiff> open(std::span<const uchar> bytes)
    {
        if (bytes.size() < 8)
            return std::nullopt;
        Tiff tiff(bytes);
        if (bytes[0] == 'M' && bytes[1] == 'M')
            tiff.m_bigEndian = true;
        else if (bytes[0] != 'I' || bytes[1] != 'I')
            return std::nullopt;
        if (tiff.u16(2) != 42)
            return std::nullopt;
        return tiff;
    }

    std::optional<quint16> u16(qint64 at) const
    {
        if (at < 0 || at + 2 > qint64(m_bytes.size()))
            return std::nullopt;
        const uchar* p = m_bytes.data() + at;
        return m_bigEndian ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    }

    std::optional<quint32> u32(qint64 at) const
    {
        const auto high = u16(m_bigEndian ? at : at + 2);
        const auto low = u16(m_bigEndian ? at + 2 : at);
        if (!high || !low)
            return std::nullopt;
        return quint32(*high) << 16 | *low;
    }

    // A SHORT or LONG value held in the entry itself (a count of one).
    std::optional<quint32> value(qint64 entry) const
    {
        const auto type = u16(entry + 2);
        const auto count = u32(entry + 4);
        if (!type || !count || *count != 1)
            return std::nullopt;
        if (*type == kShort)
            return u16(entry + 8);
        if (*type == kLong)
            return u32(entry + 8);
        return std::nullopt;
    }

    // Calls visit(tag, entry offset) for each entry of the directory at offset; a directory whose entries do not all
    // lie inside the bytes is damaged and is not read at all. Gives the offset of the next directory, 0 when there is
    // none or it cannot be read.
    template <typename Visit>
    quint32 directory(qint64 offset, Visit visit) const
    {
        const auto count = u16(offset);
        const qint64 entries = offset + 2;
        if (!count || entries + *count * kEntrySize > qint64(m_bytes.size()))
            return 0;
        for (qint64 i = 0; i < *count; ++i) {
            const qint64 entry = entries + i * kEntrySize;
            visit(*u16(entry), entry);
        }
        return u32(entries + *count * kEntrySize).value_or(0);
    }

    std::span<const uchar> bytes() const { return m_bytes; }

private:
    explicit Tiff(std::span<const uchar> bytes)
        : m_bytes(bytes)
    {
    }

    std::span<const uchar> m_bytes;
    bool m_bigEndian = false;
};

} // namespace

std::optional<Info> read(std::span<const uchar> segment)
{
    if (segment.size() < sizeof kSignature || std::memcmp(segment.data(), kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    Info info;
    const std::optional<Tiff> tiff = Tiff::open(segment.subspan(sizeof kSignature));
    if (!tiff)
        return info;
    const Tiff& t = *tiff;
    const quint32 first = t.u32(4).value_or(0);
    if (first < 8)
        return info;

    const quint32 second = t.directory(first, [&](quint16 tag, qint64 entry) {
        if (tag != kOrientation)
            return;
        const auto orientation = t.value(entry);
        if (orientation && *orientation >= 1 && *orientation <= 8)
            info.orientation = int(*orientation);
    });
    // The second directory describes the thumbnail; one that points back at the first is not followed.
    if (second < 8 || second == first)
        return info;
    std::optional<quint32> offset;
    std::optional<quint32> length;
    t.directory(second, [&](quint16 tag, qint64 entry) {
        if (tag == kThumbnailOffset)
            offset = t.value(entry);
        else if (tag == kThumbnailLength)
            length = t.value(entry);
    });
    if (offset && length && *length > 0 && qint64(*offset) + *length <= qint64(t.bytes().size()))
        info.thumbnail = t.bytes().subspan(*offset, *length);
    return info;
}

QImage upright(const QImage& image, int orientation)
{
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5: // transposed: turned a quarter clockwise, then mirrored left to right
        return image.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6:
        return image.transformed(QTransform().rotate(90));
    case 7: // transversed: turned a quarter clockwise, then mirrored top to bottom
        return image.transformed(QTransform().rotate(90)).mirrored(false, true);
    case 8:
        return image.transformed(QTransform().rotate(270));
    default:
        return image;
    }
}

} // namespace Exif
