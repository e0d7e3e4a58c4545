/*
 * Checks that a bookmark, a small checksummed blob, leads back to its file after the file was
 * renamed, moved, replaced, trashed or deleted. The blob format, the tree search and the trash
 * path rules are also tested on their own. A typical test builds a TempTree, calls make(), changes
 * the tree and calls resolve(); stats().searches then tells whether the answer cost a search.
 * Back-off time comes from the fake clock that init() renews, and initTestCase() has to redirect
 * the home folder before anything touches the trash.
 */
#include "platform/files/BookmarkFormat.h"
#include "platform/files/Bookmarks.h"
#include "platform/files/Trash.h"
#include "platform/files/TreeSearch.h"
#include "store/FilePath.h"
#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using BookmarkFormat::Contents;
using BookmarkFormat::Timestamp;

// Lets Contents be the column type of the round-trip table.
Q_DECLARE_METATYPE(Contents)

namespace {

constexpr int kResolveOpts = 256;

QByteArray bytesOf(const QString& path)
{
    // Goes through FilePath and not QString::toUtf8(), because names that are not UTF-8 have to
    // reach the system calls byte for byte.
    return FilePath::toBytes(path);
}

quint64 inodeOf(const QString& path)
{
    struct stat st;
    // lstat() reports a link itself and not its target. A path that cannot be read gives 0.
    return ::lstat(bytesOf(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// Builds the listed entries: a path ending in "/" is a folder, anything else a file.
void build(TempTree& tree, const QStringList& entries)
{
    for (const QString& entry : entries) {
        if (entry.endsWith(u'/'))
            tree.dir(entry.chopped(1));
        else
            tree.file(entry);
    }
}

// Moves a folder's modification time into the past, so that any later change of the folder shows.
bool ageFolder(const QString& folder)
{
    // utimensat() takes the access time first and the modification time second.
    const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
    return ::utimensat(AT_FDCWD, bytesOf(folder).constData(), times, 0) == 0;
}

// Builds one record as tag byte, length byte and payload. Below 128 the length fits one byte with
// its top bit clear; a set top bit announces a further length byte, which the row "length running
// off the end" makes use of.
QByteArray record(quint8 tag, const QByteArray& payload)
{
    Q_ASSERT(payload.size() < 128);
    return QByteArray(1, char(tag)) + char(payload.size()) + payload;
}

// Puts the lowest byte first, whatever the machine's own order: 0x801 becomes 01 08 and six zero
// bytes.
QByteArray le64(quint64 v)
{
    QByteArray out;
    for (int i = 0; i < 8; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// A blob with the given version bytes and records, and a correct checksum.
QByteArray sealed(const QByteArray& records, quint8 major = BookmarkFormat::kMajorVersion, quint8 minor = 0)
{
    // Layout: four magic bytes, major version at index 4, minor version at index 5, then the
    // records. The checksum covers all of that and follows with its lowest byte first.
    QByteArray out = QByteArray("NvBm") + char(major) + char(minor) + records;
    const quint32 crc = BookmarkFormat::crc32(out);
    for (int i = 0; i < 4; ++i)
        out.append(char((crc >> (8 * i)) & 0xFF));
    return out;
}

// The body of a blob (header and checksum taken off) with its checksum made right again after an edit.
QByteArray resealed(QByteArray blob)
{
    // Only the last four bytes are dropped, whatever they hold. The header stays and is summed
    // again with the rest, so callers must pass a blob that still ends in four checksum or filler
    // bytes.
    blob.chop(4);
    const quint32 crc = BookmarkFormat::crc32(blob);
    for (int i = 0; i < 4; ++i)
        blob.append(char((crc >> (8 * i)) & 0xFF));
    return blob;
}

// The records every blob needs; an empty inode payload leaves the inode record out.
QByteArray requiredRecords(const QByteArray& path = "/home/u/a.txt", const QByteArray& inode = le64(77))
{
    // The rejection rows add one bad record to this set or spoil one of its values, so that
    // nothing else is missing from the blob. The file type is the mode's type bits moved down into
    // one byte: S_IFREG, 0x8000, becomes 8.
    return record(BookmarkFormat::kTagPath, path) + record(BookmarkFormat::kTagDevice, le64(0x801)) +
           record(BookmarkFormat::kTagFsid, le64(0x1234)) +
           (inode.isEmpty() ? QByteArray() : record(BookmarkFormat::kTagInode, inode)) +
           record(BookmarkFormat::kTagFileType, QByteArray(1, char(S_IFREG >> 12)));
}

Contents sampleContents()
{
    // Values at the edges of their ranges: a path that is not UTF-8, an inode with every bit set,
    // the largest legal nanosecond count, a time before 1970, a size beyond 32 bits, and ancestor
    // numbers from 0 to the top bit of 64.
    Contents c;
    c.path = QByteArray("/home/u/caf\xe9/\xff\xfe report.txt");
    c.device = 0xFE01;
    c.fsid = 0x8899AABBCCDDEEFFull;
    c.inode = 0xFFFFFFFFFFFFFFFFull;
    c.birth = Timestamp{1700000000, 999999999};
    c.fileType = S_IFREG;
    c.size = 1ull << 40;
    c.mtime = Timestamp{-5, 1};
    c.ancestors = {131073, 0, 2, 1ull << 63};
    return c;
}

} // namespace

class TestBookmarks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void checksumIsCrc32();
    void formatRoundTrip_data();
    void formatRoundTrip();
    void formatSkipsUnknownRecordsAndNewerMinorVersions();
    void formatRejectsBadBlobs_data();
    void formatRejectsBadBlobs();
    void bookmarkOfTypicalPathStaysSmall();

    void makeFailsWithoutFile_data();
    void makeFailsWithoutFile();
    void unchangedIsFoundWithoutSearch_data();
    void unchangedIsFoundWithoutSearch();
    void followsMovedItem_data();
    void followsMovedItem();
    void followsItemMovedTwice();
    void distantMoveIsFoundInBackground_data();
    void distantMoveIsFoundInBackground();
    void atomicSaveKeepsPathAndIsStale();
    void otherTypeAtPathIsNotTheFile();
    void identityNeedsInodeBirthAndFileSystem_data();
    void identityNeedsInodeBirthAndFileSystem();
    void nonUtf8NamesSurvive();

    void deletedIsAbsentAndPutBackIsFoundAtOnce();
    void backOffDoublesUpToFiveMinutes();
    void backOffEndsWhenFolderChanges();

    void trashedItemResolvesIntoTrash_data();
    void trashedItemResolvesIntoTrash();
    void isTrashed_data();
    void isTrashed();
    void trashCansAreTrashed();

    void treeSearchReadsEachEntryOnce();
    void treeSearchVisitsHiddenFoldersLast_data();
    void treeSearchVisitsHiddenFoldersLast();
    void treeSearchTriesNewestFolderFirst_data();
    void treeSearchTriesNewestFolderFirst();
    void treeSearchStopsAtBudget();
    void treeSearchDoesNotFollowLinks();

private:
    std::unique_ptr<Bookmarks> refsFor(const TempTree& tree, BookmarkLimits limits = {});

    // The environment variables set in initTestCase() point into this folder, so it has to live as
    // long as the test object.
    QTemporaryDir m_home;
    // Shared with the Bookmarks that refsFor() makes: advancing it moves their back-off on without
    // any real waiting.
    std::shared_ptr<FakeClock> m_clock;
};

void TestBookmarks::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The trash lives below the data folder, which test mode puts below $HOME: keep both away from the real home.
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // Checked before the folder is made and before any trash test runs. If the redirection did not
    // take hold, a failure here ends the run before anything is written to the real trash.
    QVERIFY(Trash::homeTrashFiles().startsWith(m_home.path()));
    QVERIFY(QDir().mkpath(Trash::homeTrashFiles()));
}

void TestBookmarks::init()
{
    m_clock = std::make_shared<FakeClock>();
}

std::unique_ptr<Bookmarks> TestBookmarks::refsFor(const TempTree& tree, BookmarkLimits limits)
{
    // The tree's root is the home to be searched, so whatever a test moves to another TempTree or
    // into the trash is out of the search's reach.
    return std::make_unique<Bookmarks>(m_clock, tree.path(), nullptr, limits);
}

void TestBookmarks::checksumIsCrc32()
{
    // The standard check value, so that other tools can verify a blob.
    QCOMPARE(BookmarkFormat::crc32("123456789"), 0xCBF43926u);
    // Over no bytes at all, CRC-32's start value and its final inversion cancel out.
    QCOMPARE(BookmarkFormat::crc32(""), 0u);
}

void TestBookmarks::formatRoundTrip_data()
{
    QTest::addColumn<Contents>("contents");
    const Contents full = sampleContents();
    QTest::newRow("everything, extreme values") << full;
    Contents noBirth = full;
    noBirth.birth.reset();
    QTest::newRow("no birth time") << noBirth;
    Contents mountRoot = full;
    mountRoot.path = "/";
    mountRoot.fileType = S_IFDIR;
    // The root folder has nothing above it, so an empty ancestor list has to survive as well.
    mountRoot.ancestors.clear();
    QTest::newRow("the root folder") << mountRoot;
}

void TestBookmarks::formatRoundTrip()
{
    QFETCH(Contents, contents);
    const std::optional<Contents> decoded = BookmarkFormat::decode(BookmarkFormat::encode(contents));
    QVERIFY(decoded);
    QVERIFY(*decoded == contents);
}

void TestBookmarks::formatSkipsUnknownRecordsAndNewerMinorVersions()
{
    const Contents c = sampleContents();
    QByteArray blob = BookmarkFormat::encode(c);
    // Takes the checksum off, so that the next record lands among the records and not behind the
    // checksum.
    blob.chop(4);
    // A record a later version adds, with a payload that looks like a path record.
    blob.append(record(200, record(BookmarkFormat::kTagPath, "/elsewhere")));
    // Index 5 is the minor version, after the four magic bytes and the major version.
    blob[5] = char(BookmarkFormat::kMinorVersion + 3);
    // Four filler bytes for resealed() to drop and replace with the right checksum.
    blob.append("0000");
    const std::optional<Contents> decoded = BookmarkFormat::decode(resealed(blob));
    QVERIFY(decoded);
    // The inner path record is 12 bytes long, so the reader has to step over exactly 12 bytes of
    // payload. If it looked inside, it would meet a second path.
    QVERIFY(*decoded == c);
}

void TestBookmarks::formatRejectsBadBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    const QByteArray valid = BookmarkFormat::encode(sampleContents());
    // Leaves the checksum as it was, so the flipped bit has to show up as a mismatch.
    const auto flipped = [&](qsizetype at) {
        QByteArray b = valid;
        b[at] = char(b[at] ^ 0x04);
        return b;
    };
    // Makes the checksum right again, so that only the changed byte itself can be the reason for
    // the rejection.
    const auto withByte = [&](qsizetype at, char value) {
        QByteArray b = valid;
        b[at] = value;
        return resealed(b);
    };

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("magic only") << valid.left(4);
    QTest::newRow("header only") << valid.left(6);
    QTest::newRow("cut in the middle") << valid.left(valid.size() / 2);
    QTest::newRow("last byte missing") << valid.chopped(1);
    QTest::newRow("bit flipped in the path") << flipped(12);
    QTest::newRow("bit flipped in the middle") << flipped(valid.size() / 2);
    QTest::newRow("bit flipped in the checksum") << flipped(valid.size() - 1);
    QTest::newRow("other magic") << withByte(0, 'X');
    QTest::newRow("future major version") << withByte(4, char(BookmarkFormat::kMajorVersion + 1));
    QTest::newRow("major version 0") << withByte(4, 0);
    // The length claims 100 bytes, while one byte of payload and the checksum follow.
    QTest::newRow("record longer than the blob")
        << sealed(requiredRecords() + QByteArray(1, char(BookmarkFormat::kTagSize)) + char(100) + "x");
    // Each of the three length bytes has its top bit set and promises another, so the length never
    // ends.
    QTest::newRow("length running off the end")
        << sealed(requiredRecords() + QByteArray(1, char(BookmarkFormat::kTagSize)) + QByteArray(3, char(0x80)));
    // The empty second argument makes requiredRecords() leave the inode record out.
    QTest::newRow("inode missing") << sealed(requiredRecords("/a", {}));
    QTest::newRow("path twice") << sealed(requiredRecords() + record(BookmarkFormat::kTagPath, "/b"));
    QTest::newRow("relative path") << sealed(requiredRecords("home/u/a.txt"));
    // The explicit size of 4 keeps the NUL and the "b" after it; without it the array would end at
    // "/a".
    QTest::newRow("NUL inside the path") << sealed(requiredRecords(QByteArray("/a\0b", 4)));
    QTest::newRow("inode of 4 bytes") << sealed(requiredRecords("/a", "abcd"));
    // The payload is eight bytes of seconds and four of nanoseconds. The last four read
    // 0x3B9ACA00, which is 1000000000, one more than the largest legal value.
    QTest::newRow("nanoseconds beyond a second")
        << sealed(requiredRecords() + record(BookmarkFormat::kTagMtime, le64(1) + QByteArray("\x00\xca\x9a\x3b", 4)));
    // 0x05 is a whole number; 0x81 has its top bit set and needs a next byte that is not there.
    QTest::newRow("ancestor chain cut inside a number")
        << sealed(requiredRecords() + record(BookmarkFormat::kTagAncestors, QByteArray("\x05\x81", 2)));
}

void TestBookmarks::formatRejectsBadBlobs()
{
    QFETCH(QByteArray, blob);
    QVERIFY(!BookmarkFormat::decode(blob));
    TempTree tree;
    const auto refs = refsFor(tree);
    // resolve() gets the same bytes, since a bad blob has to come out as "not found" there too.
    QVERIFY(!refs->resolve(blob, kResolveOpts));
}

void TestBookmarks::bookmarkOfTypicalPathStaysSmall()
{
    TempTree tree;
    QString path = tree.path("Documents/Projects/2024/Reports/");
    // The temporary root differs in length between machines, so the name is padded until the whole
    // path has 77 bytes. A folder part of 60 characters, for example, gets 13 times "x" and
    // ".pdf". The limit of 70 keeps the padding count positive.
    QVERIFY(path.size() < 70);
    path += QString(77 - path.size() - 4, u'x') + ".pdf";
    QCOMPARE(bytesOf(path).size(), 77);
    QVERIFY(!tree.file(path.mid(tree.path().size() + 1)).isEmpty());
    const std::optional<QByteArray> bookmark = refsFor(tree)->make(path, 0);
    QVERIFY(bookmark);
    // With 77 bytes spent on the path, 153 are left for everything else.
    QVERIFY2(bookmark->size() <= 230, QByteArray::number(bookmark->size()));
}

void TestBookmarks::makeFailsWithoutFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << "missing.txt";
    QTest::newRow("relative path") << "relative";
    QTest::newRow("empty") << "";
}

void TestBookmarks::makeFailsWithoutFile()
{
    QFETCH(QString, path);
    TempTree tree;
    // This file exists and the working folder is moved next to it, so the row "relative path" can
    // fail only because the path is relative, not because the file is missing.
    tree.file("relative");
    if (path == "missing.txt")
        path = tree.path(path);
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(tree.path()));
    const bool made = bool(refsFor(tree)->make(path, 0));
    // Put back before the check, because a failing QVERIFY returns at once and would leave the
    // process in a folder that is about to be deleted.
    QDir::setCurrent(cwd);
    QVERIFY(!made);
}

void TestBookmarks::unchangedIsFoundWithoutSearch_data()
{
    QTest::addColumn<QString>("relative");
    QTest::newRow("file") << "a/b/doc.txt";
    QTest::newRow("folder") << "a/b";
    QTest::newRow("link to a file") << "a/link";
}

void TestBookmarks::unchangedIsFoundWithoutSearch()
{
    QFETCH(QString, relative);
    TempTree tree;
    build(tree, {"a/b/doc.txt"});
    // The target is relative to the link's own folder. The row for the link expects a/link back,
    // not the file that it points to.
    QVERIFY(::symlink("b/doc.txt", bytesOf(tree.path("a/link")).constData()) == 0);
    const auto refs = refsFor(tree);
    const std::optional<QByteArray> bookmark = refs->make(tree.path(relative), 0);
    QVERIFY(bookmark);
    // The second round shows that resolving leaves nothing behind that changes the next answer.
    for (int round = 0; round < 2; ++round) {
        const auto r = refs->resolve(*bookmark, kResolveOpts);
        QVERIFY(r);
        QCOMPARE(r->path, tree.path(relative));
        QVERIFY(!r->stale);
        QVERIFY(r->present);
    }
    QCOMPARE(refs->stats().searches, 0);
}

void TestBookmarks::followsMovedItem_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("bookmarked");
    // Pairs of old and new path, carried out in order.
    QTest::addColumn<QStringList>("moves");
    QTest::addColumn<QString>("expected");
    // Found by the cheap repairs alone, with no budget for the ring search.
    QTest::addColumn<bool>("repair");

    const QStringList tree{"a/b/c/doc.txt", "a/b/c/other.txt", "a/b/sib/x.txt", "a/d/e/y.txt", "z.txt"};
    const QString doc = "a/b/c/doc.txt";
    QTest::newRow("file renamed in place")
        << tree << doc << QStringList{doc, "a/b/c/new.txt"} << "a/b/c/new.txt" << true;
    QTest::newRow("file moved to sibling folder")
        << tree << doc << QStringList{doc, "a/b/sib/doc.txt"} << "a/b/sib/doc.txt" << false;
    QTest::newRow("file moved to a cousin folder")
        << tree << doc << QStringList{doc, "a/d/e/doc.txt"} << "a/d/e/doc.txt" << false;
    QTest::newRow("file moved to the top") << tree << doc << QStringList{doc, "doc.txt"} << "doc.txt" << false;
    QTest::newRow("file moved into a hidden folder")
        << tree << doc << QStringList{doc, ".hidden/deep/doc.txt"} << ".hidden/deep/doc.txt" << false;
    QTest::newRow("ancestor folder renamed") << tree << doc << QStringList{"a/b", "a/B"} << "a/B/c/doc.txt" << true;
    // Each step starts from the names the steps before it left: the file is renamed first, then
    // a/b becomes a/B, and so c is found as a/B/c when its turn comes.
    QTest::newRow("ancestor and file renamed")
        << tree << doc << QStringList{doc, "a/b/c/new.txt", "a/b", "a/B", "a/B/c", "a/B/C"} << "a/B/C/new.txt" << true;
    QTest::newRow("parent folder moved away")
        << tree << doc << QStringList{"a/b/c", "a/d/c"} << "a/d/c/doc.txt" << false;
    QTest::newRow("folder renamed in place") << tree << "a/b/c" << QStringList{"a/b/c", "a/b/c2"} << "a/b/c2" << true;
    QTest::newRow("folder moved to sibling folder")
        << tree << "a/b/c" << QStringList{"a/b/c", "a/b/sib/c"} << "a/b/sib/c" << false;
    QTest::newRow("folder with renamed ancestor") << tree << "a/b/c" << QStringList{"a", "A"} << "A/b/c" << true;
}

void TestBookmarks::followsMovedItem()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, bookmarked);
    QFETCH(QStringList, moves);
    QFETCH(QString, expected);
    QFETCH(bool, repair);

    TempTree tree;
    build(tree, entries);
    // Zero for both limits leaves no search to fall back on, so these rows pass only if a repair
    // finds the item.
    const auto refs = refsFor(tree, repair ? BookmarkLimits{0, 0} : BookmarkLimits{});
    const std::optional<QByteArray> bookmark = refs->make(tree.path(bookmarked), 0);
    QVERIFY(bookmark);
    for (qsizetype i = 0; i + 1 < moves.size(); i += 2)
        QVERIFY2(tree.move(moves[i], moves[i + 1]), qPrintable(moves[i]));

    // Found in this very call, not by the background search.
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, tree.path(expected));
    QVERIFY(r->stale);
    QVERIFY(r->present);

    // The old bytes again (the store may not have renewed them yet): the same answer without a new search.
    const int searches = refs->stats().searches;
    // The count is compared with the value before this call and not with a fixed number, because
    // the first call may or may not have searched, depending on the row.
    const auto again = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(again);
    QCOMPARE(again->path, tree.path(expected));
    QCOMPARE(refs->stats().searches, searches);

    // A bookmark made anew from the new place is not stale.
    const std::optional<QByteArray> renewed = refs->make(r->path, 0);
    QVERIFY(renewed);
    const auto fresh = refs->resolve(*renewed, kResolveOpts);
    QVERIFY(fresh);
    QVERIFY(!fresh->stale);
}

void TestBookmarks::followsItemMovedTwice()
{
    TempTree tree;
    build(tree, {"a/doc.txt", "b/", "c/"});
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(tree.path("a/doc.txt"), 0);
    QVERIFY(bookmark);
    QVERIFY(tree.move("a/doc.txt", "b/doc.txt"));
    // The same old bookmark bytes serve both moves, so the second answer cannot come from a
    // renewed bookmark.
    QCOMPARE(refs->resolve(*bookmark, kResolveOpts)->path, tree.path("b/doc.txt"));
    // The place found before is checked, not trusted.
    QVERIFY(tree.move("b/doc.txt", "c/doc.txt"));
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, tree.path("c/doc.txt"));
}

void TestBookmarks::distantMoveIsFoundInBackground_data()
{
    QTest::addColumn<QString>("bookmarked");
    QTest::addColumn<QString>("movedTo");
    QTest::newRow("file") << "a/b/doc.txt"
                          << "z/y/x/doc.txt";
    QTest::newRow("folder") << "a/b"
                            << "z/y/x/b";
}

void TestBookmarks::distantMoveIsFoundInBackground()
{
    QFETCH(QString, bookmarked);
    QFETCH(QString, movedTo);
    TempTree tree;
    // The f files use up the ring's budget of 3. With doc.txt moved, a/b still holds four files;
    // with a/b itself moved, a still holds f5 to f8. Either way the budget is gone before z is
    // reached.
    build(tree, {"a/b/doc.txt", "a/b/f1", "a/b/f2", "a/b/f3", "a/b/f4", "a/f5", "a/f6", "a/f7", "a/f8", "z/y/x/"});
    // A ring too small to reach the new place.
    const auto refs = refsFor(tree, BookmarkLimits{3, 100000});
    const auto bookmark = refs->make(tree.path(bookmarked), 0);
    QVERIFY(bookmark);
    QVERIFY(tree.move(bookmarked, movedTo));

    // The spy has to exist before resolve(), which sets off the background search.
    QSignalSpy found(refs.get(), &FileRefs::found);
    // The first call finds nothing and does not wait for the background search; found tells when
    // asking again is worthwhile.
    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    QVERIFY(found.wait(20000));
    QCOMPARE(refs->stats().backgroundPasses, 1);
    const int searches = refs->stats().searches;
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, tree.path(movedTo));
    QVERIFY(r->stale);
    QVERIFY(r->present);
    // The background result was kept, so asking again costs no further search.
    QCOMPARE(refs->stats().searches, searches);
}

void TestBookmarks::atomicSaveKeepsPathAndIsStale()
{
    TempTree tree;
    const QString path = tree.file("a/doc.txt", "old");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    const quint64 before = inodeOf(path);
    // The new file is made while the old one still exists, so the two cannot share an inode
    // number. The rename then puts it over the old path, the way many editors save.
    tree.file("a/.doc.txt.tmp", "new");
    QVERIFY(tree.move("a/.doc.txt.tmp", "a/doc.txt"));
    QVERIFY(inodeOf(path) != before);

    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, path);
    // A file of the same type at the recorded path is accepted, but it is another file, so the
    // bookmark wants renewing.
    QVERIFY(r->stale);
    QVERIFY(r->present);
    QCOMPARE(refs->stats().searches, 0);
}

// The recorded path wins over the file's identity only among items of the same type. A folder in
// the place of a bookmarked file counts as not found.
void TestBookmarks::otherTypeAtPathIsNotTheFile()
{
    TempTree tree;
    const QString path = tree.file("a/doc", "x");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    QVERIFY(QFile::remove(path));
    // The folder may even get the file's inode number back.
    QVERIFY(!tree.dir("a/doc").isEmpty());
    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
}

void TestBookmarks::identityNeedsInodeBirthAndFileSystem_data()
{
    QTest::addColumn<bool>("otherDevice");
    QTest::addColumn<bool>("otherFsid");
    QTest::addColumn<bool>("otherBirth");
    QTest::addColumn<bool>("sameFile");
    QTest::newRow("unchanged") << false << false << false << true;
    // A device number can change from one mount to the next, so a difference there alone does not
    // make it another file. The file system id has to match.
    QTest::newRow("device renumbered, same file system") << true << false << false << true;
    QTest::newRow("same inode on another file system") << true << true << false << false;
    QTest::newRow("inode reused by a newer file") << false << false << true << false;
}

void TestBookmarks::identityNeedsInodeBirthAndFileSystem()
{
    QFETCH(bool, otherDevice);
    QFETCH(bool, otherFsid);
    QFETCH(bool, otherBirth);
    QFETCH(bool, sameFile);
    TempTree tree;
    const QString path = tree.file("a/doc.txt");
    tree.file("a/other.txt");
    const auto refs = refsFor(tree);
    const auto made = refs->make(path, 0);
    QVERIFY(made);
    // The recorded values are edited instead of the file, because a test cannot give a file a
    // chosen inode, device or birth time.
    std::optional<Contents> c = BookmarkFormat::decode(*made);
    QVERIFY(c);
    // Without a recorded birth time there is nothing to shift, and the row could not show a reused
    // inode.
    if (otherBirth && !c->birth)
        QSKIP("this file system keeps no birth times");
    // Flipping a bit gives a different value, whatever the real device number is.
    if (otherDevice)
        c->device ^= 0x100;
    if (otherFsid)
        c->fsid ^= 1;
    // A recorded birth 60 seconds earlier makes the file on disk look like a newer one that got
    // the same inode number.
    if (otherBirth)
        c->birth->sec -= 60;
    const QByteArray bookmark = BookmarkFormat::encode(*c);

    // At the recorded path the path wins either way, but only the same file is not stale.
    const bool changed = otherDevice || otherFsid || otherBirth;
    auto r = refs->resolve(bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, path);
    QCOMPARE(r->stale, changed);

    // Away from it, only the same file is followed.
    QVERIFY(tree.move("a/doc.txt", "a/renamed.txt"));
    r = refs->resolve(bookmark, kResolveOpts);
    // The path no longer helps here, so only the identity can lead to the file.
    QCOMPARE(bool(r), sameFile);
    if (sameFile)
        QCOMPARE(r->path, tree.path("a/renamed.txt"));
}

void TestBookmarks::nonUtf8NamesSurvive()
{
    TempTree tree;
    const QByteArray root = bytesOf(tree.path());
    const QByteArray folder = root + "/\xff\xfe-dir";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // rawNameFile() gets the folder relative to the tree, so the root and the slash after it are
    // cut off.
    const QString path = tree.rawNameFile(FilePath::fromBytes(folder).mid(tree.path().size() + 1), "caf\xe9.txt");
    QVERIFY(!path.isEmpty());
    QCOMPARE(bytesOf(path), folder + "/caf\xe9.txt");

    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, path);
    QVERIFY(!r->stale);

    // Renamed in place, and its folder renamed too, both to names that are not UTF-8 either.
    QVERIFY(::rename((folder + "/caf\xe9.txt").constData(), (folder + "/\x80.txt").constData()) == 0);
    // The bytes C0 AF are an overlong coding of "/", which a careless decoder would turn into a
    // path separator.
    QVERIFY(::rename(folder.constData(), (root + "/\xc0\xaf").constData()) == 0);
    r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(bytesOf(r->path), root + "/\xc0\xaf/\x80.txt");
}

void TestBookmarks::deletedIsAbsentAndPutBackIsFoundAtOnce()
{
    TempTree tree;
    TempTree away;
    const QString path = tree.file("a/doc.txt");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    // The other tree lies outside the searched home, so to resolve() the file is gone, though
    // nothing was deleted.
    const QString aside = away.path("doc.txt");
    QVERIFY(QFile::rename(path, aside));

    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    // Two calls but one search: the second falls within the back-off of the first.
    QCOMPARE(refs->stats().searches, 1);

    // Within the back-off, and without a search: the recorded path is looked at every time.
    QVERIFY(QFile::rename(aside, path));
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, path);
    // It is the same file at its recorded path again, so the bookmark needs no renewal.
    QVERIFY(!r->stale);
    QCOMPARE(refs->stats().searches, 1);
}

void TestBookmarks::backOffDoublesUpToFiveMinutes()
{
    TempTree tree;
    const QString path = tree.file("a/b/doc.txt");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    QVERIFY(QFile::remove(path));

    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    int expected = 1;
    QCOMPARE(refs->stats().searches, expected);
    // The wait doubles from 2 to 256 seconds; the next step would be 512, but it is held at 300.
    // The second 300 shows that it stays there.
    for (const double interval : {2.0, 4.0, 8.0, 16.0, 32.0, 64.0, 128.0, 256.0, 300.0, 300.0}) {
        // Each round stops 0.1 seconds short, where no search may run, and then goes 0.1 past the
        // interval, where exactly one has to. The first round looks at 1.9 and 2.1 seconds after
        // the first search.
        m_clock->advance(interval - 0.1);
        QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
        QVERIFY2(refs->stats().searches == expected, qPrintable(QString("searched before %1 s").arg(interval)));
        m_clock->advance(0.2);
        QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
        QVERIFY2(refs->stats().searches == ++expected, qPrintable(QString("no search after %1 s").arg(interval)));
    }
}

void TestBookmarks::backOffEndsWhenFolderChanges()
{
    TempTree tree;
    TempTree away;
    const QString path = tree.file("a/b/doc.txt");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    QVERIFY(QFile::rename(path, away.path("doc.txt")));
    // Taking the file out has just changed the folder's time, so the ageing comes after it.
    // Otherwise putting the file back might fall into the same clock tick and leave the time
    // looking unchanged.
    QVERIFY(ageFolder(tree.path("a/b")));

    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    // One second is less than the first interval of two, so the count has to stay at 1.
    m_clock->advance(1.0);
    QVERIFY(!refs->resolve(*bookmark, kResolveOpts));
    QCOMPARE(refs->stats().searches, 1);

    // Put back under another name: the folder changed, so the back-off ends before its time.
    QVERIFY(QFile::rename(away.path("doc.txt"), tree.path("a/b/back.txt")));
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    QCOMPARE(r->path, tree.path("a/b/back.txt"));
    QVERIFY(r->stale);
    QCOMPARE(refs->stats().searches, 2);
}

void TestBookmarks::trashedItemResolvesIntoTrash_data()
{
    QTest::addColumn<QString>("trashed");
    // The file's path below the trashed entry.
    QTest::addColumn<QString>("below");
    QTest::newRow("file") << "a/b/doc.txt"
                          << "";
    QTest::newRow("its folder") << "a/b"
                                << "/doc.txt";
}

void TestBookmarks::trashedItemResolvesIntoTrash()
{
    QFETCH(QString, trashed);
    QFETCH(QString, below);
    TempTree tree;
    const QString path = tree.file("a/b/doc.txt");
    tree.file("a/b/other.txt");
    const auto refs = refsFor(tree);
    const auto bookmark = refs->make(path, 0);
    QVERIFY(bookmark);
    // The entry gets a random name, so the old file name gives no hint where to look in the trash.
    const QString entry = Trash::homeTrashFiles() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QVERIFY(QDir().rename(tree.path(trashed), entry));

    // The trash lies outside the searched home here: only the trash repair can find it.
    const auto r = refs->resolve(*bookmark, kResolveOpts);
    QVERIFY(r);
    // When the whole folder was trashed, the file sits below the entry under its own name, as
    // entry + "/doc.txt".
    QCOMPARE(r->path, entry + below);
    QVERIFY(r->stale);
    QVERIFY(Trash::isTrashed(r->path));
}

void TestBookmarks::isTrashed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("trashed");
    const QString uid = QString::number(::getuid());
    // homeTrashFiles() is the "files" folder; its parent is the trash folder that holds "info" as
    // well.
    const QString home = QFileInfo(Trash::homeTrashFiles()).path();
    QTest::newRow("home trash file") << home + "/files/doc.txt" << true;
    QTest::newRow("home trash info") << home + "/info/doc.txt.trashinfo" << true;
    QTest::newRow("home trash folder itself") << home << false;
    // Adds "bin" to the trash folder's own name. A comparison of prefixes that did not stop at a
    // slash would take this neighbour for the trash.
    QTest::newRow("beside the home trash") << home + "bin/doc.txt" << false;
    QTest::newRow("shared mount can") << "/media/disk/.Trash/" + uid + "/files/doc.txt" << true;
    QTest::newRow("own mount can") << "/media/disk/.Trash-" + uid + "/files/doc.txt" << true;
    // One more digit after the user's number: for user 1000 this is .Trash-10009, which begins
    // with the user's own folder name but belongs to someone else.
    QTest::newRow("another user's can") << "/media/disk/.Trash-" + uid + "9/files/doc.txt" << false;
    QTest::newRow("look-alike folder") << "/home/u/.Trashcan/doc.txt" << false;
    QTest::newRow("plain Trash folder") << "/home/u/Trash/doc.txt" << false;
    QTest::newRow("ordinary file") << "/home/u/doc.txt" << false;
}

void TestBookmarks::isTrashed()
{
    QFETCH(QString, path);
    QFETCH(bool, trashed);
    QCOMPARE(Trash::isTrashed(path), trashed);
}

void TestBookmarks::trashCansAreTrashed()
{
    QStringList cans = Trash::mountTrashFiles("/media/disk");
    // The root mount already ends in a slash, so simply adding "/.Trash" would give the double
    // slash that the loop checks for.
    cans.append(Trash::mountTrashFiles("/"));
    cans.append(Trash::homeTrashFiles());
    for (const QString& can : cans) {
        QVERIFY2(Trash::isTrashed(can + "/doc.txt"), qPrintable(can));
        QVERIFY2(!can.contains("//"), qPrintable(can));
    }
}

void TestBookmarks::treeSearchReadsEachEntryOnce()
{
    TempTree tree;
    build(tree, {"a/b/c/f1", "a/b/c/f2", "a/b/g", "a/h", "a/.hid/i", "j", "k/"});
    // Counted from the disk, hidden entries included: 11 for this tree. The roots below overlap,
    // so a search that read a folder again for the next ring would exceed that.
    qint64 total = 0;
    for (QDirIterator it(tree.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext(); it.next())
        ++total;

    TreeSearch::Request request;
    // Rings widening from the deepest folder, with a folder named twice.
    request.roots = {bytesOf(tree.path("a/b/c")), bytesOf(tree.path("a/b")), bytesOf(tree.path("a/b/c")),
                     bytesOf(tree.path("a")), bytesOf(tree.path())};
    // The root's own inode does not turn up among the entries below it. With nothing to find, the
    // search cannot end early and has to read the whole tree.
    request.wanted = {inodeOf(tree.path())};
    request.budget = 1000;
    const TreeSearch::Result result = TreeSearch::run(request);
    QCOMPARE(result.entriesRead, total);
    QVERIFY(result.complete);
    QVERIFY(result.matches.empty());
}

void TestBookmarks::treeSearchVisitsHiddenFoldersLast_data()
{
    QTest::addColumn<bool>("hiddenLast");
    QTest::addColumn<QString>("first");
    QTest::newRow("hidden last") << true << "v/w/x/deep.txt";
    QTest::newRow("plain breadth first") << false << ".h/shallow.txt";
}

void TestBookmarks::treeSearchVisitsHiddenFoldersLast()
{
    QFETCH(bool, hiddenLast);
    QFETCH(QString, first);
    TempTree tree;
    // The hidden file lies one folder deep and the other three. Plain breadth first therefore
    // meets the hidden one first, and only putting hidden folders last turns the order round.
    build(tree, {".h/shallow.txt", "v/w/x/deep.txt"});
    TreeSearch::Request request;
    request.roots = {bytesOf(tree.path())};
    request.wanted = {inodeOf(tree.path(".h/shallow.txt")), inodeOf(tree.path("v/w/x/deep.txt"))};
    request.budget = 1000;
    request.hiddenLast = hiddenLast;
    const TreeSearch::Result result = TreeSearch::run(request);
    QCOMPARE(result.matches.size(), size_t(2));
    // Matches are listed in the order they were found, so the first one shows which folder was
    // visited earlier.
    QCOMPARE(result.matches.front().path, bytesOf(tree.path(first)));
    QCOMPARE(result.matches.front().inode, inodeOf(tree.path(first)));
    QVERIFY(result.complete);
}

void TestBookmarks::treeSearchTriesNewestFolderFirst_data()
{
    QTest::addColumn<QString>("newer");
    QTest::addColumn<QString>("older");
    QTest::newRow("first of two") << "s1"
                                  << "s2";
    // The second row swaps the two folders, so the order in which the file system happens to list
    // them cannot make both rows pass.
    QTest::newRow("second of two") << "s2"
                                   << "s1";
}

void TestBookmarks::treeSearchTriesNewestFolderFirst()
{
    QFETCH(QString, newer);
    QFETCH(QString, older);
    TempTree tree;
    build(tree, {"s1/doc.txt", "s2/doc.txt", "s3/"});
    const struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    const struct timespec recent[2] = {{1262304000, 5}, {1262304000, 5}};
    // The times are set after the files were made, since making a file updates its folder's
    // modification time.
    QVERIFY(::utimensat(AT_FDCWD, bytesOf(tree.path(older)).constData(), old, 0) == 0);
    QVERIFY(::utimensat(AT_FDCWD, bytesOf(tree.path(newer)).constData(), recent, 0) == 0);
    QVERIFY(::utimensat(AT_FDCWD, bytesOf(tree.path("s3")).constData(), old, 0) == 0);

    TreeSearch::Request request;
    request.roots = {bytesOf(tree.path())};
    request.wanted = {inodeOf(tree.path("s1/doc.txt")), inodeOf(tree.path("s2/doc.txt"))};
    request.budget = 1000;
    request.newestFirst = true;
    const TreeSearch::Result result = TreeSearch::run(request);
    QCOMPARE(result.matches.size(), size_t(2));
    QCOMPARE(result.matches.front().path, bytesOf(tree.path(newer + "/doc.txt")));
}

void TestBookmarks::treeSearchStopsAtBudget()
{
    TempTree tree;
    build(tree, {"f1", "f2", "f3", "d/f4", "d/f5", "d/target"});
    TreeSearch::Request request;
    request.roots = {bytesOf(tree.path())};
    request.wanted = {inodeOf(tree.path("d/target"))};
    // The root holds four entries: f1, f2, f3 and d. Reading them uses up the budget, so d is
    // never opened and the target stays unseen.
    request.budget = 4;
    TreeSearch::Result result = TreeSearch::run(request);
    QCOMPARE(result.entriesRead, qint64(4));
    QVERIFY(!result.complete);
    QVERIFY(result.matches.empty());

    // Four entries in the root and three in d make 7. A budget that is used up exactly still
    // counts as a complete search.
    request.budget = 7;
    result = TreeSearch::run(request);
    QCOMPARE(result.matches.size(), size_t(1));
    QVERIFY(result.complete);
}

void TestBookmarks::treeSearchDoesNotFollowLinks()
{
    TempTree tree;
    TempTree outside;
    const QString target = outside.file("inner/doc.txt");
    tree.file("plain.txt");
    QVERIFY(::symlink(bytesOf(outside.path("inner")).constData(), bytesOf(tree.path("link")).constData()) == 0);
    TreeSearch::Request request;
    request.roots = {bytesOf(tree.path())};
    // The wanted file can be reached only through the link.
    request.wanted = {inodeOf(target)};
    request.budget = 1000;
    const TreeSearch::Result result = TreeSearch::run(request);
    QVERIFY(result.matches.empty());
    // The two entries are plain.txt and the link itself; following the link would add doc.txt as a
    // third.
    QCOMPARE(result.entriesRead, qint64(2));
}

// No window system is needed, but the application object is: waiting for the found signal runs an
// event loop.
QTEST_GUILESS_MAIN(TestBookmarks)
#include "tst_bookmarks.moc"
