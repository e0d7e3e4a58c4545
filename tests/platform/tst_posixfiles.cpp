/*
 * Runs PosixFiles against real entries in a temporary tree, with weight on links, hidden entries,
 * failures and names that are not UTF-8. Each test builds its own TempTree, so none depends on
 * what another left behind. Contents are checked with contentOf(), which itself goes through
 * PosixFiles::read, while present() asks the system directly. After a failed operation the tests
 * also check that the old entries are untouched.
 */
#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include "support/TempTree.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Lets ReadStatus be a column of test data. It has to stand outside any namespace and before the
// first use of the type in addColumn or QFETCH.
Q_DECLARE_METATYPE(PosixFiles::ReadStatus)

namespace {

// 2 to the power of 40, far above any file made here, so size plays no part in these reads. The
// cast comes before the shift because an int is too narrow for it.
constexpr qint64 kAnySize = qint64(1) << 40;

// Permission bits do not hold root back, so the tests that count on a refusal skip themselves when
// this is true. The effective user is the one the system checks.
bool isRoot()
{
    return ::geteuid() == 0;
}

// The target is stored as given and need not exist, which is how the dangling links are made.
bool makeLink(const QString& target, const QString& link)
{
    return ::symlink(FilePath::toBytes(target).constData(), FilePath::toBytes(link).constData()) == 0;
}

// Whether anything, a dangling link included, is at the path; checked on the raw bytes, past the code under test.
bool present(const QByteArray& bytes)
{
    struct stat st;
    // lstat describes the link itself instead of what it points to. Any error counts as not
    // present.
    return ::lstat(bytes.constData(), &st) == 0;
}

// Relies on FilePath::toBytes for the name; the test of non-UTF-8 names passes raw bytes to the
// other overload where the conversion itself is in question.
bool present(const QString& path)
{
    return present(FilePath::toBytes(path));
}

// A failed read gives the marker, so it cannot pass for an empty file.
QByteArray contentOf(const QString& path)
{
    PosixFiles files;
    const PosixFiles::ReadResult result = files.read(path, kAnySize);
    return result.status == PosixFiles::ReadStatus::ok ? result.bytes : QByteArray("<unreadable>");
}

// A folder is listed in no particular order, so names are sorted before they are compared with a
// fixed list.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Gives a folder's permissions back when a test ends, so that the tree can be cleaned up even after a failure.
class ModeGuard final {
public:
    ModeGuard(const QString& path, mode_t mode)
        : m_path(FilePath::toBytes(path))
    {
        struct stat st;
        if (::stat(m_path.constData(), &st) != 0)
            return;
        // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and drops
        // the file type, which chmod does not take.
        m_old = st.st_mode & 07777;
        m_ok = ::chmod(m_path.constData(), mode) == 0;
    }
    ~ModeGuard()
    {
        // Restores only what was really changed; after a failed stat or chmod there is no old mode
        // to give back.
        if (m_ok)
            ::chmod(m_path.constData(), m_old);
    }
    // A copy would set the old mode when it ends, possibly while the test still needs the changed
    // one.
    ModeGuard(const ModeGuard&) = delete;
    ModeGuard& operator=(const ModeGuard&) = delete;

    // Tests check this first: if the mode was not changed, what follows would prove nothing about
    // permissions.
    bool ok() const { return m_ok; }

private:
    QByteArray m_path;
    mode_t m_old = 0;
    bool m_ok = false;
};

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each
// row, so the two must be renamed together. The body runs anew each time and gets a fresh tree.
class TestPosixFiles : public QObject {
    Q_OBJECT

private slots:
    void makeDirsCreatesMissingParents();
    void makeDirsFailsOverAFile_data();
    void makeDirsFailsOverAFile();
    void describesEntries_data();
    void describesEntries();
    void listIncludesHiddenEntries();
    void listFailsForWhatIsNotAFolder_data();
    void listFailsForWhatIsNotAFolder();
    void removeDeletesNestedFolder();
    void removeNeverFollowsLinkInsideFolder();
    void removeOfLinkRemovesOnlyTheLink_data();
    void removeOfLinkRemovesOnlyTheLink();
    void moveRenames();
    void moveRefusesToReplaceExistingTarget_data();
    void moveRefusesToReplaceExistingTarget();
    void readReturnsWholeFile_data();
    void readReturnsWholeFile();
    void readTellsAbsentFromFailed_data();
    void readTellsAbsentFromFailed();
    void writeCreatesOrTruncates();
    void writeAtomicReplacesContentWithoutLeftovers_data();
    void writeAtomicReplacesContentWithoutLeftovers();
    void writeAtomicFailsLeavingOldEntry_data();
    void writeAtomicFailsLeavingOldEntry();
    void handlesNonUtf8NamesThroughStringForm();
};

void TestPosixFiles::makeDirsCreatesMissingParents()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    PosixFiles files;

    const QString deep = tree.path("a/b/c");
    QVERIFY(files.makeDirs(deep));
    QVERIFY(files.isRealDir(deep));
    // Asking for a folder that is already there counts as success.
    QVERIFY(files.makeDirs(deep));
    // Here the parents exist and the path ends in a slash; the list that follows shows that this
    // made just "d" beside "c".
    QVERIFY(files.makeDirs(tree.path("a/b/d/")));
    QCOMPARE(sorted(*files.list(tree.path("a/b"))), (QStringList{"c", "d"}));
}

// The same file blocks the path at three depths: as the last part, as the parent, and further up,
// where two folders would have to be made below it.
void TestPosixFiles::makeDirsFailsOverAFile_data()
{
    QTest::addColumn<QString>("relative");

    QTest::newRow("file at the path") << "f";
    QTest::newRow("file as parent") << "f/sub";
    QTest::newRow("file as grandparent") << "f/sub/deeper";
}

void TestPosixFiles::makeDirsFailsOverAFile()
{
    QFETCH(QString, relative);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString file = tree.file("f", "keep");
    PosixFiles files;

    QVERIFY(!files.makeDirs(tree.path(relative)));
    // The file in the way must be neither replaced nor emptied.
    QCOMPARE(contentOf(file), QByteArray("keep"));
}

void TestPosixFiles::describesEntries_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("realDir");

    QTest::newRow("file") << "file" << true << false;
    QTest::newRow("folder") << "dir" << true << true;
    // The two questions differ for a link: exists() follows it to the folder, while isRealDir()
    // looks at the link itself and says no.
    QTest::newRow("link to folder") << "dirLink" << true << false;
    QTest::newRow("link to file") << "fileLink" << true << false;
    // exists() says no because the target is missing, although the link is an entry of its own
    // that present() would find.
    QTest::newRow("dangling link") << "dangling" << false << false;
    QTest::newRow("missing") << "missing" << false << false;
    // A path that leads on through a plain file is simply not there, and is no error of another
    // kind.
    QTest::newRow("through a file") << "file/x" << false << false;
}

void TestPosixFiles::describesEntries()
{
    QFETCH(QString, relative);
    QFETCH(bool, exists);
    QFETCH(bool, realDir);
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.file("file");
    tree.dir("dir");
    QVERIFY(makeLink(tree.path("dir"), tree.path("dirLink")));
    QVERIFY(makeLink(tree.path("file"), tree.path("fileLink")));
    QVERIFY(makeLink(tree.path("nowhere"), tree.path("dangling")));
    PosixFiles files;

    QCOMPARE(files.exists(tree.path(relative)), exists);
    QCOMPARE(files.isRealDir(tree.path(relative)), realDir);
}

void TestPosixFiles::listIncludesHiddenEntries()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.file("folder/visible");
    tree.file("folder/.hidden");
    tree.file("folder/.sub/inner");
    // An ordinary name despite its two dots: only "." and ".." themselves may be left out, not
    // everything that begins with them.
    tree.file("folder/..double");
    // The names come from the folder, so a link is listed even when its target is missing.
    QVERIFY(makeLink(tree.path("nowhere"), tree.path("folder/.link")));
    PosixFiles files;

    const auto names = files.list(tree.path("folder"));
    QVERIFY(names);
    QCOMPARE(sorted(*names), (QStringList{"..double", ".hidden", ".link", ".sub", "visible"}));

    const auto empty = files.list(tree.dir("empty"));
    // An empty folder still yields a list. This is how callers tell it from a folder that could
    // not be listed, where there is no value at all.
    QVERIFY(empty);
    QCOMPARE(*empty, QStringList{});
}

void TestPosixFiles::listFailsForWhatIsNotAFolder_data()
{
    QTest::addColumn<QString>("relative");

    QTest::newRow("missing") << "missing";
    QTest::newRow("file") << "file";
    QTest::newRow("through a file") << "file/x";
}

void TestPosixFiles::listFailsForWhatIsNotAFolder()
{
    QFETCH(QString, relative);
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.file("file");
    PosixFiles files;

    QVERIFY(!files.list(tree.path(relative)));
}

void TestPosixFiles::removeDeletesNestedFolder()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.file("item/a/b/c/deep.txt");
    tree.file("item/.hidden");
    tree.file("item/a/file");
    tree.dir("item/a/empty");
    // exists() is false for this link, so a removal that asked it first would skip the entry and
    // then fail on a folder that is not empty.
    QVERIFY(makeLink(tree.path("nowhere"), tree.path("item/a/dangling")));
    const QString other = tree.file("other", "stays");
    PosixFiles files;

    QVERIFY(files.remove(tree.path("item")));
    QVERIFY(!present(tree.path("item")));
    // Only the neighbour is left, so the removal did not reach beyond the item.
    QCOMPARE(*files.list(tree.path()), QStringList{"other"});
    QCOMPARE(contentOf(other), QByteArray("stays"));

    // The same call removes a single file.
    QVERIFY(files.remove(other));
    QVERIFY(!present(other));
}

void TestPosixFiles::removeNeverFollowsLinkInsideFolder()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString outsideFile = tree.file("outside/keep.txt", "kept");
    const QString outsideLone = tree.file("lone.txt", "lone");
    tree.dir("item/sub");
    QVERIFY(makeLink(tree.path("outside"), tree.path("item/toFolder")));
    // One link lies a level deeper, so the rule has to hold in the recursion and not just for the
    // direct entries.
    QVERIFY(makeLink(tree.path("outside"), tree.path("item/sub/toFolderDeeper")));
    QVERIFY(makeLink(outsideLone, tree.path("item/toFile")));
    PosixFiles files;

    QVERIFY(files.remove(tree.path("item")));
    QVERIFY(!present(tree.path("item")));
    // Had a link been followed, the file behind it would be gone.
    QCOMPARE(contentOf(outsideFile), QByteArray("kept"));
    QCOMPARE(contentOf(outsideLone), QByteArray("lone"));
}

void TestPosixFiles::removeOfLinkRemovesOnlyTheLink_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("linkGoes");

    QTest::newRow("link") << "" << true;
    // With a trailing slash the path names the folder behind the link: nothing may go.
    QTest::newRow("link with trailing slash") << "/" << false;
}

void TestPosixFiles::removeOfLinkRemovesOnlyTheLink()
{
    QFETCH(QString, suffix);
    QFETCH(bool, linkGoes);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString outsideFile = tree.file("outside/keep.txt", "kept");
    const QString link = tree.path("link");
    QVERIFY(makeLink(tree.path("outside"), link));
    PosixFiles files;

    // The path is "link" in one row and "link/" in the other. The second call has to report
    // failure, and both the link and the folder behind it stay.
    QCOMPARE(files.remove(link + suffix), linkGoes);
    QCOMPARE(present(link), !linkGoes);
    QCOMPARE(contentOf(outsideFile), QByteArray("kept"));
    QCOMPARE(*files.list(tree.path("outside")), QStringList{"keep.txt"});
}

void TestPosixFiles::moveRenames()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString from = tree.file("a/from.txt", "moved");
    tree.file("d/inner/x", "x");
    tree.dir("b");
    PosixFiles files;

    // The target is the full new path and not the folder to move into, so a file can change its
    // name on the way.
    QVERIFY(files.move(from, tree.path("b/to.txt")));
    QVERIFY(!present(from));
    QCOMPARE(contentOf(tree.path("b/to.txt")), QByteArray("moved"));

    // A folder moves with everything below it.
    QVERIFY(files.move(tree.path("d"), tree.path("b/d")));
    QCOMPARE(contentOf(tree.path("b/d/inner/x")), QByteArray("x"));
}

void TestPosixFiles::moveRefusesToReplaceExistingTarget_data()
{
    QTest::addColumn<QString>("target");

    QTest::newRow("file") << "existing";
    QTest::newRow("empty folder") << "emptyDir";
    // A check that follows links would find nothing here and let the move replace the link.
    QTest::newRow("dangling link") << "dangling";
}

void TestPosixFiles::moveRefusesToReplaceExistingTarget()
{
    QFETCH(QString, target);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString from = tree.file("from", "new");
    tree.file("existing", "old");
    tree.dir("emptyDir");
    QVERIFY(makeLink(tree.path("nowhere"), tree.path("dangling")));
    PosixFiles files;

    // A plain POSIX rename would silently replace the existing file or the link, so the refusal
    // has to come from move() itself.
    QVERIFY(!files.move(from, tree.path(target)));
    QCOMPARE(contentOf(from), QByteArray("new"));
    QCOMPARE(contentOf(tree.path("existing")), QByteArray("old"));
    QVERIFY(files.isRealDir(tree.path("emptyDir")));
    QVERIFY(present(tree.path("dangling")));
    // Nothing may have been written through the link to the place it names.
    QVERIFY(!present(tree.path("nowhere")));
}

void TestPosixFiles::readReturnsWholeFile_data()
{
    QTest::addColumn<QByteArray>("content");

    QByteArray large;
    // Counts "0,1,2," and so on up to at least 200,000 bytes. As the numbers keep changing, a
    // lost, repeated or swapped block shows up in the comparison.
    for (int i = 0; large.size() < 200'000; ++i)
        large += QByteArray::number(i) + ',';
    QTest::newRow("empty") << QByteArray("");
    // The length 5 keeps the zero byte and what follows it; without it the array would end after
    // the "a".
    QTest::newRow("binary") << QByteArray("a\0b\xFF\n", 5);
    QTest::newRow("larger than one read") << large;
}

void TestPosixFiles::readReturnsWholeFile()
{
    QFETCH(QByteArray, content);
    TempTree tree;
    QVERIFY(tree.isValid());
    const QString file = tree.file("f", content);
    PosixFiles files;

    const PosixFiles::ReadResult result = files.read(file, kAnySize);
    QCOMPARE(result.status, PosixFiles::ReadStatus::ok);
    QCOMPARE(result.bytes, content);
}

void TestPosixFiles::readTellsAbsentFromFailed_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<PosixFiles::ReadStatus>("status");

    QTest::newRow("missing") << "missing" << PosixFiles::ReadStatus::absent;
    // Absent also covers a missing folder or a plain file along the way, not just a missing last
    // part.
    QTest::newRow("missing folder on the way") << "nofolder/file" << PosixFiles::ReadStatus::absent;
    QTest::newRow("through a file") << "file/x" << PosixFiles::ReadStatus::absent;
    // Something is there but cannot be read as a file, which must not be mistaken for nothing
    // being there.
    QTest::newRow("folder") << "dir" << PosixFiles::ReadStatus::failed;
    QTest::newRow("unreadable file") << "locked" << PosixFiles::ReadStatus::failed;
    // A plain open for reading would block, as no writer ever comes; the read has to give up at
    // once.
    QTest::newRow("fifo, never waited on") << "fifo" << PosixFiles::ReadStatus::failed;
}

void TestPosixFiles::readTellsAbsentFromFailed()
{
    QFETCH(QString, relative);
    QFETCH(PosixFiles::ReadStatus, status);
    if (relative == u"locked" && isRoot())
        QSKIP("root reads any file");
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.file("file");
    tree.file("dir/inner");
    const QString locked = tree.file("locked", "secret");
    // Mode 0 shuts out the owner too. The file can still be deleted with the tree, since that
    // takes rights on its folder and not on the file.
    QCOMPARE(::chmod(FilePath::toBytes(locked).constData(), 0), 0);
    QCOMPARE(::mkfifo(FilePath::toBytes(tree.path("fifo")).constData(), 0600), 0);
    PosixFiles files;

    const PosixFiles::ReadResult result = files.read(tree.path(relative), kAnySize);
    QCOMPARE(result.status, status);
    // Neither outcome may hand back partial bytes.
    QCOMPARE(result.bytes, QByteArray());
}

void TestPosixFiles::writeCreatesOrTruncates()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    PosixFiles files;

    const QString fresh = tree.path("fresh");
    QVERIFY(files.write(fresh, "new"));
    QCOMPARE(contentOf(fresh), QByteArray("new"));
    // The old content is longer on purpose: without truncation its tail would remain after
    // "short".
    const QString old = tree.file("old", "a much longer old content");
    QVERIFY(files.write(old, "short"));
    QCOMPARE(contentOf(old), QByteArray("short"));
}

void TestPosixFiles::writeAtomicReplacesContentWithoutLeftovers_data()
{
    QTest::addColumn<bool>("hasOld");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("replaces") << true << QByteArray("[{\"new\":1}]");
    // Empty content is a valid write and must leave an empty file, not the old one.
    QTest::newRow("replaces with nothing") << true << QByteArray("");
    QTest::newRow("creates") << false << QByteArray("[]");
}

void TestPosixFiles::writeAtomicReplacesContentWithoutLeftovers()
{
    QFETCH(bool, hasOld);
    QFETCH(QByteArray, content);
    TempTree tree;
    QVERIFY(tree.isValid());
    tree.dir("store");
    const QString path = tree.path("store/items.json");
    if (hasOld)
        tree.file("store/items.json", "old content that is longer than the new one");
    PosixFiles files;

    QVERIFY(files.writeAtomic(path, content));
    QCOMPARE(contentOf(path), content);
    // A single name in the folder shows that no temporary file stayed beside the target.
    QCOMPARE(*files.list(tree.path("store")), QStringList{"items.json"});
}

void TestPosixFiles::writeAtomicFailsLeavingOldEntry_data()
{
    QTest::addColumn<bool>("readOnlyFolder");

    // Without write permission on the folder no new entry can be made in it, so a temporary file
    // cannot even be created.
    QTest::newRow("read-only folder") << true;
    // The rename fails only after the temporary file is written: it must not be left behind.
    QTest::newRow("folder at the path") << false;
}

void TestPosixFiles::writeAtomicFailsLeavingOldEntry()
{
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && isRoot())
        QSKIP("root writes into any folder");
    TempTree tree;
    QVERIFY(tree.isValid());
    // In the second row items.json is itself a folder with a file inside. The file to check
    // afterwards is then not the target of the write.
    const QString path =
        readOnlyFolder ? tree.file("store/items.json", "old") : tree.file("store/items.json/inner", "old");
    const QString target = tree.path("store/items.json");
    PosixFiles files;

    {
        // The guard's block ends before the checks, so the mode is back to normal by then and also
        // when the tree is deleted. 0555 takes away the right to write, 0755 leaves it to the
        // owner.
        const ModeGuard guard(tree.path("store"), readOnlyFolder ? 0555 : 0755);
        QVERIFY(guard.ok());
        QVERIFY(!files.writeAtomic(target, "new"));
    }
    QCOMPARE(contentOf(path), QByteArray("old"));
    QCOMPARE(*files.list(tree.path("store")), QStringList{"items.json"});
}

void TestPosixFiles::handlesNonUtf8NamesThroughStringForm()
{
    TempTree tree;
    QVERIFY(tree.isValid());
    // Not valid UTF-8: E9 opens a sequence that the space breaks off, and FF never occurs in
    // UTF-8.
    const QByteArray rawName = "caf\xE9 \xFF\x80.txt";
    const QString file = tree.rawNameFile("raw", rawName, "raw bytes");
    QVERIFY(!file.isEmpty());
    const QByteArray folderBytes = FilePath::toBytes(tree.path("raw"));
    PosixFiles files;

    const auto names = files.list(tree.path("raw"));
    QVERIFY(names);
    // The string form must keep every byte, or the name from a listing could not be used to open
    // the same file again.
    QCOMPARE(*names, QStringList{FilePath::fromBytes(rawName)});
    QCOMPARE(FilePath::join(tree.path("raw"), names->first()), file);
    QCOMPARE(contentOf(file), QByteArray("raw bytes"));

    // C0 AF is an overlong form of the slash, which a lenient decoder would turn into a path
    // separator. FE does not occur in UTF-8 at all.
    const QByteArray movedName = "\xFE\xC0\xAF moved";
    const QString moved = FilePath::join(tree.path("raw"), FilePath::fromBytes(movedName));
    QVERIFY(files.move(file, moved));
    // Checked with raw bytes, so a fault in the conversion cannot hide itself by happening both
    // ways.
    QVERIFY(!present(folderBytes + '/' + rawName));
    QVERIFY(present(folderBytes + '/' + movedName));

    const QString rawFolder = FilePath::join(tree.path(), FilePath::fromBytes("\xE9t\xE9"));
    // Both the new parent and the folder in it have such names, so every level has to be converted
    // on its own terms.
    QVERIFY(files.makeDirs(FilePath::join(rawFolder, FilePath::fromBytes("\x80"))));
    QVERIFY(present(FilePath::toBytes(tree.path()) + "/\xE9t\xE9/\x80"));
    QVERIFY(files.move(moved, FilePath::join(rawFolder, FilePath::fromBytes(movedName))));
    // The removal has to find these names by listing the folder itself, a file and a subfolder
    // among them.
    QVERIFY(files.remove(rawFolder));
    QVERIFY(!present(FilePath::toBytes(tree.path()) + "/\xE9t\xE9"));

    QVERIFY(files.remove(tree.path("raw")));
    // The tree ends up empty, so no step left an entry under some altered name.
    QCOMPARE(*files.list(tree.path()), QStringList{});
}

QTEST_GUILESS_MAIN(TestPosixFiles)
#include "tst_posixfiles.moc"
