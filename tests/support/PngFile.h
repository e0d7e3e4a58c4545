#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Reads a PNG file's structure with zlib alone, independently of any PNG library: its chunks, their checksums, and
// the image data's zlib stream.
namespace PngFile {

struct Chunk {
    QByteArray type;
    QByteArray data;
};

// The chunks in order; nothing when the signature is wrong, a chunk runs past the end, a checksum does not match or
// bytes follow IEND.
std::optional<QList<Chunk>> chunks(const QByteArray& png);
// The IDAT chunks' data inflated; nothing unless they hold exactly one whole zlib stream whose checksum matches.
std::optional<QByteArray> imageData(const QList<Chunk>& chunks);
// The iCCP chunk's profile inflated; nothing when there is no such chunk or it does not inflate.
std::optional<QByteArray> profile(const QList<Chunk>& chunks);

} // namespace PngFile
