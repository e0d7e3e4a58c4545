#pragma once

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>

// The shared freedesktop thumbnail cache: its size folders, its entries (a PNG named by the MD5 of the file's
// address, with Thumb::URI and Thumb::MTime), and reading and keeping them.
namespace ThumbnailCache {

struct Flavor {
    const char* folder;
    int size;
};

// The size folders, smallest first: a thumbnail in a folder fits a square of the folder's edge in pixels.
inline constexpr std::array<Flavor, 4> kFlavors{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// The smallest folder that holds pixelSize, the larger ones after it; kFlavors.end() when pixelSize is larger than
// all.
inline auto holding(int pixelSize)
{
    return std::find_if(kFlavors.begin(), kFlavors.end(), [&](const Flavor& f) { return f.size >= pixelSize; });
}

// What an entry records of the file it was made from: modification time in seconds, and size.
struct Stamp {
    qint64 mtime = 0;
    qint64 size = 0;
};

// The root of the cache: $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
QString cacheRoot();
// A valid cached thumbnail of the file, from the smallest cache size that is at least pixelSize, else the largest
// smaller one, scaled down to fit pixelSize; nothing when there is none or none is as new as the file.
std::optional<QImage> cached(const QString& path, int pixelSize, const QString& root);
// Puts image, made from the file at path at the size of the cache folder that serves pixelSize, into the cache under
// root, replacing any entry atomically; false when it cannot be written or path lies inside the cache itself.
bool store(const QString& path, const QImage& image, const Stamp& stamp, int pixelSize, const QString& root);
// The edge in pixels of the smallest cache folder that holds pixelSize; 0 when pixelSize is larger than all.
int cacheSizeFor(int pixelSize);

// True when path is folder or lies inside it.
bool inside(const QString& path, const QString& folder);
// The image scaled down, never up, to fit a square of pixelSize.
QImage fitted(QImage image, int pixelSize);

} // namespace ThumbnailCache
