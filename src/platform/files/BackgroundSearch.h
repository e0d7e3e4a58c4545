#pragma once

#include "platform/files/BookmarkFormat.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The search for moved files that goes on on a thread of its own: one pass, with a large budget, for every bookmark
// that the synchronous search did not find.
namespace BackgroundSearch {

struct Job {
    QByteArray key;
    BookmarkFormat::Contents contents;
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
Pass searchAll(const std::vector<Job>& jobs, qint64 budget, const std::atomic<bool>& cancel);

// A thread that searches for every bookmark queued since its last pass, all in one pass.
class Worker final {
public:
    // deliver is called on the search thread after each pass that was not cancelled.
    Worker(qint64 budget, std::function<void(Pass)> deliver);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // A job for a bookmark already queued replaces the older one.
    void add(Job job);

private:
    void loop();

    const qint64 m_budget;
    const std::function<void(Pass)> m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Job> m_pending;
    bool m_stopping = false;
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace BackgroundSearch
