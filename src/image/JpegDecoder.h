#pragma once

#include "image/ImageConvert.h"

#include <functional>
#include <optional>
#include <span>

class QIODevice;

// Decodes JPEG pictures with libjpeg and turns them upright by their Exif orientation. A picture is refused when its
// data is damaged or ends before its last row, whatever its markers say: a decoder that pads the missing rows would
// make a picture that is not there. Its header is checked against ImageConvert::kMaxPixels before any pixel is
// decoded. Reentrant: each call keeps all its state to itself, so calls may run on several threads at once.
namespace JpegDecoder {

using ImageConvert::Picture;

// The image of a picture is Grayscale8 for grey pictures; colour ones, CMYK included, come as RGB888 or RGB32.
struct Options {
    // 0 decodes at full size. Otherwise at the smallest DCT scale (1/8, 1/4, 1/2 or 1) whose longer edge still
    // reaches box, so that scaling down to box afterwards never enlarges.
    int box = 0;
    // The fast integer DCT and plain upsampling: a little less exact, for thumbnails.
    bool fast = false;
    // With box: the Exif thumbnail instead, when its longer edge reaches box and it has the picture's proportions.
    bool embeddedThumbnail = false;
    // Colour as RGB32, which Qt scales fastest, rather than RGB888, a PNG's own layout.
    bool padded = false;
    // Called on the decoding thread as rows come, when the picture is returned as it is decoded (its orientation
    // asks for no turn, and it is not the Exif thumbnail): first with the image being filled and 0, then with the
    // rows final so far. The image is the one returned; its pixels stay in place.
    std::function<void(const QImage& image, int rows)> rows = {};
};

std::optional<Picture> decode(std::span<const uchar> bytes, const Options& options = {});
// Reads the device from its current position, no further than the picture needs.
std::optional<Picture> decode(QIODevice& device, const Options& options = {});

// Whether the bytes begin as a JPEG does.
bool looksLikeJpeg(std::span<const uchar> head);

} // namespace JpegDecoder
