#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Turns picture bytes from a pasteboard into PNG. Decoding is bounded: a picture whose header announces more than
// kMaxPixels is refused without being decoded, and bytes that do not decode give nothing.
namespace ImageConvert {

constexpr qint64 kMaxPixels = 100'000'000;

// mimeType is one of "image/tiff", "image/jpeg", "image/heic", "image/heif".
std::optional<QByteArray> toPNG(const QByteArray& bytes, const QString& mimeType);

} // namespace ImageConvert
