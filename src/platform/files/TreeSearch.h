#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <unordered_set>
#include <vector>

// Finds files by inode number in folder trees, reading only the listings: the d_ino of each entry is compared with
// the wanted numbers, without a stat per entry. Folders are opened read-only without touching their access times.
namespace TreeSearch {

struct Match {
    // The entry's path: the folder's path as given plus the entry's name.
    QByteArray path;
    quint64 inode = 0;
};

struct Request {
    // Searched one after another, breadth first; a folder already searched in this request is not searched again,
    // so a ring of ever wider roots reads each entry once.
    std::vector<QByteArray> roots;
    std::unordered_set<quint64> wanted;
    // Listing entries to read at most.
    qint64 budget = 0;
    // Folders whose names start with "." are searched after everything else.
    bool hiddenLast = true;
    // The subfolders of each folder are searched most recently modified first: a file moved into a folder has just
    // changed it. Costs one stat per subfolder, none per file.
    bool newestFirst = false;
    // Checked between folders; the search ends soon after it becomes true.
    const std::atomic<bool>* cancel = nullptr;
    // Says whether a candidate is the file sought; an accepted candidate's inode is no longer wanted. Without it
    // every candidate is accepted.
    std::function<bool(const Match&)> accept;
};

struct Result {
    std::vector<Match> matches;
    qint64 entriesRead = 0;
    // Every wanted inode was found, or every folder below the roots was read.
    bool complete = false;
};

// Walks the roots' trees without following symbolic links or crossing into other file systems.
Result run(const Request& request);

// The entries directly inside one folder whose inode is wanted.
std::vector<Match> scanFolder(const QByteArray& folder, const std::unordered_set<quint64>& wanted, qint64* entriesRead);

} // namespace TreeSearch
