#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// Writes pictures as PNG, fast: every row takes the Sub filter, and the rows are deflated at zlib's fastest level in
// bands that threads of the call's own compress side by side, then joined into the one zlib stream PNG asks for.
// Colours and alpha stay exact: pictures of 8 bits a channel or less are written with 8 bits a sample, deeper ones
// with 16, and premultiplied alpha is undone, as a PNG holds it. Reentrant and thread-safe: a call shares nothing
// with any other, and its threads only read the picture.
namespace PngEncoder {

// The picture as PNG, with the ICC profile when one is given and it describes the PNG's colour model (RGB, or grey
// for a grey picture). bands 0 chooses: one per core, at most sixteen, fewer for small pictures. Nothing for a null
// picture or when memory runs out.
std::optional<QByteArray> encode(const QImage& image, const QByteArray& iccProfile = {}, int bands = 0);

} // namespace PngEncoder
