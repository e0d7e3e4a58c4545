/*
 * Works out an item's pile size and the timestamp kept in added.
 */
#include "store/TrayItem.h"

#include <chrono>

namespace {
// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
constexpr double kEpoch2001 = 978307200.0;
} // namespace

int TrayItem::count() const
{
    // Two bookmarks and one owned file give 3; with neither, 0.
    if (kind == Kind::files)
        return int(bookmarks.size() + owned.size());
    return 1;
}

double TrayItem::now()
{
    using namespace std::chrono;
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return double(ns) / 1e9 - kEpoch2001;
}
