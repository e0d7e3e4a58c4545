#pragma once

#include "shelf/Thumbs.h"

#include "platform/freedesktop/DBusThumbnailer.h"
#include "platform/freedesktop/FileIcons.h"
#include "platform/freedesktop/ThumbnailCache.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <optional>

// The Linux thumbnail sources, tried in order: the shared freedesktop thumbnail cache, then the desktop's thumbnail
// service when one runs and takes the file's type, then our own scaled decode of pictures Qt reads, whose result goes
// into the shared cache for the next time. Files are read on worker threads only, one per core; of the requests
// waiting for a worker, the latest goes first.
class ThumbnailSources final : public ThumbnailSource {
public:
    using Stamp = ThumbnailCache::Stamp;

    enum class Cache {
        // Cached thumbnails are used and our own decodes kept.
        shared,
        // The shared cache is neither read nor written.
        unused,
    };

    // Asks the given service (none skips that step). Files inside the transient folders are thumbnailed but never
    // cached: they are short-lived, and their entries would only litter the shared cache. workers 0 is one per
    // core.
    ThumbnailSources(std::unique_ptr<DBusThumbnailer> service, QStringList transient, Cache cache = Cache::shared,
                     int workers = 0);
    ~ThumbnailSources() override;
    ThumbnailSources(const ThumbnailSources&) = delete;
    ThumbnailSources& operator=(const ThumbnailSources&) = delete;

    void request(const QString& path, int pixelSize, Completion completion) override;
    QImage icon(const QString& path, int pixelSize) override;

    // The file's picture decoded to fit a square of pixelSize pixels (never enlarged), in its EXIF orientation;
    // nothing for a file that is not a picture Qt reads, announces more than ImageConvert::kMaxPixels, or is a
    // damaged JPEG. A JPEG is decoded at the smallest DCT scale that covers pixelSize, or its Exif thumbnail is
    // used when that covers it. stamp, when given, gets the file's stamp as it was read.
    static std::optional<QImage> decoded(const QString& path, int pixelSize, Stamp* stamp = nullptr);

private:
    // Whether the shared cache may hold a thumbnail of the file.
    bool cacheable(const QString& path, const QString& root) const;
    void fromService(const QString& path, int pixelSize, int priority, const QString& root,
                     const Completion& completion);
    void decode(const QString& path, int pixelSize, const QString& root, const Completion& completion);

    QThreadPool m_pool;
    // The priority of the latest request: main thread only.
    int m_latest = 0;
    // Destroyed before the pool, after the workers that post to it are done.
    std::unique_ptr<DBusThumbnailer> m_service;
    QStringList m_transient;
    Cache m_cache;
    FileIcons m_icons;
};
