#include "platform/files/Bookmarks.h"

#include "base/Clock.h"
#include "platform/files/BackgroundSearch.h"
#include "platform/files/BookmarkFormat.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/Trash.h"
#include "platform/files/TreeSearch.h"
#include "store/FilePath.h"

#include <QDir>
#include <QHash>
#include <QMetaObject>
#include <QSet>

#include <algorithm>

namespace {

using BackgroundSearch::Job;
using BackgroundSearch::Pass;
using BookmarkFormat::Contents;
using BookmarkFormat::Timestamp;
using namespace FileIdentity;

constexpr double kFirstBackOff = 2.0;
constexpr double kLongestBackOff = 300.0;
constexpr qsizetype kCacheLimit = 4096;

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
    BackgroundSearch::Worker m_background;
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
