/*
 * Drives thumbnails from request to picture. ThumbnailSources can answer from the shared cache,
 * from the desktop's thumbnail service, which it asks before its own decode, or by decoding the
 * file and keeping the result. Tests single out one of these ways by closing the others, for
 * instance with a text file that only a cache entry can give a picture. requestAndWait turns
 * answers that arrive through a callback into plain return values. Files, cache folder and
 * XDG_CACHE_HOME are shared between tests, so they work under separate names, and the plugin test
 * has to run before any other decode.
 */
#include "image/PngEncoder.h"
#include "platform/files/BookmarkFormat.h"
#include "platform/freedesktop/ThumbnailSources.h"
#include "platform/qt/QtClock.h"
#include "store/FilePath.h"

#include "support/FakeThumbnailer.h"
#include "support/Pictures.h"
#include "support/TempTree.h"
#include "support/ThumbnailEntries.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <QtEndian>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#if defined(__SANITIZE_ADDRESS__)
// No allocation here may exceed 512 MiB: a cache entry of a few hundred bytes once made the reader ask for gigabytes.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=512";
}
#endif

namespace {

// The file URI of a path, percent-encoded here independently of the code under test.
QByteArray uriOf(const QString& path)
{
    // The slash is exempt from escaping, and the encoding goes over raw bytes: a name with the
    // lone byte 0xE9 yields "%E9".
    return "file://" + FilePath::toBytes(path).toPercentEncoding("/");
}

qint64 mtimeOf(const QString& path)
{
    struct stat st;
    return ::stat(FilePath::toBytes(path).constData(), &st) == 0 ? qint64(st.st_mtime) : -1;
}

// Writes a cache entry in the given size folder, filed under uri, with the given keys (empty ones left out).
bool writeCacheEntry(const QString& root, const char* folder, const QImage& image, const QByteArray& uri,
                     const QByteArray& mtime)
{
    // The URI goes in twice, as the address the entry is filed under and as the key stored in it.
    // invalidCacheEntryIsIgnored calls ThumbnailEntries directly to make the two differ.
    return ThumbnailEntries::write(root, QLatin1String(folder), image, uri, uri, mtime);
}

QImage solid(QColor color, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// Runs one request on the source and lets the event loop run until its answer, as the views do.
std::optional<ThumbnailSource::Thumbnail> requestAndWait(ThumbnailSources& source, const QString& path, int pixelSize)
{
    // Filled by the callback and read by the caller, possibly on two threads, so each access takes
    // the mutex. "answered" is kept apart from the thumbnail because "no thumbnail" is a valid
    // answer too.
    struct Shared {
        QMutex mutex;
        bool answered = false;
        std::optional<ThumbnailSource::Thumbnail> thumbnail;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    source.request(path, pixelSize, [shared, &loop](std::optional<ThumbnailSource::Thumbnail> t) {
        {
            QMutexLocker lock(&shared->mutex);
            shared->answered = true;
            shared->thumbnail = std::move(t);
        }
        // The answer may come on a worker thread, and even before exec() has started. A queued
        // call reaches the loop in its own thread and waits until it runs, where a direct quit()
        // before exec() would be lost.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    loop.exec();
    QMutexLocker lock(&shared->mutex);
    if (!shared->answered)
        return ThumbnailSource::Thumbnail{solid(Qt::magenta, 1)}; // shows up as a wrong answer, not a hang
    return shared->thumbnail;
}

// The JPEG with the dimensions in its frame header replaced, so that it announces another size than it holds.
QByteArray announcing(QByteArray jpeg, int width, int height)
{
    // Looks for the baseline frame marker FF C0. Two bytes of length and one of precision follow
    // it, so the height lies at offsets 5 and 6 and the width at 7 and 8, high byte first: 6400 is
    // 0x1900 and becomes 0x19, 0x00. Without that marker the result is empty.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        return {};
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xff);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xff);
    return jpeg;
}

QString entryPath(const QString& root, const char* folder, const QString& path)
{
    return ThumbnailEntries::path(root, QLatin1String(folder), uriOf(path));
}

// Replaces a file's content and puts its modification time back, so that only its bytes tell it changed.
bool replaceKeepingTime(const QString& path, const QByteArray& content)
{
    // The times are read before the content is replaced and are put back in full, nanoseconds
    // included, since the cache may compare the fraction of a second as well (see
    // modificationTimeForms).
    struct stat st;
    const QByteArray bytes = FilePath::toBytes(path);
    if (::stat(bytes.constData(), &st) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    // Closing comes first: bytes still buffered would be written afterwards and set a new
    // modification time.
    file.close();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, bytes.constData(), times, 0) == 0;
}

// Points the shared cache elsewhere for one test, and back when the test ends, however it ends.
class CacheHome {
public:
    // The old value is taken before the new one is set. initTestCase has set the variable for the
    // whole run, so there is a value to return to.
    explicit CacheHome(const QString& base)
        : m_saved(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", FilePath::toBytes(base));
    }
    ~CacheHome() { qputenv("XDG_CACHE_HOME", m_saved); }
    CacheHome(const CacheHome&) = delete;
    CacheHome& operator=(const CacheHome&) = delete;

private:
    QByteArray m_saved;
};

// JPEG is lossy and scaling blends pixels, so each channel may be off by up to 39. The plain
// colours that the tests tell apart differ by 255 in at least one channel and cannot be confused.
bool near(QRgb pixel, QColor expected)
{
    return std::abs(qRed(pixel) - expected.red()) < 40 && std::abs(qGreen(pixel) - expected.green()) < 40 &&
           std::abs(qBlue(pixel) - expected.blue()) < 40;
}

} // namespace

// Lets the enum travel through Qt Test's data tables as a column type. The macro specialises a Qt
// template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeThumbnailer::Outcome)

class TestThumbnailSources : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase before the first test and then runs the slots in the order they
    // are declared here, each with the rows of its "_data" partner if it has one. Moving a
    // declaration moves the test.
    void initTestCase();
    // First: it reads which image plugins the process has loaded, and the other tests load them.
    void onlyThePicturesOwnPluginIsLoaded();
    void decodesOnEveryCoreAtOnceOffTheMainThread();
    void theLatestRequestsWaitingGoFirst();
    void validCacheEntryIsUsed_data();
    void validCacheEntryIsUsed();
    void invalidCacheEntryIsIgnored_data();
    void invalidCacheEntryIsIgnored();
    void cacheEntryOfNonUtf8NameIsFound();
    void modificationTimeForms_data();
    void modificationTimeForms();
    void smallerCacheEntryServesWhenNoLargerIs();
    void entryBeyondItsFolderOrItsFileIsRefused_data();
    void entryBeyondItsFolderOrItsFileIsRefused();
    void ownDecodeIsKeptInTheCache();
    void missingCacheFoldersAreMade();
    void cacheTroubleStillAnswers_data();
    void cacheTroubleStillAnswers();
    void serviceIsAskedBeforeOwnDecode_data();
    void serviceIsAskedBeforeOwnDecode();
    void largeJpegIsDecodedScaled();
    void exifOrientationIsHonoured();
    void exifThumbnailServesBoxesItCovers_data();
    void exifThumbnailServesBoxesItCovers();
    void smallPictureIsNotEnlarged();
    void nonPicturesYieldNothing_data();
    void nonPicturesYieldNothing();
    void announcedSizeIsBounded_data();
    void announcedSizeIsBounded();
    void nonUtf8NameIsDecoded();
    void iconsHaveTheSizeAndTellFoldersApart();

private:
    // One tree holds the files, the other the cache. They live as long as the test object, so
    // files and entries of earlier tests are still there for later ones; hence the separate
    // folders and, in several tests, a file named after its row.
    TempTree m_tree;
    TempTree m_cache;
    QString m_root;
};

void TestThumbnailSources::initTestCase()
{
    // Keeps the run out of the user's own cache. The final comparison is what other tests build
    // on: the entries they write under m_root are found only if cacheRoot() follows
    // XDG_CACHE_HOME.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_tree.isValid() && m_cache.isValid());
    qputenv("XDG_CACHE_HOME", FilePath::toBytes(m_cache.path()));
    m_root = m_cache.path() + "/thumbnails";
    QCOMPARE(ThumbnailCache::cacheRoot(), m_root);
}

namespace {

// The image plugins mapped into this process, by file name.
QSet<QString> loadedImagePlugins()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QSet<QString> plugins;
    if (!maps.open(QIODevice::ReadOnly))
        return plugins;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (line.contains("/imageformats/"))
            plugins.insert(QString::fromUtf8(line.mid(line.lastIndexOf('/') + 1)));
    }
    return plugins;
}

} // namespace

// A file that is no picture loads no image plugin: a reader left to find out the format itself asks, and loads,
// every plugin there is. A picture in a format of Qt's own loads none either. (The fixture's PNG comes from our own
// encoder: Qt's writers load the plugins themselves.)
void TestThumbnailSources::onlyThePicturesOwnPluginIsLoaded()
{
    // A plugin loaded earlier would make the last check fail through no fault of the decoder, so
    // the test first makes sure that it starts with none.
    QVERIFY2(loadedImagePlugins().isEmpty(), qPrintable(QStringList(loadedImagePlugins().values()).join(' ')));
    const QString text = m_tree.file("plugins/notes.txt", "Just some words.\n");
    const QString unnamed = m_tree.file("plugins/notes", "Just some words.\n");
    const std::optional<QByteArray> png = PngEncoder::encode(Pictures::photo(300, 200));
    QVERIFY(png);
    // The name has no suffix, so that only the content can tell the format. 300 x 200 fitted into
    // 224 gives 224 x 149.3, hence the height of 149 below.
    const QString picture = m_tree.file("plugins/photo", *png);
    QVERIFY(!ThumbnailSources::decoded(text, 224));
    QVERIFY(!ThumbnailSources::decoded(unnamed, 224));
    const auto image = ThumbnailSources::decoded(picture, 224);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(224, 149));
    QCOMPARE(loadedImagePlugins(), QSet<QString>{});
}

// The entries are 128, 256, 512 and 1024 pixels wide, from "normal" up to "xx-large". A request
// takes the smallest that covers it and gets it scaled down: 300 reads the 512 entry and comes
// back as 300. Only 2000 exceeds them all; it gets the 1024 entry as it is, not enlarged.
void TestThumbnailSources::validCacheEntryIsUsed_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<QColor>("expected");
    QTest::addColumn<int>("edge");
    // Each size folder holds a different colour: the answer tells which one was read.
    QTest::newRow("normal for 112") << 112 << QColor(Qt::red) << 112;
    QTest::newRow("normal for exactly 128") << 128 << QColor(Qt::red) << 128;
    QTest::newRow("large for 224") << 224 << QColor(Qt::green) << 224;
    QTest::newRow("x-large for 300") << 300 << QColor(Qt::blue) << 300;
    QTest::newRow("xx-large for 600") << 600 << QColor(Qt::yellow) << 600;
    QTest::newRow("largest when none is big enough") << 2000 << QColor(Qt::yellow) << 1024;
}

void TestThumbnailSources::validCacheEntryIsUsed()
{
    QFETCH(int, pixelSize);
    QFETCH(QColor, expected);
    QFETCH(int, edge);
    // Not a picture: any image that comes back is from the cache.
    const QString path = m_tree.file("cached/notes.txt", "plain text");
    const QByteArray mtime = QByteArray::number(mtimeOf(path));
    QVERIFY(writeCacheEntry(m_root, "normal", solid(Qt::red, 128), uriOf(path), mtime));
    QVERIFY(writeCacheEntry(m_root, "large", solid(Qt::green, 256), uriOf(path), mtime));
    QVERIFY(writeCacheEntry(m_root, "x-large", solid(Qt::blue, 512), uriOf(path), mtime));
    QVERIFY(writeCacheEntry(m_root, "xx-large", solid(Qt::yellow, 1024), uriOf(path), mtime));

    ThumbnailSources source(nullptr, {});
    const auto thumbnail = requestAndWait(source, path, pixelSize);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), QSize(edge, edge));
    QVERIFY2(near(thumbnail->image.pixel(edge / 2, edge / 2), expected), qPrintable(expected.name()));
}

void TestThumbnailSources::invalidCacheEntryIsIgnored_data()
{
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<qint64>("mtimeOffset");
    QTest::addColumn<bool>("withMtime");
    // A time that is off in either direction has to refuse the entry, by as little as one second:
    // the rule is equality, not that the entry is at least as new as the file.
    QTest::newRow("older than the file") << QByteArray() << qint64(-10) << true;
    QTest::newRow("newer than the file") << QByteArray() << qint64(1) << true;
    QTest::newRow("no modification time") << QByteArray() << qint64(0) << false;
    QTest::newRow("another file's address") << QByteArray("file:///elsewhere/picture.png") << qint64(0) << true;
}

void TestThumbnailSources::invalidCacheEntryIsIgnored()
{
    QFETCH(QByteArray, uri);
    QFETCH(qint64, mtimeOffset);
    QFETCH(bool, withMtime);
    const QString path = m_tree.file(QString("stale/%1.txt").arg(QTest::currentDataTag()), "plain text");
    const QByteArray mtime = withMtime ? QByteArray::number(mtimeOf(path) + mtimeOffset) : QByteArray();
    // Always filed under this file's name, so that only the keys inside can make it invalid.
    QVERIFY(ThumbnailEntries::write(m_root, "normal", solid(Qt::red, 128), uriOf(path),
                                    uri.isEmpty() ? uriOf(path) : uri, mtime));

    // Asked of the cache alone and then through a whole request: text cannot be decoded, so an
    // image in the second answer could only be the entry that should be refused.
    QVERIFY(!ThumbnailCache::cached(path, 112, m_root));
    ThumbnailSources source(nullptr, {});
    QVERIFY(!requestAndWait(source, path, 112));
}

void TestThumbnailSources::cacheEntryOfNonUtf8NameIsFound()
{
    // 0xE9 followed by these letters is no valid UTF-8. The entry is found only if the lookup
    // builds its URI from the raw bytes, with the space as %20 and the percent sign itself as %25.
    const QString path = m_tree.rawNameFile("raw-cache", "r\xe9sum\xe9 100%.txt", "text");
    QVERIFY(!path.isEmpty());
    QVERIFY(uriOf(path).endsWith("/r%E9sum%E9%20100%25.txt"));
    QVERIFY(writeCacheEntry(m_root, "normal", solid(Qt::blue, 128), uriOf(path), QByteArray::number(mtimeOf(path))));
    const auto image = ThumbnailCache::cached(path, 128, m_root);
    QVERIFY(image);
    QVERIFY(near(image->pixel(64, 64), Qt::blue));
}

// The digits given must be the leading digits of the file's fraction, 123456789: "1" and "123456"
// are, while "123457" is not, although rounding to microseconds gives just that. Whole seconds
// leave the fraction open. More than nine digits, a bare dot, a sign or a letter make the time
// invalid.
void TestThumbnailSources::modificationTimeForms_data()
{
    QTest::addColumn<QByteArray>("mtime");
    QTest::addColumn<bool>("valid");
    // The file was last changed at 1700000000.123456789.
    QTest::newRow("whole seconds") << QByteArray("1700000000") << true;
    QTest::newRow("microseconds") << QByteArray("1700000000.123456") << true;
    QTest::newRow("nanoseconds") << QByteArray("1700000000.123456789") << true;
    QTest::newRow("tenths") << QByteArray("1700000000.1") << true;
    QTest::newRow("rounded up, not cut") << QByteArray("1700000000.123457") << false;
    QTest::newRow("another fraction") << QByteArray("1700000000.654321") << false;
    QTest::newRow("next second") << QByteArray("1700000001") << false;
    QTest::newRow("next second with fraction") << QByteArray("1700000001.123456") << false;
    QTest::newRow("dot without digits") << QByteArray("1700000000.") << false;
    QTest::newRow("too many digits") << QByteArray("1700000000.1234567890") << false;
    QTest::newRow("letters in the fraction") << QByteArray("1700000000.12a") << false;
    QTest::newRow("signed") << QByteArray("+1700000000") << false;
    QTest::newRow("not a number") << QByteArray("yesterday") << false;
}

void TestThumbnailSources::modificationTimeForms()
{
    QFETCH(QByteArray, mtime);
    QFETCH(bool, valid);
    const QString path = m_tree.file(QString("mtime/%1.txt").arg(QTest::currentDataTag()), "plain text");
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 123456789}};
    QVERIFY(::utimensat(AT_FDCWD, FilePath::toBytes(path).constData(), times, 0) == 0);
    QVERIFY(writeCacheEntry(m_root, "normal", solid(Qt::red, 128), uriOf(path), mtime));
    QCOMPARE(bool(ThumbnailCache::cached(path, 128, m_root)), valid);
}

void TestThumbnailSources::smallerCacheEntryServesWhenNoLargerIs()
{
    const QString path = m_tree.file("smaller/notes.txt", "plain text");
    QVERIFY(writeCacheEntry(m_root, "normal", solid(Qt::red, 128), uriOf(path), QByteArray::number(mtimeOf(path))));
    // A request of 224 belongs to "large", but only "normal" exists for this file. Its 128 pixels
    // are returned in their own size rather than nothing.
    const auto image = ThumbnailCache::cached(path, 224, m_root);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(128, 128));
}

void TestThumbnailSources::entryBeyondItsFolderOrItsFileIsRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("used");

    // The file is made once, here, and the entries carry its modification time. The test itself
    // must not write it again, or even the whole entry could be refused.
    const QString path = m_tree.file("bounds/notes.txt", "plain text");
    const auto png = [&](int edge) {
        QImage image = solid(Qt::red, edge);
        image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uriOf(path)));
        image.setText(QStringLiteral("Thumb::MTime"), QString::number(mtimeOf(path)));
        return Pictures::encoded(image, "PNG");
    };
    const QByteArray whole = png(128);
    // The last chunk has no content: four bytes of length, four of type and four of checksum. This
    // check secures the 12 bytes that a row below takes off and puts back behind the huge chunk.
    QVERIFY(whole.endsWith(QByteArray("IEND\xAE\x42\x60\x82", 8)));
    // The header chunk, bytes 8 to 33, announcing 14000 x 14000 pixels (747 MiB), its checksum made right (PNG's is
    // the same CRC-32 as a bookmark's).
    QByteArray announcing = whole;
    // Width and height are the four-byte numbers at 16 and 20. The checksum at 29 covers the 17
    // bytes from 12 on, the chunk's type and content; left as it was, it could get the entry
    // refused for that and not for its size.
    qToBigEndian(quint32(14000), announcing.data() + 16);
    qToBigEndian(quint32(14000), announcing.data() + 20);
    qToBigEndian(BookmarkFormat::crc32(QByteArrayView(announcing).sliced(12, 17)), announcing.data() + 29);
    // A text chunk that claims 1.8 GB, with a few bytes of it in the file.
    const QByteArray huge = QByteArray("\x6B\0\0\0tEXtThumb::MTime", 20);

    QTest::newRow("whole entry of the folder's size") << path << whole << true;
    QTest::newRow("whole picture larger than its folder holds") << path << png(129) << false;
    QTest::newRow("header announcing 14000 x 14000") << path << announcing << false;
    // Byte 33 is where the signature (8 bytes) and the header chunk (25 bytes) end. The same huge
    // chunk goes in before the pixels and then after them, because a reader may come upon text at
    // either stage.
    QTest::newRow("huge chunk before the pixels") << path << whole.left(33) + huge + whole.mid(33) << false;
    QTest::newRow("huge chunk after the pixels") << path << whole.chopped(12) + huge + whole.right(12) << false;
    QTest::newRow("cut inside the last chunk") << path << whole.chopped(2) << false;
}

void TestThumbnailSources::entryBeyondItsFolderOrItsFileIsRefused()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, entry);
    QFETCH(bool, used);
    QFile file(entryPath(m_root, "normal", path));
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(entry) == entry.size());
    file.close();

    // As in the tray once a picture was converted: Qt's readers may then allocate up to 800 MiB.
    const int limit = QImageReader::allocationLimit();
    // The limit holds for the whole process, so it is put back right after the call and before
    // QCOMPARE, which leaves the function when it fails. The 747 MiB of the 14000 x 14000 entry
    // stay under these 800, so Qt's limit alone would not stop them.
    QImageReader::setAllocationLimit(800);
    const auto image = ThumbnailCache::cached(path, 128, m_root);
    QImageReader::setAllocationLimit(limit);
    QCOMPARE(bool(image), used);
}

void TestThumbnailSources::ownDecodeIsKeptInTheCache()
{
    const QString path = m_tree.file("kept/photo.jpg", Pictures::encoded(Pictures::photo(3000, 2000), "JPEG", 85));
    ThumbnailSources source(nullptr, {});
    const auto first = requestAndWait(source, path, 224);
    QVERIFY(first);
    QCOMPARE(first->image.width(), 224);

    // Kept at the size of the cache folder that serves the request, readable by its owner only, with its keys.
    const QString entryFile = entryPath(m_root, "large", path);
    struct stat st;
    QVERIFY(::stat(entryFile.toUtf8().constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
    const QImage entry(entryFile, "png");
    QCOMPARE(entry.width(), 256);
    QCOMPARE(entry.text("Thumb::URI").toLatin1(), uriOf(path));
    QCOMPARE(entry.text("Thumb::MTime").toLongLong(), mtimeOf(path));
    QCOMPARE(entry.text("Thumb::Size").toLongLong(), QFileInfo(path).size());
    QVERIFY(QDir(m_root + "/large").entryList(QDir::Files | QDir::Hidden).filter(".nuvaki-").isEmpty());

    // The next request reads the entry: the file no longer holds a picture, but its stamp is unchanged.
    QVERIFY(replaceKeepingTime(path, "no longer a picture"));
    const auto second = requestAndWait(source, path, 224);
    QVERIFY(second);
    QCOMPARE(second->image.size(), first->image.size());
}

void TestThumbnailSources::missingCacheFoldersAreMade()
{
    TempTree home;
    QVERIFY(home.isValid());
    // Several levels are missing, not just the last. home is declared before cacheHome and so
    // outlives it: the variable points back before the tree goes.
    const QString base = home.path() + "/not/made/yet";
    const CacheHome cacheHome(base);
    const QString path = m_tree.file("unmade/photo.jpg", Pictures::encoded(Pictures::photo(800, 600), "JPEG"));
    ThumbnailSources source(nullptr, {});
    const auto thumbnail = requestAndWait(source, path, 200);
    QVERIFY(thumbnail);
    QVERIFY(QFileInfo::exists(entryPath(base + "/thumbnails", "large", path)));
    for (const QString& folder : {base, base + "/thumbnails", base + "/thumbnails/large"}) {
        struct stat st;
        QVERIFY(::stat(FilePath::toBytes(folder).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
    }
}

void TestThumbnailSources::cacheTroubleStillAnswers_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("file inside the cache") << "cache";
    QTest::newRow("file in a transient folder") << "transient";
    QTest::newRow("cache folder cannot be made") << "blocked";
}

void TestThumbnailSources::cacheTroubleStillAnswers()
{
    QFETCH(QString, where);
    TempTree home;
    QVERIFY(home.isValid());
    const CacheHome cacheHome(home.path());
    const QString root = home.path() + "/thumbnails";
    const QByteArray jpeg = Pictures::encoded(Pictures::photo(800, 600), "JPEG");
    QString path;
    // Each case spoils only the keeping: a plain file stands where the cache root has to be made,
    // the picture lies in a folder passed as transient, or it lies inside the cache root itself.
    if (where == "blocked") {
        QVERIFY(!home.file("thumbnails", "in the way").isEmpty());
        path = m_tree.file("trouble/photo.jpg", jpeg);
    } else if (where == "transient") {
        path = m_tree.file("transient/photo.jpg", jpeg);
    } else {
        path = home.file("thumbnails/own/photo.jpg", jpeg);
    }
    ThumbnailSources source(nullptr, {m_tree.path("transient")});
    const auto thumbnail = requestAndWait(source, path, 200);
    QVERIFY(thumbnail);
    // 800 x 600 fitted into 200 gives 200 x 150, so the answer is a full thumbnail all the same.
    // No entry may be filed for it, neither in "large", where a request of 200 belongs, nor in
    // "normal".
    QCOMPARE(thumbnail->image.size(), QSize(200, 150));
    QVERIFY(!QFileInfo::exists(entryPath(root, "large", path)));
    QVERIFY(!QFileInfo::exists(entryPath(root, "normal", path)));
}

void TestThumbnailSources::serviceIsAskedBeforeOwnDecode_data()
{
    QTest::addColumn<FakeThumbnailer::Outcome>("outcome");
    QTest::addColumn<bool>("fromService");
    QTest::newRow("service makes it") << FakeThumbnailer::Outcome::ready << true;
    QTest::newRow("service fails") << FakeThumbnailer::Outcome::error << false;
}

void TestThumbnailSources::serviceIsAskedBeforeOwnDecode()
{
    QFETCH(FakeThumbnailer::Outcome, outcome);
    QFETCH(bool, fromService);
    const QString path = m_tree.file(QString("service/%1.jpg").arg(QTest::currentDataTag()),
                                     Pictures::encoded(Pictures::photo(1200, 800), "JPEG"));
    ThumbnailerPeer peer;
    QVERIFY(peer.connected());
    FakeThumbnailer::Behaviour behaviour;
    behaviour.cacheRoot = m_root;
    behaviour.colour = Qt::green;
    behaviour.outcomes.insert(QFileInfo(path).fileName(), outcome);
    peer.service().setBehaviour(behaviour);
    ThumbnailSources source(
        std::make_unique<DBusThumbnailer>(peer.bus(), QString(), 10'000, std::make_shared<QtClock>()), {});

    const auto thumbnail = requestAndWait(source, path, 224);
    QVERIFY(thumbnail);
    const auto queued = peer.service().queued();
    // One call with one file: the service gets the percent-encoded URI and the type, and when it
    // fails the own decode follows without a second call.
    QCOMPARE(queued.size(), 1);
    QCOMPARE(queued[0].uris, QStringList{QString::fromLatin1(uriOf(path))});
    QCOMPARE(queued[0].mimeTypes, QStringList{"image/jpeg"});
    // The service's entry is a flat green 256 x 128; our own decode keeps the photo's 3 : 2.
    if (fromService) {
        QCOMPARE(thumbnail->image.size(), QSize(224, 112));
        QVERIFY(near(thumbnail->image.pixel(112, 56), Qt::green));
    } else {
        QCOMPARE(thumbnail->image.width(), 224);
        QVERIFY(std::abs(thumbnail->image.height() - 149) <= 1);
    }

    // Files of types the service does not take are not sent to it.
    const QString text = m_tree.file(QString("service/%1.txt").arg(QTest::currentDataTag()), "words");
    QVERIFY(!requestAndWait(source, text, 224));
    QCOMPARE(peer.service().queued().size(), 1);
}

void TestThumbnailSources::largeJpegIsDecodedScaled()
{
    const QString path = m_tree.file("photos/large.jpg", Pictures::encoded(Pictures::photo(3000, 2000), "JPEG", 85));
    ThumbnailSources source(nullptr, {});
    const auto thumbnail = requestAndWait(source, path, 224);
    QVERIFY(thumbnail);
    const QSize size = thumbnail->image.size();
    QCOMPARE(size.width(), 224);
    // 2000 × 224 / 3000 is 149.3. One pixel either way is allowed, as a decode at reduced size may
    // round on the way.
    QVERIFY2(std::abs(size.height() - 149) <= 1, qPrintable(QString::number(size.height())));
}

void TestThumbnailSources::exifOrientationIsHonoured()
{
    // Stored landscape, left half red and right half blue; orientation 6 shows it turned a quarter clockwise, so
    // the red half ends up on top.
    QImage stored(1200, 800, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < stored.height(); ++y)
        for (int x = 0; x < stored.width() / 2; ++x)
            stored.setPixel(x, y, qRgb(255, 0, 0));
    const QByteArray jpeg = Pictures::withApp1(Pictures::encoded(stored, "JPEG", 90), Pictures::exif(6));
    const QString path = m_tree.file("photos/turned.jpg", jpeg);

    const auto image = ThumbnailSources::decoded(path, 300);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(200, 300));
    // The turned picture is 800 x 1200, which fitted into 300 gives 200 x 300. The colours meet at
    // half the height, row 150, so rows 40 and 260 lie well inside their halves and away from
    // pixels blended by scaling.
    QVERIFY(near(image->pixel(100, 40), Qt::red));
    QVERIFY(near(image->pixel(100, 260), Qt::blue));
}

void TestThumbnailSources::exifThumbnailServesBoxesItCovers_data()
{
    QTest::addColumn<QByteArray>("thumbnail");
    QTest::addColumn<int>("box");
    QTest::addColumn<QColor>("expected");

    // The picture is blue and its thumbnails red, so the colour tells which was used.
    const QImage red = solid(Qt::red, 1);
    // The picture is 4 : 3, so a box of 128 needs 128 x 96 and one of 256 needs 256 x 192. 160 x
    // 120 covers the first but not the second, and 160 x 90 is 16 : 9 and would not show the same
    // picture. A damaged thumbnail has to lead to the picture itself, not to an empty answer.
    const QByteArray fourByThree = Pictures::encoded(red.scaled(160, 120), "JPEG", 90);
    QTest::newRow("thumbnail covers the box") << fourByThree << 128 << QColor(Qt::red);
    QTest::newRow("thumbnail exactly the box")
        << Pictures::encoded(red.scaled(128, 96), "JPEG", 90) << 128 << QColor(Qt::red);
    QTest::newRow("thumbnail smaller than the box") << fourByThree << 256 << QColor(Qt::blue);
    QTest::newRow("thumbnail of other proportions")
        << Pictures::encoded(red.scaled(160, 90), "JPEG", 90) << 128 << QColor(Qt::blue);
    QTest::newRow("damaged thumbnail") << fourByThree.left(fourByThree.size() / 2) << 128 << QColor(Qt::blue);
    QTest::newRow("no thumbnail") << QByteArray() << 128 << QColor(Qt::blue);
}

void TestThumbnailSources::exifThumbnailServesBoxesItCovers()
{
    QFETCH(QByteArray, thumbnail);
    QFETCH(int, box);
    QFETCH(QColor, expected);
    // Stored 1200 x 900 and shown turned a quarter (orientation 6): the thumbnail turns with it.
    const QByteArray jpeg = Pictures::withApp1(Pictures::encoded(solid(Qt::blue, 1).scaled(1200, 900), "JPEG", 90),
                                               Pictures::exif(6, thumbnail));
    const QString path = m_tree.file(QString("exif/%1.jpg").arg(QTest::currentDataTag()), jpeg);

    const auto image = ThumbnailSources::decoded(path, box);
    QVERIFY(image);
    // Turned upright the picture is 3 : 4, so a box of 128 gives 96 x 128 whichever of the two was
    // used; a thumbnail left unturned would be 128 x 96.
    QCOMPARE(image->size(), QSize(box * 3 / 4, box));
    QVERIFY2(near(image->pixel(image->width() / 2, image->height() / 2), expected), qPrintable(expected.name()));
}

void TestThumbnailSources::smallPictureIsNotEnlarged()
{
    const QString path = m_tree.file("photos/small.png", Pictures::encoded(Pictures::photo(60, 40), "PNG"));
    const auto image = ThumbnailSources::decoded(path, 224);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(60, 40));
}

void TestThumbnailSources::nonPicturesYieldNothing_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("folder");
    QTest::newRow("text file") << "other/readme.txt" << QByteArray("Just some words.\n") << false;
    QTest::newRow("empty file") << "other/empty.png" << QByteArray() << false;
    QTest::newRow("text named like a picture") << "other/fake.jpg" << QByteArray("not a picture at all") << false;
    // FF D8 FF is how a JPEG begins: enough to pass for one by its first bytes, with nothing
    // behind it to decode.
    QTest::newRow("cut-off picture header") << "other/cut.jpg" << QByteArray("\xff\xd8\xff", 3) << false;
    // A decoder that pads what it cannot read with grey would make a thumbnail of these.
    const QByteArray jpeg = Pictures::encoded(Pictures::photo(256, 256), "JPEG");
    QTest::newRow("jpeg cut in half") << "other/half.jpg" << jpeg.left(jpeg.size() / 2) << false;
    QTest::newRow("jpeg of 64 x 64 announcing 6400 x 6400")
        << "other/lying.jpg" << announcing(Pictures::encoded(Pictures::photo(64, 64), "JPEG"), 6400, 6400) << false;
    QTest::newRow("folder") << "other/folder.jpg" << QByteArray() << true;
    QTest::newRow("missing file") << "other/missing.jpg" << QByteArray() << false;
}

void TestThumbnailSources::nonPicturesYieldNothing()
{
    QFETCH(QString, relative);
    QFETCH(QByteArray, content);
    QFETCH(bool, folder);
    QString path = m_tree.path(relative);
    if (folder)
        QVERIFY(!m_tree.dir(relative).isEmpty());
    else if (!relative.contains("missing"))
        QVERIFY(!m_tree.file(relative, content).isEmpty());
    ThumbnailSources source(nullptr, {});
    const auto thumbnail = requestAndWait(source, path, 224);
    QVERIFY2(!thumbnail,
             thumbnail ? qPrintable(QString("got %1x%2").arg(thumbnail->image.width()).arg(thumbnail->image.height()))
                       : "");
}

void TestThumbnailSources::announcedSizeIsBounded_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("decoded");
    // 100 megapixels, 10000 x 10000, are still accepted and 120 are not. A width of 65000 still
    // fits the 16 bits that JPEG has for it, and with a height of 2000 it comes to 130 megapixels.
    QTest::newRow("90 megapixels") << 9000 << 10000 << true;
    QTest::newRow("100 megapixels") << 10000 << 10000 << true;
    QTest::newRow("120 megapixels") << 12000 << 10000 << false;
    QTest::newRow("extreme width") << 65000 << 2000 << false;
}

void TestThumbnailSources::announcedSizeIsBounded()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, decoded);
    // Whole pictures of that size, so that only the bound can refuse them.
    const QByteArray jpeg = Pictures::flatJpeg(width, height);
    QVERIFY(!jpeg.isEmpty());
    const QString path = m_tree.file(QString("huge/%1x%2.jpg").arg(width).arg(height), jpeg);
    const auto image = ThumbnailSources::decoded(path, 224);
    QCOMPARE(bool(image), decoded);
    if (image)
        QVERIFY(image->width() <= 224 && image->height() <= 224);
}

void TestThumbnailSources::nonUtf8NameIsDecoded()
{
    // Neither 0xF6 nor 0xFF occurs in UTF-8, so the file can be reached only through the path's
    // byte form, from the request down to the decoder.
    const QString path =
        m_tree.rawNameFile("raw", "ph\xf6to\xff.jpg", Pictures::encoded(Pictures::photo(800, 600), "JPEG"));
    QVERIFY(!path.isEmpty());
    ThumbnailSources source(nullptr, {});
    const auto thumbnail = requestAndWait(source, path, 200);
    QVERIFY(thumbnail);
    QCOMPARE(thumbnail->image.size(), QSize(200, 150));
}

void TestThumbnailSources::iconsHaveTheSizeAndTellFoldersApart()
{
    ThumbnailSources source(nullptr, {});
    const QString folder = m_tree.dir("icons/folder");
    const QString file = m_tree.file("icons/file.txt", "text");
    const QString missing = m_tree.path("icons/missing.bin");
    for (const QString& path : {folder, file, missing}) {
        for (int size : {16, 224}) {
            const QImage icon = source.icon(path, size);
            QVERIFY2(!icon.isNull(), qPrintable(path));
            QCOMPARE(icon.size(), QSize(size, size));
        }
    }
    QVERIFY(source.icon(folder, 64) != source.icon(file, 64));
    QCOMPARE(source.icon(missing, 64), source.icon(m_tree.path("icons/other-missing.bin"), 64));
}

// Each answer holds its worker until as many answers as there are cores are being given at once: with fewer
// workers, or requests run one after another, they never all meet, and the test fails once the wait runs out.
void TestThumbnailSources::decodesOnEveryCoreAtOnceOffTheMainThread()
{
    const int cores = std::max(QThread::idealThreadCount(), 1);
    TempTree tree;
    const QByteArray jpeg = Pictures::encoded(solid(Qt::red, 64), "JPEG");
    struct Meeting {
        QMutex mutex;
        QWaitCondition changed;
        int inside = 0;
        int most = 0;
        int answered = 0;
        QSet<QThread*> threads;
    } meeting;
    QThread* const main = QThread::currentThread();
    {
        // The block ends the source before meeting goes out of scope, since the callbacks refer to
        // meeting until the workers are done. With the cache unused, each request has to be
        // decoded.
        ThumbnailSources source(nullptr, {}, ThumbnailSources::Cache::unused);
        for (int i = 0; i < cores; ++i) {
            const QString path = tree.file(QStringLiteral("photo-%1.jpg").arg(i), jpeg);
            source.request(path, 32, [&](std::optional<ThumbnailSource::Thumbnail> thumbnail) {
                QMutexLocker lock(&meeting.mutex);
                meeting.threads.insert(QThread::currentThread());
                // "most" only grows. A worker that wakes late, after others have left and lowered
                // "inside", still sees that all have met; a loop on "inside" could miss that
                // moment and go on waiting.
                meeting.most = std::max(meeting.most, ++meeting.inside);
                meeting.changed.wakeAll();
                QDeadlineTimer deadline(30'000);
                // Waiting gives up the mutex, which is what lets the next worker in. Once the 30
                // seconds are over the loop ends, and "most" stays too low for the check below.
                while (meeting.most < cores && meeting.changed.wait(&meeting.mutex, deadline)) {
                }
                --meeting.inside;
                meeting.answered += thumbnail && !thumbnail->image.isNull() ? 1 : 0;
            });
        }
        // The source's end waits for its workers.
    }
    QCOMPARE(meeting.answered, cores);
    QCOMPARE(meeting.most, cores);
    // A worker held in its answer cannot give another, so a full meeting means as many different
    // threads as cores. The thread that asked must not be one of them.
    QCOMPARE(meeting.threads.size(), cores);
    QVERIFY(!meeting.threads.contains(main));
}

// Cells ask as they are drawn: once the list has scrolled on, the requests still waiting are those of cells gone
// from view, and the cells now in view, asked last, are made first. One worker, held by a first answer, shows the
// order the others wait in.
void TestThumbnailSources::theLatestRequestsWaitingGoFirst()
{
    TempTree tree;
    const QByteArray jpeg = Pictures::encoded(solid(Qt::red, 64), "JPEG");
    struct Order {
        QMutex mutex;
        QWaitCondition changed;
        bool held = false;
        bool released = false;
        QStringList answered;
    } order;
    {
        ThumbnailSources source(nullptr, {}, ThumbnailSources::Cache::unused, 1);
        source.request(tree.file(QStringLiteral("held.jpg"), jpeg), 32, [&](std::optional<ThumbnailSource::Thumbnail>) {
            QMutexLocker lock(&order.mutex);
            order.held = true;
            order.changed.wakeAll();
            QDeadlineTimer deadline(30'000);
            while (!order.released && order.changed.wait(&order.mutex, deadline)) {
            }
        });
        {
            // Waits until the only worker is inside the first answer. Without this, the worker
            // could be idle when "first" is asked and take it before "third" is even there, or
            // find "held" overtaken by a later request.
            QMutexLocker lock(&order.mutex);
            QDeadlineTimer deadline(30'000);
            while (!order.held && order.changed.wait(&order.mutex, deadline)) {
            }
            QVERIFY(order.held);
        }
        for (const QString& name : {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}) {
            // The name is copied into the callback, which runs after this round of the loop has
            // ended; order outlives the source and is taken by reference.
            source.request(tree.file(name + QStringLiteral(".jpg"), jpeg), 32,
                           [&order, name](std::optional<ThumbnailSource::Thumbnail>) {
                               QMutexLocker lock(&order.mutex);
                               order.answered.append(name);
                               order.changed.wakeAll();
                           });
        }
        // Both sides wait on the same condition, so each change wakes all and each waiter tests
        // its own state again. This lock was made after the source and so ends before it: a worker
        // that still needs the mutex can have it while the source waits for its end.
        QMutexLocker lock(&order.mutex);
        order.released = true;
        order.changed.wakeAll();
        // Answered before the source goes: its end drops the requests that have not started.
        QDeadlineTimer deadline(30'000);
        while (order.answered.size() < 3 && order.changed.wait(&order.mutex, deadline)) {
        }
    }
    // The last one asked comes first and the first one last. No lock is taken here, as the workers
    // ended with the source.
    QCOMPARE(order.answered, (QStringList{QStringLiteral("third"), QStringLiteral("second"), QStringLiteral("first")}));
}

// Icons need the GUI application object and requestAndWait its event loop, so the main function is
// not the guiless one.
QTEST_MAIN(TestThumbnailSources)
#include "tst_thumbnailsources.moc"
