#pragma once

#include "platform/Services.h"
#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ClosureItem;
class DragWatcher;
class HotKey;
class QMenu;
class QSystemTrayIcon;

// The running application: owns the store, the shelf, the drag watcher, the hot key and the status-bar item with its
// menu for the whole process.
class App final : public QObject {
    Q_OBJECT

public:
    // Runs on a store that is open and holds its folder; the shelf is made on it at launch.
    App(std::shared_ptr<Store> store, Platform::Services services);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Store& store() { return *m_store; }
    Shelf* shelf() const { return m_shelf.get(); }
    DragWatcher* watcher() const { return m_watcher.get(); }
    QMenu* menu() const { return m_menu.get(); }
    // Files asked to be opened before launch had finished, in the order they were asked for.
    const QStringList& pending() const { return m_pending; }

    // The launch: the shelf on the store, the drag watcher and the hot key wired to it, the status item with its
    // menu, the shelf brought back as it was left, and the files asked for meanwhile taken in, in one item.
    void launch();
    // Files asked to be opened (given at start, handed over by a second start): taken in at once after launch,
    // kept until launch before.
    void open(const QStringList& paths);
    // A second start without files asks for the tray.
    void showRequested();
    // Files opened through the application become one item; the handle announces it unless the tray is out.
    void take(const QStringList& paths);

    // The menu's titles and check marks as they are now; run each time the menu is about to open.
    void menuNeedsUpdate();
    // The clipboard taken in: the tray comes out with it, or a beep when it holds nothing usable.
    void takeClipboard();
    void setSide(const QString& side);
    // Negates a stored boolean; anything else (nothing stored included) becomes false.
    void flip(const QString& key);
    void switchLoginItem();

private:
    void setupMenu();

    Platform::Services m_services;
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Shelf> m_shelf;
    std::unique_ptr<DragWatcher> m_watcher;
    std::unique_ptr<HotKey> m_hotKey;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_status;
    ClosureItem* m_toggleItem = nullptr;
    ClosureItem* m_rightItem = nullptr;
    ClosureItem* m_leftItem = nullptr;
    ClosureItem* m_removeItem = nullptr;
    ClosureItem* m_tuckItem = nullptr;
    ClosureItem* m_loginItem = nullptr;
    ClosureItem* m_undoItem = nullptr;
    QStringList m_pending;
    bool m_showPending = false;
};
