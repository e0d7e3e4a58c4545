#include "platform/ThumbnailSources.h"

#include "platform/ThumbnailCache.h"

#include "intake/UriList.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ThumbnailCache::kFlavors;
constexpr int kMaxWorkers = 4;
// Qt's PNG "quality" picks the compression effort (the picture stays lossless): at 80 a thumbnail is written about
// four times faster than at the default and is no larger.
constexpr int kPngEffort = 80;

// A read-only file opened on the path's raw bytes, so that names that are not UTF-8 open too.
std::unique_ptr<QFile> openFile(const QString& path, struct stat* st)
{
    const int fd = ::open(FilePath::toBytes(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

bool inside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'));
}

// Whether an entry's Thumb::MTime is the file's modification time: whole seconds, or seconds with a fraction (as
// some thumbnailers write, to the microsecond), whose digits must then begin the file's nanoseconds.
bool sameMTime(const QString& text, const struct stat& st)
{
    const qsizetype dot = text.indexOf(u'.');
    bool ok = false;
    const qint64 seconds = text.left(dot).toLongLong(&ok);
    if (!ok || seconds != qint64(st.st_mtim.tv_sec) || text.startsWith(u'+') || text.startsWith(u'-'))
        return false;
    if (dot < 0)
        return true;
    const QString fraction = text.mid(dot + 1);
    if (fraction.isEmpty() || fraction.size() > 9 ||
        !std::all_of(fraction.cbegin(), fraction.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    return QStringLiteral("%1").arg(qint64(st.st_mtim.tv_nsec), 9, 10, QLatin1Char('0')).startsWith(fraction);
}

// Whether a cache entry may be handed to Qt's PNG reader: a PNG whose header announces at most edge pixels either way
// (the size its folder holds) and whose chunks all lie inside the file. The reader allocates what the header and each
// chunk's length announce before it reads the data, so an entry of a few hundred bytes could otherwise cost hundreds
// of megabytes, or gigabytes.
bool fitsFolder(QFile& file, int edge)
{
    static constexpr char kSignature[] = "\x89PNG\r\n\x1A\n";
    const qint64 size = file.size();
    // The signature, then the header chunk's length, type, width and height.
    char head[24];
    if (file.read(head, 24) != 24 || std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    const quint32 width = qFromBigEndian<quint32>(head + 16);
    const quint32 height = qFromBigEndian<quint32>(head + 20);
    if (width == 0 || height == 0 || width > quint32(edge) || height > quint32(edge))
        return false;
    for (qint64 at = 8; at < size;) {
        if (!file.seek(at) || file.read(head, 8) != 8)
            return false;
        const qint64 length = qFromBigEndian<quint32>(head);
        // Length, type and checksum around the chunk's data.
        if (length > size - at - 12)
            return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            break;
        at += 12 + length;
    }
    return file.seek(0);
}

// Makes folder and whichever of its parents are missing (the cache's base folder may not exist yet), each 0700.
bool makeFolders(const QByteArray& folder)
{
    for (qsizetype end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/')
            continue;
        if (::mkdir(folder.left(end).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The cache's name for the thumbnails of the file at uri: the MD5 of the address in hex, with ".png".
QByteArray cacheName(const QByteArray& uri)
{
    return QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
}

QImage fitted(QImage image, int pixelSize)
{
    if (image.width() <= pixelSize && image.height() <= pixelSize)
        return image;
    return image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A plain page with a folded corner, or a folder, for files the icon theme has nothing for.
QImage drawnIcon(bool folder, int pixelSize)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixelSize;
    painter.setPen(QPen(QColor(120, 120, 128), std::max(1.0, s / 48)));
    if (folder) {
        QPainterPath tab;
        tab.addRoundedRect(QRectF(s * 0.1, s * 0.22, s * 0.35, s * 0.15), s * 0.03, s * 0.03);
        painter.setBrush(QColor(96, 150, 214));
        painter.drawPath(tab);
        painter.setBrush(QColor(120, 172, 232));
        painter.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.5), s * 0.05, s * 0.05);
        return image;
    }
    const qreal left = s * 0.2, top = s * 0.1, right = s * 0.8, bottom = s * 0.9, fold = s * 0.18;
    QPainterPath page;
    page.moveTo(left, top);
    page.lineTo(right - fold, top);
    page.lineTo(right, top + fold);
    page.lineTo(right, bottom);
    page.lineTo(left, bottom);
    page.closeSubpath();
    painter.setBrush(QColor(250, 250, 252));
    painter.drawPath(page);
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    painter.setBrush(QColor(214, 214, 220));
    painter.drawPath(corner);
    return image;
}

} // namespace

ThumbnailSources::ThumbnailSources()
    : ThumbnailSources(std::make_unique<DBusThumbnailer>(), {QDir::tempPath()})
{
}

ThumbnailSources::ThumbnailSources(std::unique_ptr<DBusThumbnailer> service, QStringList transient)
    : m_service(std::move(service))
    , m_transient(std::move(transient))
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers));
}

// Waits for the running decodes: their completions must not outlive whoever gave them. Answers still pending at the
// thumbnail service are dropped with it.
ThumbnailSources::~ThumbnailSources()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void ThumbnailSources::request(const QString& path, int pixelSize, Completion completion)
{
    m_pool.start([this, path, pixelSize, root = cacheRoot(), completion = std::move(completion)] {
        if (std::optional<QImage> image = cached(path, pixelSize, root))
            completion(Thumbnail{*image});
        else if (m_service && cacheable(path, root))
            fromService(path, pixelSize, root, completion);
        else
            decode(path, pixelSize, root, completion);
    });
}

// On a worker: learns the file's type here, where reading the file cannot stall the views, then asks the service
// from the main thread and goes on on a worker with its answer.
void ThumbnailSources::fromService(const QString& path, int pixelSize, const QString& root,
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
        [this, path, pixelSize, root, completion, names] {
            m_service->request(UriList::fileUri(path), names, pixelSize,
                               [this, path, pixelSize, root, completion](bool made) {
                                   m_pool.start([this, path, pixelSize, root, completion, made] {
                                       std::optional<QImage> image;
                                       if (made && (image = cached(path, pixelSize, root)))
                                           completion(Thumbnail{*image});
                                       else
                                           decode(path, pixelSize, root, completion);
                                   });
                               });
        },
        Qt::QueuedConnection);
}

// On a worker: our own decode, made at the size of a cache folder and kept there when the file may be cached.
void ThumbnailSources::decode(const QString& path, int pixelSize, const QString& root, const Completion& completion)
{
    const int edge = cacheSizeFor(pixelSize);
    const bool keep = edge > 0 && cacheable(path, root);
    Stamp stamp;
    std::optional<QImage> image = decoded(path, keep ? edge : pixelSize, &stamp);
    if (!image) {
        completion(std::nullopt);
        return;
    }
    if (keep)
        store(path, *image, stamp, pixelSize, root);
    completion(Thumbnail{fitted(std::move(*image), pixelSize)});
}

QImage ThumbnailSources::icon(const QString& path, int pixelSize)
{
    struct stat st;
    const bool folder = ::stat(FilePath::toBytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    // By the name alone: the draw routine asks for the icon, and reading the file's content there could stall it.
    const QMimeType type = folder ? QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory"))
                                  : QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    const QString key = type.name() + u'@' + QString::number(pixelSize);
    const auto known = m_icons.constFind(key);
    if (known != m_icons.constEnd())
        return *known;

    const QString generic = folder ? QStringLiteral("folder") : type.genericIconName();
    const QIcon themed = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(generic));
    QImage image;
    if (!themed.isNull())
        image = themed.pixmap(QSize(pixelSize, pixelSize)).toImage();
    if (image.isNull())
        image = drawnIcon(folder, pixelSize);
    m_icons.insert(key, image);
    return image;
}

QString ThumbnailSources::cacheRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

std::optional<QImage> ThumbnailSources::cached(const QString& path, int pixelSize, const QString& root)
{
    struct stat st;
    if (::stat(FilePath::toBytes(path).constData(), &st) != 0)
        return std::nullopt;
    const QByteArray uri = UriList::fileUri(path);
    const QString name = QString::fromLatin1(cacheName(uri));

    // The folders that hold pixelSize, smallest first, then the smaller ones, largest first.
    const auto first = ThumbnailCache::holding(pixelSize);
    std::vector<ThumbnailCache::Flavor> order(first, kFlavors.end());
    order.insert(order.end(), std::make_reverse_iterator(first), kFlavors.rend());
    for (const ThumbnailCache::Flavor& flavor : order) {
        QFile entry(root + u'/' + QLatin1String(flavor.folder) + u'/' + name);
        if (!entry.open(QIODevice::ReadOnly) || !fitsFolder(entry, flavor.size))
            continue;
        QImageReader reader(&entry, "png");
        reader.setAutoDetectImageFormat(false);
        // The keys are read from the decoded image: QImageReader::text() cuts keys at their first colon.
        QImage image = reader.read();
        if (!image.isNull() && sameMTime(image.text(QStringLiteral("Thumb::MTime")), st) &&
            image.text(QStringLiteral("Thumb::URI")).toLatin1() == uri)
            return fitted(std::move(image), pixelSize);
    }
    return std::nullopt;
}

bool ThumbnailSources::cacheable(const QString& path, const QString& root) const
{
    return !inside(path, root) &&
           std::none_of(m_transient.cbegin(), m_transient.cend(), [&](const QString& f) { return inside(path, f); });
}

int ThumbnailSources::cacheSizeFor(int pixelSize)
{
    const auto flavor = ThumbnailCache::holding(pixelSize);
    return flavor == kFlavors.end() ? 0 : flavor->size;
}

bool ThumbnailSources::store(const QString& path, const QImage& image, const Stamp& stamp, int pixelSize,
                             const QString& root)
{
    const auto flavor = ThumbnailCache::holding(pixelSize);
    if (flavor == kFlavors.end() || image.isNull() || inside(path, root))
        return false;
    // The cache is private to the user: its folders 0700, its files 0600.
    const QByteArray folder = FilePath::toBytes(root) + '/' + flavor->folder;
    if (!makeFolders(folder))
        return false;

    QImage entry = fitted(image, flavor->size);
    const QByteArray uri = UriList::fileUri(path);
    entry.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uri));
    entry.setText(QStringLiteral("Thumb::MTime"), QString::number(stamp.mtime));
    entry.setText(QStringLiteral("Thumb::Size"), QString::number(stamp.size));
    entry.setText(QStringLiteral("Software"), QStringLiteral("NuvakiTray"));

    // Written beside its final name and renamed over it, so that a reader never sees half an entry.
    const QByteArray target = folder + '/' + cacheName(uri);
    QByteArray temporary = folder + "/.nuvaki-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool written = false;
    {
        QFile file;
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
            written = entry.save(&file, "png", kPngEffort) && file.flush();
        else
            ::close(fd);
    }
    written = written && ::rename(temporary.constData(), target.constData()) == 0;
    if (!written)
        ::unlink(temporary.constData());
    return written;
}

std::optional<QImage> ThumbnailSources::decoded(const QString& path, int pixelSize, Stamp* stamp)
{
    struct stat st;
    const std::unique_ptr<QFile> file = openFile(path, &st);
    if (!file)
        return std::nullopt;
    if (stamp)
        *stamp = {qint64(st.st_mtime), qint64(st.st_size)};
    QImageReader reader(file.get());
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!reader.canRead() || full.isEmpty() || qint64(full.width()) * full.height() > kMaxPixels)
        return std::nullopt;
    // The box is square, so the stored orientation fits it exactly as the shown one does.
    if (full.width() > pixelSize || full.height() > pixelSize)
        reader.setScaledSize(full.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}
