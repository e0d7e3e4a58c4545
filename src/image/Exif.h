#pragma once

#include <QImage>
#include <QtGlobal>

#include <optional>
#include <span>

// What a JPEG's Exif segment says about showing the picture: its orientation and its embedded thumbnail. The
// segment comes from outside, so every offset and count in it is checked against its bounds; anything that does not
// fit is ignored rather than read.
namespace Exif {

struct Info {
    // 1 (as stored) to 8, as Exif numbers them; 1 when absent or out of range.
    int orientation = 1;
    // The embedded JPEG thumbnail, inside the segment given to read(); empty when there is none.
    std::span<const uchar> thumbnail;
};

// segment is an APP1 payload; nothing when it does not begin with the Exif signature (XMP, say).
std::optional<Info> read(std::span<const uchar> segment);

// The picture turned and mirrored as the orientation asks, so that it shows upright.
QImage upright(const QImage& image, int orientation);

} // namespace Exif
