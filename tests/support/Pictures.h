#pragma once

#include <QByteArray>
#include <QImage>

// Pictures for tests and benchmarks, encoded in memory.
namespace Pictures {

// A camera-like picture: smooth shading with sensor-like noise, so that no codec has an easy time.
QImage photo(int width, int height, quint32 seed = 12);
// The picture in one of Qt's formats ("PNG", "TIFF", "JPEG"); quality -1 is the format's default. Empty on failure.
QByteArray encoded(const QImage& image, const char* format, int quality = -1);
// The picture as HEIC, with an optional ICC profile; empty when this libheif has no HEVC encoder or encoding failed.
QByteArray heic(const QImage& image, int quality = 90, const QByteArray& iccProfile = {});

} // namespace Pictures
