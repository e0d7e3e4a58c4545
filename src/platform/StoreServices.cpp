/*
 * Builds the store's bookmark, file and clock services, handing the bookmarks the same clock the
 * store gets.
 */
#include "platform/StoreServices.h"

#include "platform/Bookmarks.h"
#include "platform/PosixFiles.h"
#include "platform/QtClock.h"

namespace Platform {

StoreServices makeStoreServices()
{
    auto clock = std::make_shared<QtClock>();
    return StoreServices{std::make_shared<Bookmarks>(clock), std::make_shared<PosixFiles>(), clock};
}

} // namespace Platform
