#pragma once

#include "shelf/Thumbs.h"

#include "platform/freedesktop/DBusThumbnailer.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

// The Linux thumbnail sources, tried in order: the shared freedesktop thumbnail cache, then the desktop's thumbnail
// service when one runs and takes the file's type, then our own scaled decode of pictures Qt reads, whose result goes
// into the shared cache for the next time. Files are read on worker threads only. Icons come from the MIME type's
// theme icon, else a drawing of our own.
class ThumbnailSources final : public ThumbnailSource {
public:
    // What a cache entry records of the file it was made from: modification time in seconds, and size.
    struct Stamp {
        qint64 mtime = 0;
        qint64 size = 0;
    };

    enum class Cache {
        // Cached thumbnails are used and our own decodes kept.
        shared,
        // The shared cache is neither read nor written.
        unused,
    };

    // Asks the given service (none skips that step). Files inside the transient folders are thumbnailed but never
    // cached: they are short-lived, and their entries would only litter the shared cache.
    ThumbnailSources(std::unique_ptr<DBusThumbnailer> service, QStringList transient, Cache cache = Cache::shared);
    ~ThumbnailSources() override;
    ThumbnailSources(const ThumbnailSources&) = delete;
    ThumbnailSources& operator=(const ThumbnailSources&) = delete;

    void request(const QString& path, int pixelSize, Completion completion) override;
    QImage icon(const QString& path, int pixelSize) override;

    // The root of the freedesktop thumbnail cache: $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
    static QString cacheRoot();
    // A valid cached thumbnail of the file, from the smallest cache size that is at least pixelSize, else the
    // largest smaller one, scaled down to fit pixelSize; nothing when there is none or none is as new as the file.
    static std::optional<QImage> cached(const QString& path, int pixelSize, const QString& root);
    // Puts image, made from the file at path at the size of the cache folder that serves pixelSize, into the
    // shared cache under root, replacing any entry atomically; false when it cannot be written or path lies inside
    // the cache itself.
    static bool store(const QString& path, const QImage& image, const Stamp& stamp, int pixelSize, const QString& root);
    // The edge in pixels of the smallest cache folder that holds pixelSize; 0 when pixelSize is larger than all.
    static int cacheSizeFor(int pixelSize);
    // The file's picture decoded to fit a square of pixelSize pixels (never enlarged), in its EXIF orientation;
    // nothing for a file that is not a picture Qt reads, announces more than ImageConvert::kMaxPixels, or is a
    // damaged JPEG. A JPEG is decoded at the smallest DCT scale that covers pixelSize, or its Exif thumbnail is
    // used when that covers it. stamp, when given, gets the file's stamp as it was read.
    static std::optional<QImage> decoded(const QString& path, int pixelSize, Stamp* stamp = nullptr);

private:
    // Whether the shared cache may hold a thumbnail of the file.
    bool cacheable(const QString& path, const QString& root) const;
    void fromService(const QString& path, int pixelSize, const QString& root, const Completion& completion);
    void decode(const QString& path, int pixelSize, const QString& root, const Completion& completion);

    QThreadPool m_pool;
    // Destroyed before the pool, after the workers that post to it are done.
    std::unique_ptr<DBusThumbnailer> m_service;
    QStringList m_transient;
    Cache m_cache;
    QHash<QString, QImage> m_icons;
};
