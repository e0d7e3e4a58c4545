#include "platform/ThumbnailSources.h"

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

#include <algorithm>
#include <array>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CacheFlavor {
    const char* folder;
    int size;
};

constexpr std::array<CacheFlavor, 4> kFlavors{{{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
constexpr int kMaxWorkers = 4;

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
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, kMaxWorkers));
}

// Waits for the running decodes: their completions must not outlive whoever gave them.
ThumbnailSources::~ThumbnailSources()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void ThumbnailSources::request(const QString& path, int pixelSize, Completion completion)
{
    m_pool.start([path, pixelSize, root = cacheRoot(), completion = std::move(completion)] {
        std::optional<QImage> image = cached(path, pixelSize, root);
        if (!image)
            image = decoded(path, pixelSize);
        if (image)
            completion(Thumbnail{*image});
        else
            completion(std::nullopt);
    });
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
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
    const QByteArray mtime = QByteArray::number(qint64(st.st_mtime));

    const auto first =
        std::find_if(kFlavors.begin(), kFlavors.end(), [&](const auto& f) { return f.size >= pixelSize; });
    const CacheFlavor& flavor = first == kFlavors.end() ? kFlavors.back() : *first;
    // The keys are read from the decoded image: QImageReader::text() cuts keys at their first colon.
    QImage image(root + u'/' + QLatin1String(flavor.folder) + u'/' + name, "png");
    if (image.isNull() || image.text(QStringLiteral("Thumb::MTime")).toLatin1() != mtime ||
        image.text(QStringLiteral("Thumb::URI")).toLatin1() != uri)
        return std::nullopt;
    return fitted(std::move(image), pixelSize);
}

std::optional<QImage> ThumbnailSources::decoded(const QString& path, int pixelSize)
{
    struct stat st;
    const std::unique_ptr<QFile> file = openFile(path, &st);
    if (!file)
        return std::nullopt;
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
