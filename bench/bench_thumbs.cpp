#include "Bench.h"

#include "platform/freedesktop/ThumbnailSources.h"
#include "support/Pictures.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// A cell's thumbnail: 112 points on a 2x screen.
constexpr int kPixelSize = 224;
constexpr int kRounds = 5;

} // namespace

BENCH_CASE(thumbs)
{
    const QByteArray jpeg = Pictures::encoded(Pictures::photo(6000, 4000), "JPEG", 90);
    Bench::report("24-megapixel JPEG, quality 90", double(jpeg.size()) / (1 << 20), "MiB");
    QTemporaryDir dir;
    const QString path = dir.path() + "/photo.jpg";
    QFile file(path);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        std::fprintf(stderr, "cannot write the picture\n");
        return;
    }
    file.close();

    const double ours = Bench::measure(
        "scaled decode to 224 px, 24 MP JPEG", 1,
        [&] {
            if (!ThumbnailSources::decoded(path, kPixelSize))
                std::fprintf(stderr, "scaled decode failed\n");
        },
        kRounds);
    const double full = Bench::measure(
        "QImage::fromData, 24 MP JPEG", 1,
        [&] {
            if (QImage::fromData(jpeg, "JPEG").isNull())
                std::fprintf(stderr, "full decode failed\n");
        },
        kRounds);
    Bench::ratio("thumbnail / full decode", ours, full, 0.2);

    // What a first request costs with keeping its result in the shared cache, and what every later one costs.
    const QString root = dir.path() + "/thumbnails";
    const double kept = Bench::measure(
        "decode at 256 px and keep in the cache", 1,
        [&] {
            ThumbnailSources::Stamp stamp;
            const auto image = ThumbnailSources::decoded(path, ThumbnailSources::cacheSizeFor(kPixelSize), &stamp);
            if (!image || !ThumbnailSources::store(path, *image, stamp, kPixelSize, root))
                std::fprintf(stderr, "keeping failed\n");
        },
        kRounds);
    const double warm = Bench::measure(
        "thumbnail read from the cache", 1,
        [&] {
            if (!ThumbnailSources::cached(path, kPixelSize, root))
                std::fprintf(stderr, "cache read failed\n");
        },
        kRounds * 4);
    Bench::ratio("first thumbnail, kept / full decode", kept, full, 0);
    Bench::ratio("later thumbnail, from the cache / full decode", warm, full, 0.2);
}
