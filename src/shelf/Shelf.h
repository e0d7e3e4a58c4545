#pragma once

#include "shelf/Geometry.h"
#include "shelf/Panel.h"
#include "shelf/Screens.h"
#include "shelf/Settings.h"
#include "shelf/TabView.h"
#include "shelf/TrayView.h"
#include "store/TrayItem.h"

#include <QObject>
#include <QSizeF>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Panel;
class RepeatingTimer;
class ShelfItems;
class Store;
class TabView;
class Thumbs;
class TrayPanel;
class TrayView;

// The tray's controller: which of its two windows is on the screen, where, and when it comes and goes by itself;
// the selection and the keys. It owns both panels with their views and the auto-tuck ticker.
class Shelf final : public QObject {
    Q_OBJECT

public:
    enum class State { hidden, shown, tucked };

    struct Frames {
        Rect shown;
        Rect away;
        Rect tab;
    };

    struct Services {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Screens> screens;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<PanelFactory> panels;
        // The desktop asks for reduced motion: slides then take no time.
        std::function<bool()> reduceMotion = [] { return false; };
        // The preview window is open: the tray is then never tucked away.
        std::function<bool()> previewVisible = [] { return false; };
        // The pictures the cells draw; without them, cells draw none.
        std::shared_ptr<Thumbs> thumbs = {};
    };

    static constexpr QSizeF kSize = TrayView::kSize;
    static constexpr QSizeF kTabSize = TabView::kSize;
    static constexpr double kShownMargin = 8;
    static constexpr double kAwayGap = 2;
    static constexpr double kSlideDuration = 0.2;
    static constexpr double kTickInterval = 0.2;
    static constexpr double kAwayDelay = 1.2;
    static constexpr double kInsideMargin = 12;
    static constexpr double kHandleMargin = 2;
    static constexpr double kSettleDelay = 0.4;
    static constexpr double kTimerSlack = 1e-6;

    Shelf(std::shared_ptr<Store> store, Services services);
    ~Shelf() override;
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // Where the tray stands shown, where it waits away past the edge, and where the handle sits, for a screen's
    // visible rectangle and an edge.
    static Frames frames(const Rect& screen, bool right, QSizeF size = kSize);
    // The screen under the pointer, else the main screen.
    ScreenInfo currentScreen() const;

    Store& store() const { return *m_store; }
    State state() const { return m_state; }
    TrayView* trayView() const { return m_view; }
    TabView* tabView() const { return m_tab; }
    bool tabLit() const;
    std::optional<double> outsideSince() const { return m_outsideSince; }

    // The settings, read afresh at each call.
    bool right() const;
    bool removeAfterDrag() const;
    bool autoTuck() const;

    void show();
    void tuck();
    void hide();
    void toggle();
    void restore();
    void reload();
    void announceAdded();
    void systemDragBegan();
    void systemDragEnded();

    void setDraggingOut(bool on) { m_draggingOut = on; }
    void setDragHovering(bool on) { m_dragHovering = on; }
    bool dragHovering() const { return m_dragHovering; }

    void select(const QUuid& id);
    std::optional<QUuid> selected() const { return m_selected; }
    std::optional<TrayItem> selectedItem() const;
    void moveSelection(int delta);
    void removeSelected();

    // The keys the tray panel answers: Space, Backspace, Delete, Escape, Down and Up, whatever the modifiers.
    static bool handlesKey(int qtKey);
    void keyPressed(int qtKey);

signals:
    // Space: open or close the preview.
    void previewToggleRequested();
    // The selection moved by the keys: an open preview follows it.
    void selectionMoved();
    // A drag out of the tray ended: the drag watcher takes it as its new baseline.
    void dragOutEnded();

private:
    Frames framesForTray();
    void animate(Panel& panel, const Rect& to, std::function<void()> done);
    void slideOut(const Rect& away);
    void startTicker();
    void stopTicker();
    void tick();

    std::shared_ptr<Store> m_store;
    Services m_services;
    ShelfItems* m_items = nullptr;
    State m_state = State::hidden;
    TrayView* m_view = nullptr;
    TabView* m_tab = nullptr;
    TrayPanel* m_trayWindow = nullptr;
    std::unique_ptr<Panel> m_panel;
    std::unique_ptr<Panel> m_tabPanel;
    std::optional<QUuid> m_selected;
    std::unique_ptr<RepeatingTimer> m_ticker;
    std::optional<double> m_outsideSince;
    // The screen the tray was last placed on.
    std::optional<ScreenInfo> m_placedOn;
    bool m_draggingOut = false;
    bool m_dragHovering = false;
    bool m_systemDragActive = false;
};
