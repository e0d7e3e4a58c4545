/*
 * Turns text files under /proc into figures for one process. Each reading goes through readSmall,
 * where a failed open or read becomes an empty string, and the parsers turn that into a negative
 * value or an absent thread. No state is kept between calls, so a rate needs two wakeUps maps
 * handed to wakeUpsBetween.
 */
#include "ProcStat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace ProcStat {

namespace {

// The small files of /proc read in one call.
std::string readSmall(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

long statusField(const std::string& status, const char* name)
{
    const size_t at = status.find(name);
    // strtol skips the blanks after the name and stops at the unit: "VmRSS:   2048 kB" gives 2048.
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + std::strlen(name), nullptr, 10);
}

} // namespace

double mainThreadRun(pid_t pid)
{
    const std::string text = readSmall("/proc/" + std::to_string(pid) + "/schedstat");
    return text.empty() ? -1 : double(std::strtoull(text.c_str(), nullptr, 10)) / 1e9;
}

double rssMiB(pid_t pid)
{
    return double(statusField(readSmall("/proc/" + std::to_string(pid) + "/status"), "VmRSS:")) / 1024;
}

double pssMiB(pid_t pid)
{
    // The leading newline ties the match to a line start, so "SwapPss:" cannot match.
    return double(statusField(readSmall("/proc/" + std::to_string(pid) + "/smaps_rollup"), "\nPss:")) / 1024;
}

std::map<pid_t, long> wakeUps(pid_t pid)
{
    const std::string base = "/proc/" + std::to_string(pid) + "/task/";
    std::map<pid_t, long> counts;
    DIR* tasks = ::opendir(base.c_str());
    if (!tasks)
        return counts;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const long n = statusField(readSmall(base + entry->d_name + "/status"), "voluntary_ctxt_switches:");
        // A thread that ended after being listed reads as -1 and is left out.
        if (n >= 0)
            counts[pid_t(std::atol(entry->d_name))] = n;
    }
    ::closedir(tasks);
    return counts;
}

long wakeUpsBetween(const std::map<pid_t, long>& before, const std::map<pid_t, long>& after)
{
    long sum = 0;
    for (const auto& [tid, count] : after) {
        const auto earlier = before.find(tid);
        // With {10: 5, 11: 7} before and {10: 9, 12: 3} after, the sum is 4 + 3 = 7; ended thread
        // 11 adds nothing.
        sum += count - (earlier != before.end() ? earlier->second : 0);
    }
    return sum;
}

} // namespace ProcStat
