/*
 * Searches folder trees breadth first by reading raw directory listings and comparing inode
 * numbers. Walk takes folders from a queue, lists one at a time and appends its subfolders, with
 * hidden ones optionally put aside until the roots are done. Its set of seen folders spans the
 * whole request, and one flag ends the walk on cancellation, a spent budget or the last match.
 * scanFolder uses the same listing code for a single folder, without budget, cancellation or
 * descent.
 */
#include "platform/files/TreeSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TreeSearch {

namespace {

constexpr size_t kListingBuffer = 32 * 1024;

// An open folder, closed when it goes.
class FolderFd {
public:
    // Roots may be reached through a symbolic link; folders inside a tree never are.
    FolderFd(const QByteArray& path, bool followLast)
    {
        // O_DIRECTORY makes the open fail on anything but a folder, so a name replaced by a file
        // since its listing is passed over.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW);
        m_fd = ::open(path.constData(), flags | O_NOATIME);
        // O_NOATIME is refused for folders of other owners.
        if (m_fd < 0 && errno == EPERM)
            m_fd = ::open(path.constData(), flags);
    }
    ~FolderFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;

    int get() const { return m_fd; }

private:
    int m_fd = -1;
};

QByteArray childPath(const QByteArray& folder, const char* name)
{
    const size_t length = std::strlen(name);
    QByteArray path;
    path.reserve(folder.size() + 1 + qsizetype(length));
    path.append(folder);
    // The root folder already ends in a slash, so "/" and "etc" give "/etc", not "//etc".
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name, qsizetype(length));
    return path;
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Calls onEntry(name, inode, type) for each entry of the open folder but "." and ".."; stops early when onEntry
// returns false. A read error ends the listing as if it were complete.
template <typename OnEntry>
void listFolder(int fd, std::vector<char>& buffer, OnEntry&& onEntry)
{
    for (;;) {
        const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        // Records vary in length, so each one's d_reclen leads to the next.
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
            offset += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems leave the type out of their listings.
                struct stat st;
                // Only folders matter to the callers, so other kinds stay DT_UNKNOWN; a link to a
                // folder is not taken for one, because the stat does not follow it.
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    type = DT_DIR;
            }
            if (!onEntry(entry->d_name, quint64(entry->d_ino), type))
                return;
        }
    }
}

struct Folder {
    QByteArray path;
    dev_t device = 0;
};

// Inode numbers are unique only within one file system, so a folder is identified by device and
// inode together.
struct FolderId {
    dev_t device;
    ino_t inode;

    friend bool operator==(const FolderId&, const FolderId&) = default;
};

struct FolderIdHash {
    size_t operator()(const FolderId& id) const noexcept
    {
        // The multiplication spreads neighbouring inode numbers before the device is mixed in.
        return std::hash<quint64>()(quint64(id.inode) * 0x9E3779B97F4A7C15ull ^ quint64(id.device));
    }
};

// Serves one request and keeps references to it and its result, so both must outlive the walk.
// Subfolders are queued rather than entered at once, which lets a single buffer and child list
// serve every folder and keeps one folder open at a time.
class Walk {
public:
    Walk(const Request& request, Result& result)
        : m_request(request)
        , m_result(result)
        , m_wanted(request.wanted)
        , m_buffer(kListingBuffer)
    {
    }

    void run()
    {
        if (m_wanted.empty()) {
            m_result.complete = true;
            return;
        }
        for (const QByteArray& root : m_request.roots) {
            std::deque<Folder> queue;
            searchFolder({root, 0}, true, queue);
            while (!queue.empty() && !m_stopped) {
                // Taken out of the queue before the search, which appends to that same queue; a
                // reference to the front would not survive the pop.
                const Folder folder = std::move(queue.front());
                queue.pop_front();
                searchFolder(folder, false, queue);
            }
            if (m_stopped)
                return;
        }
        // Hidden folders of all roots wait until here. Their subfolders join this same queue,
        // whether hidden or not.
        while (!m_hidden.empty() && !m_stopped) {
            const Folder folder = std::move(m_hidden.front());
            m_hidden.pop_front();
            searchFolder(folder, false, m_hidden);
        }
        if (!m_stopped)
            m_result.complete = true;
    }

private:
    void searchFolder(const Folder& folder, bool isRoot, std::deque<Folder>& queue)
    {
        if (m_request.cancel && m_request.cancel->load(std::memory_order_relaxed)) {
            m_stopped = true;
            return;
        }
        const FolderFd fd(folder.path, isRoot);
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            return;
        // A folder on another device than its parent is a mount point, and the walk stays out.
        // Roots are exempt, as their device is not known before the open.
        if (!isRoot && st.st_dev != folder.device)
            return;
        // Marked as seen once opened, so a root lying inside an earlier root's tree, or reached by
        // another path, is not listed twice.
        if (!m_seen.insert({st.st_dev, st.st_ino}).second)
            return;
        const dev_t device = st.st_dev;

        m_children.clear();
        listFolder(fd.get(), m_buffer, [&](const char* name, quint64 inode, unsigned char type) {
            // Checked before the entry is counted, so entriesRead never exceeds the budget; with a
            // budget of 0 the first entry found stops the walk.
            if (m_result.entriesRead >= m_request.budget) {
                m_stopped = true;
                return false;
            }
            ++m_result.entriesRead;
            if (m_wanted.count(inode) != 0) {
                Match match{childPath(folder.path, name), inode};
                // A refused candidate leaves its inode wanted, since a file on another root's file
                // system may bear the same number. An accepted one is erased, so further hard
                // links to it are not reported.
                if (!m_request.accept || m_request.accept(match)) {
                    m_wanted.erase(inode);
                    m_result.matches.push_back(std::move(match));
                    if (m_wanted.empty()) {
                        // Set here because the stop flag keeps run from setting it at its end.
                        m_result.complete = true;
                        m_stopped = true;
                        return false;
                    }
                }
            }
            // Looking the folder up now saves opening it later. It works when a wider root follows
            // a narrower one: after "/a/b", a search of "/a" does not queue "b" again.
            if (type == DT_DIR && m_seen.count({device, ino_t(inode)}) == 0) {
                Child child{{childPath(folder.path, name), device}, {}, name[0] == '.'};
                struct stat sub;
                // The stat needs the open descriptor, so it happens during the listing. When it
                // fails, the time stays 0 and the folder sorts behind newer ones.
                if (m_request.newestFirst && ::fstatat(fd.get(), name, &sub, AT_SYMLINK_NOFOLLOW) == 0)
                    child.modified = sub.st_mtim;
                m_children.push_back(std::move(child));
            }
            return true;
        });
        if (m_stopped)
            return;
        if (m_request.newestFirst) {
            // Nanoseconds decide between equal seconds, and folders with equal times keep their
            // listing order.
            std::stable_sort(m_children.begin(), m_children.end(), [](const Child& a, const Child& b) {
                return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec > b.modified.tv_sec
                                                              : a.modified.tv_nsec > b.modified.tv_nsec;
            });
        }
        for (Child& child : m_children) {
            if (m_request.hiddenLast && child.hidden)
                m_hidden.push_back(std::move(child.folder));
            else
                queue.push_back(std::move(child.folder));
        }
    }

    struct Child {
        Folder folder;
        struct timespec modified = {0, 0};
        bool hidden = false;
    };

    const Request& m_request;
    Result& m_result;
    // A copy, because accepted inodes are erased from it while the request stays unchanged.
    std::unordered_set<quint64> m_wanted;
    std::vector<char> m_buffer;
    std::unordered_set<FolderId, FolderIdHash> m_seen;
    std::deque<Folder> m_hidden;
    std::vector<Child> m_children;
    bool m_stopped = false;
};

} // namespace

Result run(const Request& request)
{
    Result result;
    Walk(request, result).run();
    return result;
}

// Adds to *entriesRead without resetting it, so a caller can sum several scans; the pointer must
// not be null. The wanted set is not reduced, so every hard link in the folder is returned.
std::vector<Match> scanFolder(const QByteArray& folder, const std::unordered_set<quint64>& wanted, qint64* entriesRead)
{
    std::vector<Match> matches;
    const FolderFd fd(folder, true);
    if (fd.get() < 0)
        return matches;
    std::vector<char> buffer(kListingBuffer);
    listFolder(fd.get(), buffer, [&](const char* name, quint64 inode, unsigned char) {
        ++*entriesRead;
        if (wanted.count(inode) != 0)
            matches.push_back({childPath(folder, name), inode});
        return true;
    });
    return matches;
}

} // namespace TreeSearch
