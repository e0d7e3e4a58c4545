#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QRegion>

#include <xcb/xcb.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

// The window-manager side of a panel on X11: the EWMH properties that keep it above, on every workspace and out of
// the task bar and pager, its shape, the keyboard focus, and the compositing manager as it comes and goes, on Qt's
// own connection.
class X11PanelHints final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Null when the application does not run on Qt's xcb platform.
    static std::shared_ptr<X11PanelHints> forApplication();

    explicit X11PanelHints(xcb_connection_t* connection);
    ~X11PanelHints() override;
    X11PanelHints(const X11PanelHints&) = delete;
    X11PanelHints& operator=(const X11PanelHints&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    // True while a compositing manager runs (it owns the _NET_WM_CM_S<screen> selection): only then can a window have
    // see-through corners. Followed from the server's notifications once compositingChanged is connected.
    bool compositing() const;
    // Sets the window's bounding shape (native pixels, window coordinates); an empty region hides every pixel.
    void setShape(xcb_window_t window, const QRegion& region);
    // The window that has the keyboard focus now (None, or PointerRoot, when no window has it).
    xcb_window_t focusedWindow() const;
    // True when no application's window has the keyboard: none, the root, or a window of the window manager itself
    // (some park the focus on one of their own while they look for the next window).
    bool focusUnclaimed(xcb_window_t focus) const;
    // Gives the keyboard back to a window of another client, when it is still on the screen.
    void giveFocus(xcb_window_t window);
    // The window's place on the screen (native pixels, root coordinates), as the server has it.
    std::optional<QRect> serverGeometry(xcb_window_t window) const;
    // For a window about to be mapped: the properties a window manager reads when it takes the window on. A window
    // manager drops _NET_WM_STATE and _NET_WM_DESKTOP when a window is withdrawn, so this runs before every map.
    void beforeMap(xcb_window_t window);
    // For a window just mapped: the same wishes as requests to the window manager, which alone changes the state of
    // a mapped window.
    void afterMap(xcb_window_t window);
    // True while the window is mapped and its ancestors with it.
    bool isViewable(xcb_window_t window) const;
    // Has the server (or the window manager, for a framed window) send the window a configure event, changing
    // nothing.
    void askConfigureNotify(xcb_window_t window);
    // Asks again for the window at frame (native pixels, root coordinates), mapped: for a window manager that lost
    // the first requests.
    void remap(xcb_window_t window, const QRect& frame);

    // Calls changed, from the event loop and once for each batch of events, whenever the window manager may have put
    // the window somewhere without telling it: the window is reparented into a frame, it or a frame around it is
    // configured, its frame extents are set, or it is mapped. Following a window again replaces its function.
    void followPlace(xcb_window_t window, std::function<void()> changed);
    void unfollowPlace(xcb_window_t window);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    // A compositing manager started or went away.
    void compositingChanged(bool compositing);

private:
    struct Followed {
        std::function<void()> changed;
        // The frames around the window, below the root, whose structure events come here.
        QList<xcb_window_t> frames;
        bool pending = false;
    };
    void followCompositor();
    void watchFrames(xcb_window_t window, xcb_window_t parent);
    void placeMayHaveChanged(xcb_window_t window);
    void handlePlaceEvent(const xcb_generic_event_t* event);
    QList<xcb_atom_t> currentStates(xcb_window_t window) const;
    void sendToRoot(xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data);

    xcb_connection_t* m_connection;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_state = XCB_ATOM_NONE;
    xcb_atom_t m_skipTaskbar = XCB_ATOM_NONE;
    xcb_atom_t m_skipPager = XCB_ATOM_NONE;
    xcb_atom_t m_above = XCB_ATOM_NONE;
    xcb_atom_t m_sticky = XCB_ATOM_NONE;
    xcb_atom_t m_desktop = XCB_ATOM_NONE;
    xcb_atom_t m_windowType = XCB_ATOM_NONE;
    xcb_atom_t m_utility = XCB_ATOM_NONE;
    xcb_atom_t m_opacity = XCB_ATOM_NONE;
    xcb_atom_t m_activeWindow = XCB_ATOM_NONE;
    xcb_atom_t m_supportingCheck = XCB_ATOM_NONE;
    xcb_atom_t m_compositorSelection = XCB_ATOM_NONE;
    xcb_atom_t m_frameExtents = XCB_ATOM_NONE;
    QHash<xcb_window_t, Followed> m_followed;
    bool m_filtering = false;
    uint8_t m_xfixesEvent = 0;
    bool m_compositing = false;
};
