// Entries of the shared freedesktop thumbnail cache, which any program of the user's may have written.
//
// Input: a byte for the size asked for, a byte for the size folder the entry lies in, then the entry's PNG bytes.
// In the PNG, kPlaceholder stands for the address of the file whose thumbnail is looked up (its folder's name is
// random, so no input can name it otherwise), and every chunk's checksum is made right, so that the reader gets past
// them to what the chunks hold. The file was last changed at kMTime.
#include "FuzzSupport.h"

#include "intake/UriList.h"
#include "platform/files/BookmarkFormat.h"
#include "platform/freedesktop/ThumbnailCache.h"
#include "platform/freedesktop/ThumbnailSources.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr QByteArrayView kPlaceholder = "file:///nuvaki-fuzz/picture.txt";
// The chunk kinds libpng knows; any other counts as one more.
const QByteArrayList kChunkKinds{"IHDR", "PLTE", "IDAT", "IEND", "tEXt", "zTXt", "iTXt", "gAMA",
                                 "cHRM", "sRGB", "iCCP", "pHYs", "tIME", "bKGD", "tRNS", "sBIT",
                                 "hIST", "sPLT", "eXIf", "sCAL", "pCAL", "oFFs"};
constexpr struct timespec kMTime = {1700000000, 123456789};

struct Fixture {
    QString file;
    QByteArray uri;
    QString root;
};

const Fixture& fixture()
{
    static const Fixture made = [] {
        Fixture f{FuzzSupport::scratch() + QStringLiteral("/picture.txt"),
                  {},
                  FuzzSupport::scratch() + QStringLiteral("/thumbnails")};
        QFile file(f.file);
        if (!file.open(QIODevice::WriteOnly) || file.write("not a picture") < 0)
            FuzzSupport::fail("cannot write the file", __FILE__, __LINE__);
        file.close();
        const struct timespec times[2] = {kMTime, kMTime};
        if (::utimensat(AT_FDCWD, FilePath::toBytes(f.file).constData(), times, 0) != 0)
            FuzzSupport::fail("cannot set the file's time", __FILE__, __LINE__);
        f.uri = UriList::fileUri(f.file);
        for (const ThumbnailCache::Flavor& flavor : ThumbnailCache::kFlavors)
            QDir().mkpath(f.root + u'/' + QLatin1String(flavor.folder));
        return f;
    }();
    return made;
}

// The PNG with the placeholder replaced in every chunk and every chunk's length and checksum made right; bytes after
// the last whole chunk are kept as they are.
QByteArray sealed(QByteArrayView png, const QByteArray& uri)
{
    constexpr qsizetype kSignature = 8;
    if (png.size() < kSignature)
        return png.toByteArray();
    QByteArray out = png.first(kSignature).toByteArray();
    qsizetype at = kSignature;
    size_t index = 0;
    while (png.size() - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(png.data() + at);
        if (length > quint32(png.size() - at - 12))
            break;
        QByteArray chunk = png.sliced(at + 4, 4 + qsizetype(length)).toByteArray();
        // The kinds of chunk in their order, as coverage: Qt's reader is not instrumented.
        FuzzSupport::outcome(kChunkKinds.indexOf(chunk.first(4)) + 1 + 32 * std::min<size_t>(index++, 8));
        chunk.replace(kPlaceholder.toByteArray(), uri);
        char field[4];
        qToBigEndian(quint32(chunk.size() - 4), field);
        out.append(field, 4);
        out.append(chunk);
        // PNG's chunk checksum is the same CRC-32 as a bookmark's.
        qToBigEndian(BookmarkFormat::crc32(chunk), field);
        out.append(field, 4);
        at += 12 + qsizetype(length);
    }
    out.append(png.sliced(at));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const Fixture& f = fixture();
    const int pixelSize = 1 + data[0] * 5;
    const ThumbnailCache::Flavor& flavor = ThumbnailCache::kFlavors[data[1] % ThumbnailCache::kFlavors.size()];
    const QByteArrayView png(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    const QString entry = f.root + u'/' + QLatin1String(flavor.folder) + u'/' +
                          QString::fromLatin1(QCryptographicHash::hash(f.uri, QCryptographicHash::Md5).toHex()) +
                          QStringLiteral(".png");
    {
        QFile file(entry);
        const QByteArray bytes = sealed(png, f.uri);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
                   "cannot write the cache entry");
    }

    const std::optional<QImage> image = ThumbnailCache::cached(f.file, pixelSize, f.root);
    QFile::remove(entry);
    if (!image)
        return 0;
    FUZZ_CHECK(png.contains(kPlaceholder), "an entry that names another file was taken for this one");
    FUZZ_CHECK(!image->isNull(), "a null thumbnail");
    FUZZ_CHECK(image->width() <= pixelSize && image->height() <= pixelSize, "a thumbnail larger than asked for");
    return 0;
}
