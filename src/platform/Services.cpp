#include "platform/Services.h"

#include "platform/PlatformLog.h"
#include "platform/freedesktop/AppearanceWatcher.h"
#include "platform/freedesktop/Autostart.h"
#include "platform/freedesktop/DesktopNotices.h"
#include "platform/freedesktop/DesktopServices.h"
#include "platform/freedesktop/SettingsPortal.h"
#include "platform/promises/X11DropContext.h"
#include "platform/promises/X11Promises.h"
#include "platform/qt/ClipboardPasteboard.h"
#include "platform/qt/MimePasteboard.h"
#include "platform/x11/X11DragSource.h"
#include "platform/x11/X11DropOutcome.h"
#include "platform/x11/X11HotKey.h"
#include "platform/x11/Xcb.h"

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
#include <QDrag>
#include <QKeySequence>

#include <malloc.h>

namespace Platform {

namespace {

// glibc's own starting threshold for serving a block with a mapping of its own.
constexpr int kMmapThreshold = 128 * 1024;

// glibc gives back only the free top of each heap by itself; malloc_trim(0) also returns the free pages inside every
// arena, which the workers' bursts otherwise leave resident.
class MallocRelease final : public MemoryRelease {
public:
    void release() override { ::malloc_trim(0); }
};

// A drop's content as Qt delivers it, with the promised files the platform can receive.
class MimeDrops final : public TakeIn::Drops {
public:
    explicit MimeDrops(MimePasteboard::PromiseFactory promises)
        : m_promises(std::move(promises))
    {
    }
    std::unique_ptr<Pasteboard> read(const QMimeData& data) override
    {
        return std::make_unique<MimePasteboard>(&data, m_promises);
    }

private:
    MimePasteboard::PromiseFactory m_promises;
};

// Qt's own drag, and on X11 the target's XdndFinished as the last word on the drop.
class QtDrags final : public DragOut::Drags {
public:
    explicit QtDrags(std::shared_ptr<X11DropOutcome> outcome)
        : m_outcome(std::move(outcome))
    {
    }
    std::unique_ptr<Pasteboard> writer(QMimeData& data) override { return std::make_unique<MimePasteboard>(&data); }
    Qt::DropAction run(QDrag& drag, Qt::DropActions allowed) override { return drag.exec(allowed, Qt::CopyAction); }
    bool confirms() const override { return bool(m_outcome); }
    void confirm(QDrag* drag, std::function<void(bool)> done) override { m_outcome->await(drag, std::move(done)); }

private:
    std::shared_ptr<X11DropOutcome> m_outcome;
};

class DesktopMotion final : public Placement::Motion {
public:
    explicit DesktopMotion(std::shared_ptr<ReduceMotion> motion)
        : m_motion(std::move(motion))
    {
    }
    bool reduced() const override { return m_motion->active(); }

private:
    std::shared_ptr<ReduceMotion> m_motion;
};

class ThemeIcons final : public ItemPreview::Icons {
public:
    QImage icon(const QString& path, int pixelSize) override { return m_icons.icon(path, pixelSize); }

private:
    FileIcons m_icons;
};

class TempTextFiles final : public ItemPreview::TextFiles {
public:
    std::optional<QString> write(const QString& text) override { return writePreviewText(text); }
};

} // namespace

Parts makeParts(Session session, const QStringList& loginArguments)
{
    // Pictures' pixel buffers (a thumbnail, a converted picture, a drag's picture) are mapped and unmapped on their
    // own, never carved out of a heap. glibc otherwise raises the threshold to the largest such block freed, and
    // every later one is cut from the heap or a worker's arena, where what it leaves behind stays resident; a fixed
    // threshold keeps the trim threshold fixed too.
    ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    auto clock = std::make_shared<QtClock>();
    Parts parts;
    // The running tray gives up owned content into the user's trash; a one-shot mode's stores are its own and delete.
    std::shared_ptr<PosixTrash> trash;
    if (session == Session::desktop)
        trash = std::make_shared<PosixTrash>(FilePath::toBytes(Trash::homeTrash()));
    parts.store = StoreBacking{std::make_shared<Bookmarks>(clock), std::make_shared<PosixFiles>(trash), clock};
    const bool wayland = session == Session::desktop && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    parts.shelf = Shelf::Environment{clock, std::make_shared<QtScreens>(), std::make_shared<JsonSettings>(),
                                     std::make_shared<WindowPanelFactory>(wayland)};
    // The portal's settings are read once at start and then followed, never waited on.
    std::shared_ptr<SettingsPortal> portal;
    if (session == Session::desktop) {
        portal = std::make_shared<SettingsPortal>(QList<SettingsPortal::Key>{
            {AppearanceWatcher::kGroup, AppearanceWatcher::kKey}, ReduceMotion::kGnomeAnimations});
        parts.appearance = std::make_shared<AppearanceWatcher>(portal);
    }
    parts.shelf.wayland = wayland;
    parts.shelf.motion = std::make_shared<DesktopMotion>(std::make_shared<ReduceMotion>(clock, portal));
    auto sources = session == Session::desktop
                       ? std::make_unique<ThumbnailSources>(std::make_unique<DBusThumbnailer>(clock),
                                                            QStringList{QDir::tempPath()})
                       : std::make_unique<ThumbnailSources>(nullptr, QStringList{}, ThumbnailSources::Cache::unused);
    parts.shelf.thumbs = std::make_shared<Thumbs>(std::move(sources));
    parts.shelf.memory = std::make_shared<MallocRelease>();
    parts.shelf.desktop = std::make_shared<DesktopServices>();
    // The running tray tells the desktop; a one-shot mode reports on its own output.
    if (session == Session::desktop)
        parts.shelf.notices = std::make_shared<DesktopNotices>(QDBusConnection::sessionBus(), parts.shelf.desktop);
    parts.shelf.fileIcons = std::make_shared<ThemeIcons>();
    parts.shelf.previewTexts = std::make_shared<TempTextFiles>();
    if (session == Session::desktop)
        parts.shelf.clipboard = std::make_shared<ClipboardPasteboard>();
    // Promised files are received on X11 alone: the receivers need the drop as Qt's XDND messages tell it.
    MimePasteboard::PromiseFactory promises;
    if (session == Session::desktop)
        promises = X11Promises::factory(X11DropContext::install(), clock);
    parts.shelf.drops = std::make_shared<MimeDrops>(promises);
    // On X11 the drop a drag out reports is the target's last answer before it: its XdndFinished has the last word.
    parts.shelf.drags = std::make_shared<QtDrags>(session == Session::desktop ? X11DropOutcome::install() : nullptr);
    if (session == Session::desktop) {
        if (Xcb::qtConnection()) {
            parts.drags = std::make_shared<X11DragSource>(clock);
            parts.hotKey = [](QKeyCombination chord, std::function<void()> action) -> std::unique_ptr<HotKey> {
                const auto x = X11HotKey::chordOf(chord);
                if (!x) {
                    qCWarning(lcPlatform) << "the hot key" << QKeySequence(chord).toString(QKeySequence::PortableText)
                                          << "has no X11 key: none is grabbed";
                    return nullptr;
                }
                return std::make_unique<X11HotKey>(x->first, x->second, std::move(action));
            };
        }
        parts.loginItem =
            std::make_shared<Autostart>(QStringList{QCoreApplication::applicationFilePath()} + loginArguments);
    }
    return parts;
}

} // namespace Platform
