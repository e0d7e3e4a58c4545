#pragma once

#include "platform/Services.h"
#include "platform/qt/OpenRequest.h"
#include "shelf/Shelf.h"
#include "shelf/ShelfSettings.h"
#include "store/Store.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ClosureItem;
class QAction;
class DragWatcher;
class HotKey;
class QMenu;
class QSystemTrayIcon;

// The running application: owns the store, the shelf, the drag watcher, the hot key and the status-bar item with its
// menu for the whole process.
class App final : public QObject {
    Q_OBJECT

public:
    // How files asked to be opened ended.
    enum class Opened {
        // On the tray and in the list saved on disk.
        saved,
        // None of them could be put on the tray.
        nothing,
        // On the tray, but the list could not be saved.
        unsaved,
    };
    using OpenDone = std::function<void(Opened)>;

    // Runs on a store that is open and holds its folder; the shelf is made on it at launch.
    App(std::shared_ptr<Store> store, Platform::Parts parts);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Store& store() { return *m_store; }
    Shelf* shelf() const { return m_shelf.get(); }
    DragWatcher* watcher() const { return m_watcher.get(); }
    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* statusItem() const { return m_status.get(); }
    // Files asked to be opened before launch had finished, in the order they were asked for.
    const QStringList& pending() const { return m_pending; }

    // The launch: the shelf on the store, the drag watcher and the hot key wired to it, the status item with its
    // menu, the shelf brought back as it was left, and the files asked for meanwhile taken in, in one item.
    void launch();
    // Files asked to be opened (given at start, handed over by a second start): taken in at once after launch,
    // kept until launch before; done is told how they ended, once they have.
    void open(const QStringList& paths, OpenDone done = {});
    // A second start without files asks for the tray; done is called once it has been shown or asked for.
    void showRequested(std::function<void()> done = {});
    // A command from the command line, run once launched: toggle as the status menu's first entry does, show, or
    // hide (tucking or hiding as that entry does); answered with the tray's state after it ("shown", "tucked",
    // "hidden"). The list is answered with the items as the store saves them.
    void command(OpenRequest::Kind kind, std::function<void(QByteArray)> answer);
    // Files opened through the application become one item; the handle announces it unless the tray is out. A long
    // list is bookmarked off the main thread: done may be called later.
    void take(const QStringList& paths, OpenDone done = {});

    // The menu's titles and check marks as they are now; run each time the menu is about to open.
    void menuNeedsUpdate();
    // The clipboard taken in: the tray comes out with it, or a beep when it holds nothing usable.
    void takeClipboard();
    // The tray, when it is out, comes out again on that side.
    void setSide(ShelfSettings::Side side);
    void switchLoginItem();
    // The desktop switched between light and dark: the views are drawn again and the status icon tinted anew.
    void appearanceChanged();

private:
    void setupMenu();

    Platform::Parts m_platform;
    ShelfSettings m_settings;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<DragWatcher> m_watcher;
    std::unique_ptr<HotKey> m_hotKey;
    // The hot key's chord, read from the settings once at launch.
    QKeyCombination m_hotKeyChord = ShelfSettings::kDefaultHotKey;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_status;
    ClosureItem* m_toggleItem = nullptr;
    ClosureItem* m_rightItem = nullptr;
    ClosureItem* m_leftItem = nullptr;
    ClosureItem* m_removeItem = nullptr;
    ClosureItem* m_tuckItem = nullptr;
    ClosureItem* m_loginItem = nullptr;
    ClosureItem* m_undoItem = nullptr;
    // The status menu's entries with their symbols, tinted for the menu's text colour last seen.
    QList<std::pair<QAction*, QString>> m_symbols;
    std::optional<QRgb> m_symbolInk;
    // Whether the first entry said it tucks the tray when the menu last opened.
    bool m_toggleTucks = false;
    QStringList m_pending;
    QList<OpenDone> m_pendingDone;
    bool m_showPending = false;
    QList<std::function<void()>> m_shownDone;
    QList<std::function<void()>> m_commandsWaiting;
};
