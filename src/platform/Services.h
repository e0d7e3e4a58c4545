#pragma once

#include "shelf/Shelf.h"
#include "store/Store.h"

#include <memory>

class AppearanceWatcher;

namespace Platform {

// The real services behind the store and the shelf, made in one place for the running tray, the one-shot modes and
// the benchmarks; the stores of one run share one set.
struct Services {
    StoreServices store;
    Shelf::Services shelf;
    // The desktop's light or dark appearance; none in a one-shot mode.
    std::shared_ptr<AppearanceWatcher> appearance;
};

enum class Session {
    // The running tray: the desktop's thumbnail service and the shared thumbnail cache take part.
    desktop,
    // A one-shot mode: thumbnails are our own decodes only; nothing is read from or written into the user's cache
    // and no service of the session is asked.
    oneShot,
};

Services makeServices(Session session);

} // namespace Platform
