#include "platform/freedesktop/ThumbnailSources.h"

#include "platform/freedesktop/ThumbnailCache.h"

#include "image/ImageConvert.h"
#include "image/JpegDecoder.h"
#include "intake/UriList.h"
#include "store/FilePath.h"

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <algorithm>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ThumbnailCache;

// A read-only file opened on the path's raw bytes, so that names that are not UTF-8 open too.
std::unique_ptr<QFile> openFile(const QString& path, struct stat* st)
{
    const int fd = ::open(FilePath::toBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Checked on the open descriptor, not the path, so that the stat describes the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    // Once this succeeds the QFile owns the descriptor and closes it; until then closing it is up
    // to us.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

} // namespace

ThumbnailSources::ThumbnailSources(std::unique_ptr<DBusThumbnailer> service, QStringList transient, Cache cache,
                                   int workers)
    : m_service(std::move(service))
    , m_transient(std::move(transient))
    , m_cache(cache)
{
    // A folder of photos is decoded on every core.
    m_pool.setMaxThreadCount(workers > 0 ? workers : std::max(QThread::idealThreadCount(), 1));
}

// Waits for the running decodes: their completions must not outlive whoever gave them. Answers still pending at the
// thumbnail service are dropped with it.
ThumbnailSources::~ThumbnailSources()
{
    // Jobs not yet started are dropped and their completions never called, so only the running
    // ones are waited for.
    m_pool.clear();
    m_pool.waitForDone();
}

// The latest request waiting goes first: cells ask as they are drawn, so those still waiting when the list has
// scrolled on are the cells no longer in view.
void ThumbnailSources::request(const QString& path, int pixelSize, Completion completion)
{
    const int priority = m_latest = m_latest == std::numeric_limits<int>::max() ? 0 : m_latest + 1;
    m_pool.start(
        [this, path, pixelSize, priority, root = cacheRoot(), completion = std::move(completion)] {
            if (std::optional<QImage> image = m_cache == Cache::shared ? cached(path, pixelSize, root) : std::nullopt)
                completion(Thumbnail{*image});
            else if (m_service && cacheable(path, root))
                fromService(path, pixelSize, priority, root, completion);
            else
                decode(path, pixelSize, root, completion);
        },
        priority);
}

// On a worker: learns the file's type here, where reading the file cannot stall the views, then asks the service
// from the main thread and goes on on a worker with its answer.
void ThumbnailSources::fromService(const QString& path, int pixelSize, int priority, const QString& root,
                                   const Completion& completion)
{
    struct stat st;
    if (::stat(FilePath::toBytes(path).constData(), &st) != 0) {
        completion(std::nullopt);
        return;
    }
    const QMimeDatabase types;
    QMimeType type;
    if (S_ISDIR(st.st_mode))
        type = types.mimeTypeForName(QStringLiteral("inode/directory"));
    else if (const std::unique_ptr<QFile> file = openFile(path, &st))
        type = types.mimeTypeForFileNameAndData(path, file.get());
    else
        type = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QStringList names = QStringList{type.name()} + type.aliases();
    QMetaObject::invokeMethod(
        m_service.get(),
        [this, path, pixelSize, priority, root, completion, names] {
            m_service->request(UriList::fileUri(path), names, pixelSize,
                               [this, path, pixelSize, priority, root, completion](bool made) {
                                   m_pool.start(
                                       [this, path, pixelSize, root, completion, made] {
                                           std::optional<QImage> image;
                                           if (made && (image = cached(path, pixelSize, root)))
                                               completion(Thumbnail{*image});
                                           else
                                               decode(path, pixelSize, root, completion);
                                       },
                                       priority);
                               });
        },
        Qt::QueuedConnection);
}

// On a worker: our own decode, made at the size of a cache folder and kept there when the file may be cached.
void ThumbnailSources::decode(const QString& path, int pixelSize, const QString& root, const Completion& completion)
{
    // For 200 pixels the edge is 256: the picture is decoded to fit 256, stored at that size and
    // delivered scaled to 200. For 1500 the edge is 0, so it is decoded at 1500 and not kept.
    const int edge = cacheSizeFor(pixelSize);
    const bool keep = edge > 0 && cacheable(path, root);
    Stamp stamp;
    std::optional<QImage> image = decoded(path, keep ? edge : pixelSize, &stamp);
    if (!image) {
        completion(std::nullopt);
        return;
    }
    // A failed store is ignored: the thumbnail is delivered all the same.
    if (keep)
        store(path, *image, stamp, pixelSize, root);
    completion(Thumbnail{fitted(std::move(*image), pixelSize)});
}

QImage ThumbnailSources::icon(const QString& path, int pixelSize)
{
    return m_icons.icon(path, pixelSize);
}

// Files inside the cache itself are left out, or browsing it would add thumbnails of thumbnails.
bool ThumbnailSources::cacheable(const QString& path, const QString& root) const
{
    return m_cache == Cache::shared && !inside(path, root) &&
           std::none_of(m_transient.cbegin(), m_transient.cend(), [&](const QString& f) { return inside(path, f); });
}

std::optional<QImage> ThumbnailSources::decoded(const QString& path, int pixelSize, Stamp* stamp)
{
    struct stat st;
    const std::unique_ptr<QFile> file = openFile(path, &st);
    if (!file)
        return std::nullopt;
    if (stamp)
        *stamp = {qint64(st.st_mtime), qint64(st.st_size)};
    const QByteArray head = file->peek(3);
    if (JpegDecoder::looksLikeJpeg({reinterpret_cast<const uchar*>(head.constData()), size_t(head.size())})) {
        std::optional<JpegDecoder::Picture> picture =
            JpegDecoder::decode(*file, {.box = pixelSize, .fast = true, .embeddedThumbnail = true, .padded = true});
        if (!picture)
            return std::nullopt;
        if (!picture->iccProfile.isEmpty()) {
            if (const QColorSpace space = QColorSpace::fromIccProfile(picture->iccProfile); space.isValid())
                picture->image.setColorSpace(space);
        }
        return fitted(std::move(picture->image), pixelSize);
    }

    // The picture's format is learnt from its content and name first, and the reader given it: a reader left to find
    // it out asks, and loads, every image plugin there is, for every file that is no picture. (Asking Qt which
    // formats it reads loads them all too.)
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(path, file.get());
    if (!type.name().startsWith(QLatin1String("image/")))
        return std::nullopt;
    const QByteArray format = type.preferredSuffix().toLatin1();
    if (format.isEmpty())
        return std::nullopt;
    QImageReader reader(file.get(), format);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!reader.canRead() || full.isEmpty() || qint64(full.width()) * full.height() > ImageConvert::kMaxPixels)
        return std::nullopt;
    // The box is square, so the stored orientation fits it exactly as the shown one does.
    if (full.width() > pixelSize || full.height() > pixelSize)
        reader.setScaledSize(full.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}
