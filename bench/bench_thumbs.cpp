#include "Bench.h"

#include "image/ImageConvert.h"
#include "platform/freedesktop/ThumbnailSources.h"
#include "shelf/Thumbs.h"
#include "support/Pictures.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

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

    const double full = Bench::measure(
        "QImage::fromData, 24 MP JPEG", 1,
        [&] {
            if (QImage::fromData(jpeg, "JPEG").isNull())
                std::fprintf(stderr, "full decode failed\n");
        },
        kRounds);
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
    // The decoder's own floor: what the user waits for is judged by thumbsOfAFolder.
    Bench::ratio("scaled DCT decode / full decode", ours, full);
    const int smallEdge = ThumbnailCache::cacheSizeFor(kSmallPixelSize);
    const double embedded = Bench::measure(
        "128 px from the 160 x 120 Exif thumbnail (1x screen)", 1,
        [&] {
            if (!ThumbnailSources::decoded(thumbnailed, smallEdge))
                std::fprintf(stderr, "thumbnail decode failed\n");
        },
        kRounds);
    Bench::ratio("Exif thumbnail / full decode", embedded, full);

    // What a first request costs with keeping its result in the shared cache, and what every later one costs.
    const QString root = dir.path() + "/thumbnails";
    const double kept = Bench::measure(
        "decode at 256 px and keep in the cache", 1,
        [&] {
            ThumbnailCache::Stamp stamp;
            const auto image = ThumbnailSources::decoded(path, ThumbnailCache::cacheSizeFor(kPixelSize), &stamp);
            if (!image || !ThumbnailCache::store(path, *image, stamp, kPixelSize, root))
                std::fprintf(stderr, "keeping failed\n");
        },
        kRounds);
    const double warm = Bench::measure(
        "thumbnail read from the cache", 1,
        [&] {
            if (!ThumbnailCache::cached(path, kPixelSize, root))
                std::fprintf(stderr, "cache read failed\n");
        },
        kRounds * 4);
    Bench::ratio("first thumbnail, kept / full decode", kept, full);
    Bench::ratio("later thumbnail, from the cache / full decode", warm, full, "thumb-later");
}

namespace {

constexpr int kFolderPhotos = 200;

struct FolderRun {
    // From the first cell's request to its thumbnail handed to the main thread, where the cell is drawn again.
    double first = 0;
    // From the first request to the last thumbnail handed over.
    double all = 0;
};

// Asks for every photo's thumbnail in the order of the cells, as a list drawing them does, and runs the event loop
// until the last is handed over.
FolderRun thumbnailFolder(const QStringList& paths)
{
    Thumbs thumbs(std::make_unique<ThumbnailSources>(nullptr, QStringList{}, ThumbnailSources::Cache::unused),
                  [] { return 2.0; });
    FolderRun run;
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(&thumbs, &Thumbs::idle, &loop, &QEventLoop::quit);
    int answered = 0;
    clock.start();
    for (const QString& path : paths) {
        thumbs.image(path, 112, [&] {
            if (answered++ == 0)
                run.first = double(clock.nsecsElapsed()) / 1e9;
        });
    }
    loop.exec();
    run.all = double(clock.nsecsElapsed()) / 1e9;
    if (answered != paths.size())
        std::fprintf(stderr, "%d of %lld thumbnails made\n", answered, qlonglong(paths.size()));
    return run;
}

} // namespace

// What the user sees of a folder of photos dropped on the tray: each cell shows its file's icon at once, and the
// thumbnails are made on every core, the cells on screen first.
BENCH_CASE(thumbsOfAFolder)
{
    const QByteArray jpeg = Pictures::encoded(Pictures::photo(2048, 1536), "JPEG", 90);
    Bench::report("3-megapixel JPEG, quality 90", double(jpeg.size()) / (1 << 20), "MiB");
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < kFolderPhotos; ++i) {
        paths.append(dir.path() + QStringLiteral("/photo-%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
        if (!write(paths.last(), jpeg)) {
            std::fprintf(stderr, "cannot write the photos\n");
            return;
        }
    }
    // The full decode the first thumbnail is judged against is Qt's, as for the 24 MP JPEG above; our own decoder's,
    // faster, is the floor's measure: a scaled decode still reads every coefficient of the picture.
    const double full = Bench::measure(
        "QImage::fromData, 3 MP JPEG", 1,
        [&] {
            if (QImage::fromData(jpeg, "JPEG").isNull())
                std::fprintf(stderr, "full decode failed\n");
        },
        kRounds);
    const double ownFull = Bench::measure(
        "ImageConvert.decode, 3 MP JPEG", 1,
        [&] {
            if (!ImageConvert::decode(jpeg, QStringLiteral("image/jpeg")))
                std::fprintf(stderr, "full decode failed\n");
        },
        kRounds);
    const double one = Bench::measure(
        "one thumbnail's decode, on one thread", 1,
        [&] {
            if (!ThumbnailSources::decoded(paths.first(), 224))
                std::fprintf(stderr, "thumbnail decode failed\n");
        },
        kRounds);

    std::vector<double> firsts;
    std::vector<double> alls;
    for (int round = 0; round < kRounds; ++round) {
        const FolderRun run = thumbnailFolder(paths);
        firsts.push_back(run.first);
        alls.push_back(run.all);
    }
    std::sort(firsts.begin(), firsts.end());
    std::sort(alls.begin(), alls.end());
    const double first = firsts[firsts.size() / 2];
    const double all = alls[alls.size() / 2];
    Bench::report("first of 200 thumbnails on the main thread", first, "s");
    Bench::report("all 200 thumbnails on the main thread", all, "s");
    Bench::ratio("first thumbnail of 200 / one full decode", first, full, "thumb-folder-first");
    Bench::ratio("first thumbnail of 200 / ImageConvert.decode", first, ownFull);
    Bench::ratio("one thumbnail's decode / ImageConvert.decode", one, ownFull);
    const double cores = kFolderPhotos * one / all;
    Bench::report("cores at work: 200 thumbnails' decodes on one thread / all 200 made", cores, "cores");
    Bench::report("cores on this machine", QThread::idealThreadCount(), "cores");
    Bench::ratio("share of the cores at work", cores, QThread::idealThreadCount(), "thumb-folder-cores", "cores");
}
