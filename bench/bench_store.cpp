/*
 * Measures the item store against the bare system calls it rests on. Saving is compared with a
 * plain write, fsync and rename of the same JSON, opening is timed next to decoding alone, and
 * looking up an item's files is compared with one statx call per file. The save and open cases
 * write a ready-made list to disk before they construct the store, so a large tray need not be
 * built item by item. Each list size gets its own temporary folder.
 */
#include "Bench.h"

#include "platform/Services.h"
#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A tray of n items in the usual mix: single files, piles, texts and addresses.
QList<TrayItem> sampleItems(int n)
{
    QList<TrayItem> items;
    for (int i = 0; i < n; ++i) {
        TrayItem item;
        // The remainder picks the kind: 0 is a single file, 1 a pile of three, 2 a text and 3 an
        // address. Ten items thus hold three single files, three piles, two texts and two
        // addresses, with 12 paths in all.
        switch (i % 4) {
        case 0:
        case 1: {
            item.kind = Kind::files;
            const int files = i % 4 == 0 ? 1 : 3;
            for (int f = 0; f < files; ++f) {
                // The 200 bytes start uninitialized and are filled as 50 values of four bytes; the
                // two numbers must change together, or bytes stay unset or are written past the
                // end.
                QByteArray bookmark(200, Qt::Uninitialized);
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bookmark.data()), 50);
                item.bookmarks.append(bookmark);
                item.paths.append(
                    QStringLiteral("/home/someone/Documents/プロジェクト/report-%1-%2.pdf").arg(i).arg(f));
            }
            break;
        }
        case 2:
            item.kind = Kind::text;
            item.text = QStringLiteral("打ち合わせメモ %1\nsecond line with some words in it").arg(i);
            break;
        default:
            item.kind = Kind::url;
            item.text = QStringLiteral("https://www.example.org/articles/%1?ref=tray").arg(i);
            break;
        }
        items.append(item);
    }
    return items;
}

// The bare cost of a durable replace: write, fsync and rename, nothing else.
void writeSyncRename(const QByteArray& folder, const QByteArray& bytes)
{
    // The temporary file lies in the same folder as its target, since rename() replaces a file in
    // one step only within one file system.
    const QByteArray temp = folder + "/bare.tmp";
    const QByteArray target = folder + "/bare.json";
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // The fsync comes before the rename, so the contents reach the disk before the final name
    // points to them; it makes up much of the cost on most disks.
    if (::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size())
        ::fsync(fd);
    ::close(fd);
    ::rename(temp.constData(), target.constData());
}

// Asks for the birth time on top of the basic fields and tells only whether the call succeeded;
// what it found is dropped.
bool statxPath(const QByteArray& path)
{
    struct statx st;
    return ::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

} // namespace

BENCH_CASE(storeSave)
{
    const StoreBacking backing = Platform::makeParts(Platform::Session::oneShot).store;
    for (const int n : {10, 100, 1000, 10000, 100000}) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
        const QByteArray json = *ItemJson::encode(sampleItems(n));
        QFile seed(root.path() + QStringLiteral("/store/items.json"));
        QDir().mkpath(root.path() + QStringLiteral("/store"));
        // A list that could not be written in full ends the whole case, as timings of a store
        // opened on a partial file would mean nothing.
        if (!seed.open(QIODevice::WriteOnly) || seed.write(json) != json.size())
            return;
        // QFile buffers its writes; closing hands the rest to the system before the store reads
        // the file.
        seed.close();
        Store store(root.path() + QStringLiteral("/store"), backing);
        const QByteArray folder = FilePath::toBytes(root.path());
        // Large lists get fewer calls to keep the run short: 40 up to 1000 items, 10 for 10,000
        // and 3 for 100,000.
        const int iterations = n >= 100000 ? 3 : n >= 10000 ? 10 : 40;
        // Body holds only a pointer to its text. The longer labels joined in the call below are
        // temporaries that live until the end of that full expression, and so through all the
        // timing; built in an earlier statement without a variable, they would be gone.
        const QByteArray label = QByteArray::number(n) + " items (" + QByteArray::number(json.size() / 1024) + " KiB)";
        // The usual change: one item comes and goes, two saves, each re-encoding only what changed.
        const std::vector<double> t = Bench::measureTogether(
            {{("Store.save, unchanged list, " + label).constData(), iterations, [&] { store.save(); }},
             {("Store.save, one item changed, " + label).constData(), iterations,
              [&] {
                  const TrayItem added = store.addText(QStringLiteral("one more"));
                  store.remove(added.id);
              }},
             {("write + fsync + rename, " + label).constData(), iterations, [&] { writeSyncRename(folder, json); }}});
        const double save = t[0];
        // The body adds an item and removes it again, so half its time stands for one save: 8 ms
        // per call count as 4 ms. The pair also leaves the list as long as before, so the calls
        // stay comparable.
        const double changed = t[1] / 2;
        const double bare = t[2];
        const QList<TrayItem> items = store.items();
        Bench::measure(("ItemJson.encode of the whole list, " + label).constData(), iterations,
                       [&] { ItemJson::encode(items); });
        const QByteArray count = QByteArray::number(n);
        // The number of items is part of the key, so each size is judged by itself, as in
        // store-save-unchanged-1000.
        const QByteArray unchangedKey = "store-save-unchanged-" + count;
        const QByteArray changedKey = "store-save-changed-" + count;
        Bench::ratio(("Store.save / bare write, unchanged, " + count + " items").constData(), save, bare,
                     unchangedKey.constData());
        Bench::ratio(("Store.save / bare write, one changed, " + count + " items").constData(), changed, bare,
                     changedKey.constData());
    }
}

BENCH_CASE(storeOpen)
{
    const StoreBacking backing = Platform::makeParts(Platform::Session::oneShot).store;
    for (const int n : {500, 10000, 100000}) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
        const QByteArray json = *ItemJson::encode(sampleItems(n));
        QFile seed(root.path() + QStringLiteral("/store/items.json"));
        QDir().mkpath(root.path() + QStringLiteral("/store"));
        if (!seed.open(QIODevice::WriteOnly) || seed.write(json) != json.size())
            return;
        seed.close();
        const QByteArray label = QByteArray::number(n) + " items (" + QByteArray::number(json.size() / 1024) + " KiB)";
        // 200 calls for 500 items, 20 for 10,000 and 5 for 100,000.
        const int iterations = n >= 100000 ? 5 : n >= 10000 ? 20 : 200;
        Bench::measure(("ItemJson.decode, " + label).constData(), iterations, [&] { ItemJson::decode(json); });
        // Each call builds a temporary store and destroys it at once, so the figure covers both.
        // The decoding timed above is there to show how much of it is reading the list.
        Bench::measure(("Store opened on its list, " + label).constData(), iterations,
                       [&] { Store(root.path() + QStringLiteral("/store"), backing); });
    }
}

BENCH_CASE(storeUrls)
{
    const StoreBacking backing = Platform::makeParts(Platform::Session::oneShot).store;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
    const QString home = root.path() + QStringLiteral("/home/Documents");
    QDir().mkpath(home);
    // The byte paths are collected beforehand, so their conversion is not timed with the bare
    // calls.
    QList<QByteArray> bare;
    Store store(root.path() + QStringLiteral("/store"), backing);
    for (int i = 0; i < 100; ++i) {
        QStringList pile;
        for (int f = 0; f < 3; ++f) {
            const QString path = home + QStringLiteral("/file-%1-%2.txt").arg(i).arg(f);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                return;
            file.write("x");
            pile.append(path);
            bare.append(FilePath::toBytes(path));
        }
        store.addFiles(pile);
    }
    const QList<TrayItem> items = store.items();
    // Both bodies go through the same 300 files, 100 piles of three, so the ratio is the cost of
    // looking up one file in units of one statx.
    const std::vector<double> t = Bench::measureTogether({{"Store.urls, 100 items of 3 files", 50,
                                                           [&] {
                                                               for (const TrayItem& item : items)
                                                                   store.urls(item);
                                                           }},
                                                          {"300 bare statx calls", 50, [&] {
                                                               for (const QByteArray& path : bare)
                                                                   statxPath(path);
                                                           }}});
    Bench::ratio("Store.urls / bare statx", t[0], t[1], "store-urls");

    // One present and one gone file, each asked for again and again as a redraw does.
    const TrayItem present = items.first();
    const QString gonePath = home + QStringLiteral("/gone.txt");
    QFile gone(gonePath);
    if (!gone.open(QIODevice::WriteOnly))
        return;
    gone.close();
    // The file has to exist while it is added and is deleted right after, which leaves an item
    // whose path leads nowhere.
    const TrayItem goneItem = *store.addFiles({gonePath});
    QFile::remove(gonePath);
    store.urls(goneItem); // the first call searches and starts the back-off
    // Cuts the pile down to its first file. Bookmarks and paths belong together by position, so
    // both lists are shortened alike.
    TrayItem single = present;
    single.bookmarks = {present.bookmarks.first()};
    single.paths = {present.paths.first()};
    // The calls per round differ, but the results are seconds per call and can be divided
    // directly. The ratio below takes the two single-file bodies, so it compares one gone file
    // with one present file and leaves the pile out.
    const std::vector<double> costs =
        Bench::measureTogether({{"Store.urls, present file (pile of 3)", 2000, [&] { store.urls(present); }},
                                {"Store.urls, present single file", 5000, [&] { store.urls(single); }},
                                {"Store.urls, gone single file", 5000, [&] { store.urls(goneItem); }}});
    Bench::ratio("gone / present file", costs[2], costs[1], "store-urls-gone");
}
