/*
 * Runs the store folder's operations on real files and checks both the result handed back and what
 * is then on disk. For each test a new temporary tree is made and a folder opened at its store
 * path. The tests plant files, links and small mounts around that folder with plain Qt and system
 * calls, act through the opened folder, and look at the outcome by ordinary paths again. The last
 * tests turn to the per-user temporary folders and the preview file, steered by XDG_RUNTIME_DIR
 * and TMPDIR, which belong to the whole process and so must be put back for the tests that follow.
 */
#include "platform/files/PosixFiles.h"
#include "platform/files/PosixFolder.h"
#include "platform/files/UserTemp.h"
#include "store/FilePath.h"

#include "support/TempTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a marker text, not an empty array, so a missing file cannot
// pass for an empty one and a failed comparison shows the cause.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Two paths on one file system with the same inode are two names of one file. lstat looks at a
// link itself and not at its target; 0 stands for a path that could not be looked up.
ino_t inodeOf(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100600
// becomes 0600. The -1 of a failed lookup equals no mode, and a link reports its own mode, not its
// target's.
int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// The store folder's operations, each walked from the opened folder without following links.
class TestPosixFolder : public QObject {
    Q_OBJECT

private:
    // Declared before m_folder, so that on destruction the folder is let go first and the tree it
    // lies in after it.
    std::unique_ptr<TempTree> m_tree;
    // Tests that need the lock released reset this themselves, so it may be null by the time
    // cleanup runs.
    std::unique_ptr<StoreFolder> m_folder;

private slots:
    // Qt Test calls this before each test and each data row, so no row sees the files of another.
    // A check that fails here keeps the test itself from running.
    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_folder = PosixFiles().openFolder(m_tree->path(QStringLiteral("store")));
        QVERIFY(m_folder);
    }

    // Runs after failed tests too. The folder closes while its tree still stands; the tree is
    // replaced by the next init. Resetting a folder that a test already let go does nothing.
    void cleanup() { m_folder.reset(); }

    // Moving and linking take two paths, so each has two rows: one with the planted link on the
    // way to the source, one with it on the way to the destination.
    void everyOperationStopsAtALinkOnTheWay_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char* name : {"makeDir", "list", "remove", "move in", "move out", "link in", "link out", "exists",
                                 "read", "write", "writeAtomic", "writeStreamed"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void everyOperationStopsAtALinkOnTheWay()
    {
        QFETCH(QString, operation);
        // The file an operation would reach if it followed the link. Its content is checked at the
        // end of each row, whichever operation ran.
        const QString outside = m_tree->file(QStringLiteral("outside/victim/file"), "mine");
        m_tree->dir(QStringLiteral("store/items/own"));
        m_tree->file(QStringLiteral("store/items/own/f"), "ours");
        QVERIFY(
            QFile::link(m_tree->path(QStringLiteral("outside/victim")), m_tree->path(QStringLiteral("store/link"))));
        // Followed, store/link/file would be outside/victim/file, which exists, so a refusal
        // cannot be explained by a missing file.
        const QString through = QStringLiteral("link/file");
        // Starts as true so that a row whose name matches no branch fails at the check below and
        // does not pass without having called anything.
        bool done = true;
        // Each branch reduces its outcome to one flag. For read, any status but failed counts as
        // done: absent or tooLarge would mean that the link was passed. Its limit of 1 MiB is far
        // above the four bytes of the file.
        if (operation == QLatin1String("makeDir"))
            done = bool(m_folder->makeDir(QStringLiteral("link/new")));
        else if (operation == QLatin1String("list"))
            done = m_folder->list(QStringLiteral("link")).has_value();
        else if (operation == QLatin1String("remove"))
            done = bool(m_folder->remove(through));
        else if (operation == QLatin1String("move in"))
            done = bool(m_folder->move(through, QStringLiteral("items/own/g")));
        else if (operation == QLatin1String("move out"))
            done = bool(m_folder->move(QStringLiteral("items/own/f"), QStringLiteral("link/f")));
        else if (operation == QLatin1String("link in"))
            done = bool(m_folder->link(through, QStringLiteral("items/own/g")));
        else if (operation == QLatin1String("link out"))
            done = bool(m_folder->link(QStringLiteral("items/own/f"), QStringLiteral("link/f")));
        else if (operation == QLatin1String("exists"))
            done = m_folder->exists(through);
        else if (operation == QLatin1String("read"))
            done = m_folder->read(through, 1 << 20).status != StoreFolder::ReadStatus::failed;
        else if (operation == QLatin1String("write"))
            done = bool(m_folder->write(through, "overwritten"));
        else if (operation == QLatin1String("writeAtomic"))
            done = bool(m_folder->writeAtomic(through, "overwritten"));
        else if (operation == QLatin1String("writeStreamed"))
            done = bool(m_folder->writeStreamed(through, [](const StoreFolder::Sink& sink) { return sink("over"); }));
        QVERIFY(!done);
        QCOMPARE(readFile(outside), QByteArray("mine"));
        // Catches a file added beside the victim, such as the f that a followed move out or link
        // out would leave there, which the content check alone would miss.
        QCOMPARE(QDir(m_tree->path(QStringLiteral("outside/victim"))).entryList(QDir::Files), QStringList{"file"});
        // The source of the rows that go out through the link: a refused move must leave it at its
        // old name.
        QCOMPARE(readFile(m_tree->path(QStringLiteral("store/items/own/f"))), QByteArray("ours"));
    }

    void namesThatClimbOutAreRefused_data()
    {
        // The first two rows resolve to a file that the test really makes: from the store,
        // ../outside/file goes up once, while items/../../outside/file enters items and goes up
        // twice. The empty part stays below the store and is refused all the same.
        QTest::addColumn<QString>("relative");
        QTest::newRow("parent") << "../outside/file";
        QTest::newRow("inner parent") << "items/../../outside/file";
        QTest::newRow("absolute") << "/outside/file";
        QTest::newRow("empty part") << "items//file";
    }

    void namesThatClimbOutAreRefused()
    {
        QFETCH(QString, relative);
        // Lies beside the store, so a climbing name that was let through would overwrite or remove
        // this very file.
        m_tree->file(QStringLiteral("outside/file"), "mine");
        QVERIFY(!m_folder->write(relative, "x"));
        QVERIFY(!m_folder->remove(relative));
        // The status is failed and not absent: a refused name is told apart from a file that is
        // not there.
        QCOMPARE(m_folder->read(relative, 100).status, StoreFolder::ReadStatus::failed);
        QCOMPARE(readFile(m_tree->path(QStringLiteral("outside/file"))), QByteArray("mine"));
    }

    // The first column picks the branch of the test and must match its text exactly; the words
    // full disk in it also ask for the small mount. The second is the errno value whose system
    // text the result must carry.
    void failuresGiveTheSystemsReason_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("error");
        QTest::newRow("a list written over a folder") << QStringLiteral("writeAtomic over a folder") << EISDIR;
        QTest::newRow("a picture written below a file") << QStringLiteral("write below a file") << ENOTDIR;
        // A bare mkdir onto a file reports EEXIST; makeDir is expected to say ENOTDIR, that what
        // stands there is not a folder. Move and link onto an entry do keep EEXIST.
        QTest::newRow("a folder made where a file is") << QStringLiteral("makeDir over a file") << ENOTDIR;
        QTest::newRow("a move onto an entry") << QStringLiteral("move onto an entry") << EEXIST;
        QTest::newRow("a link onto an entry") << QStringLiteral("link onto an entry") << EEXIST;
        QTest::newRow("a removal of nothing") << QStringLiteral("remove what is not there") << ENOENT;
        QTest::newRow("a name that climbs out") << QStringLiteral("write out") << EINVAL;
        QTest::newRow("a store folder that is a file") << QStringLiteral("open a file") << ENOTDIR;
        QTest::newRow("a list written on a full disk") << QStringLiteral("writeAtomic on a full disk") << ENOSPC;
        QTest::newRow("a picture written on a full disk") << QStringLiteral("write on a full disk") << ENOSPC;
        QTest::newRow("a picture written as it is made, on a full disk")
            << QStringLiteral("writeStreamed on a full disk") << ENOSPC;
    }

    // What the store tells the user: the reason of the call that failed, not of the clean-up after it.
    void failuresGiveTheSystemsReason()
    {
        QFETCH(QString, failure);
        QFETCH(int, error);
        const QString root = m_tree->path(QStringLiteral("store"));
        // Serves several rows: as the parent that is no folder, as the name in the way of makeDir,
        // as the source of the move and the link, and as the store that cannot be opened.
        m_tree->file(QStringLiteral("store/file"), "in the way");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/folder/inside")));
        // 1 MiB, four times the 256k of the small disk, so it cannot fit even if the disk were
        // empty.
        const QByteArray big(1 << 20, 'x');
        // Stays null in the rows without a full disk; the branches that use it are those whose
        // name contains full disk.
        std::unique_ptr<StoreFolder> full;
        if (failure.contains(QLatin1String("full disk"))) {
            const QString disk = m_tree->path(QStringLiteral("disk"));
            QVERIFY(QDir().mkpath(disk));
            // Mounting needs root, and even root may be denied it, in a container for example.
            // Such a row is skipped, while the rows without a mount still run.
            if (::geteuid() != 0 || ::mount("tmpfs", FilePath::toBytes(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                                            "size=256k,mode=0700") != 0)
                QSKIP("a full disk is a small tmpfs mounted by the test, which needs a root that may mount one");
            // Opened after the mount, so that its files count against the 256k. The filler then
            // asks for 512k, twice what there is; its result is left unread because the write is
            // meant to run out of room. The cut-short file remains, which is why the listing
            // further down expects it.
            full = PosixFiles().openFolder(disk);
            QVERIFY(full);
            // Room left for the temporary file's name, none for its bytes.
            full->write(QStringLiteral("filler"), QByteArray(512 << 10, 'x'));
        }
        // A guard, because a failing check returns from the middle of the function. The folder is
        // closed first, then the disk detached, so that the tree is later removed without a mount
        // inside it. It captures full by reference, which works as full is declared earlier and so
        // outlives it.
        const auto unmount = qScopeGuard([&] {
            full.reset();
            if (failure.contains(QLatin1String("full disk")))
                ::umount2(FilePath::toBytes(m_tree->path(QStringLiteral("disk"))).constData(), MNT_DETACH);
        });

        FolderResult done;
        if (failure == QLatin1String("writeAtomic over a folder"))
            done = m_folder->writeAtomic(QStringLiteral("folder"), "list");
        else if (failure == QLatin1String("write below a file"))
            done = m_folder->write(QStringLiteral("file/picture.png"), "png");
        else if (failure == QLatin1String("makeDir over a file"))
            done = m_folder->makeDir(QStringLiteral("file"));
        else if (failure == QLatin1String("move onto an entry"))
            done = m_folder->move(QStringLiteral("file"), QStringLiteral("folder"));
        else if (failure == QLatin1String("link onto an entry"))
            done = m_folder->link(QStringLiteral("file"), QStringLiteral("folder"));
        else if (failure == QLatin1String("remove what is not there"))
            done = m_folder->remove(QStringLiteral("gone"));
        else if (failure == QLatin1String("write out"))
            done = m_folder->write(QStringLiteral("../escaped"), "x");
        else if (failure == QLatin1String("open a file")) {
            // Opening is the file operations', which leave the reason in errno.
            errno = 0;
            // errno is set to 0 beforehand so that an old value is not taken for the reason, and
            // is read straight after the failed opening, before another call can change it.
            if (!PosixFiles().openFolder(root + QStringLiteral("/file")))
                done = FolderResult::failure(errno);
        } else if (failure == QLatin1String("writeAtomic on a full disk"))
            done = full->writeAtomic(QStringLiteral("items.json"), big);
        else if (failure == QLatin1String("write on a full disk"))
            done = full->write(QStringLiteral("picture.png"), big);
        else if (failure == QLatin1String("writeStreamed on a full disk")) {
            // The producer learns of the failure and stops: no piece after it is asked for.
            int pieces = 0;
            // Up to eight pieces of 1 MiB are on offer, but the first already exceeds the disk.
            // The producer keeps count so that the test can tell whether it was asked to go on.
            done = full->writeStreamed(QStringLiteral("picture.png"), [&](const StoreFolder::Sink& sink) {
                while (pieces < 8) {
                    // Counted before the sink is called, so the piece that fails is included and
                    // the expected count is 1, not 0.
                    ++pieces;
                    // Returning false here follows a failed write, so the result must still say
                    // ENOSPC. A producer that returns false after its pieces were accepted gives
                    // ECANCELED, as aFileWrittenAsItIsMadeHoldsItsPieces checks.
                    if (!sink(big))
                        return false;
                }
                return true;
            });
            QCOMPARE(pieces, 1);
        }
        QVERIFY(!done);
        // Compared as text, since the text is what a user gets to see: a clean-up call that
        // overwrote errno would show up here as a different sentence.
        QCOMPARE(done.reason(), qt_error_string(error));
        // An atomic write leaves no temporary file behind.
        if (failure == QLatin1String("writeAtomic on a full disk"))
            QCOMPARE(full->list(QString()), std::optional(QStringList{QStringLiteral("filler")}));
        // Holds for each row, also those that move, link or write below this file: a failed
        // operation leaves its source and whatever was in the way unchanged.
        QCOMPARE(readFile(root + QStringLiteral("/file")), QByteArray("in the way"));
    }

    void linkGivesAFolderTreeSecondNames()
    {
        m_tree->file(QStringLiteral("store/items/A/pile/one.txt"), "1");
        m_tree->file(QStringLiteral("store/items/A/pile/sub/two.txt"), "2");
        // The target is relative, so the link means the one.txt beside it in whichever folder it
        // is found.
        QVERIFY(::symlink("one.txt", FilePath::toBytes(m_tree->path(QStringLiteral("store/items/A/pile/l"))).data()) ==
                0);
        // Makes the parent of the new name first; the link below then adds pile inside it.
        QVERIFY(m_folder->makeDir(QStringLiteral("items/B")));
        QVERIFY(m_folder->link(QStringLiteral("items/A/pile"), QStringLiteral("items/B/pile")));
        for (const char* name : {"pile/one.txt", "pile/sub/two.txt", "pile/l"}) {
            const QString before = m_tree->path(QStringLiteral("store/items/A/") + QLatin1String(name));
            const QString after = m_tree->path(QStringLiteral("store/items/B/") + QLatin1String(name));
            // The same inode shows second names and not copies. For pile/l the inode is that of
            // the symbolic link itself, so the link was neither followed nor made anew.
            QCOMPARE(inodeOf(after), inodeOf(before));
        }
        // Folders cannot have second names on Linux, so sub is a new folder holding linked files,
        // and it is made for its owner alone.
        QCOMPARE(modeOf(m_tree->path(QStringLiteral("store/items/B/pile/sub"))), 0700);
        // Never over an existing name; a failure leaves nothing behind.
        QVERIFY(!m_folder->link(QStringLiteral("items/A/pile"), QStringLiteral("items/B/pile")));
        QVERIFY(!m_folder->link(QStringLiteral("items/A/none"), QStringLiteral("items/B/none")));
        QVERIFY(!m_folder->exists(QStringLiteral("items/B/none")));
        // Read after the refused second link, to show that the tree already standing at that name
        // kept its content.
        QCOMPARE(readFile(m_tree->path(QStringLiteral("store/items/B/pile/sub/two.txt"))), QByteArray("2"));
    }

    // The limit is inclusive: 200000 bytes are refused with a limit of 199999 and read whole with
    // one of 200000. Too large, absent and failed are separate answers, so a caller can treat a
    // missing file differently from one it must not load.
    void readRefusesMoreThanItMayHold()
    {
        m_tree->file(QStringLiteral("store/big"), QByteArray(200000, 'x'));
        QCOMPARE(m_folder->read(QStringLiteral("big"), 199999).status, StoreFolder::ReadStatus::tooLarge);
        const auto whole = m_folder->read(QStringLiteral("big"), 200000);
        QCOMPARE(whole.status, StoreFolder::ReadStatus::ok);
        QCOMPARE(whole.bytes.size(), 200000);
        QCOMPARE(m_folder->read(QStringLiteral("none"), 10).status, StoreFolder::ReadStatus::absent);
    }

    void leftoversOfOneFileAreRemoved()
    {
        // Leftovers are known by the file's name followed by .tmp- and some ending, here of six
        // and of three characters. other.tmp-1 has the same shape but belongs to another file, so
        // it has to stay.
        m_tree->file(QStringLiteral("store/items.json.tmp-AbC123"), "interrupted");
        m_tree->file(QStringLiteral("store/items.json.tmp-xyz"), "interrupted");
        m_tree->file(QStringLiteral("store/items.json"), "[]");
        m_tree->file(QStringLiteral("store/other.tmp-1"), "someone else's");
        // Written before the leftovers are cleared, so the test also shows that clearing them
        // spares the finished file.
        QVERIFY(m_folder->writeAtomic(QStringLiteral("items.json"), "[1]"));
        m_folder->removeLeftovers(QStringLiteral("items.json"));
        // Hidden entries are listed too, so a temporary file with a leading dot would be noticed.
        QCOMPARE(QDir(m_tree->path(QStringLiteral("store"))).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("items.json"), QStringLiteral("other.tmp-1")}));
        QCOMPARE(readFile(m_tree->path(QStringLiteral("store/items.json"))), QByteArray("[1]"));
        QCOMPARE(modeOf(m_tree->path(QStringLiteral("store/items.json"))), 0600);
    }

    void theLockIsOneHoldersAtATime()
    {
        // A second folder on the same path in the same process. It must be refused all the same,
        // so the lock has to belong to the opened folder: classic fcntl record locks belong to the
        // process and would let both in.
        auto other = PosixFiles().openFolder(m_tree->path(QStringLiteral("store")));
        QCOMPARE(m_folder->lock(), StoreFolder::Lock::exclusive);
        // Asking again while holding the lock answers exclusive again, so a caller need not
        // remember whether it has asked.
        QCOMPARE(m_folder->lock(), StoreFolder::Lock::exclusive);
        QCOMPARE(other->lock(), StoreFolder::Lock::taken);
        // Destroying the folder is what lets the lock go; no separate unlock call is made.
        m_folder.reset();
        QCOMPARE(other->lock(), StoreFolder::Lock::exclusive);
        // A planted link in the lock file's place is not followed.
        other.reset();
        const QString target = m_tree->file(QStringLiteral("outside/target"), "mine");
        // Succeeds only if the lock file outlives its holders: by now both folders are closed and
        // the file is still there to remove.
        QVERIFY(QFile::remove(m_tree->path(QStringLiteral("store/.lock"))));
        QVERIFY(QFile::link(target, m_tree->path(QStringLiteral("store/.lock"))));
        auto planted = PosixFiles().openFolder(m_tree->path(QStringLiteral("store")));
        // Unavailable and not taken: nobody holds the lock, it just cannot be had, and a caller
        // can tell the two apart.
        QCOMPARE(planted->lock(), StoreFolder::Lock::unavailable);
    }

    // Pieces written one after another, several calls' worth with empty ones among them, come out as their bytes
    // joined.
    void piecesAreWrittenWhole()
    {
        // Owns the bytes that the views in pieces point into, so it must stay alive and unchanged
        // until the write returns.
        QList<QByteArray> kept;
        // Each seventh piece is empty, starting with the first. The others have 1 to 300 bytes: i
        // = 1 gives 38 times b, i = 10 gives 71 times k. 3000 pieces are well over the 1024
        // buffers that one writev call takes on Linux.
        for (int i = 0; i < 3000; ++i)
            kept.append(i % 7 == 0 ? QByteArray() : QByteArray(1 + (i * 37) % 300, char('a' + i % 26)));
        // One piece far longer than the others, at the very end, where bytes lost to a short write
        // would be missing from the file.
        kept.append(QByteArray(200000, 'z'));
        QList<QByteArrayView> pieces;
        QByteArray joined;
        for (const QByteArray& piece : std::as_const(kept)) {
            pieces.append(piece);
            joined.append(piece);
        }

        QVERIFY(m_folder->writeAtomicPieces(QStringLiteral("list.json"), pieces));
        QCOMPARE(readFile(m_tree->path(QStringLiteral("store/list.json"))), joined);
        QCOMPARE(modeOf(m_tree->path(QStringLiteral("store/list.json"))), 0600);
    }

    // A file written as it is made holds its pieces in order, the user's alone; a producer that gives up is told
    // apart from a write that failed.
    void aFileWrittenAsItIsMadeHoldsItsPieces()
    {
        const QByteArray first(300000, 'a');
        const QByteArray second("the rest");
        // The calls are chained with &&, so the empty piece in the middle must be accepted like
        // the others: if the sink answered false to it, the rest would not be written.
        QVERIFY(m_folder->writeStreamed(QStringLiteral("picture.png"), [&](const StoreFolder::Sink& sink) {
            return sink(first) && sink(QByteArrayView()) && sink(second);
        }));
        QCOMPARE(readFile(m_tree->path(QStringLiteral("store/picture.png"))), first + second);
        QCOMPARE(modeOf(m_tree->path(QStringLiteral("store/picture.png"))), 0600);
        // The sink accepts the piece and the producer still returns false, so no system call
        // failed and the reason is ECANCELED.
        const FolderResult givenUp = m_folder->writeStreamed(
            QStringLiteral("other.png"), [&](const StoreFolder::Sink& sink) { return sink(first) && false; });
        QCOMPARE(givenUp.error, ECANCELED);
    }

    // A second start asks whether a tray holds the folder without making it, its lock file, or taking the lock.
    void aHeldLockIsSeenWithoutTakingIt()
    {
        const QByteArray store = QFile::encodeName(m_tree->path(QStringLiteral("store")));
        const QByteArray absent = QFile::encodeName(m_tree->path(QStringLiteral("absent")));
        QVERIFY(!PosixFolder::heldElsewhere(store));
        // The folder is already open at this point, so neither opening it nor asking makes the
        // lock file.
        QVERIFY(!QFile::exists(m_tree->path(QStringLiteral("store/.lock"))));
        QVERIFY(!PosixFolder::heldElsewhere(absent));
        QVERIFY(!QFile::exists(m_tree->path(QStringLiteral("absent"))));
        QCOMPARE(m_folder->lock(), StoreFolder::Lock::exclusive);
        // The holder is m_folder in this same process: elsewhere means another opened folder, not
        // necessarily another process.
        QVERIFY(PosixFolder::heldElsewhere(store));
        // Asking leaves the lock to its holder, and to the next one once it is let go.
        QVERIFY(PosixFolder::heldElsewhere(store));
        m_folder.reset();
        QVERIFY(!PosixFolder::heldElsewhere(store));
        auto next = PosixFiles().openFolder(m_tree->path(QStringLiteral("store")));
        // Would answer taken if one of the questions before had kept the lock for itself.
        QCOMPARE(next->lock(), StoreFolder::Lock::exclusive);
    }

    void privateTemporaryFoldersAreNewEachTime()
    {
        TempTree runtime;
        // Owner-only access, 0700, is what the XDG base directory specification demands of a
        // runtime folder.
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FilePath::toBytes(runtime.path()));
        const auto one = Platform::makePrivateTempDir(QStringLiteral("render-"));
        const auto two = Platform::makePrivateTempDir(QStringLiteral("render-"));
        // The prefix becomes part of a path, so one that climbs out of the runtime folder has to
        // give no folder at all.
        QVERIFY(!Platform::makePrivateTempDir(QStringLiteral("../escape-")));
        qputenv("XDG_RUNTIME_DIR", previous);
        // Both are checked for a value before they are dereferenced; the same prefix must lead to
        // two different folders.
        QVERIFY(one && two && *one != *two);
        for (const QString& made : {*one, *two}) {
            QVERIFY(made.startsWith(runtime.path() + QStringLiteral("/render-")));
            QCOMPARE(modeOf(made), 0700);
            QVERIFY(QFileInfo(made).isDir() && !QFileInfo(made).isSymLink());
        }
    }

    // A fresh folder takes the place of what an earlier run left at its name; a link planted there is removed, never
    // followed.
    void aFreshTemporaryFolderReplacesWhatWasAtItsName()
    {
        TempTree runtime;
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString leftover = runtime.file(QStringLiteral("run-1/leftover.txt"), "old");
        const QString victim = m_tree->file(QStringLiteral("victim/keep.txt"), "keep");
        // Links to the folder that holds keep.txt, so clearing run-2 through the link would delete
        // that file.
        QVERIFY(QFile::link(QFileInfo(victim).path(), runtime.path(QStringLiteral("run-2"))));
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FilePath::toBytes(runtime.path()));
        const auto first = Platform::makeFreshTempDir(QStringLiteral("run-1"));
        const auto second = Platform::makeFreshTempDir(QStringLiteral("run-2"));
        const auto escape = Platform::makeFreshTempDir(QStringLiteral(".."));
        qputenv("XDG_RUNTIME_DIR", previous);
        // The name is used exactly as given, unlike the prefix of makePrivateTempDir, so a later
        // run finds and replaces the same folder.
        QCOMPARE(first, std::optional<QString>(runtime.path(QStringLiteral("run-1"))));
        QCOMPARE(second, std::optional<QString>(runtime.path(QStringLiteral("run-2"))));
        QVERIFY(!escape);
        QVERIFY(!QFileInfo::exists(leftover));
        for (const QString& made : {*first, *second}) {
            QCOMPARE(modeOf(made), 0700);
            QVERIFY(QFileInfo(made).isDir() && !QFileInfo(made).isSymLink());
        }
        QCOMPARE(readFile(victim), QByteArray("keep"));
    }

    // Qt's temporary folder is empty when TMPDIR names a folder that does not exist: there is then no per-user
    // temporary folder, rather than one made at the root of the file system.
    void noPerUserTemporaryFolderWithoutATemporaryFolder()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray temp = qgetenv("TMPDIR");
        // What an empty temporary path joined with the per-user name would give: for user 1000, a
        // folder directly below / ending in -1000.
        const QString atRoot = QStringLiteral("/nuvaki-tray-%1").arg(::getuid());
        // Remembered so that an entry which was there before the test does not count against it;
        // what matters is that nothing changes.
        const bool atRootBefore = QFileInfo::exists(atRoot);
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", FilePath::toBytes(m_tree->path(QStringLiteral("no-such-folder"))));
        const auto folder = Platform::userTempDir();
        const auto fresh = Platform::makeFreshTempDir(QStringLiteral("run"));
        // Both variables are put back before the first check, because a failing check returns at
        // once and the next tests would inherit the changed values.
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", temp);
        QVERIFY2(!folder, qPrintable(folder.value_or(QString())));
        QVERIFY(!fresh);
        QCOMPARE(QFileInfo::exists(atRoot), atRootBefore);
    }

    // The preview file is replaced, never written through: a link planted at its name leads nowhere the tray writes.
    void thePreviewFileIsReplacedInThePrivateFolder()
    {
        TempTree runtime;
        QVERIFY(QFile::setPermissions(runtime.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString victim = m_tree->file(QStringLiteral("victim.txt"), "keep");
        const QString expected = runtime.path() + QStringLiteral("/nuvaki-tray-preview.txt");
        QVERIFY(QFile::link(victim, expected));
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", FilePath::toBytes(runtime.path()));
        const auto first = Platform::writePreviewText(QStringLiteral("打ち合わせメモ\n2行目"));
        // The second text is shorter, 20 bytes against 29 in UTF-8, so writing over the first
        // without cutting it off would leave its last 9 bytes behind.
        const auto second = Platform::writePreviewText(QStringLiteral("https://example.org/"));
        qputenv("XDG_RUNTIME_DIR", previous);
        QCOMPARE(first, std::optional<QString>(expected));
        QCOMPARE(second, first);
        QVERIFY(!QFileInfo(expected).isSymLink());
        QCOMPARE(modeOf(expected), 0600);
        QFile written(expected);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("https://example.org/"));
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
        // Lists hidden entries as well: after two writes the preview stands alone, with no
        // temporary file beside it.
        QCOMPARE(QDir(runtime.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("nuvaki-tray-preview.txt")});
    }
};

// Starts without a graphical application, so the tests run where there is no display.
QTEST_GUILESS_MAIN(TestPosixFolder)
#include "tst_posixfolder.moc"
