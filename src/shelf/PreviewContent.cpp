#include "shelf/PreviewContent.h"

#include "image/ImageConvert.h"
#include "image/JpegDecoder.h"
#include "shelf/ShelfLog.h"
#include "store/FilePath.h"

#include <QCollator>
#include <QColorSpace>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QMimeDatabase>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = PreviewContent::Kind;

// Closes a descriptor that nothing else took over.
class Descriptor final {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// What an error while opening or reading says about the page.
Kind failureKind(int error)
{
    return error == ENOENT || error == ENOTDIR ? Kind::missing : Kind::unreadable;
}

QMimeType typeByName(const QString& path, bool folder)
{
    const QMimeDatabase types;
    return folder ? types.mimeTypeForName(QStringLiteral("inode/directory"))
                  : types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
}

void setType(PreviewContent& content, const QMimeType& type)
{
    content.mimeType = type.name();
    content.typeName = type.comment();
}

bool inherits(const QMimeType& type, const char* name)
{
    return type.inherits(QLatin1String(name));
}

// The picture made smaller to fit box, never larger.
QImage fitted(QImage image, QSize box, bool* reduced)
{
    *reduced = image.width() > box.width() || image.height() > box.height();
    if (!*reduced)
        return image;
    const QSize size = image.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage inSrgb(QImage image, const QByteArray& iccProfile)
{
    if (!iccProfile.isEmpty()) {
        if (const QColorSpace space = QColorSpace::fromIccProfile(iccProfile); space.isValid())
            image.setColorSpace(space);
    }
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace::SRgb);
    return image;
}

// The picture's size as stored, turned as its orientation turns it.
QSize uprightSize(QImageReader& reader)
{
    const QSize stored = reader.size();
    return reader.transformation().testFlag(QImageIOHandler::TransformationRotate90) ? stored.transposed() : stored;
}

// Decodes the picture in file for box; false when it is no picture that can be read whole within the bounds.
bool readPicture(QFile& file, const QMimeType& type, QSize box, PreviewContent& content)
{
    const QByteArray head = file.peek(3);
    const bool jpeg =
        JpegDecoder::looksLikeJpeg({reinterpret_cast<const uchar*>(head.constData()), size_t(head.size())});
    std::optional<ImageConvert::Picture> picture;
    if (jpeg) {
        {
            QImageReader header(&file, "jpeg");
            header.setAutoDetectImageFormat(false);
            content.pictureSize = uprightSize(header);
        }
        if (!file.seek(0))
            return false;
        // At the smallest scale that still covers the box: a large photo decodes at a quarter or an eighth.
        picture = JpegDecoder::decode(file, {.box = std::max(box.width(), box.height()), .padded = true});
    } else if (inherits(type, "image/heif") || type.name() == QLatin1String("image/heic")) {
        if (file.size() > PreviewContent::kMaxPictureFileBytes)
            return false;
        const QByteArray bytes = file.readAll();
        picture = ImageConvert::decode(bytes, QStringLiteral("image/heic"));
        if (picture)
            content.pictureSize = picture->image.size();
    } else {
        QImageReader reader(&file);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        if (!reader.canRead() || stored.isEmpty() ||
            qint64(stored.width()) * stored.height() > ImageConvert::kMaxPixels)
            return false;
        content.pictureSize = uprightSize(reader);
        const QSize shown = content.pictureSize.scaled(box, Qt::KeepAspectRatio);
        if (content.pictureSize.width() > box.width() || content.pictureSize.height() > box.height()) {
            // The reader scales before it turns: ask for the stored orientation of the shown size.
            const QSize scaled = stored.width() == content.pictureSize.width() ? shown : shown.transposed();
            reader.setScaledSize(scaled.expandedTo(QSize(1, 1)));
        }
        QImage image = reader.read();
        if (!image.isNull())
            picture = ImageConvert::Picture{std::move(image), {}};
    }
    if (!picture || picture->image.isNull())
        return false;
    bool reduced = false;
    content.picture = fitted(inSrgb(std::move(picture->image), picture->iccProfile), box, &reduced);
    if (content.pictureSize.isEmpty())
        content.pictureSize = picture->image.size();
    // A reader that scaled while decoding made it smaller too.
    content.reduced = reduced || content.picture.width() < content.pictureSize.width();
    content.kind = Kind::picture;
    return true;
}

// The first kTextBytes of the file as UTF-8; invalid bytes become U+FFFD. A character cut by the bound is left out.
void readText(int fd, PreviewContent& content)
{
    // One byte more than shown tells whether the file goes on, also for files whose size says nothing (/proc).
    QByteArray bytes(PreviewContent::kTextBytes + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            content.kind = failureKind(errno);
            return;
        }
        if (got == 0)
            break;
        filled += got;
    }
    content.truncated = filled > PreviewContent::kTextBytes;
    bytes.truncate(std::min(filled, PreviewContent::kTextBytes));
    // Stateful decoding keeps an incomplete last sequence back; stateless decoding shows it as a replacement.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           content.truncated ? QStringDecoder::Flag::Default : QStringDecoder::Flag::Stateless);
    content.text = decoder(bytes);
    content.kind = Kind::text;
}

bool isFolder(int folderFd, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    // A link counts as what it leads to.
    struct stat st;
    return ::fstatat(folderFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The folder's first kMaxEntries entries, sorted; fd is taken over.
void readListing(Descriptor& fd, PreviewContent& content)
{
    const int folderFd = fd.get();
    DIR* dir = ::fdopendir(folderFd);
    if (!dir) {
        content.kind = failureKind(errno);
        return;
    }
    fd.release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                qCDebug(lcShelf) << "Preview: listing stopped early:" << content.path << qt_error_string(errno);
            break;
        }
        const QByteArrayView name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (content.entries.size() == PreviewContent::kMaxEntries) {
            content.truncated = true;
            break;
        }
        content.entries.append({QString::fromUtf8(name), isFolder(folderFd, entry)});
    }
    // The C locale compares code points alone, numbers and case included: people read names as English does.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // One sort key per name: comparing keys is several times quicker than comparing names afresh.
    struct Keyed {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(content.entries.size()));
    for (qsizetype i = 0; i < content.entries.size(); ++i)
        keyed.push_back({collator.sortKey(content.entries[i].name), i});
    const QList<PreviewContent::Entry>& entries = content.entries;
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        const PreviewContent::Entry& x = entries[a.index];
        const PreviewContent::Entry& y = entries[b.index];
        if (x.folder != y.folder)
            return x.folder;
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : x.name < y.name;
    });
    QList<PreviewContent::Entry> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& k : keyed)
        sorted.append(entries[k.index]);
    content.entries = std::move(sorted);
    content.kind = Kind::listing;
}

} // namespace

PreviewContent PreviewContent::load(const QString& path, QSize box)
{
    PreviewContent content;
    content.path = path;
    content.name = shownName(path);
    box = box.expandedTo(QSize(1, 1));
    const QByteArray bytes = FilePath::toBytes(path);

    // What is there decides whether it may be opened at all: a pipe or a device is only described.
    struct stat st;
    if (::stat(bytes.constData(), &st) != 0) {
        content.kind = failureKind(errno);
        setType(content, typeByName(path, false));
        return content;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) {
        content.kind = Kind::other;
        setType(content, typeByName(path, false));
        return content;
    }
    if (!folder)
        content.size = qint64(st.st_size);

    // Non-blocking, in case something else took the name since: what was opened is checked again below.
    Descriptor fd(::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0)));
    if (fd.get() < 0) {
        content.kind = failureKind(errno);
        setType(content, typeByName(path, folder));
        return content;
    }
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode) != folder || (!folder && !S_ISREG(st.st_mode))) {
        content.kind = Kind::missing;
        setType(content, typeByName(path, folder));
        return content;
    }
    if (folder) {
        setType(content, typeByName(path, true));
        readListing(fd, content);
        return content;
    }
    content.size = qint64(st.st_size);
    // Regular files never block; reads wait for the disk as usual.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);

    QFile file;
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        content.kind = Kind::unreadable;
        setType(content, typeByName(path, false));
        return content;
    }
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(path, &file);
    setType(content, type);
    if (!file.seek(0)) {
        content.kind = Kind::unreadable;
        return content;
    }
    const QByteArray head = file.peek(3);
    const bool maybePicture =
        type.name().startsWith(QLatin1String("image/")) ||
        JpegDecoder::looksLikeJpeg({reinterpret_cast<const uchar*>(head.constData()), size_t(head.size())});
    if (maybePicture) {
        if (readPicture(file, type, box, content))
            return content;
        content.pictureSize = QSize();
    }
    if (!inherits(type, "text/plain")) {
        content.kind = Kind::other;
        return content;
    }
    file.close();
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        content.kind = Kind::unreadable;
        return content;
    }
    readText(fd.get(), content);
    return content;
}

QString PreviewContent::sizeText(qint64 bytes)
{
    if (bytes < 1000)
        return QCoreApplication::translate("PreviewContent", "%1 byte(s)", nullptr, int(bytes)).arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    int unit = -1;
    while (value >= 999.95 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    // Three figures at most: "1.5 KB", "12.3 MB", "512 GB".
    const int decimals = value < 99.95 ? 1 : 0;
    return QStringLiteral("%1 %2").arg(QLocale::c().toString(value, 'f', decimals), QLatin1String(units[unit]));
}

QString PreviewContent::shownName(const QString& path)
{
    return QString::fromUtf8(FilePath::toBytes(FilePath::fileName(path)));
}
