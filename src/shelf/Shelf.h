#pragma once

#include "intake/PasteboardContent.h"
#include "intake/Payload.h"
#include "shelf/Geometry.h"
#include "shelf/Panel.h"
#include "shelf/Screens.h"
#include "shelf/Settings.h"
#include "shelf/TabView.h"
#include "shelf/TrayView.h"
#include "store/Store.h"
#include "store/TrayItem.h"

#include <QIcon>
#include <QImage>
#include <QObject>
#include <QSizeF>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Desktop;
class ItemModel;
class Notices;
class PreviewWindow;
class Pasteboard;
class PromiseReceiver;
class QDrag;
class QMenu;
class QMimeData;
class QThreadPool;
class Panel;
class RepeatingTimer;
class ShelfItems;
class Store;
class TabView;
class Thumbs;
class TrayPanel;
class TrayView;
class QWidget;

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
        // From the shown tray to the screen edge: where the tray's window stays while the tray slides.
        Rect stage;
    };

    struct Services {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Screens> screens;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<PanelFactory> panels;
        // Under a Wayland compositor (through XWayland): the pointer is known only while it is over X11 windows, and
        // drags between other windows are not seen, so the handle stays out as the place to drag onto.
        bool wayland = false;
        // The desktop asks for reduced motion: slides then take no time.
        std::function<bool()> reduceMotion = [] { return false; };
        // A file's ordinary icon at a pixel size, for the preview's pages of other files; without it they show none.
        std::function<QImage(const QString& path, int pixelSize)> fileIcons = {};
        // Writes a text or web item's text to the preview file and answers the file's path, also when the write
        // failed; nothing when there is no place for the file.
        std::function<std::optional<QString>(const QString& text)> previewText = {};
        // The pictures the cells draw; without them, cells draw none.
        std::shared_ptr<Thumbs> thumbs = {};
        // The general clipboard, for the copy action.
        std::shared_ptr<Pasteboard> clipboard = {};
        // Opening, revealing and the refusal sound.
        std::shared_ptr<Desktop> desktop = {};
        // Where the user hears of what the store could not keep; without it, that is only logged.
        std::shared_ptr<Notices> notices = {};
        // The pasteboard of a drop on the tray, its promised files included.
        std::function<std::unique_ptr<Pasteboard>(const QMimeData&)> dropped = {};
        // The pasteboard of a drag out of the tray, to be written.
        std::function<std::unique_ptr<Pasteboard>(QMimeData&)> dragged = {};
        // Calls back once the target of a drag out has finished with the drop the drag reported done, saying whether
        // it took it: a target may still ask its user, or fail, after its last answer during the drag. Without it,
        // the reported result stands.
        std::function<void(QDrag* drag, std::function<void(bool taken)> done)> confirmDrop = {};
        // Gives the memory freed after a burst of work back to the system. The allocator keeps what it freed in the
        // arenas of the worker threads that used it (pictures converted, thumbnails made) and in the main heap
        // (a drag's picture, the cells drawn while the tray was out), and what it keeps creeps up with each burst.
        // Called on the main thread once such work is over; without it, nothing is given back.
        std::function<void()> releaseMemory = {};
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
    // A drag out offers a copy alone.
    static constexpr int kOutgoingMask = 1;
    static constexpr double kDragThreshold = 4;
    // Promised files: the quiet time after an arrival before its folder is looked at.
    static constexpr double kPromiseQuiet = 0.8;
    // A uri-list (or a list of files to open) longer than this is read, classified and bookmarked on a worker, as a
    // picture is converted there.
    static constexpr qsizetype kLongListBytes = 64 * 1024;

    Shelf(std::shared_ptr<Store> store, Services services);
    ~Shelf() override;
    Shelf(const Shelf&) = delete;
    Shelf& operator=(const Shelf&) = delete;

    // Where the tray stands shown, where it waits away past the edge, and where the handle sits, for a screen's
    // visible rectangle and an edge.
    static Frames frames(const Rect& screen, bool right, QSizeF size = kSize);
    // A menu entry's symbol at 13 points in the text colours of the menu it stands in, for the tray's menus and the
    // status bar's: menus keep the application's palette whatever the tray's appearance.
    static QIcon menuIcon(const QString& symbol, const QWidget& menu);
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
    bool draggingOut() const { return m_draggingOut; }
    void setDragHovering(bool on) { m_dragHovering = on; }
    bool dragHovering() const { return m_dragHovering; }

    void select(const QUuid& id);
    std::optional<QUuid> selected() const { return m_selected; }
    std::optional<TrayItem> selectedItem() const;
    void moveSelection(int delta);
    void removeSelected();
    // Brings back what the last removal took, if it can still be undone, and selects the first item brought back.
    void undo();

    // The keys the tray panel answers: Space, Backspace, Delete, Escape, Down and Up, whatever the modifiers; and
    // Control+Z, which undoes.
    static bool handlesKey(int qtKey, Qt::KeyboardModifiers modifiers = {});
    void keyPressed(int qtKey, Qt::KeyboardModifiers modifiers = {});

    // Takes in what the pasteboard holds, as one new item at the top; true when something was taken (promised files,
    // pictures and long lists of files arrive later: a picture is converted and written, a long list read and its
    // files bookmarked, off the main thread; the list may then come to nothing).
    bool take(const Pasteboard& pasteboard);
    // Files opened through the application, as one new item at the top; done is told the item, or nothing when no
    // file could be taken. A long list is bookmarked off the main thread, and done called later.
    void takeFiles(const QStringList& paths, std::function<void(std::optional<TrayItem>)> done);
    // Pictures taken and still being converted, long lists being bookmarked.
    int pendingTakes() const { return m_pendingTakes; }
    // Waits for the pictures being converted and adds them: nothing taken is lost when the tray quits.
    void finishTakes();

    // What a drag out or a copy of the item offers: its present files, its text, or its address.
    QList<PasteboardContent::Object> writers(const TrayItem& item);
    // Drags the item out of the tray; beeps when there is nothing to offer.
    void dragOut(const QUuid& id);
    // The end of a drag out: operation is what the drop reported, 0 for none.
    void dragOutEnded(const TrayItem& item, int operation);

    // Shows the selected item in the preview window, or closes the window when it is showing.
    void togglePreview();
    // The files the preview shows for the selected item, worked out afresh at each call: a file item's present files
    // in order, an image item's picture, or the preview file holding a text or web item's text.
    QStringList previewURLs();
    bool previewShowing() const;
    // Made at the first toggle that finds a selection, kept until the shelf goes.
    PreviewWindow* previewWindow() const { return m_preview.get(); }

    void open(const TrayItem& item);
    void reveal(const TrayItem& item);
    void copy(const TrayItem& item);
    // The cell's menu, made afresh for the item.
    QMenu* contextMenu(const TrayItem& item, QWidget* parent);

signals:
    // A drag out of the tray ended (before any removal): the drag watcher takes it as its new baseline.
    void dragOutFinished();
    // What was taken off the main thread (a picture, a long list) has been added, or has come to nothing.
    void takeFinished();

private:
    Frames framesForTray();
    void animate(Panel& panel, const Rect& to, std::function<void()> done);
    void slideOut(const Rect& away);
    // The handle reports the pointer within its margins; on Wayland not while the tray is shown, since it then stays
    // out beside the tray.
    void watchHandle(bool withMargin);
    void putOutHandle(const Rect& tab);
    void pointerOnHandle(bool inside);
    void pointerOnTray(bool inside);
    void startTicker();
    void stopTicker();
    void tick();
    void receive(const QList<std::shared_ptr<PromiseReceiver>>& receivers);
    // list: a long uri-list read from the pasteboard, taken in alone.
    void takeLater(const Pasteboard& pasteboard, const Payload& payload, const std::optional<QByteArray>& list = {});
    // Runs work on a worker, then what it gives back on the main thread (unless the shelf is gone by then); counted
    // in pendingTakes until then.
    void takeOnWorker(std::function<std::function<void()>()> work);
    void takeParsed(const Payload& payload, const Store::ImageWriter::Written& written,
                    const QList<std::pair<QString, QByteArray>>& files);
    // Gives freed memory back through the service, after the work that used it.
    void releaseMemory();
    void beep();
    // Tells the user of a failure of the store, once for each time it begins.
    void tell(Store::Failure kind, const QString& reason);
    // An item taken out of the tray leaves it when "remove after taking out" is on.
    void removeTakenOut(const TrayItem& item);
    void closePreview();
    // The item's files that can be found now, in order.
    QStringList presentFiles(const TrayItem& item);
    std::optional<TrayItem> itemWithId(const QUuid& id) const;

    std::shared_ptr<Store> m_store;
    Services m_services;
    ShelfItems* m_items = nullptr;
    ItemModel* m_model = nullptr;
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
    std::unique_ptr<QThreadPool> m_workers;
    int m_pendingTakes = 0;
    std::unique_ptr<PreviewWindow> m_preview;
    bool m_dragHovering = false;
    bool m_systemDragActive = false;
    // On Wayland: whether the pointer is over the tray or the handle, as their windows report it, and the position
    // that X kept when it last left them: it stays there while the pointer is over other windows.
    bool m_pointerOnTray = false;
    bool m_pointerOnHandle = false;
    std::optional<Point> m_staleAt;
    std::optional<double> m_handleMargin;
};
