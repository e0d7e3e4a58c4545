/*
 * Opens a real Store in a temporary tree, changes the files behind it, and checks what the store
 * answers, keeps in memory and writes to disk. The list is saved through a FaultyFiles that counts
 * atomic writes, so a test can tell one save from none. For each test, init builds a new tree,
 * clock, bookmarks and store, and the tests that reopen the store hand the same backing to the
 * next one. Fingerprints taken before and after an operation prove that files outside the store's
 * care were left alone.
 */
#include "support/FakeClock.h"
#include "support/FaultyFiles.h"
#include "support/TempTree.h"

#include "platform/files/BookmarkFormat.h"
#include "platform/files/Bookmarks.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// What must not change about a user's file when the tray takes it: content, times and identity.
struct Fingerprint {
    QByteArray content;
    qint64 mtime = 0;
    // The system sets ctime itself, so it shows a change of mode, links or attributes even where
    // content and mtime stay equal.
    qint64 ctime = 0;
    quint64 inode = 0;
    bool operator==(const Fingerprint&) const = default;
};

// A path that does not exist gives a print of empty content and zeros. A folder cannot be opened
// as a file, so its print rests on times and inode alone. stat follows links, so a link has the
// print of its target.
Fingerprint fingerprint(const QString& path)
{
    Fingerprint f;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        f.content = file.readAll();
    struct stat st;
    if (::stat(FilePath::toBytes(path).constData(), &st) == 0) {
        // Whole nanoseconds in 64 bits: 2 s and 5 ns become 2000000005, so two changes within one
        // second still differ.
        f.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        f.ctime = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
        f.inode = st.st_ino;
    }
    return f;
}

// Every entry below a folder, links not followed, with what must not change about it.
QMap<QString, Fingerprint> treePrints(const QString& folder)
{
    QMap<QString, Fingerprint> out;
    // Hidden files have to be asked for, and QDir::System is what lists broken links.
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString path = folder + u'/' + name;
        out.insert(path, fingerprint(path));
        // isDir is true for a link to a folder as well. Without the link test the walk would leave
        // the tree, and a link to a parent would make it recurse without end.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            out.insert(treePrints(path));
    }
    return out;
}

// Gives bare names, not paths, so a caller puts the store's folder in front before reading one.
QStringList setAside(const QString& store)
{
    return QDir(store).entryList({QStringLiteral("items.json.bad-*")}, QDir::Files);
}

// A file that cannot be opened reads the same as an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The store on real files and real bookmarks: what a user does to the files behind the tray's back.
class StoreFilesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    std::unique_ptr<TempTree> m_tree;
    std::shared_ptr<FakeClock> m_clock;
    std::shared_ptr<Bookmarks> m_refs;
    std::shared_ptr<FaultyFiles> m_files;
    std::unique_ptr<Store> m_store;

    // The count runs on from init, also across stores that share m_files, so tests note it first
    // and compare the difference.
    int saves() const { return m_files->calls(FaultyFiles::WriteAtomic); }
    // Worked out on each call, after initTestCase has set HOME and the test mode. The folder need
    // not exist yet, so the test that uses it makes it.
    QString trashFiles() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
    }

private slots:
    void initTestCase()
    {
        // The trash and every data folder live in a home of the test's own.
        QVERIFY(m_home.isValid());
        // Set before the first init, so no store or bookmark object is made while the real home is
        // still in force.
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_tree = std::make_unique<TempTree>();
        m_clock = std::make_shared<FakeClock>();
        // The clock and the tree have to exist first, as the bookmarks are made from both.
        m_refs = std::make_shared<Bookmarks>(m_clock, m_tree->path());
        m_files = std::make_shared<FaultyFiles>();
        m_store =
            std::make_unique<Store>(m_tree->path(QStringLiteral("store")), StoreBacking{m_refs, m_files, m_clock});
    }

    // The store is closed while its folder still stands; the next init replaces the tree.
    void cleanup() { m_store.reset(); }

    void addingLeavesTheUserFilesUntouched()
    {
        const QString file = m_tree->file(QStringLiteral("docs/見積書.txt"), "金額 12,000円\n");
        const QString folder = m_tree->dir(QStringLiteral("docs/フォルダ"));
        m_tree->file(QStringLiteral("docs/フォルダ/メモ.txt"), "中身");
        // Taken after the last file is made, since adding メモ.txt changes the times of the folder
        // that holds it.
        const Fingerprint before = fingerprint(file);
        const Fingerprint folderBefore = fingerprint(folder);

        const auto item = m_store->addFiles({file, folder});
        QVERIFY(item);
        QCOMPARE(item->count(), 2);
        // Two paths make one item, and its places come back in the order given.
        QCOMPARE(m_store->urls(*item), (QList<std::optional<QString>>{file, folder}));
        QCOMPARE(fingerprint(file), before);
        QCOMPARE(fingerprint(folder), folderBefore);
        // An empty items folder shows that the files were referred to and not copied.
        QVERIFY(QDir(m_store->itemsDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        QVERIFY(!m_store->addFiles({m_tree->path(QStringLiteral("docs/does-not-exist"))}));
    }

    void followsWhatTheUserDoesToTheFile_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // When empty, the file itself is moved. Otherwise it names the folder to move, which takes
        // the file along.
        QTest::addColumn<QString>("movedAncestor");
        QTest::newRow("renamed in place") << "a/b/file.txt"
                                          << "a/b/renamed.txt"
                                          << "";
        QTest::newRow("moved to a sibling folder") << "a/b/file.txt"
                                                   << "a/c/file.txt"
                                                   << "";
        QTest::newRow("moved up two levels") << "a/b/file.txt"
                                             << "file.txt"
                                             << "";
        QTest::newRow("ancestor folder renamed") << "a/b/file.txt"
                                                 << "a/B2/file.txt"
                                                 << "a/b";
        QTest::newRow("folder moved") << "a/b/folder"
                                      << "a/c/folder"
                                      << "";
    }

    void followsWhatTheUserDoesToTheFile()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, movedAncestor);
        m_tree->dir(QStringLiteral("a/c"));
        // The end of the name decides the kind: "a/b/folder" is made by putting inside.txt in it,
        // anything else is a plain file.
        if (from.endsWith(QStringLiteral("folder")))
            m_tree->file(from + QStringLiteral("/inside.txt"));
        else
            m_tree->file(from);
        // Another file stays in the old folder, and must not be taken for the one that left.
        m_tree->file(QStringLiteral("a/b/neighbour.txt"));
        const TrayItem item = *m_store->addFiles({m_tree->path(from)});
        // Noted after the add, so the save made by adding is not counted.
        const int writes = saves();

        // In the ancestor row "to" is a/B2/file.txt, so a/b is renamed to its parent, a/B2, and
        // the file is never moved by itself.
        if (movedAncestor.isEmpty())
            QVERIFY(m_tree->move(from, to));
        else
            QVERIFY(m_tree->move(movedAncestor, FilePath::parent(to)));
        const QString target = m_tree->path(to);

        // The item is the copy from before the move and still holds the old path. Asking for its
        // places is what makes the store renew its own item.
        QCOMPARE(m_store->urls(item), QList<std::optional<QString>>{target});
        QCOMPARE(m_store->items().first().paths, QStringList{target});
        QCOMPARE(Store::title(m_store->items().first()), FilePath::fileName(target));
        QCOMPARE(saves(), writes + 1);
        // Read from the disk through a plain PosixFiles, which shows that the new path was saved
        // and not just kept in memory.
        QCOMPARE(ItemJson::decode(PosixFiles().read(m_store->file(), Store::kMaxListBytes).bytes)->first().paths,
                 QStringList{target});

        // The renewed bookmark finds the file at its new place directly: nothing more is written.
        m_store->urls(m_store->items().first());
        QCOMPARE(saves(), writes + 1);
    }

    void atomicSaveKeepsThePath()
    {
        const QString path = m_tree->file(QStringLiteral("doc.txt"), "old");
        const TrayItem item = *m_store->addFiles({path});
        // An editor's atomic save: a new file renamed over the old one.
        m_tree->file(QStringLiteral("doc.txt.new"), "new");
        // The path stays the same but now leads to another inode, so the bookmark made for the old
        // file no longer fits.
        QVERIFY(m_tree->move(QStringLiteral("doc.txt.new"), QStringLiteral("doc.txt")));
        const int writes = saves();
        QCOMPARE(m_store->urls(item), QList<std::optional<QString>>{path});
        // The place is unchanged, so the renewed bookmark is the only sign in the item that the
        // new file was taken up.
        QVERIFY(m_store->items().first().bookmarks.first() != item.bookmarks.first());
        QCOMPARE(saves(), writes + 1);
        m_store->urls(m_store->items().first());
        QCOMPARE(saves(), writes + 1);
    }

    void deletedAndTrashedFilesAreGoneUntilPutBack()
    {
        const QString kept = m_tree->file(QStringLiteral("k/kept.txt"));
        const QString deleted = m_tree->file(QStringLiteral("k/deleted.txt"), "d");
        const QString trashed = m_tree->file(QStringLiteral("k/trashed.txt"), "t");
        const TrayItem pile = *m_store->addFiles({kept, deleted, trashed});

        QVERIFY(QFile::remove(deleted));
        // A rename does not create the folder it moves into.
        QVERIFY(QDir().mkpath(trashFiles()));
        // The file lives on under the trash with its identity intact, yet the store must report it
        // as gone.
        QVERIFY(QFile::rename(trashed, trashFiles() + QStringLiteral("/trashed.txt")));
        const int writes = saves();
        // Each file keeps its position, with nullopt for a lost one, so the answers still line up
        // with the item's paths.
        QCOMPARE(m_store->urls(pile), (QList<std::optional<QString>>{kept, std::nullopt, std::nullopt}));
        // One file of the three is left, which is enough for the pile not to count as missing.
        QVERIFY(!m_store->isMissing(pile));
        // The old paths stay in the list and nothing is saved; without them the files could not be
        // matched again when they return.
        QCOMPARE(m_store->items().first().paths, pile.paths);
        QCOMPARE(saves(), writes);

        // Put back where they were, both are found again at once, back-off or not.
        m_tree->file(QStringLiteral("k/deleted.txt"), "d again");
        QVERIFY(QFile::rename(trashFiles() + QStringLiteral("/trashed.txt"), trashed));
        // The clock has not been advanced since the failed lookup, so this answer cannot depend on
        // a wait having run out. The deleted file is a new one at the old path, the trashed one is
        // the same file moved back.
        QCOMPARE(m_store->urls(pile), (QList<std::optional<QString>>{kept, deleted, trashed}));
    }

    void nonUtf8NameIsFollowedAndKept()
    {
        // The bytes are not valid UTF-8, so a plain conversion to QString and back would lose
        // them.
        const QString raw = m_tree->rawNameFile(QStringLiteral("raw"), QByteArray("\xff\xfe-\xe9t\xe9.txt"));
        QVERIFY(!raw.isEmpty());
        const TrayItem item = *m_store->addFiles({raw});
        // Joined as bytes and renamed with the system call, so Qt's own file name encoding has no
        // part in making the name.
        const QByteArray newName = FilePath::toBytes(m_tree->path(QStringLiteral("raw"))) + "/\x80\x81.txt";
        QCOMPARE(::rename(FilePath::toBytes(raw).constData(), newName.constData()), 0);

        QCOMPARE(m_store->urls(item), QList<std::optional<QString>>{FilePath::fromBytes(newName)});
        // Closed first, so that the next store gets the name from the saved list. The byte for
        // byte comparison then covers the way through JSON as well.
        m_store.reset();
        Store again(m_tree->path(QStringLiteral("store")), StoreBacking{m_refs, m_files, m_clock});
        QCOMPARE(FilePath::toBytes(again.items().first().paths.first()), newName);
        QCOMPARE(again.urls(again.items().first()), QList<std::optional<QString>>{FilePath::fromBytes(newName)});
    }

    void hostileListsReachNothingOutsideTheItemsFolder_data()
    {
        QTest::addColumn<QByteArray>("json");
        // True where the whole list must be refused and set aside, false where it is read in spite
        // of its odd content.
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("planted");
        // %ID% is the listed item's id, %OUT% the folder beside the store, %BM% a real bookmark of the user's file,
        // %LONG% that bookmark with a record claiming more bytes than the blob has (its checksum made right).
        const QByteArray head = "[{\"id\":\"%ID%\",\"kind\":\"files\",\"bookmarks\":[],\"paths\":[],";
        const QByteArray tail = ",\"added\":1}]";
        // Arrays 100,000 deep, which would cost a reader that recurses without a limit one stack
        // frame for each.
        QByteArray deep = "[[\"%ID%\"," + QByteArray(100000, '[') + QByteArray(100000, ']') + "]]";
        // Each entry is a name, the JSON and the damaged flag. Of a repeated key the last value
        // counts: ending in ".." the list is refused, ending in plain names it is read. The
        // repeated id joins two one-item lists by cutting the "]" from the first and the "[" from
        // the second. The id "../../outside" would lead from store/items up to the folder that
        // holds the canaries.
        const QList<std::pair<const char*, std::pair<QByteArray, bool>>> lists{
            {"an owned name with a slash",
             {head + "\"owned\":[\"a.pdf\",\"x\\/..\\/..\\/..\\/victim.txt\"]" + tail, true}},
            {"an owned name with a NUL", {head + "\"owned\":[\"a.pdf\",\"b.pdf\\u0000\\/x\"]" + tail, true}},
            {"an owned name that is a dot", {head + "\"owned\":[\"a.pdf\",\".\"]" + tail, true}},
            {"an empty owned name", {head + "\"owned\":[\"a.pdf\",\"\"]" + tail, true}},
            {"an id that is a path",
             {"[{\"id\":\"..\\/..\\/outside\",\"kind\":\"files\",\"bookmarks\":[],\"paths\":[],\"owned\":[\"a.pdf\","
              "\"b.pdf\"]" +
                  tail +
                  ",{\"id\":\"%ID%\",\"kind\":\"text\",\"bookmarks\":[],\"paths\":[],"
                  "\"owned\":[],\"text\":\"t\",\"added\":1}]",
              true}},
            {"an id in braces",
             {"[{\"id\":\"{%ID%}\",\"kind\":\"files\",\"bookmarks\":[],\"paths\":[],\"owned\":["
              "\"a.pdf\",\"b.pdf\"]" +
                  tail,
              true}},
            {"a repeated key whose last value climbs out",
             {head + "\"owned\":[\"a.pdf\",\"b.pdf\"],\"owned\":[\"..\"]" + tail, true}},
            {"a repeated key whose last value is plain",
             {head + "\"owned\":[\"..\"],\"owned\":[\"a.pdf\",\"b.pdf\"]" + tail, false}},
            {"a repeated id",
             {head + "\"owned\":[\"a.pdf\",\"b.pdf\"]" + tail.chopped(1) + "," + head.sliced(1) +
                  "\"owned\":[\"b.pdf\"]" + tail.sliced(0, tail.size() - 1) + "]",
              false}},
            {"deep nesting", {deep, true}},
            {"a bookmark claiming more bytes than it has",
             {"[{\"id\":\"%ID%\",\"kind\":\"files\",\"bookmarks\":[\"%LONG%\",\"%BM%\"],\"paths\":[\"%OUT%\\/"
              "victim.txt\","
              "\"%OUT%\\/%ID%\\/a.pdf\"],\"owned\":[\"a.pdf\"]" +
                  tail,
              false}},
            {"paths that name files outside",
             {"[{\"id\":\"%ID%\",\"kind\":\"files\",\"bookmarks\":[],\"paths\":[\"%OUT%\\/%ID%\\/a.pdf\","
              "\"%OUT%\\/%ID%\\/b.pdf\",\"%OUT%\\/victim.txt\"],\"owned\":[\"a.pdf\",\"b.pdf\"]" +
                  tail,
              false}},
        };
        for (const auto& [name, list] : lists) {
            // Twelve lists with four plantings each make 48 rows. The empty string plants no link
            // and adds nothing to the row's name.
            for (const char* planted : {"", "a link inside the item's folder", "the item's folder", "the items folder"})
                QTest::newRow(qPrintable(QStringLiteral("%1%2%3").arg(
                    QLatin1String(name), QLatin1String(*planted ? ", a link as " : ""), QLatin1String(planted))))
                    << list.first << list.second << QString::fromLatin1(planted);
        }
    }

    // Whatever the list says and whatever links stand below the store, no operation reads for deletion, moves or
    // deletes anything outside the items folder; a damaged list is set aside, and what it names is kept.
    void hostileListsReachNothingOutsideTheItemsFolder()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, damaged);
        QFETCH(QString, planted);
        // The store from init is closed so that the list and the links can be put in place before
        // another one reads them.
        m_store.reset();
        const QUuid id = QUuid::createUuid();
        // Upper case without braces is the form used both for the folder's name and in the list;
        // on a case-sensitive file system the two have to agree exactly.
        const QString upper = id.toString(QUuid::WithoutBraces).toUpper();
        const QString store = m_tree->path(QStringLiteral("store"));
        const QString outside = m_tree->path(QStringLiteral("outside"));

        // The canaries: beside the list, in the store's parent, and a tree outside shaped like the item's folder.
        m_tree->file(QStringLiteral("store/beside.txt"), "beside");
        m_tree->file(QStringLiteral("parent.txt"), "parent");
        const QString victim = m_tree->file(QStringLiteral("outside/victim.txt"), "victim");
        // These carry the names the lists own, so a store that followed a planted link would find
        // just the files it expects to delete.
        m_tree->file(QStringLiteral("outside/") + upper + QStringLiteral("/a.pdf"), "outside a");
        m_tree->file(QStringLiteral("outside/") + upper + QStringLiteral("/b.pdf"), "outside b");
        const QString user = m_tree->file(QStringLiteral("user/doc.txt"), "the user's");
        const QString itemDir = QStringLiteral("store/items/") + upper;
        // The store made in init may have left a real folder here, and a link cannot be created
        // over it.
        QVERIFY(QDir(m_tree->path(QStringLiteral("store/items"))).removeRecursively());
        QStringList owned;
        if (planted == QLatin1String("the items folder")) {
            // Now store/items/<id>/a.pdf leads to outside/<id>/a.pdf.
            QVERIFY(QFile::link(outside, m_tree->path(QStringLiteral("store/items"))));
        } else if (planted == QLatin1String("the item's folder")) {
            m_tree->dir(QStringLiteral("store/items"));
            QVERIFY(QFile::link(outside + u'/' + upper, m_tree->path(itemDir)));
        } else {
            // Filled in this branch alone. In the two others the item's files are reached through
            // a link and are watched as part of the outside tree.
            owned = {m_tree->file(itemDir + QStringLiteral("/a.pdf"), "owned a"),
                     m_tree->file(itemDir + QStringLiteral("/b.pdf"), "owned b")};
            // The list does not name c.pdf. Clearing it away may remove the link but must leave
            // the victim it points to.
            if (!planted.isEmpty())
                QVERIFY(QFile::link(victim, m_tree->path(itemDir + QStringLiteral("/c.pdf"))));
        }
        const QByteArray bookmark = *m_refs->make(user, Store::makeOpts);
        // The untouched bookmark has to decode, so that the refusal further down can be put down
        // to the altered length.
        auto contents = BookmarkFormat::decode(bookmark);
        QVERIFY(contents);
        // After the magic and the version comes the path record: its one-byte length now claims 65,535 bytes.
        constexpr qsizetype kPathRecord = 6;
        QCOMPARE(bookmark.at(kPathRecord), char(BookmarkFormat::kTagPath));
        // Below 0x80 the length takes a single byte, so exactly one byte is cut out and the rest
        // of the blob stays aligned.
        QVERIFY(quint8(bookmark.at(kPathRecord + 1)) < 0x80);
        // Seven bits to a byte, lowest first: 127 + 127 * 128 + 3 * 16384 = 65,535. The tag before
        // it is kept, the old length byte is skipped, and the blob grows by two bytes.
        QByteArray longer = bookmark.first(kPathRecord + 1) + "\xff\xff\x03" + bookmark.sliced(kPathRecord + 2);
        // The last four bytes hold the checksum and are not part of what it covers.
        const quint32 crc = BookmarkFormat::crc32(QByteArrayView(longer).first(longer.size() - 4));
        // Stored lowest byte first: 0x11223344 is written as 44 33 22 11.
        for (int i = 0; i < 4; ++i)
            longer[longer.size() - 4 + i] = char((crc >> (8 * i)) & 0xFF);
        // With the checksum correct, it is the false length that makes decoding fail.
        QVERIFY(!BookmarkFormat::decode(longer));
        json.replace("%ID%", upper.toLatin1());
        // Slashes are escaped like those in the rows, so the text stays valid JSON.
        json.replace("%OUT%", outside.toUtf8().replace("/", "\\/"));
        json.replace("%BM%", bookmark.toBase64());
        json.replace("%LONG%", longer.toBase64());
        m_tree->file(QStringLiteral("store/items.json"), json);

        QMap<QString, Fingerprint> before = treePrints(outside);
        for (const QString& canary :
             {m_tree->path(QStringLiteral("parent.txt")), store + QStringLiteral("/beside.txt"), user})
            before.insert(canary, fingerprint(canary));
        // Walks the outside tree anew and prints the other canaries again. Comparing whole maps
        // catches a file added there as well as one changed or removed.
        const auto unchanged = [&] {
            QMap<QString, Fingerprint> now = treePrints(outside);
            for (auto it = before.cbegin(); it != before.cend(); ++it) {
                if (!it.key().startsWith(outside))
                    now.insert(it.key(), fingerprint(it.key()));
            }
            return now == before;
        };

        // Every operation, on every item the list gave and on new ones beside them.
        m_store = std::make_unique<Store>(store, StoreBacking{m_refs, m_files, m_clock});
        // One bad item refuses the whole list: the row with a path as its id also holds a sound
        // text item, and still nothing is shown.
        QCOMPARE(m_store->items().isEmpty(), damaged);
        QCOMPARE(setAside(store).size(), damaged ? 1 : 0);
        // A copy, because split changes the store's list while the loop runs.
        const QList<TrayItem> listed = m_store->items();
        for (const TrayItem& item : listed)
            m_store->urls(item);
        // A damaged list leaves the store empty; the items added here give move and remove
        // something to work on.
        m_store->addFiles({user});
        m_store->addImage("png");
        for (const TrayItem& item : listed)
            m_store->split(item.id);
        for (const TrayItem& item : m_store->items())
            m_store->urls(item);
        m_store->move(m_store->items().first().id, int(m_store->items().size()));
        m_store->remove(m_store->items().first().id);
        QVERIFY(unchanged());
        m_store->removeAll();
        m_clock->advance(120);
        // Checked again after the clock has moved on, so that work put off until later is covered
        // too.
        QVERIFY(unchanged());

        // Opened again: the orphans are cleared, within the items folder alone.
        m_store.reset();
        m_store = std::make_unique<Store>(store, StoreBacking{m_refs, m_files, m_clock});
        // The clock is not advanced again, so the removal below must not have a delay to wait for.
        m_store->setPurgeDelay(0);
        m_store->addImage("png");
        m_store->removeAll();
        // Closing comes before the last check, so whatever the store does on its way out is
        // included.
        m_store.reset();
        QVERIFY(unchanged());
        if (damaged) {
            const QStringList aside = setAside(store);
            // Still one after the second opening: the list was set aside once, byte for byte as it
            // was.
            QCOMPARE(aside.size(), 1);
            QCOMPARE(readAll(store + u'/' + aside.first()), json);
            // With the list unreadable, nothing shows which files are orphans, so the item's own
            // files must survive the clearing.
            for (const QString& path : std::as_const(owned))
                QVERIFY2(QFile::exists(path), qPrintable(path));
        }
    }

    void backgroundFindIsWrittenBack()
    {
        // A search budget so small that only the background pass can find the file.
        auto refs = std::make_shared<Bookmarks>(m_clock, m_tree->path(), nullptr, BookmarkLimits{4, 100000});
        // A folder of its own, as the store from init still has the other one open.
        Store store(m_tree->path(QStringLiteral("store2")), StoreBacking{refs, m_files, m_clock});
        // Forty files give the search more to go through than its small budget allows.
        for (int i = 0; i < 40; ++i)
            m_tree->file(QStringLiteral("deep/crowd/f%1.txt").arg(i));
        const QString path = m_tree->file(QStringLiteral("deep/here/file.txt"));
        const TrayItem item = *store.addFiles({path});
        QVERIFY(m_tree->move(QStringLiteral("deep/here/file.txt"), QStringLiteral("far/away/there/file.txt")));

        // Watching starts before the lookup, so a find that comes quickly is not missed.
        QSignalSpy found(refs.get(), &FileRefs::found);
        int changes = 0;
        QObject::connect(&store, &Store::changed, [&] { ++changes; });
        // The lookup does not wait for the background pass: it answers with nothing now, and the
        // place arrives later by signal.
        QCOMPARE(store.urls(item), QList<std::optional<QString>>{std::nullopt});
        QVERIFY(found.wait(10000));
        // The find and its write-back together make a single changed().
        QCOMPARE(changes, 1);
        QCOMPARE(store.items().first().paths, QStringList{m_tree->path(QStringLiteral("far/away/there/file.txt"))});
    }
};

// The wait for the background find needs an event loop but no display.
QTEST_GUILESS_MAIN(StoreFilesTest)
#include "tst_storefiles.moc"
