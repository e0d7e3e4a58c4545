/*
 * Takes a PNG apart and checks it strictly. chunks() walks the file and verifies each checksum;
 * its list then goes to imageData() or profile(), which pick out chunks by type and unpack them
 * with inflated(). A mismatch gives nullopt, never a partial result.
 */
#include "support/PngFile.h"

#include <QtEndian>

#include <zlib.h>

namespace PngFile {

namespace {

// A whole zlib stream and nothing after it.
std::optional<QByteArray> inflated(const QByteArray& stream)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[1 << 16];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    int status = Z_OK;
    // Runs while inflate makes progress; cut-off input ends it with Z_BUF_ERROR and a wrong
    // checksum with Z_DATA_ERROR, and neither counts as whole.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QList<Chunk>> chunks(const QByteArray& png)
{
    if (!png.startsWith("\x89PNG\r\n\x1A\n"))
        return std::nullopt;
    QList<Chunk> found;
    qsizetype at = 8;
    while (at < png.size()) {
        if (!found.isEmpty() && found.last().type == "IEND")
            return std::nullopt;
        // 12 is what a chunk takes without data: 4 bytes of length, 4 of type, 4 of checksum.
        if (at + 12 > png.size())
            return std::nullopt;
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + at);
        if (at + 12 + length > png.size())
            return std::nullopt;
        // The checksum covers type and data, not the length.
        const QByteArray typeAndData = png.mid(at + 4, 4 + length);
        const quint32 crc = qFromBigEndian<quint32>(png.constData() + at + 8 + length);
        if (crc != crc32(0, reinterpret_cast<const Bytef*>(typeAndData.constData()), uInt(typeAndData.size())))
            return std::nullopt;
        found.append({typeAndData.left(4), typeAndData.mid(4)});
        at += 12 + length;
    }
    if (found.isEmpty() || found.last().type != "IEND")
        return std::nullopt;
    return found;
}

std::optional<QByteArray> imageData(const QList<Chunk>& chunks)
{
    QByteArray stream;
    for (const Chunk& chunk : chunks) {
        // The stream may be cut between IDAT chunks at any byte, so the pieces are joined before
        // inflating.
        if (chunk.type == "IDAT")
            stream.append(chunk.data);
    }
    return inflated(stream);
}

std::optional<QByteArray> profile(const QList<Chunk>& chunks)
{
    for (const Chunk& chunk : chunks) {
        if (chunk.type != "iCCP")
            continue;
        const qsizetype nameEnd = chunk.data.indexOf('\0');
        // After the name come a zero byte and the compression method, 0 for zlib: for the name
        // "icc" the zero is at 3, the method at 4 and the stream from 5.
        if (nameEnd < 1 || nameEnd + 2 > chunk.data.size() || chunk.data[nameEnd + 1] != '\0')
            return std::nullopt;
        return inflated(chunk.data.mid(nameEnd + 2));
    }
    return std::nullopt;
}

} // namespace PngFile
