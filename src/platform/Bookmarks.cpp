#include "platform/Bookmarks.h"

#include "base/Clock.h"
#include "platform/BookmarkFormat.h"
#include "platform/Trash.h"
#include "platform/TreeSearch.h"
#include "store/FilePath.h"

#include <QDir>
#include <QHash>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace {

using BookmarkFormat::Contents;
using BookmarkFormat::Timestamp;

constexpr double kFirstBackOff = 2.0;
constexpr double kLongestBackOff = 300.0;
constexpr qsizetype kCacheLimit = 4096;
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME | STATX_MTIME | STATX_SIZE;

// Follows symbolic links, as a file manager does with what was dropped on it.
bool statPath(const QByteArray& path, struct statx* st)
{
    return ::statx(AT_FDCWD, path.constData(), AT_STATX_SYNC_AS_STAT, kStatMask, st) == 0;
}

quint64 deviceOf(const struct statx& st)
{
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

std::optional<Timestamp> birthOf(const struct statx& st)
{
    if ((st.stx_mask & STATX_BTIME) == 0)
        return std::nullopt;
    return Timestamp{st.stx_btime.tv_sec, st.stx_btime.tv_nsec};
}

Timestamp mtimeOf(const struct statx& st)
{
    return Timestamp{st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec};
}

std::optional<quint64> fsidOf(const QByteArray& path)
{
    struct statfs fs;
    if (::statfs(path.constData(), &fs) != 0)
        return std::nullopt;
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid);
    std::memcpy(words, &fs.f_fsid, sizeof words);
    return quint64(quint32(words[0])) | quint64(quint32(words[1])) << 32;
}

enum class Identity { other, same, renumbered };

// Inode numbers are reused at once on some file systems, so the birth time must agree too when both sides have
// one. Device numbers can change between boots: then the file system id decides, and the bookmark is stale.
Identity identify(const Contents& c, const struct statx& st, const QByteArray& path)
{
    if (st.stx_ino != c.inode || (st.stx_mode & S_IFMT) != c.fileType)
        return Identity::other;
    const std::optional<Timestamp> birth = birthOf(st);
    if (birth && c.birth && *birth != *c.birth)
        return Identity::other;
    if (deviceOf(st) == c.device)
        return Identity::same;
    const std::optional<quint64> fsid = fsidOf(path);
    return c.fsid != 0 && fsid == c.fsid ? Identity::renumbered : Identity::other;
}

bool isSameFile(const Contents& c, const QByteArray& path)
{
    struct statx st;
    return statPath(path, &st) && identify(c, st, path) != Identity::other;
}

QByteArray parentOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray& path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The absolute path without empty or "." components and without a trailing slash; empty for a relative path.
QByteArray cleanPath(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return {};
    QByteArray out;
    out.reserve(path.size());
    for (const QByteArray& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        out.append('/');
        out.append(part);
    }
    return out.isEmpty() ? QByteArray("/") : out;
}

// A folder by its recorded name, or else the entry of the folder that has its inode (it was renamed in place).
QByteArray findFolder(const QByteArray& parent, const QByteArray& name, quint64 inode, qint64* entriesRead)
{
    struct statx st;
    const QByteArray byName = joined(parent, name);
    if (statPath(byName, &st) && st.stx_ino == inode && S_ISDIR(st.stx_mode))
        return byName;
    for (const TreeSearch::Match& m : TreeSearch::scanFolder(parent, {inode}, entriesRead)) {
        if (statPath(m.path, &st) && st.stx_ino == inode && S_ISDIR(st.stx_mode))
            return m.path;
    }
    return {};
}

// Local block-device mounts other than the given one that hold the file system with this id. Network mounts are
// left out: a statfs of one can hang.
std::vector<QByteArray> otherMounts(quint64 fsid, const QByteArray& except)
{
    std::vector<QByteArray> mounts;
    FILE* table = ::setmntent("/proc/self/mounts", "r");
    if (table == nullptr)
        return mounts;
    struct mntent entry;
    char buffer[4096];
    while (::getmntent_r(table, &entry, buffer, sizeof buffer) != nullptr) {
        if (std::strncmp(entry.mnt_fsname, "/dev/", 5) != 0)
            continue;
        const QByteArray dir(entry.mnt_dir);
        if (dir != except && fsidOf(dir) == fsid)
            mounts.push_back(dir);
    }
    ::endmntent(table);
    return mounts;
}

struct Job {
    QByteArray key;
    Contents contents;
    QByteArray mountRoot;
    // Where the synchronous search looked, widest last; the background pass reads them whole.
    std::vector<QByteArray> roots;
};

struct Pass {
    // Bookmark bytes and the path where the file was found.
    std::vector<std::pair<QByteArray, QByteArray>> finds;
    qint64 entriesRead = 0;
};

// One pass for all jobs: their rings, then the file systems that were mounted elsewhere since, hidden folders last.
Pass searchAll(const std::vector<Job>& jobs, qint64 budget, const std::atomic<bool>& cancel)
{
    Pass pass;
    std::vector<bool> done(jobs.size(), false);
    const auto settle = [&](size_t i, const QByteArray& path) {
        done[i] = true;
        pass.finds.emplace_back(jobs[i].key, path);
    };

    TreeSearch::Request request;
    request.budget = budget;
    request.cancel = &cancel;
    request.newestFirst = true;
    QSet<QByteArray> rooted;
    for (const Job& job : jobs) {
        for (const QByteArray& root : job.roots) {
            if (!rooted.contains(root)) {
                rooted.insert(root);
                request.roots.push_back(root);
            }
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        // Only when the recorded mount point no longer holds the file system: otherwise the rings cover it.
        if (job.contents.fsid == 0 || fsidOf(job.mountRoot) == job.contents.fsid)
            continue;
        const QByteArray below = job.contents.path.mid(job.mountRoot == "/" ? 0 : job.mountRoot.size());
        for (const QByteArray& mount : otherMounts(job.contents.fsid, job.mountRoot)) {
            const QByteArray moved = (mount == "/" ? QByteArray() : mount) + below;
            if (!done[i] && isSameFile(job.contents, moved))
                settle(i, moved);
            if (!rooted.contains(mount)) {
                rooted.insert(mount);
                request.roots.push_back(mount);
            }
        }
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!done[i])
            request.wanted.insert(jobs[i].contents.inode);
    }
    // One inode number may stand for files on several file systems: it is settled once every job that seeks it is.
    request.accept = [&](const TreeSearch::Match& m) {
        bool settled = true;
        for (size_t i = 0; i < jobs.size(); ++i) {
            if (done[i] || jobs[i].contents.inode != m.inode)
                continue;
            if (isSameFile(jobs[i].contents, m.path))
                settle(i, m.path);
            else
                settled = false;
        }
        return settled;
    };
    pass.entriesRead = TreeSearch::run(request).entriesRead;
    return pass;
}

// A thread that searches for every bookmark queued since its last pass, all in one pass with a large budget.
class BackgroundSearch final {
public:
    // deliver is called on the search thread after each pass that was not cancelled.
    BackgroundSearch(qint64 budget, std::function<void(Pass)> deliver)
        : m_budget(budget)
        , m_deliver(std::move(deliver))
    {
    }
    ~BackgroundSearch()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_cancel.store(true);
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    BackgroundSearch(const BackgroundSearch&) = delete;
    BackgroundSearch& operator=(const BackgroundSearch&) = delete;

    // A job for a bookmark already queued replaces the older one.
    void add(Job job)
    {
        const std::lock_guard lock(m_mutex);
        const auto same =
            std::find_if(m_pending.begin(), m_pending.end(), [&](const Job& queued) { return queued.key == job.key; });
        if (same != m_pending.end())
            *same = std::move(job);
        else
            m_pending.push_back(std::move(job));
        if (!m_thread.joinable())
            m_thread = std::thread(&BackgroundSearch::loop, this);
        m_wake.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            std::vector<Job> jobs;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
                if (m_stopping)
                    return;
                jobs.swap(m_pending);
            }
            Pass pass = searchAll(jobs, m_budget, m_cancel);
            if (m_cancel.load())
                return;
            m_deliver(std::move(pass));
        }
    }

    const qint64 m_budget;
    const std::function<void(Pass)> m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_pending;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace

struct Bookmarks::Impl {
    // A parsed bookmark and what resolving it has learnt.
    struct Entry {
        bool valid = false;
        Contents contents;
        QString path;
        // Where each ancestor folder of contents.ancestors was when the bookmark was made.
        std::vector<QByteArray> ancestorPaths;
        // The widest ancestor the synchronous search reaches: home, the mount root, or the first folder below "/".
        int ringTop = -1;
        // Where a search last found the file away from its recorded path.
        QByteArray hint;
        QString hintPath;
        // Back-off of the searches: none while interval is 0.
        double interval = 0;
        double retryAt = 0;
        // The deepest existing folder on the recorded path, whose change ends the back-off.
        bool watching = false;
        QByteArray watched;
        Timestamp watchedMtime;
    };

    Impl(Bookmarks* owner, std::shared_ptr<Clock> clock, QByteArray home, BookmarkLimits limits)
        : m_owner(owner)
        , m_clock(std::move(clock))
        , m_home(std::move(home))
        , m_limits(limits)
        , m_background(limits.backgroundEntries, [this](Pass pass) {
            QMetaObject::invokeMethod(
                m_owner, [this, pass = std::move(pass)] { receive(pass); }, Qt::QueuedConnection);
        })
    {
    }

    Entry& entryFor(const QByteArray& bookmark);
    std::optional<Resolution> resolveAway(Entry& e, const QByteArray& bookmark);
    std::optional<QByteArray> search(Entry& e, std::vector<QByteArray>* ringRoots);
    std::optional<QByteArray> lookInTrash(const Entry& e, qint64* entriesRead) const;
    bool watchedUnchanged(const Entry& e) const;
    void receive(const Pass& pass);

    static QByteArray mountRoot(const Entry& e)
    {
        return e.ancestorPaths.empty() ? QByteArray("/") : e.ancestorPaths.back();
    }

    Bookmarks* const m_owner;
    const std::shared_ptr<Clock> m_clock;
    const QByteArray m_home;
    const BookmarkLimits m_limits;
    QHash<QByteArray, Entry> m_cache;
    Stats m_stats;
    // Last, so that its thread is stopped before anything it reports to goes.
    BackgroundSearch m_background;
};

Bookmarks::Impl::Entry& Bookmarks::Impl::entryFor(const QByteArray& bookmark)
{
    const auto it = m_cache.find(bookmark);
    if (it != m_cache.end())
        return *it;
    if (m_cache.size() >= kCacheLimit)
        m_cache.clear();

    Entry e;
    if (std::optional<Contents> decoded = BookmarkFormat::decode(bookmark)) {
        e.valid = true;
        e.contents = std::move(*decoded);
        e.path = FilePath::fromBytes(e.contents.path);
        QByteArray folder = e.contents.path;
        while (e.ancestorPaths.size() < e.contents.ancestors.size() && folder != "/") {
            folder = parentOf(folder);
            e.ancestorPaths.push_back(folder);
        }
        e.contents.ancestors.resize(e.ancestorPaths.size());
        const int n = int(e.ancestorPaths.size());
        const auto home = std::find(e.ancestorPaths.begin(), e.ancestorPaths.end(), m_home);
        if (home != e.ancestorPaths.end())
            e.ringTop = int(home - e.ancestorPaths.begin());
        else if (n > 0 && e.ancestorPaths.back() == "/")
            e.ringTop = n - 2;
        else
            e.ringTop = n - 1;
    }
    return *m_cache.insert(bookmark, std::move(e));
}

std::optional<FileRefs::Resolution> Bookmarks::Impl::resolveAway(Entry& e, const QByteArray& bookmark)
{
    if (!e.hint.isEmpty()) {
        if (isSameFile(e.contents, e.hint))
            return Resolution{e.hintPath, true, true};
        e.hint.clear();
        e.hintPath.clear();
    }
    // A change of a folder on the way ends the back-off at once, but background passes keep to the schedule: a
    // folder that changes all the time must not keep the worker busy.
    bool folderChanged = false;
    if (e.interval > 0) {
        folderChanged = !watchedUnchanged(e);
        if (!folderChanged && m_clock->now() < e.retryAt)
            return std::nullopt;
        if (folderChanged)
            e.interval = 0;
    }

    ++m_stats.searches;
    std::vector<QByteArray> ringRoots;
    if (std::optional<QByteArray> found = search(e, &ringRoots)) {
        e.interval = 0;
        e.watching = false;
        e.hint = *found;
        e.hintPath = FilePath::fromBytes(*found);
        return Resolution{e.hintPath, true, true};
    }
    e.interval = e.interval == 0 ? kFirstBackOff : std::min(e.interval * 2, kLongestBackOff);
    e.retryAt = m_clock->now() + e.interval;
    if (!folderChanged)
        m_background.add(Job{bookmark, e.contents, mountRoot(e), std::move(ringRoots)});
    return std::nullopt;
}

std::optional<QByteArray> Bookmarks::Impl::search(Entry& e, std::vector<QByteArray>* ringRoots)
{
    const Contents& c = e.contents;
    const int n = int(e.ancestorPaths.size());
    qint64 entries = 0;
    struct statx st;

    // The deepest ancestor still at its recorded place; the deepest folder that exists there at all is watched.
    e.watching = false;
    int located = -1;
    for (int i = 0; i < n && located < 0; ++i) {
        if (!statPath(e.ancestorPaths[i], &st))
            continue;
        if (!e.watching) {
            e.watching = true;
            e.watched = e.ancestorPaths[i];
            e.watchedMtime = mtimeOf(st);
        }
        if (st.stx_ino == c.ancestors[i] && S_ISDIR(st.stx_mode))
            located = i;
    }
    // Down again through the folders renamed in place.
    std::vector<QByteArray> current(static_cast<size_t>(n));
    if (located >= 0) {
        for (int i = located; i < n; ++i)
            current[i] = e.ancestorPaths[i];
        while (located > 0) {
            const int i = located - 1;
            QByteArray folder = findFolder(current[i + 1], nameOf(e.ancestorPaths[i]), c.ancestors[i], &entries);
            if (folder.isEmpty())
                break;
            current[i] = std::move(folder);
            located = i;
        }
    }

    std::optional<QByteArray> found;
    if (located == 0) {
        // In the parent: under the recorded name when the parent itself was repaired, else renamed in place.
        const QByteArray byName = joined(current[0], nameOf(c.path));
        if (current[0] != e.ancestorPaths[0] && isSameFile(c, byName))
            found = byName;
        if (!found) {
            for (const TreeSearch::Match& m : TreeSearch::scanFolder(current[0], {c.inode}, &entries)) {
                if (isSameFile(c, m.path)) {
                    found = m.path;
                    break;
                }
            }
        }
    }
    if (!found)
        found = lookInTrash(e, &entries);
    if (!found && located >= 0 && located <= e.ringTop) {
        TreeSearch::Request request;
        for (int i = located; i <= e.ringTop; ++i)
            request.roots.push_back(current[i]);
        request.wanted = {c.inode};
        request.budget = m_limits.ringEntries;
        request.newestFirst = true;
        request.accept = [&](const TreeSearch::Match& m) { return isSameFile(c, m.path); };
        const TreeSearch::Result result = TreeSearch::run(request);
        entries += result.entriesRead;
        if (!result.matches.empty())
            found = result.matches.front().path;
        *ringRoots = std::move(request.roots);
    }
    m_stats.entriesRead += entries;
    return found;
}

// The trash cans' top level holds the file itself, or a folder it was in when that folder was trashed.
std::optional<QByteArray> Bookmarks::Impl::lookInTrash(const Entry& e, qint64* entriesRead) const
{
    const Contents& c = e.contents;
    std::unordered_set<quint64> wanted{c.inode};
    for (int i = 0; i < e.ringTop; ++i)
        wanted.insert(c.ancestors[i]);

    QList<QByteArray> cans{FilePath::toBytes(Trash::homeTrashFiles())};
    for (const QString& can : Trash::mountTrashFiles(FilePath::fromBytes(mountRoot(e)))) {
        const QByteArray bytes = FilePath::toBytes(can);
        if (!cans.contains(bytes))
            cans.append(bytes);
    }
    for (const QByteArray& can : cans) {
        for (const TreeSearch::Match& m : TreeSearch::scanFolder(can, wanted, entriesRead)) {
            QByteArray candidate = m.path;
            if (m.inode != c.inode) {
                const auto at = std::find(c.ancestors.begin(), c.ancestors.end(), m.inode);
                candidate += c.path.mid(e.ancestorPaths[size_t(at - c.ancestors.begin())].size());
            }
            if (isSameFile(c, candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

bool Bookmarks::Impl::watchedUnchanged(const Entry& e) const
{
    if (!e.watching)
        return true;
    struct statx st;
    return statPath(e.watched, &st) && mtimeOf(st) == e.watchedMtime;
}

void Bookmarks::Impl::receive(const Pass& pass)
{
    ++m_stats.backgroundPasses;
    m_stats.entriesRead += pass.entriesRead;
    bool any = false;
    for (const auto& [key, path] : pass.finds) {
        const auto it = m_cache.find(key);
        if (it == m_cache.end() || !it->valid)
            continue;
        it->hint = path;
        it->hintPath = FilePath::fromBytes(path);
        any = true;
    }
    if (any)
        emit m_owner->found();
}

Bookmarks::Bookmarks(std::shared_ptr<Clock> clock, QString home, QObject* parent, BookmarkLimits limits)
    : FileRefs(parent)
{
    if (home.isEmpty())
        home = QDir::homePath();
    m_impl = std::make_unique<Impl>(this, std::move(clock), cleanPath(FilePath::toBytes(home)), limits);
}

Bookmarks::~Bookmarks() = default;

std::optional<QByteArray> Bookmarks::make(const QString& path, int options)
{
    Q_UNUSED(options);
    const QByteArray bytes = cleanPath(FilePath::toBytes(path));
    struct statx st;
    if (bytes.isEmpty() || !statPath(bytes, &st))
        return std::nullopt;

    Contents c;
    c.path = bytes;
    c.device = deviceOf(st);
    c.fsid = fsidOf(bytes).value_or(0);
    c.inode = st.stx_ino;
    c.birth = birthOf(st);
    c.fileType = st.stx_mode & S_IFMT;
    c.size = st.stx_size;
    c.mtime = mtimeOf(st);
    // Up to the mount root: the last folder on the file's device.
    QByteArray folder = bytes;
    while (folder != "/") {
        folder = parentOf(folder);
        struct statx up;
        if (!statPath(folder, &up) || deviceOf(up) != c.device)
            break;
        c.ancestors.push_back(up.stx_ino);
    }
    return BookmarkFormat::encode(c);
}

std::optional<FileRefs::Resolution> Bookmarks::resolve(const QByteArray& bookmark, int options)
{
    Q_UNUSED(options);
    Impl::Entry& e = m_impl->entryFor(bookmark);
    if (!e.valid)
        return std::nullopt;
    struct statx st;
    if (statPath(e.contents.path, &st)) {
        const Identity identity = identify(e.contents, st, e.contents.path);
        // Something else of the same type at the recorded path is the file saved anew by an atomic rename: the
        // path wins.
        if (identity != Identity::other || (st.stx_mode & S_IFMT) == e.contents.fileType) {
            if (e.interval != 0 || !e.hint.isNull()) {
                e.interval = 0;
                e.watching = false;
                e.hint.clear();
                e.hintPath.clear();
            }
            return Resolution{e.path, identity != Identity::same, true};
        }
    }
    return m_impl->resolveAway(e, bookmark);
}

Bookmarks::Stats Bookmarks::stats() const
{
    return m_impl->m_stats;
}
