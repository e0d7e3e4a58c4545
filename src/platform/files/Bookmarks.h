#pragma once

#include "store/FileRefs.h"

#include <QString>

#include <memory>

class Clock;

// How many folder entries the searches for a moved file may read.
struct BookmarkLimits {
    // The synchronous search around the old place: a few milliseconds.
    qint64 ringEntries = 5000;
    // One background pass for all missing bookmarks: a whole home folder.
    qint64 backgroundEntries = 2000000;
};

// File bookmarks on Linux. A bookmark records the path as bytes and the file's identity (file system, inode, birth
// time) with the inodes of its ancestor folders; resolving tries the recorded path, then cheap repairs (a rename in
// place, renamed ancestor folders, the trash cans), then a bounded search around the old place, and finally hands
// the bookmark to a background search whose finds arrive through found().
class Bookmarks final : public FileRefs {
    Q_OBJECT

public:
    // What the searches have done so far, for tests and benchmarks.
    struct Stats {
        // Searches behind the recorded path (repairs and the ring search); back-off skips them.
        int searches = 0;
        // Listing entries read by the synchronous searches and by the background passes received.
        qint64 entriesRead = 0;
        // Background passes whose results have reached this thread.
        int backgroundPasses = 0;
    };

    // home bounds the search rings: a file below it is never searched for above it.
    explicit Bookmarks(std::shared_ptr<Clock> clock, QString home = {}, QObject* parent = nullptr,
                       BookmarkLimits limits = {});
    ~Bookmarks() override;
    Bookmarks(const Bookmarks&) = delete;
    Bookmarks& operator=(const Bookmarks&) = delete;

    std::optional<QByteArray> make(const QString& path, int options) override;
    std::optional<Resolution> resolve(const QByteArray& bookmark, int options) override;

    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
