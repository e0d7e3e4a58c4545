#include "platform/freedesktop/ThumbnailCache.h"

#include "intake/UriList.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ThumbnailCache {

namespace {

// Qt's PNG "quality" picks the compression effort (the picture stays lossless): at 80 a thumbnail is written about
// four times faster than at the default and is no larger.
constexpr int kPngEffort = 80;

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

} // namespace

bool inside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/'));
}

QImage fitted(QImage image, int pixelSize)
{
    if (image.width() <= pixelSize && image.height() <= pixelSize)
        return image;
    return image.scaled(pixelSize, pixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QString cacheRoot()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/thumbnails");
}

std::optional<QImage> cached(const QString& path, int pixelSize, const QString& root)
{
    struct stat st;
    if (::stat(FilePath::toBytes(path).constData(), &st) != 0)
        return std::nullopt;
    const QByteArray uri = UriList::fileUri(path);
    const QString name = QString::fromLatin1(cacheName(uri));

    // The folders that hold pixelSize, smallest first, then the smaller ones, largest first.
    const auto first = holding(pixelSize);
    std::vector<Flavor> order(first, kFlavors.end());
    order.insert(order.end(), std::make_reverse_iterator(first), kFlavors.rend());
    for (const Flavor& flavor : order) {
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

int cacheSizeFor(int pixelSize)
{
    const auto flavor = holding(pixelSize);
    return flavor == kFlavors.end() ? 0 : flavor->size;
}

bool store(const QString& path, const QImage& image, const Stamp& stamp, int pixelSize, const QString& root)
{
    const auto flavor = holding(pixelSize);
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

} // namespace ThumbnailCache
