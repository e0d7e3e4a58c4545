// Every operation that writes, with each of its calls failing in turn and stopped dead in front of each of them, at
// two layers: the store's file interface (FileOps and its StoreFolder) and the file system calls beneath it. Each
// operation is first counted on a clean run, then run once for every k with the k-th call failing (EIO, ENOSPC,
// EACCES, a short write where the call writes), and once for every k in a child process that ends with _exit there
// (no destructor, no flush; at the interface also in the middle of a call that writes, its half left behind).
// After each run: the list on disk is the old or the new one, whole; the list in memory is the one on disk or the
// difference is told; every owned file a list names is there with its content; nothing outside the store folder
// changed (the trash only gains); and the next opening, without the fault, has what the disk has, every file it
// names, and no temporary file.

#include "support/FakeClock.h"
#include "support/FakeRefs.h"
#include "support/Languages.h"
#include "support/StepFaults.h"
#include "support/SyscallFaults.h"

#include "platform/files/PosixTrash.h"
#include "platform/promises/PromiseFolder.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray kPicture = QByteArrayLiteral("\x89PNG\r\n\x1a\n a picture's bytes, long enough to be cut in half");
// Every owned file of the fixtures has a name of its own, and so a content known by its name.
const QHash<QString, QByteArray> kContents{
    {QStringLiteral("a.pdf"), "owned a"},
    {QStringLiteral("b.pdf"), "owned b"},
    {QStringLiteral("c.pdf"), "owned c"},
    {QStringLiteral("kept.pdf"), "kept by a damaged list"},
    {kJapaneseImageName, kPicture},
    {QStringLiteral("delivered.txt"), "delivered"},
    {QStringLiteral("orphan.bin"), "orphaned"},
};

QString upper(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(FilePath::parent(path));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What must not change about an entry outside the store folder.
struct Print {
    QByteArray content;
    qint64 mtime = 0;
    quint64 inode = 0;
    unsigned mode = 0;
    bool operator==(const Print&) const = default;
};

// Every entry below folder, links not followed, but those below the names left out.
QMap<QString, Print> prints(const QString& folder, const QStringList& leftOut)
{
    QMap<QString, Print> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(folder.size() + 1);
        if (std::any_of(leftOut.begin(), leftOut.end(),
                        [&](const QString& name) { return relative == name || relative.startsWith(name + u'/'); }))
            continue;
        struct stat st;
        Print print;
        if (::lstat(FilePath::toBytes(path).constData(), &st) == 0) {
            print.mtime = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
            print.inode = st.st_ino;
            print.mode = st.st_mode;
            if (S_ISREG(st.st_mode))
                print.content = readAll(path);
        }
        out.insert(relative, print);
    }
    return out;
}

// A list as the checks compare it: by what the user sees and what is kept, ids aside (new items have new ones), and
// paths relative to the sandbox that holds the store folder dir.
QString signature(const QList<TrayItem>& items, const QString& dir)
{
    const QString root = FilePath::parent(dir) + u'/';
    QStringList parts;
    for (const TrayItem& item : items) {
        const qsizetype referenced = std::min(item.bookmarks.size(), item.paths.size());
        parts.append(QStringLiteral("%1 %2 [%3] owned [%4]")
                         .arg(kindString(item.kind), item.text.value_or(QString()),
                              QStringList(item.paths.mid(0, referenced)).replaceInStrings(root, QString()).join(u','),
                              item.owned.join(u',')));
    }
    return parts.join(QStringLiteral("; "));
}

int g_storeWarnings = 0;
QtMessageHandler g_previous = nullptr;

// The warnings the store logs are counted, and kept off the output: a table of hundreds of faults logs thousands.
void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    if (category.startsWith("nuvaki.")) {
        if (type == QtWarningMsg && category == "nuvaki.store")
            ++g_storeWarnings;
        if (type == QtWarningMsg || type == QtDebugMsg || type == QtInfoMsg)
            return;
    }
    g_previous(type, context, message);
}

// Where the sandboxes go: a memory file system where there is one, so that the thousands of syncs of the tables do
// not wait on the disk.
QString sandboxTemplate()
{
    const QString shm = QStringLiteral("/dev/shm");
    const QFileInfo info(shm);
    const QString base = info.isDir() && info.isWritable() ? shm : QDir::tempPath();
    return base + QStringLiteral("/tst_storefaults-XXXXXX");
}

// One case: a sandbox holding the store folder, the user's files beside it and the trash, and the services.
struct Case {
    QTemporaryDir root{sandboxTemplate()};
    QString dir;
    std::shared_ptr<FakeRefs> refs = std::make_shared<FakeRefs>();
    std::shared_ptr<StepFiles> files;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<Store> store;
    // Ids of the fixture's own items, for the operations to act on.
    QUuid owned;
    QUuid pile;
    QUuid third;
    QUuid delivered;
    std::optional<TrayItem> referenced;

    Case()
    {
        dir = root.filePath(QStringLiteral("store"));
        files = std::make_shared<StepFiles>(
            std::make_shared<PosixTrash>(FilePath::toBytes(root.filePath(QStringLiteral("data/Trash")))));
        writeFile(root.filePath(QStringLiteral("beside.txt")), "beside the store");
        writeFile(user(QStringLiteral("doc.txt")), "the user's document");
        writeFile(user(QStringLiteral("notes.txt")), "the user's notes");
    }

    QString user(const QString& name) const { return root.filePath(QStringLiteral("user/") + name); }
    Store& open()
    {
        store = std::make_unique<Store>(dir, StoreBacking{refs, files, clock});
        return *store;
    }
    // Files put into an item's folder as a delivery would, outside the store's interface.
    void deliver(const QUuid& id, const QStringList& names)
    {
        for (const QString& name : names)
            writeFile(FilePath::join(store->ownedDir(id), name), kContents.value(name));
    }
    QUuid addOwned(const QStringList& names)
    {
        const QUuid id = QUuid::createUuid();
        deliver(id, names);
        store->addOwnedFiles(id, names);
        return id;
    }
    // The common tray: text, a referenced file, an owned file and an owned pile of two, top to bottom.
    void fill()
    {
        open();
        pile = addOwned({QStringLiteral("b.pdf"), QStringLiteral("c.pdf")});
        owned = addOwned({QStringLiteral("a.pdf")});
        referenced = store->addFiles({user(QStringLiteral("doc.txt"))});
        third = store->addText(QStringLiteral("a text")).id;
    }
};

// What an operation's run leaves, as the checks see it.
struct Operation {
    const char* name;
    // Builds the state the operation starts from, through a store that the run may go on using (or that it drops:
    // a run that opens).
    std::function<void(Case&)> setUp;
    std::function<void(Case&)> run;
    // The run opens the store: what it could not read is told in the log, not as a failure.
    bool opens = false;
    // The run takes a picture in: one that does not come is told as not kept.
    bool picture = false;
    // A run of two steps: the first one's end is a whole state of its own.
    std::function<void(Case&)> partway = {};
    // The list on disk before the run is one the store never had in memory: it must stay, in place or set aside.
    bool keepsList = false;
};

QList<Operation> operations()
{
    const auto damaged = [](Case& c) {
        const QUuid id = QUuid::createUuid();
        writeFile(c.dir + QStringLiteral("/items/") + upper(id) + QStringLiteral("/kept.pdf"),
                  kContents.value(QStringLiteral("kept.pdf")));
        writeFile(c.dir + QStringLiteral("/items.json"), "[{\"id\":\"" + upper(id).toLatin1() + "\",\"kind\":");
    };
    return {
        {"opening, clearing orphans",
         [](Case& c) {
             c.fill();
             c.store->addImage(kPicture);
             // A removed item's folder whose clearing never ran, a stray file and an interrupted save's leftover.
             writeFile(c.store->ownedDir(QUuid::createUuid()) + QStringLiteral("/orphan.bin"),
                       kContents.value(QStringLiteral("orphan.bin")));
             writeFile(c.store->itemsDir() + QStringLiteral("/stray"), "stray");
             writeFile(c.dir + QStringLiteral("/items.json.tmp-abcdefgh"), "[");
             c.store.reset();
         },
         [](Case& c) { c.open(); }, true},
        {"opening, setting a damaged list aside", damaged, [](Case& c) { c.open(); }, true},
        {"a change after opening on a damaged list", damaged,
         [](Case& c) {
             c.open();
             c.store->addText(QStringLiteral("after"));
         },
         true, false, [](Case& c) { c.open(); }},
        {"a change after opening on a list that could not be read",
         [](Case& c) {
             c.fill();
             c.store.reset();
             c.files->failReads(QStringLiteral("items.json"));
             c.open();
             c.files->clearFailedReads();
         },
         [](Case& c) { c.store->addText(QStringLiteral("after")); },
         false,
         false,
         {},
         true},
        {"adding files", [](Case& c) { c.fill(); },
         [](Case& c) {
             c.store->addFiles({c.user(QStringLiteral("doc.txt")), c.user(QStringLiteral("notes.txt"))});
         }},
        {"adding text", [](Case& c) { c.fill(); }, [](Case& c) { c.store->addText(QStringLiteral("new text")); }},
        {"adding an address", [](Case& c) { c.fill(); },
         [](Case& c) { c.store->addURL(QStringLiteral("https://example.org/a?b=c")); }},
        {"adding a picture", [](Case& c) { c.fill(); }, [](Case& c) { c.store->addImage(kPicture); }, false, true},
        {"a picture conversion's write", [](Case& c) { c.fill(); },
         [](Case& c) {
             const auto written = c.store->imageWriter().write(kPicture, kJapaneseImageName);
             c.store->addWrittenImage(written, kJapaneseImageName);
         },
         false, true},
        // Its pieces written as the encoder makes them.
        {"a picture conversion's write as it is made", [](Case& c) { c.fill(); },
         [](Case& c) {
             const auto written = c.store->imageWriter().write(
                 [](const StoreFolder::Sink& sink) {
                     const QByteArrayView picture(kPicture);
                     return sink(picture.first(picture.size() / 2)) && sink(picture.sliced(picture.size() / 2));
                 },
                 QStringLiteral("画像.png"));
             c.store->addWrittenImage(written, QStringLiteral("画像.png"));
         },
         false, true},
        // The files are in the item's folder before the store is told of them.
        {"adding owned files",
         [](Case& c) {
             c.fill();
             c.delivered = QUuid::createUuid();
             c.deliver(c.delivered, {QStringLiteral("delivered.txt")});
         },
         [](Case& c) { c.store->addOwnedFiles(c.delivered, {QStringLiteral("delivered.txt")}); }},
        // As the shelf receives one: the folder made, the file written into it by its source, the folder listed,
        // the item made, or the folder given up when nothing came.
        {"a promised file's delivery", [](Case& c) { c.fill(); },
         [](Case& c) {
             const QUuid id = QUuid::createUuid();
             c.store->prepareOwnedDir(id);
             // A source whose write fails names no file.
             if (auto writer = PromiseFolder::Writer::create(c.store->ownedDir(id));
                 writer && writer->write(kContents.value(QStringLiteral("delivered.txt"))))
                 writer->commit(QStringLiteral("delivered.txt"));
             QStringList names = c.store->ownedNames(id).value_or(QStringList());
             names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
             if (names.isEmpty())
                 c.store->discardOwnedDir(id);
             else
                 c.store->addOwnedFiles(id, names);
         }},
        {"a promised delivery given up", [](Case& c) { c.fill(); },
         [](Case& c) {
             const QUuid id = QUuid::createUuid();
             c.store->prepareOwnedDir(id);
             c.store->discardOwnedDir(id);
         }},
        {"removing", [](Case& c) { c.fill(); }, [](Case& c) { c.store->remove(c.owned); }},
        {"removing, given up at once",
         [](Case& c) {
             c.fill();
             c.store->setPurgeDelay(0);
         },
         [](Case& c) { c.store->remove(c.pile); }},
        {"clearing", [](Case& c) { c.fill(); }, [](Case& c) { c.store->removeAll(); }},
        {"clearing, given up at once",
         [](Case& c) {
             c.fill();
             c.store->setPurgeDelay(0);
         },
         [](Case& c) { c.store->removeAll(); }},
        {"splitting an owned pile",
         [](Case& c) {
             c.fill();
             c.store->remove(c.pile);
             c.clock->advance(120);
             c.pile = c.addOwned({QStringLiteral("b.pdf"), QStringLiteral("c.pdf"), QStringLiteral("delivered.txt")});
         },
         [](Case& c) { c.store->split(c.pile); }},
        {"splitting a pile of files",
         [](Case& c) {
             c.fill();
             c.pile = c.store->addFiles({c.user(QStringLiteral("doc.txt")), c.user(QStringLiteral("notes.txt"))})->id;
         },
         [](Case& c) { c.store->split(c.pile); }},
        {"moving", [](Case& c) { c.fill(); }, [](Case& c) { c.store->move(c.third, 3); }},
        {"undoing a removal",
         [](Case& c) {
             c.fill();
             c.store->remove(c.owned);
         },
         [](Case& c) { c.store->undo(); }},
        {"undoing a clearing",
         [](Case& c) {
             c.fill();
             c.store->removeAll();
         },
         [](Case& c) { c.store->undo(); }},
        {"giving removed content to the trash",
         [](Case& c) {
             c.fill();
             c.store->remove(c.pile);
             c.store->remove(c.owned);
         },
         [](Case& c) { c.clock->advance(61); }},
        {"saving", [](Case& c) { c.fill(); }, [](Case& c) { c.store->save(); }},
        {"following a moved file",
         [](Case& c) {
             c.fill();
             const QString from = c.user(QStringLiteral("doc.txt"));
             const QString to = c.user(QStringLiteral("moved.txt"));
             QFile::rename(from, to);
             c.refs->moved(from, to);
         },
         [](Case& c) { c.store->urls(*c.referenced); }},
    };
}

Operation operationNamed(const QString& name)
{
    for (const Operation& op : operations()) {
        if (name == QLatin1String(op.name))
            return op;
    }
    qFatal("no operation %s", qPrintable(name));
}

// A list's text with its ids left out: the fixture's damaged lists hold ids, new at every set-up.
QString masked(const QByteArray& bytes)
{
    static const QRegularExpression id(QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
    return QString::fromLatin1(bytes).replace(id, QStringLiteral("<id>"));
}

// The state of the list on disk: absent, its bytes when they do not decode, or its signature.
QString diskState(const QString& dir)
{
    const QByteArray bytes = readAll(dir + QStringLiteral("/items.json"));
    if (!QFile::exists(dir + QStringLiteral("/items.json")))
        return QStringLiteral("absent");
    const auto items = ItemJson::decode(bytes);
    return items ? signature(*items, dir) : QStringLiteral("damaged: ") + masked(bytes);
}

// The lists on disk: items.json and every list set aside.
QList<QByteArray> listsOnDisk(const QString& dir)
{
    QList<QByteArray> lists;
    const QStringList names =
        QDir(dir).entryList({QStringLiteral("items.json"), QStringLiteral("items.json.bad-*")}, QDir::Files);
    for (const QString& name : names)
        lists.append(readAll(dir + u'/' + name));
    return lists;
}

// What the old and the new state are, from a clean run, with the number of calls the run makes.
struct Counted {
    QString before;
    QString after;
    // Where the run has two steps, the state after the first.
    QString partway;
    int calls = 0;
    QList<bool> writes;
    QStringList log;
    bool keepsList = false;
};

// What a case holds as its run begins: every list on disk (each must stay somewhere, in place or set aside, unless
// the run replaced it with a whole new list) and every owned file.
struct Before {
    QList<QByteArray> lists;
    QMap<QString, Print> owned;
};

// Where the faults are made: at the store's file interface, or at the system calls beneath it.
enum class Layer { interface, system };

// The kinds of fault, each made at one call k of a layer.
enum class Fault { fail, shortWrite, crash, tornCrash };

void arm(Case& c, Layer layer, Fault fault, int k, int error)
{
    if (layer == Layer::system) {
        c.files->arm(StepFiles::Mode::count, 0);
        SyscallFaults::arm(fault == Fault::fail         ? SyscallFaults::Mode::fail
                           : fault == Fault::shortWrite ? SyscallFaults::Mode::shortWrite
                                                        : SyscallFaults::Mode::crash,
                           k, error);
        return;
    }
    c.files->arm(fault == Fault::fail         ? StepFiles::Mode::fail
                 : fault == Fault::shortWrite ? StepFiles::Mode::shortWrite
                 : fault == Fault::crash      ? StepFiles::Mode::crash
                                              : StepFiles::Mode::tornCrash,
                 k, error);
}

void disarm(Case& c)
{
    SyscallFaults::disarm();
    c.files->disarm();
}

Counted count(const Operation& op, Layer layer)
{
    Case c;
    op.setUp(c);
    Counted counted{diskState(c.dir), {}, {}, 0, {}, {}, op.keepsList};
    if (op.partway) {
        Case first;
        op.setUp(first);
        op.partway(first);
        counted.partway = diskState(first.dir);
    }
    c.files->arm(StepFiles::Mode::count, 0);
    if (layer == Layer::system)
        SyscallFaults::arm(SyscallFaults::Mode::count, 0);
    op.run(c);
    SyscallFaults::disarm();
    counted.after = diskState(c.dir);
    counted.calls = layer == Layer::system ? SyscallFaults::calls() : c.files->calls();
    counted.log = layer == Layer::system ? SyscallFaults::log() : c.files->log();
    for (int k = 1; k <= counted.calls; ++k)
        counted.writes.append(layer == Layer::system ? SyscallFaults::wrote(k) : c.files->wrote(k));
    return counted;
}

// The checks on the disk alone, after a run that failed or stopped. The owned files every list on disk names are
// there with their content; a list that does not decode keeps the folders of the ids it holds as they were.
QString checkDisk(const Counted& counted, const QString& dir, const Before& before)
{
    const QMap<QString, Print>& ownedBefore = before.owned;
    const QString state = diskState(dir);
    if (state != counted.before && state != counted.after && (counted.partway.isEmpty() || state != counted.partway))
        return QStringLiteral("the list on disk is neither the old nor the new one: %1").arg(state);
    // A list there before is kept (in place or set aside) unless it was replaced by the new one.
    const QList<QByteArray> lists = listsOnDisk(dir);
    for (const QByteArray& list : before.lists) {
        if (!lists.contains(list) && (counted.keepsList || !ItemJson::decode(list)))
            return QStringLiteral("the earlier list is gone: %1").arg(QString::fromLatin1(list));
    }
    for (const QByteArray& list : lists) {
        const auto items = ItemJson::decode(list);
        if (!items) {
            for (auto it = ownedBefore.cbegin(); it != ownedBefore.cend(); ++it) {
                const QString folder = it.key().section(u'/', 0, 0);
                if (list.contains(folder.toLatin1()) &&
                    readAll(dir + QStringLiteral("/items/") + it.key()) != it.value().content)
                    return QStringLiteral("items/%1, which a damaged list names, is gone").arg(it.key());
            }
            continue;
        }
        for (const TrayItem& item : *items) {
            for (const QString& name : item.owned) {
                const QString path = dir + QStringLiteral("/items/") + upper(item.id) + u'/' + name;
                if (readAll(path) != kContents.value(name))
                    return QStringLiteral("%1, which the list on disk names, is gone or changed").arg(path);
            }
        }
    }
    return {};
}

// Every owned file the list in memory names is there with its content.
QString checkOwnedInMemory(const Store& store)
{
    for (const TrayItem& item : store.items()) {
        for (const QString& name : item.owned) {
            const QString path = FilePath::join(store.ownedDir(item.id), name);
            if (readAll(path) != kContents.value(name))
                return QStringLiteral("%1, which the list in memory names, is gone or changed").arg(path);
        }
    }
    return {};
}

QString checkMemory(const Operation& op, const Counted& counted, Store& store, int warnings)
{
    const QString memory = signature(store.items(), store.dir());
    if (const QString owned = checkOwnedInMemory(store); !owned.isEmpty())
        return owned;
    const QString disk = diskState(store.dir());
    // An opening that could not read the list starts empty and says so in the log; any other difference is a
    // save that failed, told as such.
    const bool told = store.failure(Store::Failure::notSaved) || (op.opens && memory.isEmpty() && warnings > 0);
    if (memory != disk && !told)
        return QStringLiteral("the list in memory [%1] is not the one on disk [%2], and that is not told")
            .arg(memory, disk);
    if (op.picture && memory == counted.before && !store.failure(Store::Failure::notKept))
        return QStringLiteral("the picture did not come, and that is not told");
    return {};
}

// The next opening, without the fault: the old or the new list, every file it names, and no temporary file.
QString checkReopened(const Counted& counted, Case& c, const Before& before)
{
    c.store.reset();
    c.files->arm(StepFiles::Mode::count, 0);
    const QString disk = diskState(c.dir);
    c.open();
    // What is on disk (checked to be the old or the new list), or an empty tray where that does not decode.
    const QString state = signature(c.store->items(), c.dir);
    const bool decodes = !disk.startsWith(QLatin1String("damaged")) && disk != QLatin1String("absent");
    if (state != (decodes ? disk : QString()))
        return QStringLiteral("the next opening has [%1], the disk had [%2]").arg(state, disk);
    const QStringList temporary =
        QDir(c.dir).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System);
    if (!temporary.isEmpty())
        return QStringLiteral("the next opening left %1").arg(temporary.join(u' '));
    if (const QString disk = checkDisk(counted, c.dir, before); !disk.isEmpty())
        return QStringLiteral("after the next opening: ") + disk;
    return checkOwnedInMemory(*c.store);
}

QString checkOutside(const QMap<QString, Print>& before, const QMap<QString, Print>& trashBefore, const Case& c)
{
    const QMap<QString, Print> after = prints(c.root.path(), {QStringLiteral("store"), QStringLiteral("data")});
    if (after != before) {
        QStringList changed;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            if (!before.contains(it.key()) || before.value(it.key()) != it.value())
                changed.append(it.key());
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (!after.contains(it.key()))
                changed.append(it.key() + QStringLiteral(" (gone)"));
        }
        return QStringLiteral("outside the store folder, changed: ") + changed.join(u' ');
    }
    const QMap<QString, Print> trash = prints(c.root.filePath(QStringLiteral("data")), {});
    for (auto it = trashBefore.cbegin(); it != trashBefore.cend(); ++it) {
        if (!trash.contains(it.key()))
            return QStringLiteral("the trash lost %1").arg(it.key());
    }
    return {};
}

QMap<QString, Print> ownedFiles(const QString& dir)
{
    QMap<QString, Print> out;
    const QMap<QString, Print> all = prints(dir + QStringLiteral("/items"), {});
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (S_ISREG(it.value().mode))
            out.insert(it.key(), it.value());
    }
    return out;
}

int g_failedCases = 0;
int g_stoppedCases = 0;

} // namespace

class StoreFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A picture's stored name is the store's own, in Japanese as the fixtures name it.
        QVERIFY(useJapanese());
        g_previous = qInstallMessageHandler(countWarnings);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(g_previous);
        qInfo("%d (operation, fault, k) cases run: %d with a call failing, %d stopped dead",
              g_failedCases + g_stoppedCases, g_failedCases, g_stoppedCases);
    }

    void everyCallFailingOnce_data() { faultRows(); }
    void everyCallFailingOnce() { failEachCall(Layer::interface); }
    void stoppedDeadAtEveryCall_data() { crashRows(true); }
    void stoppedDeadAtEveryCall() { stopAtEachCall(Layer::interface); }
    void everySystemCallFailingOnce_data() { faultRows(); }
    void everySystemCallFailingOnce() { failEachCall(Layer::system); }
    void stoppedDeadAtEverySystemCall_data() { crashRows(false); }
    void stoppedDeadAtEverySystemCall() { stopAtEachCall(Layer::system); }

private:
    void faultRows()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("shortWrite");
        for (const Operation& op : operations()) {
            for (const auto& [error, tag] :
                 {std::pair{EIO, "EIO"}, std::pair{ENOSPC, "ENOSPC"}, std::pair{EACCES, "EACCES"}})
                QTest::addRow("%s, %s", op.name, tag) << QString::fromLatin1(op.name) << error << false;
            QTest::addRow("%s, short write", op.name) << QString::fromLatin1(op.name) << ENOSPC << true;
        }
    }

    // Stopped in the middle of a call exists only at the interface: beneath it, stopping in front of the next call
    // is the same.
    void crashRows(bool torn)
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("torn");
        for (const Operation& op : operations()) {
            QTest::addRow("%s, before the call", op.name) << QString::fromLatin1(op.name) << false;
            if (torn)
                QTest::addRow("%s, halfway through a write", op.name) << QString::fromLatin1(op.name) << true;
        }
    }

    void failEachCall(Layer layer)
    {
        QFETCH(QString, operation);
        QFETCH(int, error);
        QFETCH(bool, shortWrite);
        const Operation op = operationNamed(operation);
        const Counted counted = count(op, layer);
        QVERIFY2(counted.calls > 0, "the operation makes no call");
        for (int k = 1; k <= counted.calls; ++k) {
            if (shortWrite && !counted.writes[k - 1])
                continue;
            ++g_failedCases;
            Case c;
            op.setUp(c);
            const QMap<QString, Print> outside =
                prints(c.root.path(), {QStringLiteral("store"), QStringLiteral("data")});
            const QMap<QString, Print> trash = prints(c.root.filePath(QStringLiteral("data")), {});
            const Before before{listsOnDisk(c.dir), ownedFiles(c.dir)};
            g_storeWarnings = 0;
            arm(c, layer, shortWrite ? Fault::shortWrite : Fault::fail, k, error);
            op.run(c);
            disarm(c);
            const QString at =
                QStringLiteral("call %1 of %2 (%3) failing: ").arg(k).arg(counted.calls).arg(counted.log[k - 1]);
            for (const QString& failure :
                 {checkDisk(counted, c.dir, before), checkMemory(op, counted, *c.store, g_storeWarnings),
                  checkOutside(outside, trash, c), checkReopened(counted, c, before), checkOutside(outside, trash, c)})
                QVERIFY2(failure.isEmpty(), qPrintable(at + failure));
        }
    }

    void stopAtEachCall(Layer layer)
    {
        QFETCH(QString, operation);
        QFETCH(bool, torn);
        const Operation op = operationNamed(operation);
        const Counted counted = count(op, layer);
        for (int k = 1; k <= counted.calls; ++k) {
            if (torn && !counted.writes[k - 1])
                continue;
            ++g_stoppedCases;
            Case c;
            op.setUp(c);
            const QMap<QString, Print> outside =
                prints(c.root.path(), {QStringLiteral("store"), QStringLiteral("data")});
            const QMap<QString, Print> trash = prints(c.root.filePath(QStringLiteral("data")), {});
            const Before before{listsOnDisk(c.dir), ownedFiles(c.dir)};
            // The child runs on from the set-up and ends at the call; the parent's store, a copy in memory, is
            // dropped without touching the disk (it has no destructor that writes).
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                arm(c, layer, torn ? Fault::tornCrash : Fault::crash, k, EIO);
                op.run(c);
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            const QString at =
                QStringLiteral("stopped at call %1 of %2 (%3): ").arg(k).arg(counted.calls).arg(counted.log[k - 1]);
            const int crashed = layer == Layer::system ? SyscallFaults::kCrashed : StepFiles::kCrashed;
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == crashed,
                     qPrintable(at + QStringLiteral("the run did not reach the call (status %1)").arg(status)));
            for (const QString& failure : {checkDisk(counted, c.dir, before), checkOutside(outside, trash, c),
                                           checkReopened(counted, c, before), checkOutside(outside, trash, c)})
                QVERIFY2(failure.isEmpty(), qPrintable(at + failure));
        }
    }
};

QTEST_GUILESS_MAIN(StoreFaultsTest)
#include "tst_storefaults.moc"
