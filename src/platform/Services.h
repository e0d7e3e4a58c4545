#pragma once

#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QKeyCombination>
#include <QStringList>

#include <functional>
#include <memory>

class AppearanceWatcher;
class DragSource;
class HotKey;
class LoginItem;

namespace Platform {

// The real implementations behind the store, the shelf and the application shell, made in one place for the running
// tray, the one-shot modes and the benchmarks; the stores of one run share one set.
struct Parts {
    StoreBacking store;
    Shelf::Environment shelf;
    // The desktop's light or dark appearance; none in a one-shot mode.
    std::shared_ptr<AppearanceWatcher> appearance;
    // Where drags in other applications are seen; none where they cannot be (not on X11, a one-shot mode).
    std::shared_ptr<DragSource> drags;
    // Registers the global hot key (the chord as Qt names it) with its action; none where there is no such key.
    std::function<std::unique_ptr<HotKey>(QKeyCombination, std::function<void()>)> hotKey;
    // Starting at login.
    std::shared_ptr<LoginItem> loginItem;
};

enum class Session {
    // The running tray: the desktop's thumbnail service and the shared thumbnail cache take part.
    desktop,
    // A one-shot mode: thumbnails are our own decodes only; nothing is read from or written into the user's cache
    // and no service of the session is asked.
    oneShot,
};

// loginArguments follow the program's path on the command line that starts it at login.
Parts makeParts(Session session, const QStringList& loginArguments = {});

} // namespace Platform
