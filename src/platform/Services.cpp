#include "platform/Services.h"

#include "platform/freedesktop/AppearanceWatcher.h"
#include "platform/freedesktop/Autostart.h"
#include "platform/freedesktop/DesktopNotices.h"
#include "platform/freedesktop/DesktopServices.h"
#include "platform/freedesktop/SettingsPortal.h"
#include "platform/qt/ClipboardPasteboard.h"
#include "platform/qt/MimePasteboard.h"
#include "platform/x11/X11DragSource.h"
#include "platform/x11/X11DropContext.h"
#include "platform/x11/X11DropOutcome.h"
#include "platform/x11/X11HotKey.h"
#include "platform/x11/X11Promises.h"

#include "platform/files/Bookmarks.h"
#include "platform/files/PosixFiles.h"
#include "platform/files/PosixTrash.h"
#include "platform/files/Trash.h"
#include "platform/files/UserTemp.h"
#include "platform/freedesktop/FileIcons.h"
#include "platform/freedesktop/JsonSettings.h"
#include "platform/freedesktop/ReduceMotion.h"
#include "platform/freedesktop/ThumbnailSources.h"
#include "platform/qt/QtClock.h"
#include "platform/qt/QtScreens.h"
#include "platform/x11/WindowPanel.h"
#include "shelf/Thumbs.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>

#include <malloc.h>

namespace Platform {

namespace {

// glibc's own starting threshold for serving a block with a mapping of its own.
constexpr int kMmapThreshold = 128 * 1024;

} // namespace

Services makeServices(Session session, const QStringList& loginArguments)
{
    // Pictures' pixel buffers (a thumbnail, a converted picture, a drag's picture) are mapped and unmapped on their
    // own, never carved out of a heap. glibc otherwise raises the threshold to the largest such block freed, and
    // every later one is cut from the heap or a worker's arena, where what it leaves behind stays resident; a fixed
    // threshold keeps the trim threshold fixed too.
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    auto clock = std::make_shared<QtClock>();
    Services services;
    // The running tray gives up owned content into the user's trash; a one-shot mode's stores are its own and delete.
    std::shared_ptr<PosixTrash> trash;
    if (session == Session::desktop)
        trash = std::make_shared<PosixTrash>(FilePath::toBytes(Trash::homeTrash()));
    services.store = StoreServices{std::make_shared<Bookmarks>(clock), std::make_shared<PosixFiles>(trash), clock};
    const bool wayland = session == Session::desktop && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    services.shelf = Shelf::Services{clock, std::make_shared<QtScreens>(), std::make_shared<JsonSettings>(),
                                     std::make_shared<WindowPanelFactory>(wayland)};
    // The portal's settings are read once at start and then followed, never waited on.
    std::shared_ptr<SettingsPortal> portal;
    if (session == Session::desktop) {
        portal = std::make_shared<SettingsPortal>(QList<SettingsPortal::Key>{
            {AppearanceWatcher::kGroup, AppearanceWatcher::kKey}, ReduceMotion::kGnomeAnimations});
        services.appearance = std::make_shared<AppearanceWatcher>(portal);
    }
    services.shelf.wayland = wayland;
    auto motion = std::make_shared<ReduceMotion>(clock, portal);
    services.shelf.reduceMotion = [motion] { return motion->active(); };
    auto sources = session == Session::desktop
                       ? std::make_unique<ThumbnailSources>(std::make_unique<DBusThumbnailer>(clock),
                                                            QStringList{QDir::tempPath()})
                       : std::make_unique<ThumbnailSources>(nullptr, QStringList{}, ThumbnailSources::Cache::unused);
    services.shelf.thumbs = std::make_shared<Thumbs>(std::move(sources));
    // glibc gives back only the free top of each heap by itself; malloc_trim(0) also returns the free pages inside
    // every arena, which the workers' bursts otherwise leave resident.
    services.shelf.releaseMemory = [] { ::malloc_trim(0); };
    services.shelf.desktop = std::make_shared<DesktopServices>();
    // The running tray tells the desktop; a one-shot mode reports on its own output.
    if (session == Session::desktop)
        services.shelf.notices =
            std::make_shared<DesktopNotices>(QDBusConnection::sessionBus(), services.shelf.desktop);
    auto icons = std::make_shared<FileIcons>();
    services.shelf.fileIcons = [icons](const QString& path, int pixelSize) { return icons->icon(path, pixelSize); };
    services.shelf.previewText = &Platform::writePreviewText;
    if (session == Session::desktop)
        services.shelf.clipboard = std::make_shared<ClipboardPasteboard>();
    // Promised files are received on X11 alone: the receivers need the drop as Qt's XDND messages tell it.
    MimePasteboard::PromiseFactory promises;
    if (session == Session::desktop)
        promises = X11Promises::factory(X11DropContext::install(), clock);
    services.shelf.dropped = [promises](const QMimeData& data) -> std::unique_ptr<Pasteboard> {
        return std::make_unique<MimePasteboard>(&data, promises);
    };
    services.shelf.dragged = [](QMimeData& data) -> std::unique_ptr<Pasteboard> {
        return std::make_unique<MimePasteboard>(&data);
    };
    // On X11 the drop a drag out reports is the target's last answer before it: its XdndFinished has the last word.
    if (session == Session::desktop) {
        if (auto outcome = X11DropOutcome::install()) {
            services.shelf.confirmDrop = [outcome](QDrag* drag, std::function<void(bool)> done) {
                outcome->await(drag, std::move(done));
            };
        }
    }
    if (session == Session::desktop) {
        const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 && x11->connection()) {
            services.drags = std::make_shared<X11DragSource>(clock);
            services.hotKey = [](std::function<void()> action) -> std::unique_ptr<HotKey> {
                return std::make_unique<X11HotKey>(X11HotKey::kToggleKeysym, X11HotKey::kToggleModifiers,
                                                   std::move(action));
            };
        }
        services.loginItem =
            std::make_shared<Autostart>(QStringList{QCoreApplication::applicationFilePath()} + loginArguments);
    }
    return services;
}

} // namespace Platform
