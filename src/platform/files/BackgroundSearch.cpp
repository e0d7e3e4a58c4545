/*
 * Looks for moved files on a separate thread, folding the queued jobs into a single tree walk.
 * Jobs gather in a list under a mutex; the loop takes the whole list, runs one pass without
 * holding the lock and hands the finds to the callback. Stopping uses two signals: a flag under
 * the mutex for a waiting thread and an atomic one for a running pass.
 */
#include "platform/files/BackgroundSearch.h"

#include "platform/files/FileIdentity.h"
#include "platform/files/TreeSearch.h"

#include <QSet>

#include <algorithm>

namespace BackgroundSearch {

using namespace FileIdentity;

Pass searchAll(const std::vector<Job>& jobs, qint64 budget, const std::atomic<bool>& cancel)
{
    Pass pass;
    std::vector<bool> done(jobs.size(), false);
    // Callers test done[i] first, so a job gets at most one find.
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
        // With mount root "/mnt/a", the path "/mnt/a/x/f" leaves "/x/f", tried as "/media/b/x/f"
        // on another mount. For "/" nothing is cut, which keeps the leading slash.
        const QByteArray below = job.contents.path.mid(job.mountRoot == "/" ? 0 : job.mountRoot.size());
        for (const QByteArray& mount : otherMounts(job.contents.fsid, job.mountRoot)) {
            const QByteArray moved = (mount == "/" ? QByteArray() : mount) + below;
            if (!done[i] && isSameFile(job.contents, moved))
                settle(i, moved);
            // The mount becomes a root even when the job was just settled.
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
        // No early exit on a find: several jobs may seek the same file.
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

Worker::Worker(qint64 budget, std::function<void(Pass)> deliver)
    : m_budget(budget)
    , m_deliver(std::move(deliver))
{
}

Worker::~Worker()
{
    {
        // Set under the lock, so the loop cannot test its wait condition, miss the flag and then
        // sleep through the notification.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cancel.store(true);
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void Worker::add(Job job)
{
    const std::lock_guard lock(m_mutex);
    const auto same =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const Job& queued) { return queued.key == job.key; });
    if (same != m_pending.end())
        *same = std::move(job);
    else
        m_pending.push_back(std::move(job));
    // The thread starts with the first job; it blocks on the mutex until this method returns.
    if (!m_thread.joinable())
        m_thread = std::thread(&Worker::loop, this);
    m_wake.notify_one();
}

void Worker::loop()
{
    for (;;) {
        std::vector<Job> jobs;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
            if (m_stopping)
                return;
            // Leaves an empty queue, so jobs added during the search form the next pass.
            jobs.swap(m_pending);
        }
        Pass pass = searchAll(jobs, m_budget, m_cancel);
        if (m_cancel.load())
            return;
        m_deliver(std::move(pass));
    }
}

} // namespace BackgroundSearch
