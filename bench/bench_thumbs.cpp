/*
 * Times the ways to get a thumbnail from a 24-megapixel JPEG and sets each against decoding the
 * picture in full. The case writes two files, one plain and one with an embedded Exif thumbnail,
 * and measures Qt's scaled decode, the project's own decode and the path through the thumbnail
 * cache. The cache steps depend on their order: the read finds what the step before it stored.
 */
#include "Bench.h"

#include "platform/freedesktop/ThumbnailSources.h"
#include "support/Pictures.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A cell's thumbnail: 112 points on a 2x screen; the own decode makes it at the size of the cache folder that
// holds it.
constexpr int kPixelSize = 224;
// The same on a 1x screen.
constexpr int kSmallPixelSize = 112;
constexpr int kRounds = 5;

// True only if the file opened and took all the bytes; the file is closed on return.
bool write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Qt's own scaled decode, which the thumbnail decode of JPEGs used before.
QImage qtScaled(const QString& path, int pixelSize)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // size() asks for the picture's dimensions ahead of the decode, and the scaled size must be
    // set before read() to take effect. With 6000 x 4000 and an edge of 256 the result is 256 x
    // 170.
    reader.setScaledSize(reader.size().scaled(pixelSize, pixelSize, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

BENCH_CASE(thumbs)
{
    // 6000 x 4000 is 24 million pixels at 3:2. The embedded thumbnail below keeps that shape by
    // hand, since scaled() ignores the aspect ratio by default: 160 x 2 / 3 is about 107.
    const QByteArray jpeg = Pictures::encoded(Pictures::photo(6000, 4000), "JPEG", 90);
    Bench::report("24-megapixel JPEG, quality 90", double(jpeg.size()) / (1 << 20), "MiB");
    // Cameras embed a thumbnail of 160 x 120.
    const QByteArray withThumbnail = Pictures::withApp1(
        jpeg, Pictures::exif(1, Pictures::encoded(Pictures::photo(6000, 4000).scaled(160, 107), "JPEG", 85)));
    QTemporaryDir dir;
    const QString path = dir.path() + "/photo.jpg";
    const QString thumbnailed = dir.path() + "/thumbnailed.jpg";
    if (!dir.isValid() || !write(path, jpeg) || !write(thumbnailed, withThumbnail)) {
        std::fprintf(stderr, "cannot write the picture\n");
        return;
    }

    // The base of the ratios below. It decodes from memory, so unlike the path-based measurements
    // it includes no file read.
    const double full = Bench::measure(
        "QImage::fromData, 24 MP JPEG", 1,
        [&] {
            if (QImage::fromData(jpeg, "JPEG").isNull())
                std::fprintf(stderr, "full decode failed\n");
        },
        kRounds);
    // Both scaled decoders get this same edge, so they are compared at equal output size.
    const int edge = ThumbnailCache::cacheSizeFor(kPixelSize);
    const double qt = Bench::measure(
        "Qt's scaled decode to 256 px (before), 24 MP JPEG", 1,
        [&] {
            if (qtScaled(path, edge).isNull())
                std::fprintf(stderr, "Qt's scaled decode failed\n");
        },
        kRounds);
    const double ours = Bench::measure(
        "scaled DCT decode to 256 px, 24 MP JPEG", 1,
        [&] {
            if (!ThumbnailSources::decoded(path, edge))
                std::fprintf(stderr, "scaled decode failed\n");
        },
        kRounds);
    Bench::ratio("Qt's scaled decode / full decode", qt, full);
    Bench::ratio("scaled DCT decode / full decode", ours, full, "thumb-first-scaled");
    const int smallEdge = ThumbnailCache::cacheSizeFor(kSmallPixelSize);
    const double embedded = Bench::measure(
        "128 px from the 160 x 120 Exif thumbnail (1x screen)", 1,
        [&] {
            if (!ThumbnailSources::decoded(thumbnailed, smallEdge))
                std::fprintf(stderr, "thumbnail decode failed\n");
        },
        kRounds);
    Bench::ratio("Exif thumbnail / full decode", embedded, full, "thumb-first-embedded");

    // What a first request costs with keeping its result in the shared cache, and what every later one costs.
    const QString root = dir.path() + "/thumbnails";
    const double kept = Bench::measure(
        "decode at 256 px and keep in the cache", 1,
        [&] {
            // Filled in by the decode and handed on to store() with the image.
            ThumbnailCache::Stamp stamp;
            const auto image = ThumbnailSources::decoded(path, ThumbnailCache::cacheSizeFor(kPixelSize), &stamp);
            if (!image || !ThumbnailCache::store(path, *image, stamp, kPixelSize, root))
                std::fprintf(stderr, "keeping failed\n");
        },
        kRounds);
    const double warm = Bench::measure(
        "thumbnail read from the cache", 1,
        [&] {
            // Relies on the measurement above having stored this path at the same size under the
            // same root; run first, it would find an empty cache.
            if (!ThumbnailCache::cached(path, kPixelSize, root))
                std::fprintf(stderr, "cache read failed\n");
        },
        kRounds * 4);
    Bench::ratio("first thumbnail, kept / full decode", kept, full, "thumb-first-kept");
    Bench::ratio("later thumbnail, from the cache / full decode", warm, full, "thumb-later");
}
