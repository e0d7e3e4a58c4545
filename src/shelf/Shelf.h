#pragma once

#include "shelf/DragOut.h"
#include "shelf/Geometry.h"
#include "shelf/ItemPreview.h"
#include "shelf/MemoryRelease.h"
#include "shelf/Placement.h"
#include "shelf/ShelfSettings.h"
#include "shelf/TakeIn.h"
#include "store/Store.h"
#include "store/TrayItem.h"

#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

class Clock;
class Desktop;
class ItemActions;
class ItemModel;
class Notices;
class Panel;
class PanelFactory;
class Pasteboard;
class PreviewWindow;
class RepeatingTimer;
class Screens;
class Settings;
class ShelfItems;
class HandleView;
class Thumbs;
class TrayPanel;
class TrayView;

// The tray's state machine: which of its two windows is on the screen, and when it comes and goes by itself; the
// selection and the keys. It owns both panels with their views, the auto-tuck ticker, and the collaborators that
// take content in, drag it out, act on items and preview them.
class Shelf final : public QObject {
    Q_OBJECT

public:
    enum class State { hidden, shown, tucked };

    // The windows, screens, settings and desktop services the shelf works with.
    struct Environment {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Screens> screens;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<PanelFactory> panels;
        // Under a Wayland compositor (through XWayland): the pointer is known only while it is over X11 windows, and
        // drags between other windows are not seen, so the handle stays out as the place to drag onto.
        bool wayland = false;
        // The optional ones: what the shelf does without each is said where it is used.
        std::shared_ptr<Placement::Motion> motion = {};
        std::shared_ptr<ItemPreview::Icons> fileIcons = {};
        std::shared_ptr<ItemPreview::TextFiles> previewTexts = {};
        // The pictures the cells draw; without them, cells draw none.
        std::shared_ptr<Thumbs> thumbs = {};
        // The general clipboard, for the copy action.
        std::shared_ptr<Pasteboard> clipboard = {};
        // Opening, revealing and the refusal sound.
        std::shared_ptr<Desktop> desktop = {};
        // Where the user hears of what the store could not keep; without it, that is only logged.
        std::shared_ptr<Notices> notices = {};
        std::shared_ptr<TakeIn::Drops> drops = {};
        std::shared_ptr<DragOut::Drags> drags = {};
        // Without it, freed memory stays with the allocator.
        std::shared_ptr<MemoryRelease> memory = {};
    };

    static constexpr double kTickInterval = 0.2;
    static constexpr double kAwayDelay = 1.2;
    static constexpr double kInsideMargin = 12;
    static constexpr double kHandleMargin = 2;
    static constexpr double kSettleDelay = 0.4;
    static constexpr double kTimerSlack = 1e-6;

    Shelf(std::shared_ptr<Store> store, Environment environment);
    ~Shelf() override;
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    Store& store() const { return *m_store; }
    const ShelfSettings& settings() const { return *m_settings; }
    Placement& placement() { return m_placement; }
    TakeIn& takeIn() const { return *m_takeIn; }
    DragOut& dragOut() const { return *m_dragOut; }
    ItemActions& actions() const { return *m_actions; }
    State state() const { return m_state; }
    TrayView* trayView() const { return m_view; }
    HandleView* handleView() const { return m_handle; }
    bool handleLit() const;
    std::optional<double> outsideSince() const { return m_outsideSince; }
    // A drag from outside hovers over the tray.
    bool dragHovering() const;

    void show();
    void tuck();
    void hide();
    void toggle();
    void restore();
    void reload();
    void announceAdded();
    void systemDragBegan();
    void systemDragEnded();

    // A click on the item's cell: alone selects it alone; Control adds it to the selection or takes it out; Shift
    // selects from the last item selected alone to it.
    void select(const QUuid& id, Qt::KeyboardModifiers modifiers = {});
    // The item the selection last moved to, or with that one taken out of it the first selected.
    std::optional<QUuid> selected() const;
    std::optional<TrayItem> selectedItem() const;
    // The selected items in the tray's order.
    QList<TrayItem> selectedItems() const;
    // Up or Down: selects the item delta rows on, alone, or with extend from the last item selected alone to it.
    void moveSelection(int delta, bool extend = false);
    // Removes every selected item, as one removal.
    void removeSelected();
    // Brings back what the last removal took, if it can still be undone, and selects the first item brought back.
    void undo();

    // The keys the tray panel answers: Space, Backspace, Delete, Escape, Down and Up, whatever the modifiers; and
    // Control+Z, which undoes.
    static bool handlesKey(int qtKey, Qt::KeyboardModifiers modifiers = {});
    void keyPressed(int qtKey, Qt::KeyboardModifiers modifiers = {});

    // Shows the selected items in the preview window, or closes the window when it is showing.
    void togglePreview();
    // The files the preview shows for the selected items, worked out afresh at each call.
    QStringList previewURLs();
    bool previewShowing() const;
    // Made at the first toggle that finds a selection, kept until the shelf goes.
    PreviewWindow* previewWindow() const;

private:
    void slideOut(const Rect& away);
    void releaseMemory();
    // The handle reports the pointer within its margins; on Wayland not while the tray is shown, since it then stays
    // out beside the tray.
    void watchHandle(bool withMargin);
    void putOutHandle(const Rect& frame);
    void pointerOnHandle(bool inside);
    void pointerOnTray(bool inside);
    void startTicker();
    void stopTicker();
    void tick();
    // Tells the user of a failure of the store, once for each time it begins.
    void tell(Store::Failure kind, const QString& reason);
    void showMenu(const QUuid& id, const QPoint& at);

    std::shared_ptr<Store> m_store;
    Environment m_env;
    std::shared_ptr<ShelfSettings> m_settings;
    Placement m_placement;
    ShelfItems* m_items = nullptr;
    ItemModel* m_model = nullptr;
    State m_state = State::hidden;
    TrayView* m_view = nullptr;
    HandleView* m_handle = nullptr;
    TrayPanel* m_trayWindow = nullptr;
    std::unique_ptr<Panel> m_panel;
    std::unique_ptr<Panel> m_handlePanel;
    std::unique_ptr<TakeIn> m_takeIn;
    std::unique_ptr<DragOut> m_dragOut;
    std::unique_ptr<ItemActions> m_actions;
    std::unique_ptr<ItemPreview> m_preview;
    std::unique_ptr<RepeatingTimer> m_ticker;
    std::optional<double> m_outsideSince;
    bool m_systemDragActive = false;
    // On Wayland: whether the pointer is over the tray or the handle, as their windows report it, and the position
    // that X kept when it last left them: it stays there while the pointer is over other windows.
    bool m_pointerOnTray = false;
    bool m_pointerOnHandle = false;
    std::optional<Point> m_staleAt;
    std::optional<double> m_handleMargin;
};
