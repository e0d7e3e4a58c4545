#pragma once

#include "shelf/Thumbs.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QThreadPool>

#include <optional>

// The Linux thumbnail sources, tried in order on a worker thread: the shared freedesktop thumbnail cache, then our
// own scaled decode of pictures Qt reads. Icons come from the MIME type's theme icon, else a drawing of our own.
class ThumbnailSources final : public ThumbnailSource {
public:
    // A picture whose header announces more pixels is not decoded.
    static constexpr qint64 kMaxPixels = 100'000'000;

    ThumbnailSources();
    ~ThumbnailSources() override;
    ThumbnailSources(const ThumbnailSources&) = delete;
    ThumbnailSources& operator=(const ThumbnailSources&) = delete;

    void request(const QString& path, int pixelSize, Completion completion) override;
    QImage icon(const QString& path, int pixelSize) override;

    // The root of the freedesktop thumbnail cache: $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
    static QString cacheRoot();
    // A valid cached thumbnail of the file, from the smallest cache size that is at least pixelSize (the largest
    // when none is), scaled down to fit pixelSize; nothing when there is none or it is older than the file.
    static std::optional<QImage> cached(const QString& path, int pixelSize, const QString& root);
    // The file's picture decoded to fit a square of pixelSize pixels (never enlarged), in its EXIF orientation;
    // nothing for a file that is not a picture Qt reads or announces more than kMaxPixels.
    static std::optional<QImage> decoded(const QString& path, int pixelSize);

private:
    QThreadPool m_pool;
    QHash<QString, QImage> m_icons;
};
