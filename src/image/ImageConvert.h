#pragma once

#include "image/PngEncoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Turns picture bytes from a pasteboard into PNG. Decoding is bounded: a picture whose header announces more than
// kMaxPixels is refused without being decoded, and bytes that do not decode whole give nothing: a picture whose
// data ends early is refused, never padded out, and so is a JPEG whose coded data is damaged. Everything here is
// reentrant and thread-safe: calls share no mutable state and use no Qt object shared with another thread (each
// decode's buffer and reader are its own), so they may run on several worker threads at once.
namespace ImageConvert {

constexpr qint64 kMaxPixels = 100'000'000;

// A decoded picture and the ICC colour profile it came with (empty when none).
struct Picture {
    QImage image;
    QByteArray iccProfile;
};

// The size a picture's header announces, read without decoding a pixel: nothing when the header does not read as
// one of mimeType ("image/png" among the types below) or announces no size, or, for a type that is converted, more
// than kMaxPixels. What cannot pass this is refused at once; what passes may still fail to decode.
std::optional<QSize> announcedSize(const QByteArray& bytes, const QString& mimeType);

// mimeType is one of "image/tiff", "image/jpeg", "image/heic", "image/heif". JPEGs come upright by their Exif
// orientation.
std::optional<Picture> decode(const QByteArray& bytes, const QString& mimeType);

// The decoded picture as PNG (PngEncoder), with its colour profile; exact colours and alpha.
std::optional<QByteArray> toPNG(const QByteArray& bytes, const QString& mimeType);

// A converted picture: its PNG and, when asked for, a copy scaled to fit a square of thumbnailBox pixels (never
// enlarged, in the picture's colour space), made from the same decoded pixels while the PNG is encoded, so that
// whoever shows the picture need not decode the PNG again.
struct Converted {
    QByteArray png;
    QImage thumbnail;
};
std::optional<Converted> convert(const QByteArray& bytes, const QString& mimeType, int thumbnailBox = 0);

enum class Outcome {
    converted,
    // The bytes do not decode (or memory ran out): another type, or another rule, may decide.
    refused,
    // The picture decoded, and sink gave its PNG up.
    notTaken,
};
// The same with the PNG handed to sink in pieces as its bands are done (PngEncoder::Sink), the thumbnail, when asked
// for, in thumbnail. Nothing reaches sink before the picture has decoded whole.
Outcome convert(const QByteArray& bytes, const QString& mimeType, const PngEncoder::Sink& sink, int thumbnailBox,
                QImage* thumbnail);

// The picture scaled smoothly to fit a square of box pixels, never enlarged, with its colour space.
QImage fitted(const QImage& image, int box);

} // namespace ImageConvert
