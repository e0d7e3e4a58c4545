#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>

// Pictures for tests and benchmarks, encoded in memory.
namespace Pictures {

// A camera-like picture: smooth shading with sensor-like noise, so that no codec has an easy time.
QImage photo(int width, int height, quint32 seed = 12);
// The picture in one of Qt's formats ("PNG", "TIFF", "JPEG"); quality -1 is the format's default. Empty on failure.
QByteArray encoded(const QImage& image, const char* format, int quality = -1);
// The picture as HEIC, with an optional ICC profile; empty when this libheif has no HEVC encoder or encoding failed.
QByteArray heic(const QImage& image, int quality = 90, const QByteArray& iccProfile = {});

enum class JpegColour {
    ycc,  // colour, as cameras store it
    grey, // one channel: the picture's lightness
    cmyk, // four channels, inverted as Adobe's programs store them
};
// The picture as a JPEG written by libjpeg, with an optional ICC profile.
QByteArray jpeg(const QImage& image, JpegColour colour, int quality = 90, const QByteArray& iccProfile = {});
// An ICC profile of the given colour model ("RGB ", "GRAY", "CMYK") with a well-formed header and tag table, but
// no colour transform: enough for readers that check a profile's structure, and unlike any profile Qt makes.
QByteArray iccProfile(const char* model);
// A whole, undamaged grey JPEG of one flat value, written row by row so that even 120 megapixels stay small.
QByteArray flatJpeg(int width, int height);

// An Exif segment's payload holding an orientation and, unless thumbnail is empty, a thumbnail, in either byte
// order. Its TIFF structure starts after the six-byte signature: header at 0, first directory at 8 (count, then
// the orientation entry), second directory at 26, thumbnail at 56.
QByteArray exif(int orientation, const QByteArray& thumbnail = {}, bool bigEndian = true);
// The JPEG with an APP1 segment of the given payload right after its start marker, as cameras write it.
QByteArray withApp1(const QByteArray& jpeg, const QByteArray& payload);

// The colour of an icon's most opaque pixel in a mode, drawn at twice the pixels of size: a one-colour glyph's ink.
QColor inkOf(const QIcon& icon, QIcon::Mode mode = QIcon::Normal, QSize size = QSize(18, 18));

} // namespace Pictures
