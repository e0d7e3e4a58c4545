#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/FaultyFiles.h"
#include "support/Languages.h"
#include "support/TempTree.h"

#include "platform/files/PosixTrash.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, just like one that is empty. Comparing the result
// with non-empty content therefore also proves that the file exists, while comparing it with an
// empty array would not.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Hidden and System are asked for so that names such as .lock and .DS_Store, and links that lead
// nowhere, are listed too; without them a leftover could go unseen. Sorting by name lets a test
// compare with a literal list. A folder that does not exist also gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The form of an id that names an item's folder: no braces, upper case. Tests that plant content
// before or behind the store must use it, because a folder whose name differs only in case counts
// as an orphan and is cleared at opening.
QString upper(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// lstat reports on a link itself and not on its target, so a link standing where a folder is
// expected does not pass with the target's mode. The mask drops the file type and keeps the
// permission bits, so a private folder gives 0700. A failed call gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat st;
    return ::lstat(FilePath::toBytes(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The titles from the top of the list to the bottom. New items go in at the top by default, so
// texts added as C, B, A come out here as A, B, C.
QStringList titles(const Store& store)
{
    QStringList out;
    for (const TrayItem& item : store.items())
        out.append(Store::title(item));
    return out;
}

} // namespace

// The store over fake bookmarks, real files with switchable failures, and a virtual clock.
class StoreTest : public QObject {
    Q_OBJECT

private:
    // The folder everything in one test lives in. It is replaced in init(), so content planted by
    // one test or data row is not there for the next.
    std::unique_ptr<TempTree> m_tree;
    // The three fakes are shared: backing() hands them to each store, while the test keeps its own
    // hold to switch failures, count calls and advance time. They outlive a store, so a bookmark
    // moved or a failure set before a reopening still applies after it.
    std::shared_ptr<FakeRefs> m_refs;
    std::shared_ptr<FaultyFiles> m_files;
    std::shared_ptr<FakeClock> m_clock;

    // Only a path: the folder itself does not exist until a store is opened or a test plants
    // something below it.
    QString storeDir() const { return m_tree->path(QStringLiteral("store")); }
    StoreBacking backing() const { return {m_refs, m_files, m_clock}; }
    // Call reset() on the old store before assigning the result of another open(). In "store =
    // open()" the new store is built while the old one still exists and holds the lock, so without
    // the reset the new one would find the folder taken, show an empty list and write nothing.
    std::unique_ptr<Store> open() { return std::make_unique<Store>(storeDir(), backing()); }
    // The number of atomic writes asked for so far, which is how the list is saved. Tests note it
    // before a step and compare afterwards, since adding the items a test needs has already
    // counted.
    int saves() const { return m_files->calls(FaultyFiles::WriteAtomic); }
    // The home trash of a store whose owned content goes to the trash, as the running tray's does.
    QString trash() const { return m_tree->path(QStringLiteral("data/Trash")); }
    // Puts a new FaultyFiles in place of the one from init(), here around a PosixTrash that uses
    // trash(). Failures and call counts belong to the object, so failures have to be set, and
    // saves() noted, after this call. A second call uses the same trash folder again, which lets a
    // reopened store add to it.
    std::unique_ptr<Store> openTrashing()
    {
        m_files = std::make_shared<FaultyFiles>(std::make_shared<PosixTrash>(FilePath::toBytes(trash())));
        return open();
    }
    QStringList ids(const Store& store) const
    {
        QStringList out;
        for (const TrayItem& item : store.items())
            out.append(upper(item.id));
        return out;
    }

private slots:
    // Runs once before all tests. Test mode leads QStandardPaths away from the user's real data
    // folders, which defaultDirIsTheUserDataFolder() looks at. The Japanese texts must load
    // because a picture added without a name is expected to be called kJapaneseImageName.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(useJapanese());
    }

    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // rows cannot influence one another through files, counters, failures or the clock.
    void init()
    {
        m_tree = std::make_unique<TempTree>();
        QVERIFY(m_tree->isValid());
        m_refs = std::make_shared<FakeRefs>();
        m_files = std::make_shared<FaultyFiles>();
        m_clock = std::make_shared<FakeClock>();
    }

    // Opening makes the items folder at once, but items.json appears only with the first save; a
    // program that is started and closed leaves no list behind. The last check fixes how an id
    // becomes a folder name: an id given in lower case, ending in abcd, gives a folder ending in
    // ABCD.
    void firstOpenMakesFoldersAndWritesNothing()
    {
        auto store = open();
        QVERIFY(QFileInfo(store->itemsDir()).isDir());
        QVERIFY(store->items().isEmpty());
        QVERIFY(!QFile::exists(store->file()));
        QCOMPARE(store->file(), storeDir() + QStringLiteral("/items.json"));
        QCOMPARE(store->ownedDir(QUuid("{0a1b2c3d-0000-4000-8000-00000000abcd}")),
                 storeDir() + QStringLiteral("/items/0A1B2C3D-0000-4000-8000-00000000ABCD"));
    }

    // The folder may be absent, which is the normal case in test mode. The second check fails only
    // when something that is not a folder stands at that path.
    void defaultDirIsTheUserDataFolder()
    {
        QCOMPARE(Store::defaultDir(),
                 QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NuvakiTray"));
        QVERIFY(!QFileInfo::exists(Store::defaultDir()) || QFileInfo(Store::defaultDir()).isDir());
    }

    void relativeDirIsTakenFromTheWorkingFolder()
    {
        // The working folder by its bytes (here not UTF-8), with "." and ".." worked out by the text.
        const QByteArray raw = FilePath::toBytes(m_tree->path()) + "/caf\xE9";
        // Made and entered with system calls on the bytes, because the byte E9 followed by the end
        // of the name is not valid UTF-8 and would not survive an ordinary conversion to a string.
        QVERIFY(::mkdir(raw.constData(), 0700) == 0);
        const QString previous = FilePath::workingDirectory();
        // The working folder belongs to the whole process, so it is changed just for the
        // constructor and put back before the results are compared. That order also proves that
        // the store fixed its absolute path when it was built: resolved later,
        // "./rel/../rel/store" would end up below the previous folder.
        QVERIFY(::chdir(raw.constData()) == 0);
        Store store(QStringLiteral("./rel/../rel/store"), backing());
        QVERIFY(::chdir(FilePath::toBytes(previous).constData()) == 0);
        // Worked out by the text, "./rel/../rel/store" loses the dot, and ".." takes away the
        // first rel, leaving rel/store. No folder called rel has to exist for that, and none does
        // before the store makes it.
        QCOMPARE(FilePath::toBytes(store.dir()), raw + "/rel/store");
        struct stat st;
        QVERIFY(::stat((raw + "/rel/store/items").constData(), &st) == 0 && S_ISDIR(st.st_mode));
    }

    // A list with no items is valid and not a damaged one: it is neither set aside nor rewritten,
    // so its bytes stay as they were.
    void emptyArrayOpensAsEmptyList()
    {
        m_tree->file(QStringLiteral("store/items.json"), "[]");
        auto store = open();
        QVERIFY(store->items().isEmpty());
        QCOMPARE(readFile(store->file()), QByteArray("[]"));
    }

    // Three adds, each at the top, give the order picture, address, text. After the reopening the
    // picture is therefore first() and the oldest item, "one", is last(). The inner block ends the
    // first store, and with it the lock, before the second opens.
    void reopeningKeepsItemsInOrder()
    {
        QStringList ids;
        {
            auto store = open();
            store->addText(QStringLiteral("one"));
            store->addURL(QStringLiteral("https://example.org/a"));
            store->addImage("png-bytes");
            for (const TrayItem& item : store->items())
                ids.append(upper(item.id));
        }
        auto again = open();
        QStringList reopened;
        for (const TrayItem& item : again->items())
            reopened.append(upper(item.id));
        QCOMPARE(reopened, ids);
        QCOMPARE(again->items().last().text, std::optional<QString>(QStringLiteral("one")));
        QCOMPARE(readFile(again->items().first().paths.first()), QByteArray("png-bytes"));
    }

    // Opening compares what lies in the items folder with the ids of the list. One listed item has
    // a folder and one has none; beside them lie an unlisted folder, a lower-case twin of the
    // listed folder, a hidden file and a stray file. Only the folder with the exact upper-case
    // name of a listed id may remain.
    void openingClearsOrphansOnly()
    {
        QUuid kept = QUuid::createUuid();
        QUuid keptWithoutFolder = QUuid::createUuid();
        TrayItem a{.id = kept, .kind = Kind::image, .paths = {}, .owned = {QStringLiteral("a.png")}};
        TrayItem b{.id = keptWithoutFolder, .kind = Kind::text, .text = QStringLiteral("t")};
        // Encoded and written by hand, not through a store, so that the list and the folders are
        // in place before the one opening the test looks at.
        m_tree->file(QStringLiteral("store/items.json"), *ItemJson::encode({a, b}));
        m_tree->file(QStringLiteral("store/items/") + upper(kept) + QStringLiteral("/a.png"), "png");
        const QString orphan = upper(QUuid::createUuid());
        m_tree->file(QStringLiteral("store/items/") + orphan + QStringLiteral("/x.png"), "png");
        m_tree->file(QStringLiteral("store/items/") + upper(kept).toLower() + QStringLiteral("/y"), "y");
        m_tree->file(QStringLiteral("store/items/.DS_Store"), "meta");
        m_tree->file(QStringLiteral("store/items/stray.txt"), "stray");

        auto store = open();
        QCOMPARE(store->items().size(), 2);
        QCOMPARE(entries(store->itemsDir()), QStringList{upper(kept)});
        // A listed item without a folder is kept in the list, and opening makes no folder for it.
        QVERIFY(!QFileInfo::exists(store->ownedDir(keptWithoutFolder)));
    }

    void purgeNeverFollowsALinkedItemsFolder()
    {
        const QString outside = m_tree->file(QStringLiteral("user/precious.txt"), "mine");
        m_tree->dir(QStringLiteral("store"));
        // The whole items folder is a link to the user's folder here. Seen through it,
        // precious.txt would be a stray file, the very thing the clearing at opening removes, so
        // the purge has to notice the link before it lists anything.
        QVERIFY(QFile::link(m_tree->path(QStringLiteral("user")), m_tree->path(QStringLiteral("store/items"))));
        auto store = open();
        QCOMPARE(readFile(outside), QByteArray("mine"));

        // Nor a link planted as an item's folder: removing the item removes the link, not what it points to.
        QVERIFY(QFile::remove(m_tree->path(QStringLiteral("store/items"))));
        // The link is gone, and this opening makes a real items folder in its place, so the second
        // half starts from an ordinary store.
        store.reset();
        store = open();
        // With a delay of 0, remove() deletes the owned folder before it returns, and no clock has
        // to be advanced. The link is planted under the exact name that deletion goes for.
        store->setPurgeDelay(0);
        const TrayItem image = *store->addImage("png");
        QVERIFY(QDir(store->ownedDir(image.id)).removeRecursively());
        QVERIFY(QFile::link(m_tree->path(QStringLiteral("user")), store->ownedDir(image.id)));
        store->remove(image.id);
        // isSymLink() looks at the entry itself. exists() would answer for the target, which is
        // still there, and so could not show that the link was removed.
        QVERIFY(!QFileInfo(store->ownedDir(image.id)).isSymLink());
        QCOMPARE(readFile(outside), QByteArray("mine"));
    }

    void linksBelowTheStoreFolderAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("an item's folder") << "item";
        QTest::newRow("the items folder") << "items";
    }

    // A link planted below the store leads nowhere: nothing outside is moved, written or deleted through it.
    void linksBelowTheStoreFolderAreNeverFollowed()
    {
        // Both rows make store/items/ID lead to the same outside folder: either that one folder is
        // a link, or items as a whole is a link to the folder above it. The list names two owned
        // files that really exist there, so following the link would succeed and the checks at the
        // end would notice.
        QFETCH(QString, planted);
        const QUuid id = QUuid::createUuid();
        const QString a = m_tree->file(QStringLiteral("outside/") + upper(id) + QStringLiteral("/a.pdf"), "mine a");
        const QString b = m_tree->file(QStringLiteral("outside/") + upper(id) + QStringLiteral("/b.pdf"), "mine b");
        const TrayItem pile{.id = id, .kind = Kind::files, .owned = {QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}};
        m_tree->file(QStringLiteral("store/items.json"), *ItemJson::encode({pile}));
        if (planted == QLatin1String("items")) {
            QVERIFY(QFile::link(m_tree->path(QStringLiteral("outside")), m_tree->path(QStringLiteral("store/items"))));
        } else {
            m_tree->dir(QStringLiteral("store/items"));
            QVERIFY(QFile::link(m_tree->path(QStringLiteral("outside/")) + upper(id),
                                m_tree->path(QStringLiteral("store/items/")) + upper(id)));
        }

        auto store = open();
        store->setPurgeDelay(0);
        // One entry for each file of the pile, both empty: content reached through a link counts
        // as missing, even though the files exist.
        QCOMPARE(store->urls(store->items().first()), (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
        store->split(id);
        // A new picture gets a folder of its own below items. That works when just one item's
        // folder is a link, and must be refused when items itself is one, because the picture
        // would then be written outside.
        QCOMPARE(bool(store->addImage("png")), planted == QLatin1String("item"));
        store->removeAll();
        // Removal, a clock moved well past the default delay, and a reopening with its orphan
        // clearing are the three roads that delete content. All of them are taken before the
        // outside files are read again.
        m_clock->advance(120);
        store.reset();
        store = open();
        QCOMPARE(readFile(a), QByteArray("mine a"));
        QCOMPARE(readFile(b), QByteArray("mine b"));
        // The full listing shows that nothing was added outside either, which comparing the two
        // contents alone would miss.
        QCOMPARE(entries(m_tree->path(QStringLiteral("outside/")) + upper(id)),
                 (QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}));
    }

    void aStoreWhoseFolderIsHeldElsewhereIsInert()
    {
        auto holder = open();
        const TrayItem image = *holder->addImage("png");
        const QByteArray onDisk = readFile(holder->file());
        // Planted after the holder has opened, since an opening that gets the lock clears such
        // leftovers, as the last check shows. To the second store the file looks like a save the
        // holder is in the middle of, so it must be left alone.
        m_tree->file(QStringLiteral("store/items.json.tmp-abcdefgh"), "a save in progress");

        auto second = open();
        // Opening does not fail when the folder is taken. The second store reports the state
        // through lockState() and starts empty, because the list belongs to the holder.
        QCOMPARE(second->lockState(), StoreFolder::Lock::taken);
        QCOMPARE(holder->lockState(), StoreFolder::Lock::exclusive);
        QVERIFY(second->items().isEmpty());
        second->addText(QStringLiteral("lost"));
        second->removeAll();
        // The second store's list is empty, so by its own reckoning every folder below items is an
        // orphan. If purgeOrphans() acted without the lock, it would delete the holder's picture.
        second->purgeOrphans();
        QVERIFY(!second->addImage("png"));
        QCOMPARE(readFile(holder->file()), onDisk);
        QVERIFY(QFile::exists(image.paths.first()));
        QVERIFY(QFile::exists(m_tree->path(QStringLiteral("store/items.json.tmp-abcdefgh"))));

        // The lock goes with its holder, however it ended.
        second.reset();
        // Both stores are gone before the next opening: the holder must give up the lock, and the
        // inert one is out of the way. The new store gets the lock, reads the one picture and
        // clears the leftover of a save, which can no longer be in progress.
        holder.reset();
        auto next = open();
        QCOMPARE(next->lockState(), StoreFolder::Lock::exclusive);
        QCOMPARE(next->items().size(), 1);
        QVERIFY(!QFile::exists(m_tree->path(QStringLiteral("store/items.json.tmp-abcdefgh"))));
    }

    void whatTheStoreMakesIsTheUsersAlone()
    {
        // A folder of an earlier version that others could enter is closed; missing parents are made private.
        m_tree->dir(QStringLiteral("old/store/items"));
        // Owner rights and read and enter rights for others make mode 0705. Opening has to bring
        // an existing folder down to 0700, and not just make new ones private.
        QVERIFY(QFile::setPermissions(m_tree->path(QStringLiteral("old/store/items")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                          QFileDevice::ReadOther | QFileDevice::ExeOther));
        Store old(m_tree->path(QStringLiteral("old/store")), backing());
        QCOMPARE(modeOf(old.itemsDir()), 0700);

        // Three levels are missing here: new, new/data and the store folder itself. Each has to be
        // 0700, as do items and the picture's folder. This store can live beside the one above
        // because their folders, and so their locks, differ.
        Store store(m_tree->path(QStringLiteral("new/data/store")), backing());
        const TrayItem image = *store.addImage("png");
        store.addText(QStringLiteral("secret"));
        for (const QString& folder : {m_tree->path(QStringLiteral("new")), m_tree->path(QStringLiteral("new/data")),
                                      store.dir(), store.itemsDir(), store.ownedDir(image.id)})
            QCOMPARE(modeOf(folder), 0700);
        // The list and the picture are compared with the exact mode 0600, so a read right for a
        // group or for others would fail as well as a write right.
        for (const QString& file : {store.file(), image.paths.first()})
            QCOMPARE(modeOf(file), 0600);
    }

    void aListTooLargeToBeOursIsSetAsideUnread()
    {
        // A sparse file claiming 100 GB: nothing is reserved for it and the start goes on.
        const QString list = m_tree->file(QStringLiteral("store/items.json"), "[");
        // 100 << 30 is 107374182400, which does not fit an int, hence the qint64. The file claims
        // that length while just its first byte was ever written, so a store that reserved memory
        // by file size would fail right here.
        QVERIFY(::truncate(FilePath::toBytes(list).constData(), qint64(100) << 30) == 0);
        const QString owned = m_tree->file(QStringLiteral("store/items/") + upper(QUuid::createUuid()) + "/p.png");
        auto store = open();
        QVERIFY(store->items().isEmpty());
        QVERIFY(!QFile::exists(list));
        // The list was moved and not copied: items.json is gone and exactly one set-aside file
        // exists beside it.
        QCOMPARE(QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files).size(), 1);
        // A set-aside list that cannot be read whole may name anything: nothing is cleared while it is there.
        store.reset();
        store = open();
        QVERIFY(QFile::exists(owned));
    }

    void repeatedIdsGetIdsOfTheirOwn()
    {
        // Three items share one id. The first keeps it and the others get new ones. The second
        // item's picture lies in the folder of the shared id, so it also has to reach the folder
        // of its new id. The third refers to a user's file and owns nothing, so its path must stay
        // as it was.
        const QUuid id = QUuid::createUuid();
        const QString folder = QStringLiteral("store/items/") + upper(id);
        m_tree->file(folder + QStringLiteral("/first.png"), "first");
        m_tree->file(folder + QStringLiteral("/second.png"), "second");
        const QString user = m_tree->file(QStringLiteral("u/ref.txt"));
        const TrayItem first{.id = id,
                             .kind = Kind::image,
                             .paths = {m_tree->path(folder + QStringLiteral("/first.png"))},
                             .owned = {QStringLiteral("first.png")}};
        const TrayItem second{.id = id,
                              .kind = Kind::image,
                              .paths = {m_tree->path(folder + QStringLiteral("/second.png"))},
                              .owned = {QStringLiteral("second.png")}};
        const TrayItem third{.id = id, .kind = Kind::files, .bookmarks = {user.toUtf8()}, .paths = {user}};
        m_tree->file(QStringLiteral("store/items.json"), *ItemJson::encode({first, second, third}));

        auto store = open();
        const QList<TrayItem> items = store->items();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].id, id);
        QVERIFY(items[1].id != id && items[2].id != id && items[1].id != items[2].id);
        QCOMPARE(items[2].paths, QStringList{user});
        const QList<QByteArray> contents{"first", "second"};
        // For the two pictures, the located file, the path in the list and the bytes must agree.
        // This shows that the second picture's path was changed along with its id and that its
        // content went with it.
        for (int i = 0; i < 2; ++i) {
            const auto located = store->urls(items[i]);
            QCOMPARE(located.size(), 1);
            QVERIFY(located.first());
            QCOMPARE(*located.first(), items[i].paths.first());
            QCOMPARE(readFile(*located.first()), contents[i]);
        }
        // Saved once, so the next opening finds the same ids; resolving again writes nothing.
        const int writes = saves();
        store->urls(items[1]);
        store->urls(items[2]);
        QCOMPARE(saves(), writes);
        store.reset();
        store = open();
        // Whole items are compared, so the ids given at the first opening must have been saved;
        // ids made up anew at each opening would differ here.
        QCOMPARE(store->items(), items);

        // Removing the first item leaves the second its picture.
        store->setPurgeDelay(0);
        // Delay 0 deletes the first item's folder during the call. Had second.png stayed in that
        // shared folder, it would be deleted with it.
        store->remove(id);
        QCOMPARE(readFile(store->items().first().paths.first()), QByteArray("second"));
        // An id that is already in the list is refused, so that two items cannot come to share one
        // folder again.
        QVERIFY(!store->addOwnedFiles(items[1].id, {QStringLiteral("x.pdf")}));
    }

    void aRemovalThatCouldNotBeSavedDeletesNothing()
    {
        auto store = open();
        const TrayItem image = *store->addImage("png");
        store->setPurgeDelay(0);
        // Owned content may be deleted once the saved list no longer names it, and not before.
        // With delay 0 a deletion would happen inside remove() or removeAll(), so both are called
        // while saving fails, and the file must still be there afterwards.
        m_files->failAlways(FaultyFiles::WriteAtomic);
        store->remove(image.id);
        store->removeAll();
        m_files->clearFailures();
        QVERIFY(QFile::exists(image.paths.first()));
        // The list on disk still holds the picture; the next opening shows it.
        store.reset();
        store = open();
        QCOMPARE(store->items().size(), 1);
        QCOMPARE(readFile(store->items().first().paths.first()), QByteArray("png"));
    }

    void damagedListIsSetAsideAndOwnedContentKept_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Whether an id can still be made out in the broken text. "{{{" names nothing and the
        // truncated row ends before its id begins; the other three contain the full id. In the
        // last of them it is written in lower case and still stands for the upper-case folder.
        QTest::addColumn<bool>("namesTheFolder");
        QTest::newRow("not json") << QByteArray("{{{") << false;
        QTest::newRow("truncated") << QByteArray("[{\"id\":\"") << false;
        QTest::newRow("unknown kind") << QByteArray("[{\"id\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\",\"kind\":\"x\","
                                                    "\"bookmarks\":[],\"paths\":[],\"owned\":[],\"added\":1}]")
                                      << true;
        QTest::newRow("owned name climbs out")
            << QByteArray("[{\"id\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\",\"kind\":\"files\",\"bookmarks\":[],"
                          "\"paths\":[],\"owned\":[\"..\"],\"added\":1}]")
            << true;
        QTest::newRow("lower-case id, raw control character")
            << QByteArray("[{\"id\":\"0a1b2c3d-0000-4000-8000-00000000abcd\",\"kind\":\"text\",\"bookmarks\":[],"
                          "\"paths\":[],\"owned\":[],\"text\":\"a\x01b\",\"added\":1}]")
            << true;
    }

    void damagedListIsSetAsideAndOwnedContentKept()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, namesTheFolder);
        m_tree->file(QStringLiteral("store/items.json"), json);
        const QString owned = m_tree->file(QStringLiteral("store/items/0A1B2C3D-0000-4000-8000-00000000ABCD/p.png"));

        auto store = open();
        QVERIFY(store->items().isEmpty());
        // The opening that finds the damage clears nothing at all, even in the rows where the text
        // names no folder. The list read from disk is empty, so ordinary orphan clearing would
        // have deleted the picture.
        QVERIFY(QFile::exists(owned));
        const QStringList aside = QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The set-aside file holds the exact bytes of the damaged one, so nothing that might still
        // be recovered by hand is lost.
        QCOMPARE(readFile(storeDir() + u'/' + aside.first()), json);

        // The next change writes a fresh list without losing the set-aside copy.
        store->addText(QStringLiteral("new"));
        QCOMPARE(ItemJson::decode(readFile(store->file()))->size(), 1);
        QCOMPARE(QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files), aside);

        // Later openings keep what the set-aside list names, until that list is deleted.
        store.reset();
        store = open();
        // From the second opening on, there is a valid items.json and orphans are cleared again,
        // but ids found in the set-aside text count as listed. For "{{{" the picture goes now; for
        // the row with the unknown kind it stays until the set-aside file is deleted further down.
        QCOMPARE(QFile::exists(owned), namesTheFolder);
        store.reset();
        QVERIFY(QFile::remove(storeDir() + u'/' + aside.first()));
        store = open();
        QVERIFY(!QFile::exists(owned));
    }

    // A damaged list that could not be renamed aside at the start is never replaced by the first change: that
    // change sets it aside first, or is not saved while it cannot.
    void damagedListThatCouldNotBeSetAsideIsKeptByTheFirstChange()
    {
        const QByteArray json = "[{\"id\":\"0A1B2C3D-0000-4000-8000-00000000ABCD\",\"kind\":";
        m_tree->file(QStringLiteral("store/items.json"), json);
        const QString owned = m_tree->file(QStringLiteral("store/items/0A1B2C3D-0000-4000-8000-00000000ABCD/p.png"));
        // Both ways of giving a file another name fail, so the opening cannot get the damaged list
        // out of the way and leaves it under its own name.
        m_files->failAlways(FaultyFiles::Move | FaultyFiles::Link);
        auto store = open();
        QCOMPARE(readFile(store->file()), json);
        // The text enters the list in memory, but the save is refused because it would overwrite
        // the damaged file. The failure is reported as notSaved and the bytes on disk stay the
        // same.
        store->addText(QStringLiteral("not yet"));
        QVERIFY(store->failure(Store::Failure::notSaved));
        QCOMPARE(readFile(store->file()), json);

        m_files->clearFailures();
        store->addText(QStringLiteral("new"));
        QVERIFY(store->saved());
        // Two items: "not yet", held in memory since its save was refused, and "new". The save
        // that works writes the list as a whole, so nothing added in between is lost.
        QCOMPARE(ItemJson::decode(readFile(store->file()))->size(), 2);
        const QStringList aside = QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(storeDir() + u'/' + aside.first()), json);
        store.reset();
        // The set-aside text is cut off after the kind but contains the whole id, so this opening
        // still keeps the picture's folder.
        store = open();
        QVERIFY(QFile::exists(owned));
    }

    void unreadableListStaysUntilTheFirstSaveAndOwnedContentIsKept()
    {
        const QUuid id = QUuid::createUuid();
        TrayItem listed{.id = id, .kind = Kind::image, .owned = {QStringLiteral("p.png")}};
        const QByteArray json = *ItemJson::encode({listed});
        m_tree->file(QStringLiteral("store/items.json"), json);
        const QString owned = m_tree->file(QStringLiteral("store/items/") + upper(id) + "/p.png");
        const QString orphan = m_tree->file(QStringLiteral("store/items/") + upper(QUuid::createUuid()) + "/o.png");

        // A read error (too many open files, say) that is gone by the next start costs nothing.
        m_files->failAlways(FaultyFiles::Read);
        {
            auto store = open();
            QVERIFY(store->items().isEmpty());
            QVERIFY(QFile::exists(owned) && QFile::exists(orphan));
            QCOMPARE(readFile(store->file()), json);
        }
        m_files->clearFailures();
        {
            // With the list readable again, the item is back unchanged, and only now, with its ids
            // known, is the orphan cleared.
            auto store = open();
            QCOMPARE(store->items(), QList<TrayItem>{listed});
            QVERIFY(QFile::exists(owned));
            QVERIFY(!QFile::exists(orphan));
        }

        // Still unreadable at the first change: only then is it set aside, and what it names is kept from then on.
        m_files->failAlways(FaultyFiles::Read);
        auto store = open();
        // Reading works again before the change, but this store opened without having seen the
        // list. Its own list is empty, so saving over the file would drop the listed picture; the
        // file is set aside first and the new list holds the new text alone.
        m_files->clearFailures();
        store->addText(QStringLiteral("new"));
        const QStringList aside = QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(readFile(storeDir() + u'/' + aside.first()), json);
        QCOMPARE(ItemJson::decode(readFile(store->file()))->size(), 1);
        store.reset();
        store = open();
        QVERIFY(QFile::exists(owned));
    }

    void loadReplacesOnlyOnSuccess()
    {
        // load() reads the list again in a store that is already open. Unlike an opening, it
        // leaves a damaged file where it is, sets nothing aside and keeps the items in memory.
        auto store = open();
        store->addText(QStringLiteral("kept"));
        const QList<TrayItem> before = store->items();
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });

        m_tree->file(QStringLiteral("store/items.json"), "garbage");
        store->load();
        QCOMPARE(store->items(), before);
        QVERIFY(QDir(storeDir()).entryList({QStringLiteral("items.json.bad-*")}).isEmpty());

        TrayItem other{.kind = Kind::text, .text = QStringLiteral("other")};
        m_tree->file(QStringLiteral("store/items.json"), *ItemJson::encode({other}));
        const int writes = saves();
        store->load();
        QCOMPARE(store->items(), QList<TrayItem>{other});
        // A successful load() replaces the items without a changed signal and without a save. Code
        // that shows the list has to refresh by itself after calling it.
        QCOMPARE(changes, 0);
        QCOMPARE(saves(), writes);
    }

    void failedWritesKeepTheListInMemoryAndTheOldFile()
    {
        auto store = open();
        store->addText(QStringLiteral("saved"));
        const QByteArray onDisk = readFile(store->file());
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });

        // Three operations fail together, so neither the list nor a picture can reach the disk. A
        // text needs no file of its own and still becomes an item with one changed signal; a
        // picture without its file would be an empty shell, so addImage() returns nothing and
        // sends no signal.
        m_files->failAlways(FaultyFiles::WriteAtomic | FaultyFiles::Write | FaultyFiles::MakeDirs);
        store->addText(QStringLiteral("memory only"));
        QCOMPARE(changes, 1);
        QCOMPARE(store->items().size(), 2);
        QCOMPARE(readFile(store->file()), onDisk);
        QVERIFY(!store->addImage("png"));
        QCOMPARE(changes, 1);

        // A mask of 0 names no operation, so everything works again. The next save then writes all
        // three texts, including the one held in memory only.
        m_files->failAlways(0);
        store->addText(QStringLiteral("third"));
        QCOMPARE(ItemJson::decode(readFile(store->file()))->size(), 3);
    }

    void aFailureToKeepIsReportedOnceUntilItClears_data()
    {
        // The way an item is added, the operation that fails, the system error it fails with and
        // the kind expected in the report. notSaved stands for a list that was not written,
        // notKept for a picture's content that was not.
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("error");
        QTest::addColumn<Store::Failure>("kind");
        QTest::newRow("a save on a read-only disk")
            << QStringLiteral("text") << int(FaultyFiles::WriteAtomic) << EROFS << Store::Failure::notSaved;
        QTest::newRow("a picture written off the main thread on a full disk")
            << QStringLiteral("writer") << int(FaultyFiles::Write) << ENOSPC << Store::Failure::notKept;
        QTest::newRow("a picture whose folder cannot be made")
            << QStringLiteral("writer") << int(FaultyFiles::MakeDirs) << EDQUOT << Store::Failure::notKept;
        QTest::newRow("a picture added at once on a full disk")
            << QStringLiteral("image") << int(FaultyFiles::Write) << ENOSPC << Store::Failure::notKept;
    }

    // Each failure is logged with the path and the system's reason; the first is reported, the next of its kind not
    // until one succeeded; a list not saved stays in memory, a picture not written becomes no item.
    void aFailureToKeepIsReportedOnceUntilItClears()
    {
        QFETCH(QString, road);
        QFETCH(int, op);
        QFETCH(int, error);
        QFETCH(Store::Failure, kind);
        auto store = open();
        QSignalSpy failed(store.get(), &Store::failed);
        // Adds one item the way the row says. The writer road takes two steps, writing the bytes
        // and then turning the result into an item. The failed result is passed on as it is, so
        // addWrittenImage() is the call that has to cope with it.
        const auto take = [&] {
            if (road == QLatin1String("text"))
                store->addText(QStringLiteral("t"));
            else if (road == QLatin1String("writer"))
                store->addWrittenImage(store->imageWriter().write("png", kJapaneseImageName), kJapaneseImageName);
            else
                store->addImage("png");
        };
        const QString reason = qt_error_string(error);
        // Path and reason are escaped because they may contain characters with a meaning in a
        // pattern. One arg() call fills both places in a single pass, so a percent sign in the
        // path is not taken for the second place.
        const QRegularExpression logged(
            QStringLiteral("^cannot .*%1.*: %2")
                .arg(QRegularExpression::escape(storeDir()), QRegularExpression::escape(reason)));
        m_files->failWith(error);
        m_files->failAlways(op);
        for (int i = 0; i < 2; ++i) {
            // Each ignoreMessage() uses up one matching message and fails the test if none comes.
            // It has to stand before the call that logs, and once per round, so the loop also
            // proves that both failures are logged while a single signal is sent.
            QTest::ignoreMessage(QtWarningMsg, logged);
            take();
        }
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].value<Store::Failure>(), kind);
        QCOMPARE(failed[0][1].toString(), reason);
        QCOMPARE(store->failure(kind), reason);
        // Two texts stay in memory although neither was saved; for the picture rows the list is
        // empty.
        QCOMPARE(store->items().size(), kind == Store::Failure::notSaved ? 2 : 0);
        // A picture that failed must not leave its half-made folder behind, or the next opening
        // would find an orphan.
        QCOMPARE(entries(store->itemsDir()), QStringList());

        m_files->clearFailures();
        take();
        // One success of the same kind clears the failure silently: failure() is empty again while
        // the signal count stays at 1. The next failure then counts as new and is reported, which
        // brings the count to 2.
        QCOMPARE(store->failure(kind), std::nullopt);
        QCOMPARE(failed.count(), 1);
        m_files->failAlways(op);
        QTest::ignoreMessage(QtWarningMsg, logged);
        take();
        QCOMPARE(failed.count(), 2);
        QCOMPARE(failed[1][0].value<Store::Failure>(), kind);
    }

    // The list of a store whose folder could not be opened lives in memory alone: the first save reports it.
    void aStoreFolderThatCannotBeOpenedIsReportedAtTheFirstSave()
    {
        m_files->failWith(EACCES);
        m_files->failAlways(FaultyFiles::Open);
        const QRegularExpression logged(
            QStringLiteral("^cannot .*%1.*: %2").arg(QRegularExpression::escape(storeDir()), qt_error_string(EACCES)));
        // The opening itself logs the reason, but failure() is still empty after it: nothing has
        // been lost as long as nothing was to be kept.
        QTest::ignoreMessage(QtWarningMsg, logged);
        auto store = open();
        QSignalSpy failed(store.get(), &Store::failed);
        QCOMPARE(store->failure(Store::Failure::notSaved), std::nullopt);
        for (int i = 0; i < 2; ++i) {
            QTest::ignoreMessage(QtWarningMsg, logged);
            store->addText(QStringLiteral("t"));
        }
        QCOMPARE(store->items().size(), 2);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].value<Store::Failure>(), Store::Failure::notSaved);
        QCOMPARE(failed[0][1].toString(), qt_error_string(EACCES));
        QTest::ignoreMessage(QtWarningMsg, logged);
        // The two kinds are tracked apart. notSaved is already outstanding here, and the picture
        // still brings a second signal, of kind notKept, for the same unopenable folder.
        QVERIFY(!store->addWrittenImage(store->imageWriter().write("png", kJapaneseImageName), kJapaneseImageName));
        QCOMPARE(failed.count(), 2);
        QCOMPARE(failed[1][0].value<Store::Failure>(), Store::Failure::notKept);
    }

    void storeInAFileOrUnwritableFolderStillWorks()
    {
        // A file stands where a parent folder is needed, so no folder can be made below it. Real
        // PosixFiles are used here and the error comes from the system; unlike a folder without
        // write rights, this also fails for root.
        m_tree->file(QStringLiteral("blocker"), "a file where a folder should be");
        Store store(m_tree->path(QStringLiteral("blocker/store")), {m_refs, std::make_shared<PosixFiles>(), m_clock});
        int changes = 0;
        QObject::connect(&store, &Store::changed, [&] { ++changes; });
        store.addText(QStringLiteral("t"));
        QVERIFY(!store.addImage("png"));
        store.removeAll();
        // One signal for the text and one for removeAll(). The refused picture sends none, and
        // neither call touches the file that blocks the path.
        QCOMPARE(changes, 2);
        QCOMPARE(readFile(m_tree->path(QStringLiteral("blocker"))), QByteArray("a file where a folder should be"));
    }

    void savedFileIsCompactAndComplete()
    {
        auto store = open();
        const TrayItem item = store->addText(QStringLiteral("a/b"));
        const QByteArray json = readFile(store->file());
        // The exact form on disk is fixed: id first, then kind, the slash in a/b written as \/ and
        // no line breaks. A change of the encoder that decodes just as well would still fail here.
        QVERIFY(json.startsWith("[{\"id\":\"" + upper(item.id).toLatin1() + "\",\"kind\":\"text\""));
        QVERIFY(json.contains("\"text\":\"a\\/b\""));
        QVERIFY(!json.contains('\n'));
        // The folder holds the lock, the items folder and the list, and nothing more, so the save
        // left no temporary file behind.
        QCOMPARE(entries(storeDir()),
                 (QStringList{QStringLiteral(".lock"), QStringLiteral("items"), QStringLiteral("items.json")}));
    }

    void addFilesMakesOnePileInOrder()
    {
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const QString c = m_tree->file(QStringLiteral("u/c.txt"));
        const QString folder = m_tree->dir(QStringLiteral("u/folder"));
        // b cannot be bookmarked. It is left out and the others close up in the order given, so
        // the pile has three entries. Paths and bookmarks run in parallel, entry by entry, and the
        // folder counts as one.
        m_refs->refuse(b);
        const auto item = store->addFiles({a, b, c, folder});
        QVERIFY(item);
        QCOMPARE(item->kind, Kind::files);
        QCOMPARE(item->count(), 3);
        QCOMPARE(item->paths, (QStringList{a, c, folder}));
        QCOMPARE(item->bookmarks, (QList<QByteArray>{a.toUtf8(), c.toUtf8(), folder.toUtf8()}));
        QCOMPARE(m_refs->lastOptions(), Store::makeOpts);
        QCOMPARE(store->items(), QList<TrayItem>{*item});
        // Files added by reference stay where the user has them: the store makes no folder of its
        // own for the pile.
        QVERIFY(entries(store->itemsDir()).isEmpty());
    }

    void addingNothingUsableChangesNothing()
    {
        auto store = open();
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        const QString refused = m_tree->file(QStringLiteral("u/r.txt"));
        m_refs->refuse(refused);
        // An empty list, files that are all refused, names that contain a slash or are "..", and a
        // null name all leave the store without a new item. No signal is sent and items.json is
        // never written, so a failed drop cannot cause a save.
        QVERIFY(!store->addFiles({}));
        QVERIFY(!store->addFiles({refused}));
        QVERIFY(!store->addOwnedFiles(QUuid::createUuid(), {}));
        QVERIFY(!store->addOwnedFiles(QUuid::createUuid(), {QStringLiteral("../x"), QStringLiteral("..")}));
        QVERIFY(!store->addImage("png", QStringLiteral("../escape.png")));
        QVERIFY(!store->addImage("png", QString()));
        QCOMPARE(changes, 0);
        QVERIFY(!QFile::exists(store->file()));
        QVERIFY(!QFile::exists(m_tree->path(QStringLiteral("store/escape.png"))));
        QVERIFY(store->items().isEmpty());
    }

    // With two items in the list the valid places run from 0 to 2. 99 is taken as 2, below both,
    // and -5 as 0.
    void insertPositionIsClamped_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("expected");
        QTest::newRow("top") << 0 << 0;
        QTest::newRow("middle") << 1 << 1;
        QTest::newRow("end") << 2 << 2;
        QTest::newRow("beyond the end") << 99 << 2;
        QTest::newRow("negative") << -5 << 0;
    }

    void insertPositionIsClamped()
    {
        QFETCH(int, at);
        QFETCH(int, expected);
        auto store = open();
        store->addText(QStringLiteral("lower"));
        store->addText(QStringLiteral("upper"));
        const TrayItem added = store->addText(QStringLiteral("new"), at);
        QCOMPARE(store->items().indexOf(added), expected);
        QCOMPARE(store->items().size(), 3);
    }

    void addsEveryKindAsGiven()
    {
        auto store = open();
        const QString same = m_tree->file(QStringLiteral("u/same.txt"));
        // The same file added twice makes two items with ids of their own; the store does not look
        // for duplicates.
        const auto first = store->addFiles({same});
        const auto second = store->addFiles({same});
        QVERIFY(first && second && first->id != second->id);

        // Text and address are stored character by character, with spaces, line end and all. An
        // address containing a space is neither rejected nor encoded.
        const TrayItem text = store->addText(QStringLiteral("  untrimmed \n"));
        QCOMPARE(text.text, std::optional<QString>(QStringLiteral("  untrimmed \n")));
        const TrayItem url = store->addURL(QStringLiteral("https://example.org/a b?q=1"));
        QCOMPARE(url.text, std::optional<QString>(QStringLiteral("https://example.org/a b?q=1")));

        const auto image = store->addImage("\x89PNG bytes");
        QVERIFY(image);
        QCOMPARE(image->owned, QStringList{kJapaneseImageName});
        QCOMPARE(image->paths, QStringList{store->ownedDir(image->id) + u'/' + kJapaneseImageName});
        QCOMPARE(image->count(), 1);
        QCOMPARE(readFile(image->paths.first()), QByteArray("\x89PNG bytes"));

        const QUuid delivered = QUuid::createUuid();
        // Names are filtered one by one: "b/c" is dropped for its slash and the other two stay in
        // order. No such files were made in this test, so addOwnedFiles() records the names
        // without asking for the files; whoever delivers them uses the folder of the same id.
        const auto owned =
            store->addOwnedFiles(delivered, {QStringLiteral("a.pdf"), QStringLiteral("b/c"), QStringLiteral("d.txt")});
        QVERIFY(owned);
        QCOMPARE(owned->id, delivered);
        QCOMPARE(owned->owned, (QStringList{QStringLiteral("a.pdf"), QStringLiteral("d.txt")}));
        QCOMPARE(owned->paths, (QStringList{store->ownedDir(delivered) + QStringLiteral("/a.pdf"),
                                            store->ownedDir(delivered) + QStringLiteral("/d.txt")}));
        QCOMPARE(owned->count(), 2);
        QCOMPARE(store->items().size(), 6);
    }

    void removeOnlyDeletesOwnedContentAfterTheDelay()
    {
        auto store = open();
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "user data");
        const TrayItem file = *store->addFiles({user});
        const TrayItem image = *store->addImage("png");
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });

        // An id that is not in the list is ignored, without a signal.
        store->remove(QUuid::createUuid());
        QCOMPARE(changes, 0);

        store->remove(file.id);
        QCOMPARE(readFile(user), QByteArray("user data"));

        // The item leaves the list at once and its folder stays for the delay, so that an undo can
        // bring it back whole. At 59.9 the folder is still there, and at 60.1 it is gone. The
        // user's own file, which was only referred to, is untouched throughout.
        store->remove(image.id);
        QCOMPARE(changes, 2);
        QVERIFY(QFileInfo(store->ownedDir(image.id)).isDir());
        m_clock->advance(59.9);
        QVERIFY(QFileInfo(store->ownedDir(image.id)).isDir());
        m_clock->advance(0.2);
        QVERIFY(!QFileInfo::exists(store->ownedDir(image.id)));
        QVERIFY(ItemJson::decode(readFile(store->file()))->isEmpty());
        QCOMPARE(readFile(user), QByteArray("user data"));
    }

    void aRemovedItemThatIsBackKeepsItsFiles()
    {
        auto store = open();
        const QUuid id = QUuid::createUuid();
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/a.pdf"), "a");
        QVERIFY(store->addOwnedFiles(id, {QStringLiteral("a.pdf")}));
        store->remove(id);
        // Put back before its deletion comes due (as a reload of the list may do): the deletion does nothing.
        QVERIFY(store->addOwnedFiles(id, {QStringLiteral("a.pdf")}));
        // When the deletion comes due, the store has to look whether the id is listed again.
        // Deciding at the time of the removal would delete the content of an item that is in the
        // list.
        m_clock->advance(Store::kDefaultPurgeDelay + 1);
        QCOMPARE(readFile(store->ownedDir(id) + QStringLiteral("/a.pdf")), QByteArray("a"));
    }

    void zeroDelayPurgesAtOnceAndAGoneStoreNever()
    {
        auto store = open();
        store->setPurgeDelay(0);
        const TrayItem image = *store->addImage("png");
        store->remove(image.id);
        QVERIFY(!QFileInfo::exists(store->ownedDir(image.id)));

        store->setPurgeDelay(Store::kDefaultPurgeDelay);
        const TrayItem later = *store->addImage("png");
        const QString folder = store->ownedDir(later.id);
        // The deletion is pending when the store goes away. Advancing the clock afterwards must
        // not run it against a store that no longer exists, so the folder stays until the next
        // opening finds it unlisted.
        store->remove(later.id);
        store.reset();
        m_clock->advance(120);
        QVERIFY(QFileInfo(folder).isDir());
        // The next opening clears it as an orphan.
        store = open();
        QVERIFY(!QFileInfo::exists(folder));
    }

    void removeAllSavesAndKeepsUserFiles()
    {
        auto store = open();
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "user data");
        store->addFiles({user});
        const TrayItem a = *store->addImage("a");
        const TrayItem b = *store->addImage("b");
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        store->removeAll();
        QCOMPARE(changes, 1);
        // An emptied list is written as an empty array and the file is kept, so the next opening
        // sees a valid list.
        QCOMPARE(readFile(store->file()), QByteArray("[]"));
        QCOMPARE(readFile(user), QByteArray("user data"));
        // Reaching the delay is enough: at exactly 60 both folders are gone.
        m_clock->advance(60);
        QVERIFY(!QFileInfo::exists(store->ownedDir(a.id)));
        QVERIFY(!QFileInfo::exists(store->ownedDir(b.id)));

        // On a list that is already empty removeAll() still sends changed, unlike remove() with an
        // unknown id.
        store->removeAll();
        QCOMPARE(changes, 2);
    }

    void splitPutsPiecesInThePilesPlace()
    {
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const QString c = m_tree->file(QStringLiteral("u/c.txt"));
        store->addText(QStringLiteral("below"));
        const TrayItem pile = *store->addFiles({a, b, c});
        store->addText(QStringLiteral("above"));
        QFile::remove(a); // splitting does not resolve: a missing file is still a piece
        const int writes = saves();

        // The list reads above, pile, below, so the pile is at index 1. Its three pieces take
        // indexes 1 to 3 in the pile's order, and below moves down to 4. Piece i carries bookmark
        // i - 1 of the pile, and the whole change costs one save.
        store->split(pile.id);
        QCOMPARE(saves(), writes + 1);
        QCOMPARE(titles(*store), (QStringList{QStringLiteral("above"), QStringLiteral("a.txt"), QStringLiteral("b.txt"),
                                              QStringLiteral("c.txt"), QStringLiteral("below")}));
        for (int i = 1; i <= 3; ++i) {
            const TrayItem& piece = store->items()[i];
            QCOMPARE(piece.count(), 1);
            QVERIFY(piece.id != pile.id);
            QCOMPARE(piece.bookmarks.first(), pile.bookmarks[i - 1]);
        }
    }

    void splitPiecesAreNewItems()
    {
        // A pile put on the tray long ago: its pieces are new, with ids and times of their own.
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        // Written to disk by hand because addFiles() would stamp the present time. With added at
        // 1.0, a piece that inherited the pile's time would fall far short of the time noted just
        // before the split.
        const TrayItem pile{.kind = Kind::files, .bookmarks = {a.toUtf8(), b.toUtf8()}, .paths = {a, b}, .added = 1.0};
        m_tree->file(QStringLiteral("store/items.json"), *ItemJson::encode({pile}));
        auto store = open();
        const double before = TrayItem::now();
        store->split(pile.id);
        QCOMPARE(store->items().size(), 2);
        for (const TrayItem& piece : store->items()) {
            QVERIFY(piece.id != pile.id);
            QVERIFY2(piece.added >= before, qPrintable(QString::number(piece.added)));
        }
    }

    void splitIgnoresWhatIsNoPile()
    {
        auto store = open();
        const TrayItem single = *store->addFiles({m_tree->file(QStringLiteral("u/one.txt"))});
        const TrayItem text = store->addText(QStringLiteral("text"));
        const QList<TrayItem> before = store->items();
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        // A single file, a text and an unknown id have nothing to split. The calls return without
        // a signal and leave the items equal, ids included.
        store->split(single.id);
        store->split(text.id);
        store->split(QUuid::createUuid());
        QCOMPARE(changes, 0);
        QCOMPARE(store->items(), before);
    }

    void splitMovesOwnedFilesIntoFoldersOfTheirOwn()
    {
        auto store = open();
        const QUuid id = QUuid::createUuid();
        // The files are put into the id's folder first and then announced by name, the order in
        // which a delivery would arrive.
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/one.pdf"), "1");
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/two.pdf"), "2");
        store->addOwnedFiles(id, {QStringLiteral("one.pdf"), QStringLiteral("two.pdf")});
        store->split(id);

        QCOMPARE(store->items().size(), 2);
        // The pile's folder is empty after the moves and is removed during the split, without the
        // purge delay: the clock has not been advanced here.
        QVERIFY(!QFileInfo::exists(store->ownedDir(id)));
        for (int i = 0; i < 2; ++i) {
            const TrayItem& piece = store->items()[i];
            QCOMPARE(piece.owned.size(), 1);
            QCOMPARE(readFile(piece.paths.first()), QByteArray::number(i + 1));
            // Each piece's path must lie in the folder of the piece's own id. Left in a shared
            // folder, one piece's file would be deleted when another piece is removed.
            QCOMPARE(piece.paths.first(), store->ownedDir(piece.id) + u'/' + piece.owned.first());
        }
    }

    void splitKeepsAFileThatCouldNotBeMoved()
    {
        auto store = open();
        const QUuid id = QUuid::createUuid();
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/one.pdf"), "1");
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/two.pdf"), "2");
        const QString user = m_tree->file(QStringLiteral("u/ref.txt"));
        store->addOwnedFiles(id, {QStringLiteral("one.pdf"), QStringLiteral("two.pdf")});
        store->addFiles({user}); // a neighbour above
        // The second delivered file cannot be moved out of the pile's folder.
        m_files->failPathsContaining(QStringLiteral("two.pdf"));
        // one.pdf becomes a piece and two.pdf stays with what is left of the pile. From the top
        // the list reads neighbour, piece, rest. The rest keeps the pile's id, because the file is
        // still in the folder named after it; with a new id the next opening would clear that
        // folder as an orphan.
        store->split(id);
        m_files->clearFailures();

        QCOMPARE(store->items().size(), 3);
        const TrayItem rest = store->items()[2];
        QCOMPARE(rest.id, id);
        QCOMPARE(rest.owned, QStringList{QStringLiteral("two.pdf")});
        QCOMPARE(rest.paths, QStringList{store->ownedDir(id) + QStringLiteral("/two.pdf")});
        QCOMPARE(readFile(rest.paths.first()), QByteArray("2"));
        QCOMPARE(store->items()[1].owned, QStringList{QStringLiteral("one.pdf")});

        // It survives the next opening's orphan clearing.
        store.reset();
        auto again = open();
        QCOMPARE(again->urls(again->items()[2]).first(), std::optional<QString>(rest.paths.first()));
    }

    // The target is a gap in the list as it is before the item is taken out. In ABC, gap 2 lies
    // between B and C, so moving A there gives BAC and not BCA. For B, gaps 1 and 2 are its own
    // two sides, so both leave ABC. Targets outside the list go to the nearest end.
    void moveKeepsMeaningOfTargetIndex_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        QTest::newRow("first to 2") << 0 << 2 << "BAC";
        QTest::newRow("first to 3") << 0 << 3 << "BCA";
        QTest::newRow("first beyond") << 0 << 9 << "BCA";
        QTest::newRow("first to negative") << 0 << -1 << "ABC";
        QTest::newRow("last to 0") << 2 << 0 << "CAB";
        QTest::newRow("middle to itself") << 1 << 1 << "ABC";
        QTest::newRow("middle to 2") << 1 << 2 << "ABC";
    }

    void moveKeepsMeaningOfTargetIndex()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        auto store = open();
        for (const char* t : {"C", "B", "A"})
            store->addText(QString::fromLatin1(t));
        const int writes = saves();
        store->move(store->items()[from].id, to);
        QCOMPARE(titles(*store).join(QString()), order);
        // One save even in the rows where the order stays the same; only an id that is not listed
        // is passed over without one.
        QCOMPARE(saves(), writes + 1);
        store->move(QUuid::createUuid(), 0);
        QCOMPARE(saves(), writes + 1);
    }

    void eachSaveWritesTheListAsItIsThen_data()
    {
        QTest::addColumn<QString>("steps");
        // Each letter one change of a list of six texts and a pile: the texts kept from earlier saves must never stand
        // for an item that changed, moved, left or came back.
        QTest::newRow("one in at the top, then out") << "ar";
        QTest::newRow("one in below the middle, then out") << "mR";
        QTest::newRow("two apart out, then back one by one") << "xxuu";
        QTest::newRow("moves both ways") << "<>><";
        QTest::newRow("the pile split") << "s";
        QTest::newRow("a file of the pile moved") << "f";
        QTest::newRow("all out and back") << "Eu";
        QTest::newRow("all out, then new ones") << "Eaa";
        QTest::newRow("every kind of change") << "amx<fsu>REua";
    }

    void eachSaveWritesTheListAsItIsThen()
    {
        QFETCH(QString, steps);
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        store->addFiles({a, b});
        // Counting down puts 1 at the top and 6 just above the pile, which was added first and so
        // lies at the bottom, at index 6.
        for (int i = 6; i >= 1; --i)
            store->addText(QString::number(i));
        store->save();
        int added = 0;
        for (const QChar step : steps) {
            const QList<TrayItem>& items = store->items();
            // Taken before the step. For m and R, last / 2 + 1 leads to the same item: of 7 items
            // last is 6 and the new text goes in at 4; of the 8 then listed last is 7, and 7 / 2 +
            // 1 is 4 again, so "mR" takes out what it put in.
            const auto last = int(items.size()) - 1;
            switch (step.unicode()) {
            case 'a':
                store->addText(QStringLiteral("new %1").arg(++added));
                break;
            case 'm':
                store->addText(QStringLiteral("new %1").arg(++added), last / 2 + 1);
                break;
            case 'r':
                store->remove(items.first().id);
                break;
            case 'R':
                store->remove(items[last / 2 + 1].id);
                break;
            case 'x':
                store->remove(items[std::min(last, 1)].id);
                store->remove(items[std::min(last, 3)].id);
                break;
            case 'u':
                store->undo();
                break;
            case '<':
                store->move(items.last().id, 0);
                break;
            case '>':
                // last + 1 is the gap below the bottom item, in the counting that
                // moveKeepsMeaningOfTargetIndex() fixes; last alone would stop one place short.
                store->move(items.first().id, last + 1);
                break;
            case 's':
                store->split(
                    std::find_if(items.begin(), items.end(), [](const TrayItem& t) { return t.count() > 1; })->id);
                break;
            case 'f': {
                const QString moved = m_tree->path(QStringLiteral("v/moved.txt"));
                QVERIFY(m_tree->move(QStringLiteral("u/a.txt"), QStringLiteral("v/moved.txt")));
                // The file is moved on disk and the fake bookmark is led to its new place. urls()
                // then finds the new path and saves it, which makes this the one step where a
                // question about an item changes the list. It can run once per row, since u/a.txt
                // is gone afterwards.
                m_refs->moved(a, moved);
                const auto pile =
                    std::find_if(items.begin(), items.end(), [](const TrayItem& t) { return t.kind == Kind::files; });
                store->urls(*pile);
                break;
            }
            case 'E':
                store->removeAll();
                break;
            }
            // Compared after every step and not just at the end, so a save that reuses an outdated
            // piece of text is caught at the step that wrote it, before a later save can cover it
            // up.
            const auto saved = ItemJson::decode(readFile(store->file()));
            QVERIFY(saved);
            QCOMPARE(*saved, store->items());
        }
    }

    void urlsFollowAMovedFileAndSaveOnce()
    {
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const TrayItem pile = *store->addFiles({a, b});
        QVERIFY(m_tree->move(QStringLiteral("u/a.txt"), QStringLiteral("v/renamed.txt")));
        const QString moved = m_tree->path(QStringLiteral("v/renamed.txt"));
        m_refs->moved(a, moved);
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        const int writes = saves();

        // The pile passed in is a copy from before the move. The store finds its listed item,
        // writes the new path and a renewed bookmark into it and saves once. The unmoved b stays
        // in its place in the result.
        QCOMPARE(store->urls(pile), (QList<std::optional<QString>>{moved, b}));
        QCOMPARE(m_refs->lastOptions(), Store::resolveOpts);
        QCOMPARE(changes, 1);
        QCOMPARE(saves(), writes + 1);
        const TrayItem updated = store->items().first();
        QCOMPARE(updated.paths, (QStringList{moved, b}));
        QCOMPARE(updated.bookmarks.first(), moved.toUtf8());
        QCOMPARE(Store::title(updated), QStringLiteral("renamed.txt"));

        // The bookmark now leads straight to the stored path, so asking again changes nothing and
        // must not save; otherwise showing the list could write to disk each time.
        store->urls(updated);
        QCOMPARE(saves(), writes + 1);
        QCOMPARE(changes, 1);

        // A copy of an item that has left the store is located but saves nothing.
        store->removeAll();
        const int afterClear = saves();
        // The copy is still resolved after removeAll(), here to b, but its id is no longer listed.
        // Saving it would bring back a removed item.
        m_refs->moved(moved, b);
        QCOMPARE(store->urls(updated).first(), std::optional<QString>(b));
        QCOMPARE(saves(), afterClear);
    }

    void goneAndTrashedFilesAreMissing()
    {
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        const TrayItem pile = *store->addFiles({a, b});
        QFile::remove(a);
        // The answer keeps its length: the lost file leaves an empty entry at its own index, so
        // entries still match the pile's paths. isMissing() becomes true only when none of the
        // files can be found.
        QCOMPARE(store->urls(pile), (QList<std::optional<QString>>{std::nullopt, b}));
        QVERIFY(!store->isMissing(pile));

        const QString trashed = m_tree->file(QStringLiteral("u/.Trash/b.txt"));
        // The bookmark leads to a file that does exist, but in a .Trash folder, and that counts as
        // missing. The path in the list is not replaced either, so the item still shows where the
        // file used to be.
        m_refs->moved(b, trashed);
        QCOMPARE(store->urls(pile), (QList<std::optional<QString>>{std::nullopt, std::nullopt}));
        QVERIFY(store->isMissing(pile));
        QCOMPARE(store->items().first().paths, pile.paths);

        const TrayItem image = *store->addImage("png");
        QVERIFY(!store->isMissing(image));
        QFile::remove(image.paths.first());
        QCOMPARE(store->urls(image), (QList<std::optional<QString>>{std::nullopt}));
        QVERIFY(store->isMissing(image));

        const int resolves = m_refs->resolves();
        QVERIFY(!store->isMissing(store->addText(QString())));
        QVERIFY(!store->isMissing(store->addURL(QStringLiteral("https://example.org"))));
        // Texts and addresses have no file behind them. They are never missing, not even an empty
        // text, and asking must not cost a bookmark lookup.
        QCOMPARE(m_refs->resolves(), resolves);
        QVERIFY(store->urls(store->items().first()).isEmpty());
    }

    void backgroundFindsAreWrittenBackWithOneSave()
    {
        auto store = open();
        const QString a = m_tree->file(QStringLiteral("u/a.txt"));
        const QString b = m_tree->file(QStringLiteral("u/b.txt"));
        store->addFiles({a});
        store->addFiles({b});
        const QString a2 = m_tree->file(QStringLiteral("far/a.txt"));
        const QString b2 = m_tree->file(QStringLiteral("far/b.txt"));
        m_refs->moved(a, a2);
        m_refs->moved(b, b2);
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        // Signals that bookmarks have found files again. The store looks at all its items and
        // reports both moves in a single change. b was added last and is at the top, so b2 is at
        // index 0. The second signal finds nothing new and changes nothing.
        emit m_refs->found();
        QCOMPARE(changes, 1);
        QCOMPARE(store->items()[0].paths, QStringList{b2});
        QCOMPARE(store->items()[1].paths, QStringList{a2});
        emit m_refs->found();
        QCOMPARE(changes, 1);
    }

    void titleByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // The kinds travel through the data table as int and are turned back into Kind in the
        // test.
        const int files = int(Kind::files), text = int(Kind::text), url = int(Kind::url), image = int(Kind::image);
        QTest::newRow("file") << files << QStringList{"/a/b/報告.txt", "/a/c.txt"} << QString() << "報告.txt";
        // A plain cut after the last slash would give an empty title here. The row above it shows
        // that a pile is named after its first path alone.
        QTest::newRow("folder with slash") << files << QStringList{"/a/folder/"} << QString() << "folder";
        QTest::newRow("no paths") << files << QStringList{} << QString() << "";
        QTest::newRow("image") << image << QStringList{"/s/items/X/" + kJapaneseImageName} << QString()
                               << kJapaneseImageName;
        QTest::newRow("two lines") << text << QStringList{} << "first\nsecond"
                                   << "first\nsecond";
        QTest::newRow("url host") << url << QStringList{} << "https://www.example.org/p/q?x=1#f"
                                  << "www.example.org";
        // An address without a host, and text that is no address, fall back to the text as it was
        // given, so such an item is not left without a title.
        QTest::newRow("url without host") << url << QStringList{} << "mailto:someone"
                                          << "mailto:someone";
        QTest::newRow("not an address") << url << QStringList{} << "not an address"
                                        << "not an address";
    }

    void titleByKind()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, paths);
        QFETCH(QString, text);
        QFETCH(QString, title);
        TrayItem item{.kind = Kind(kind), .paths = paths};
        // Rows with an empty text leave the field unset, as it is for files and pictures, rather
        // than setting it to an empty string.
        if (!text.isEmpty())
            item.text = text;
        QCOMPARE(Store::title(item), title);
    }

    void nonUtf8PathSurvivesSavingAndReopening()
    {
        // The bytes E9 and FF in this name are not valid UTF-8, while the saved list is text. The
        // path must come through encoding, file and decoding so that it still turns back into the
        // same bytes; otherwise the item could not find its file after a restart.
        const QString raw = m_tree->rawNameFile(QStringLiteral("u"), QByteArray("caf\xe9-\xff.txt"));
        QVERIFY(!raw.isEmpty());
        {
            auto store = open();
            QVERIFY(store->addFiles({raw}));
        }
        auto again = open();
        QCOMPARE(again->items().first().paths.first(), raw);
        QVERIFY(FilePath::toBytes(raw).endsWith(QByteArray("caf\xe9-\xff.txt")));
    }

    void undoPutsBackWhatOneRemovalTook_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index");
        QTest::newRow("the top item") << QStringLiteral("remove") << 0;
        QTest::newRow("a picture in the middle") << QStringLiteral("remove") << 1;
        QTest::newRow("the last item") << QStringLiteral("remove") << 3;
        QTest::newRow("everything") << QStringLiteral("removeAll") << -1;
    }

    void undoPutsBackWhatOneRemovalTook()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        // From the top the list will read a, picture, file, d, which is what the indexes in the
        // data rows count. -1 stands for removing everything.
        auto store = openTrashing();
        const QString user = m_tree->file(QStringLiteral("u/keep.txt"), "user data");
        store->addText(QStringLiteral("d"));
        store->addFiles({user});
        const TrayItem picture = *store->addImage("png", QStringLiteral("c.png"));
        store->addText(QStringLiteral("a"));
        const QStringList before = ids(*store);
        QVERIFY(!store->canUndo());
        // With nothing to undo the call returns an empty list, so a caller need not ask canUndo()
        // first.
        QVERIFY(store->undo().isEmpty());

        if (operation == QLatin1String("removeAll"))
            store->removeAll();
        else
            store->remove(store->items()[index].id);
        QVERIFY(store->canUndo());
        const int writes = saves();
        int changes = 0;
        QObject::connect(store.get(), &Store::changed, [&] { ++changes; });
        const QList<QUuid> back = store->undo();

        QCOMPARE(ids(*store), before);
        QCOMPARE(back.size(), index < 0 ? 4 : 1);
        // The returned ids follow the order of the list: after removeAll() the first is the old
        // top item, and after a single removal it is that item.
        QCOMPARE(upper(back.first()), before[std::max(index, 0)]);
        QCOMPARE(saves(), writes + 1);
        QCOMPARE(changes, 1);
        QVERIFY(!store->canUndo());
        QCOMPARE(int(ItemJson::decode(readFile(store->file()))->size()), 4);
        // Brought back, the picture keeps its file past the delay that would have given it up.
        m_clock->advance(Store::kDefaultPurgeDelay + 1);
        QCOMPARE(readFile(store->ownedDir(picture.id) + QStringLiteral("/c.png")), QByteArray("png"));
        QVERIFY(!QFileInfo::exists(trash() + QStringLiteral("/files/c.png")));
        QCOMPARE(readFile(user), QByteArray("user data"));
    }

    void undoFindsThePlaceInTheListAsItIsNow()
    {
        auto store = open();
        for (const char* text : {"d", "c", "b", "a"})
            store->addText(QString::fromLatin1(text));
        store->remove(store->items()[1].id); // b, above c
        store->remove(store->items()[2].id); // d, at the bottom
        store->addText(QStringLiteral("new"));
        store->move(store->items()[2].id, 0); // c to the top
        QCOMPARE(titles(*store), (QStringList{"c", "new", "a"}));

        // Newest first: d to the bottom, then b just above c, wherever c is now.
        QCOMPARE(store->undo().size(), 1);
        QCOMPARE(titles(*store), (QStringList{"c", "new", "a", "d"}));
        QVERIFY(store->canUndo());
        const QList<QUuid> back = store->undo();
        QCOMPARE(titles(*store), (QStringList{"b", "c", "new", "a", "d"}));
        QCOMPARE(back, QList<QUuid>{store->items().first().id});
        QVERIFY(!store->canUndo());

        // The item below is gone for good (split into new items): back at the old index.
        const QString x = m_tree->file(QStringLiteral("u/x.txt"));
        const QString y = m_tree->file(QStringLiteral("u/y.txt"));
        // The list is b, c, pile, new, a, d. c is removed from index 1 with the pile just below
        // it, and the split then replaces the pile by x.txt and y.txt with ids of their own. The
        // neighbour c was above cannot be found any more, so c goes back to index 1, in front of
        // both pieces.
        const TrayItem pile = *store->addFiles({x, y}, 2);
        store->remove(store->items()[1].id); // c, above the pile
        store->split(pile.id);
        store->undo();
        QCOMPARE(titles(*store), (QStringList{"b", "c", "x.txt", "y.txt", "new", "a", "d"}));
    }

    void undoLeavesOutAnItemWhoseIdIsListedAgain()
    {
        auto store = openTrashing();
        const QUuid id = QUuid::createUuid();
        m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/a.pdf"), "a");
        QVERIFY(store->addOwnedFiles(id, {QStringLiteral("a.pdf")}));
        store->addText(QStringLiteral("t"));
        store->removeAll();
        // The id is free again after removeAll(), so the same content can be listed anew while the
        // removal that took it can still be undone. The undo must then skip this id, or the list
        // would hold it twice.
        QVERIFY(store->addOwnedFiles(id, {QStringLiteral("a.pdf")}));
        // The text went to the bottom, nothing having stayed below it.
        store->undo();
        QCOMPARE(titles(*store), (QStringList{"a.pdf", "t"}));
        m_clock->advance(Store::kDefaultPurgeDelay + 1);
        QCOMPARE(readFile(store->ownedDir(id) + QStringLiteral("/a.pdf")), QByteArray("a"));
    }

    void afterTheDelayNothingComesBackAndThePictureIsInTheTrash()
    {
        auto store = openTrashing();
        const TrayItem picture = *store->addImage("png", QStringLiteral("写真.png"));
        const QString folder = store->ownedDir(picture.id);
        store->remove(picture.id);
        // Undo and content end together. At 0.1 before the delay both are there, and 0.1 after it
        // both are gone. An undo that lasted longer would bring back a picture without its file.
        m_clock->advance(Store::kDefaultPurgeDelay - 0.1);
        QVERIFY(store->canUndo());
        QVERIFY(QFileInfo(folder).isDir());
        m_clock->advance(0.2);
        QVERIFY(!store->canUndo());
        QVERIFY(store->undo().isEmpty());
        QVERIFY(store->items().isEmpty());
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(readFile(trash() + QStringLiteral("/files/写真.png")), QByteArray("png"));
        const QByteArray info = readFile(trash() + QStringLiteral("/info/写真.png.trashinfo"));
        // The trash keeps a file under files and a note of its origin under info. The name and
        // folder are percent-encoded from their UTF-8 bytes, with slashes left as they are. The
        // line breaks on both sides make sure the whole line is compared.
        QVERIFY2(info.contains("\nPath=" + QByteArray(folder.toUtf8() + "/写真.png").toPercentEncoding("/") + '\n'),
                 info.constData());
    }

    void removalsThatOverlapKeepWhatTheNewestHolds()
    {
        // Removed, brought back and removed again: the first removal's delay ends while the second still holds the
        // picture.
        auto store = openTrashing();
        const TrayItem picture = *store->addImage("png");
        store->remove(picture.id);
        m_clock->advance(30);
        store->undo();
        store->remove(picture.id);
        // The first removal, at 0, comes due at 60; the second, made at 30, at 90. The clock is
        // now at 61, so the first deletion has run its course while the second removal still needs
        // the file for its undo.
        m_clock->advance(31);
        QVERIFY(store->canUndo());
        store->undo();
        QCOMPARE(readFile(picture.paths.first()), QByteArray("png"));
    }

    void orphansAtOpeningGoToTheTrash()
    {
        QString folder;
        {
            // Ended before the delay was over, as by kill -9.
            auto store = openTrashing();
            const TrayItem picture = *store->addImage("png", QStringLiteral("p.png"));
            folder = store->ownedDir(picture.id);
            store->remove(picture.id);
        }
        QVERIFY(QFileInfo(folder).isDir());
        // openTrashing() brings a new file object but the same trash folder. The picture removed
        // just before the end is unlisted, so this opening clears it as an orphan, and clearing
        // means trashing here, not deleting.
        auto store = openTrashing();
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(readFile(trash() + QStringLiteral("/files/p.png")), QByteArray("png"));
        QVERIFY(QFileInfo::exists(trash() + QStringLiteral("/info/p.png.trashinfo")));
    }

    void aQuietFailureIsOneWarningWithThePathAndTheReason_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        // A pattern in which STORE and ID are filled in by the test, since the folder and the id
        // are made for each run. The system's reason is appended there as well.
        QTest::addColumn<QString>("logged");
        QTest::newRow("no lock") << QStringLiteral("lock") << EACCES
                                 << QStringLiteral("^no lock can be had on STORE: ");
        QTest::newRow("an unreadable list")
            << QStringLiteral("read") << EIO << QStringLiteral("^cannot read STORE/items\\.json: ");
        QTest::newRow("a damaged list that cannot be set aside")
            << QStringLiteral("set aside") << EROFS
            << QStringLiteral("^cannot set aside the damaged STORE/items\\.json \\(not a list of items\\): ");
        QTest::newRow("an orphan that cannot be cleared")
            << QStringLiteral("orphan") << EACCES << QStringLiteral("^cannot clear the orphaned STORE/items/ID: ");
        QTest::newRow("an owned folder that cannot be given up")
            << QStringLiteral("give up") << EBUSY << QStringLiteral("^cannot give up STORE/items/ID: ");
        QTest::newRow("a pile's file that cannot be linked into its piece")
            << QStringLiteral("split") << EXDEV
            << QStringLiteral("^cannot link STORE/items/ID/two\\.pdf into a piece of its own: ");
    }

    // What the store handles quietly is still told, once, as a warning naming the path and the reason the folder gave.
    void aQuietFailureIsOneWarningWithThePathAndTheReason()
    {
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(QString, logged);
        const QUuid id = QUuid::createUuid();
        const QRegularExpression warning(logged.replace(QLatin1String("STORE"), QRegularExpression::escape(storeDir()))
                                             .replace(QLatin1String("ID"), upper(id)) +
                                         QRegularExpression::escape(qt_error_string(error)));
        QTest::ignoreMessage(QtWarningMsg, warning);
        // Together with the line above this means exactly one warning: the expected one is used up
        // by ignoreMessage(), and a missing one fails the test. Any other warning with at least
        // one character matches the dot and fails it too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        m_files->failWith(error);
        if (fault == QLatin1String("lock") || fault == QLatin1String("read") || fault == QLatin1String("set aside")) {
            m_tree->file(QStringLiteral("store/items.json"), fault == QLatin1String("set aside") ? "{{{" : "[]");
            m_files->failAlways(fault == QLatin1String("lock")   ? FaultyFiles::Lock
                                : fault == QLatin1String("read") ? FaultyFiles::Read
                                                                 : FaultyFiles::Move);
            // The result is not kept, so the store is gone again at once; the warning has to come
            // from the opening itself.
            open();
        } else if (fault == QLatin1String("orphan")) {
            m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/o.png"), "png");
            m_files->failAlways(FaultyFiles::Discard);
            open();
            QVERIFY(QFileInfo::exists(storeDir() + QStringLiteral("/items/") + upper(id) + QStringLiteral("/o.png")));
        } else if (fault == QLatin1String("give up")) {
            auto store = open();
            store->addOwnedFiles(id, {QStringLiteral("o.pdf")});
            m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/o.pdf"), "pdf");
            store->remove(id);
            // Set after the removal, so that the removal is saved normally and only the deletion
            // that comes due later fails. The folder then stays, which the next opening would
            // treat as an orphan.
            m_files->failAlways(FaultyFiles::Discard);
            m_clock->advance(Store::kDefaultPurgeDelay + 1);
            QVERIFY(QFileInfo::exists(store->ownedDir(id) + QStringLiteral("/o.pdf")));
        } else if (fault == QLatin1String("split")) {
            auto store = open();
            m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/one.pdf"), "1");
            m_tree->file(QStringLiteral("store/items/") + upper(id) + QStringLiteral("/two.pdf"), "2");
            store->addOwnedFiles(id, {QStringLiteral("one.pdf"), QStringLiteral("two.pdf")});
            m_files->failPathsContaining(QStringLiteral("two.pdf"));
            store->split(id);
            // one.pdf became a piece and two.pdf stays in what is left of the pile, so the failed
            // link loses neither file.
            QCOMPARE(store->items().size(), 2);
        }
    }

    void aPictureThatCannotBeTrashedStays()
    {
        // A file where the trash goes: nothing can be trashed, and nothing is deleted instead.
        m_tree->file(QStringLiteral("data/Trash"), "not a folder");
        auto store = openTrashing();
        const TrayItem picture = *store->addImage("png", QStringLiteral("p.png"));
        // The removal itself succeeds; the trash is first needed when the delay ends. At that
        // point the folder cannot be made where the file stands, and the picture stays in place
        // instead of being deleted for good.
        store->remove(picture.id);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot trash .*/p\\.png.* it stays$")));
        m_clock->advance(Store::kDefaultPurgeDelay + 1);
        QCOMPARE(readFile(picture.paths.first()), QByteArray("png"));
        QCOMPARE(readFile(trash()), QByteArray("not a folder"));
        // Tried again as an orphan at the next opening, once the trash can be had.
        store.reset();
        QVERIFY(QFile::remove(trash()));
        store = openTrashing();
        QVERIFY(!QFileInfo::exists(store->ownedDir(picture.id)));
        QCOMPARE(readFile(trash() + QStringLiteral("/files/p.png")), QByteArray("png"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
