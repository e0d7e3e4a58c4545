/*
 * Measures how Bookmarks finds files again, on generated folder trees that stand in for a home
 * folder. The first case compares resolving untouched files with bare statx calls and times a
 * deleted file after its first search. The second times a full TreeSearch, then renames files to
 * near and distant folders and follows each bookmark to the new place. Background passes are seen
 * through counters in refs.stats(), so the code notes a counter before the resolve that may start
 * a pass and runs the event loop until it has grown.
 */
#include "Bench.h"

#include "platform/files/Bookmarks.h"
#include "platform/files/TreeSearch.h"
#include "platform/qt/QtClock.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The resolves in both cases share these options, so their figures can be compared.
constexpr int kResolveOpts = 256;

using Seconds = std::chrono::duration<double>;

// The least a check of one path can cost: a single system call whose result is thrown away. It
// asks for the creation time on top of the basic fields.
bool bareStatx(const QByteArray& path)
{
    struct statx st;
    return ::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}

// Creates an empty file or empties an existing one. The descriptor is closed at once, since a tree
// can have a hundred thousand files.
bool touch(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: {1, 2, 3, 4} gives 3. The
    // lists in this code have 5 or 21 entries, so there is a true middle.
    return values[values.size() / 2];
}

// Runs the event loop until the Bookmarks have received one more background pass, or the time is up.
bool waitForPass(const Bookmarks& refs, int passesBefore, int timeoutMs = 30000)
{
    QElapsedTimer timer;
    timer.start();
    // Waits for a count above the old one: with 2 before, it returns at 3. The caller must
    // therefore read the count before the resolve that starts the pass; read afterwards, it might
    // already include that pass.
    while (refs.stats().backgroundPasses <= passesBefore) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// A home-like tree under the temporary folder, removed with the object: top folders, folders below them, and files
// in the deepest ones, with paths of about 77 bytes; plus a hidden cache folder.
class HomeTree final {
public:
    HomeTree(int top, int middle, int leaves, int files)
        : m_dir(QDir::tempPath() + QStringLiteral("/nuvaki-bench-refs-XXXXXX"))
        , m_root(FilePath::toBytes(m_dir.path()))
        , m_top(top)
        , m_middle(middle)
        , m_leaves(leaves)
        , m_files(files)
    {
        for (int t = 0; t < top; ++t) {
            for (int m = 0; m < middle; ++m) {
                for (int l = 0; l < leaves; ++l) {
                    const QByteArray leaf = folder(t, m, l);
                    // The two upper folders come up again for each leaf below them, so finding
                    // them in place is fine. The leaf itself is made once, and there an existing
                    // folder counts as a failure.
                    if (::mkdir(parentOfParent(leaf).constData(), 0755) != 0 && errno != EEXIST)
                        m_ok = false;
                    if (::mkdir(parentOf(leaf).constData(), 0755) != 0 && errno != EEXIST)
                        m_ok = false;
                    if (::mkdir(leaf.constData(), 0755) != 0)
                        m_ok = false;
                    // touch() stands before the && so that files go on being made after a failure,
                    // while m_ok stays false once it has been.
                    for (int f = 0; f < files; ++f)
                        m_ok = touch(file(t, m, l, f)) && m_ok;
                }
            }
        }
        const QByteArray cache = m_root + "/.cache";
        ::mkdir(cache.constData(), 0755);
        // These 500 files add to what a search may have to read but are not part of fileCount().
        for (int f = 0; f < 500; ++f)
            m_ok = touch(cache + "/blob-" + QByteArray::number(f)) && m_ok;
    }

    bool isValid() const { return m_dir.isValid() && m_ok; }
    const QByteArray& root() const { return m_root; }
    // The first factor is widened so that the product is computed in 64 bits. 10 x 10 x 10 x 100
    // gives 100000 files.
    qint64 fileCount() const { return qint64(m_top) * m_middle * m_leaves * m_files; }

    QByteArray folder(int t, int m, int l) const
    {
        return m_root + "/Documents-" + QByteArray::number(t) + "/Projects-" + QByteArray::number(m) + "/Quarter-" +
               QByteArray::number(l);
    }
    QByteArray file(int t, int m, int l, int f) const
    {
        // The number is padded to five digits, 7 becoming report-00007.txt, so that the paths keep
        // nearly the same length.
        return folder(t, m, l) + "/report-" + QByteArray::number(f).rightJustified(5, '0') + ".txt";
    }

private:
    static QByteArray parentOf(const QByteArray& path) { return path.left(path.lastIndexOf('/')); }
    static QByteArray parentOfParent(const QByteArray& path) { return parentOf(parentOf(path)); }

    // Has to stay declared before m_root, which is initialized from its path. Its destructor
    // removes the tree.
    QTemporaryDir m_dir;
    QByteArray m_root;
    int m_top;
    int m_middle;
    int m_leaves;
    int m_files;
    bool m_ok = true;
};

} // namespace

BENCH_CASE(refsResolve)
{
    // 3 x 10 x 10 folders with 3 files each, 900 files in all.
    const HomeTree tree(3, 10, 10, 3);
    if (!tree.isValid()) {
        std::printf("  could not build the tree\n");
        return;
    }
    // Declared after the tree, so it is destroyed first, while the folders still exist.
    Bookmarks refs(std::make_shared<QtClock>(), FilePath::fromBytes(tree.root()));

    std::vector<QByteArray> paths;
    std::vector<QByteArray> bookmarks;
    for (int i = 0; i < 300; ++i) {
        // Steps through the 300 leaf folders, taking one file from each. For i = 100 that is top
        // folder 1, middle folder 3, leaf 3 and file 1.
        paths.push_back(tree.file(i % 3, (i / 3) % 10, (i / 30) % 10, i % 3));
        bookmarks.push_back(*refs.make(FilePath::fromBytes(paths.back()), 0));
    }
    Bench::report("bookmark size, path of this tree", double(bookmarks.front().size()), "bytes");
    Bench::report("  for a path of", double(paths.front().size()), "bytes");

    // Both bodies handle 300 paths per call, so the ratio of the two is also the ratio per path.
    const std::vector<double> t = Bench::measureTogether({{"resolve 300 unchanged bookmarks", 200,
                                                           [&] {
                                                               for (const QByteArray& b : bookmarks)
                                                                   refs.resolve(b, kResolveOpts);
                                                           }},
                                                          {"300 bare statx calls", 200, [&] {
                                                               for (const QByteArray& p : paths)
                                                                   bareStatx(p);
                                                           }}});
    Bench::ratio("unchanged resolve / bare statx", t[0], t[1], "refs-resolve");

    // A deleted file: the first resolve searches (and starts a background pass); the later ones are in back-off.
    const QByteArray gonePath = tree.file(2, 9, 9, 2);
    const QByteArray gone = *refs.make(FilePath::fromBytes(gonePath), 0);
    ::unlink(gonePath.constData());
    // Read before the first resolve, as waitForPass() needs it.
    const int passes = refs.stats().backgroundPasses;
    refs.resolve(gone, kResolveOpts);
    waitForPass(refs, passes);
    const std::vector<double> costs = Bench::measureTogether(
        {{"resolve of a gone file", 20000, [&] { refs.resolve(gone, kResolveOpts); }},
         {"resolve of a present file", 20000, [&] { refs.resolve(bookmarks.back(), kResolveOpts); }}});
    Bench::ratio("gone / present", costs[0], costs[1], "refs-resolve-gone");
}

BENCH_CASE(refsFind)
{
    QElapsedTimer building;
    building.start();
    // Building the tree is timed and reported on its own and is not part of the search figures.
    const HomeTree tree(10, 10, 10, 100);
    if (!tree.isValid()) {
        std::printf("  could not build the tree\n");
        return;
    }
    Bench::report("files in the generated tree", double(tree.fileCount()), "files");
    Bench::report("time to build it", building.elapsed() / 1000.0, "s");

    {
        // The whole tree read once, nothing found: what a background pass over a home folder costs.
        TreeSearch::Request request;
        request.roots = {tree.root()};
        request.wanted = {quint64(1)};
        request.budget = 10000000;
        // An untimed first run brings the folders into the system's cache, so that the five timed
        // runs below are all warm.
        TreeSearch::run(request);
        std::vector<double> times;
        qint64 entries = 0;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            entries = TreeSearch::run(request).entriesRead;
            times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
        }
        Bench::report("whole-tree search (warm)", median(times) * 1e3, "ms");
        Bench::report("  entries read", double(entries), "entries");
        // 0.05 s for 100000 entries would give 500 ns. The entry count is that of the last run.
        Bench::report("  per entry", median(times) / double(entries) * 1e9, "ns");
    }

    Bookmarks refs(std::make_shared<QtClock>(), FilePath::fromBytes(tree.root()));

    {
        // Moved into a sibling folder (another folder under the same parent): found synchronously.
        std::vector<double> times;
        std::vector<double> entries;
        int missed = 0;
        for (int i = 0; i < 21; ++i) {
            // The pairs of top and middle folder repeat after ten rounds, but the file number is i
            // itself, so each round moves a different file.
            const int t = i % 10;
            const int m = (i * 3) % 10;
            const QByteArray from = tree.file(t, m, 4, i);
            const QByteArray to = tree.folder(t, m, 7) + "/moved-" + QByteArray::number(i) + ".txt";
            // Made before the rename, so the bookmark records the old place. A rename inside one
            // file system keeps the inode, which leaves the file recognizable at its new path.
            const QByteArray bookmark = *refs.make(FilePath::fromBytes(from), 0);
            ::rename(from.constData(), to.constData());
            // The counter is a running total, so the difference gives what this one resolve read.
            const qint64 before = refs.stats().entriesRead;
            const auto start = std::chrono::steady_clock::now();
            const auto r = refs.resolve(bookmark, kResolveOpts);
            times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
            entries.push_back(double(refs.stats().entriesRead - before));
            // A wrong path counts as a miss just like no result, so a mistaken match cannot pass
            // for a quick find.
            if (!r || FilePath::toBytes(r->path) != to)
                ++missed;
        }
        Bench::report("find a file moved to a sibling folder (synchronous)", median(times) * 1e6, "µs");
        Bench::report("  entries read", median(entries), "entries");
        Bench::report("  not found synchronously", missed, "of 21");
    }

    {
        // Moved into another top folder: beyond the ring budget, found by the background pass.
        std::vector<double> syncTimes;
        std::vector<double> foundTimes;
        std::vector<double> entries;
        int missed = 0;
        for (int i = 0; i < 5; ++i) {
            // Leaf 2 and file numbers from 50 up keep clear of the files moved in the block above.
            // The target is in the last top folder: for i = 1, from
            // Documents-0/Projects-1/Quarter-2 to Documents-9/Projects-8/Quarter-8.
            const QByteArray from = tree.file(0, i, 2, 50 + i);
            const QByteArray to = tree.folder(9, 9 - i, 8) + "/far-" + QByteArray::number(i) + ".txt";
            const QByteArray bookmark = *refs.make(FilePath::fromBytes(from), 0);
            ::rename(from.constData(), to.constData());
            // A copy of the counters, taken before the resolve so that both the new pass and the
            // entries read can be measured against it.
            const Bookmarks::Stats before = refs.stats();
            const auto start = std::chrono::steady_clock::now();
            const bool foundAtOnce = bool(refs.resolve(bookmark, kResolveOpts));
            syncTimes.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
            const bool passed = waitForPass(refs, before.backgroundPasses);
            // Asks again after the pass. The clock has been running since before the first
            // resolve, so the second time covers the failed attempt, the wait and this lookup.
            const auto r = refs.resolve(bookmark, kResolveOpts);
            foundTimes.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
            entries.push_back(double(refs.stats().entriesRead - before.entriesRead));
            // Here finding the file at once is a miss too: the round is meant to exercise the
            // background pass, and an immediate hit would mean it was not needed.
            if (foundAtOnce || !passed || !r || FilePath::toBytes(r->path) != to)
                ++missed;
        }
        Bench::report("distant move: synchronous resolve that gives up", median(syncTimes) * 1e3, "ms");
        Bench::report("distant move: found by the background pass after", median(foundTimes) * 1e3, "ms");
        Bench::report("  entries read, ring and pass", median(entries), "entries");
        Bench::report("  not found as expected", missed, "of 5");
    }
}
