// The promised-file receiver of the Mozilla promise types: the address and the name a drop offers, received into an
// owned folder. Addresses of this machine are copied; web addresses are not fetched here (no network in a fuzz run).
//
// Input: the application/x-moz-file-promise-url bytes, then (after kSeparator) the dest-filename bytes. "@SRC@" in
// the address (in UTF-8 or UTF-16LE) stands for the file URI of a folder of the run's own holding a file, a folder,
// a FIFO and a link, so that inputs reach files that exist.
#include "FuzzSupport.h"

#include "support/TreeListing.h"

#include "intake/Intake.h"
#include "intake/UriList.h"
#include "platform/promises/MozFilePromise.h"
#include "platform/qt/QtClock.h"
#include "store/FilePath.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kSeparator = "\n--nuvaki--\n";
constexpr int kArrivalMs = 4000;

struct Tree {
    QString source;
    QString destination;
};

QByteArray utf16(const QString& text)
{
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        FuzzSupport::fail("cannot write a file of the tree", __FILE__, __LINE__);
}

const Tree& tree()
{
    static const Tree made = [] {
        const QString root = FuzzSupport::scratch();
        Tree t{root + QStringLiteral("/src"), root + QStringLiteral("/store/items/FOLDER")};
        if (!QDir().mkpath(t.source + QStringLiteral("/sub")) || !QDir().mkpath(t.destination))
            FuzzSupport::fail("cannot make the folders", __FILE__, __LINE__);
        writeFile(t.source + QStringLiteral("/a.txt"), "promised content\n");
        writeFile(t.source + QStringLiteral("/sub/b"), QByteArray(3000, 'b'));
        if (::mkfifo(FilePath::toBytes(t.source + QStringLiteral("/fifo")).constData(), 0600) != 0 ||
            !QFile::link(t.source + QStringLiteral("/a.txt"), t.source + QStringLiteral("/link")))
            FuzzSupport::fail("cannot make the FIFO or the link", __FILE__, __LINE__);
        return t;
    }();
    return made;
}

// Every entry below a folder with its size, links not followed.
QStringList snapshot(const QString& folder)
{
    QStringList out;
    for (const TreeEntry& entry : listTree(folder)) {
        const QString name = entry.relative.section(u'/', -1);
        out.append(QStringLiteral("%1 %2 %3").arg(name).arg(entry.status.st_mode).arg(entry.status.st_size));
    }
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList sourceBefore = snapshot(tree().source);
    const Tree& where = tree();
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype split = input.indexOf(kSeparator);
    QByteArray url = split < 0 ? input : input.first(split);
    const QByteArray name = split < 0 ? QByteArray() : input.sliced(split + kSeparator.size());
    const QString sourceUri = QString::fromLatin1(UriList::fileUri(where.source));
    url.replace("@SRC@", sourceUri.toLatin1());
    url.replace(utf16(QStringLiteral("@SRC@")), utf16(sourceUri));

    QMimeData mime;
    mime.setData(QStringLiteral("application/x-moz-file-promise"), QByteArray());
    mime.setData(QStringLiteral("application/x-moz-file-promise-url"), url);
    if (split >= 0)
        mime.setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), name);

    // No network: a web address would start a download that outlives the input.
    const QByteArray address = UriList::mozEntries(url).value(0);
    const std::optional<QString> local = UriList::localPath(address);
    const auto web = UriList::absoluteUrl(address);
    if (!local && web && Intake::isWeb(*web))
        return 0;

    int arrivals = 0;
    MozFilePromise promise(mime, std::make_shared<QtClock>());
    promise.receive(where.destination, [&] { ++arrivals; });
    FUZZ_CHECK(arrivals == 0, "arrived before the event loop ran");
    const QDeadlineTimer deadline(kArrivalMs);
    while (arrivals == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    FUZZ_CHECK(arrivals == 1, "no arrival within the bound");
    QCoreApplication::processEvents();
    FUZZ_CHECK(arrivals == 1, "more than one arrival");

    // At most one private regular file under a plain name, holding what the address names; nothing else changed.
    const QStringList names =
        QDir(where.destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    FUZZ_CHECK(names.size() <= 1, "more than one entry in the folder");
    if (!names.isEmpty()) {
        const QString copy = where.destination + u'/' + names.first();
        FUZZ_CHECK(!names.first().startsWith(u'.') && !names.first().contains(u'/'), "a hidden or odd name");
        struct stat st;
        FUZZ_CHECK(::lstat(FilePath::toBytes(copy).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
                       (st.st_mode & 07777) == 0600,
                   "the copy is not a private regular file");
        FUZZ_CHECK(local, "a file for an address that is not local");
        FUZZ_CHECK(readAll(copy) == readAll(*local), "the copy differs from the file at the address");
        FUZZ_CHECK(::unlink(FilePath::toBytes(copy).constData()) == 0, "cannot clear the copy");
    }
    FUZZ_CHECK(snapshot(where.source) == sourceBefore, "the source folder changed");
    FUZZ_CHECK(QDir(FilePath::parent(where.destination))
                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
                   QStringList{"FOLDER"},
               "something was written beside the folder");
    return 0;
}
