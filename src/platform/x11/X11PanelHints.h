#pragma once

#include <QList>
#include <QRect>

#include <xcb/xcb.h>

#include <initializer_list>
#include <memory>

// The window-manager side of a panel on X11: the EWMH properties that keep it above, on every workspace and out of
// the task bar and pager, set on Qt's own connection.
class X11PanelHints final {
public:
    // Null when the application does not run on Qt's xcb platform.
    static std::shared_ptr<X11PanelHints> forApplication();

    explicit X11PanelHints(xcb_connection_t* connection);

    // True while a compositing manager runs (it owns the _NET_WM_CM_S<screen> selection): only then can a window have
    // see-through corners.
    bool compositing() const;
    // For a window about to be mapped: the properties a window manager reads when it takes the window on. A window
    // manager drops _NET_WM_STATE and _NET_WM_DESKTOP when a window is withdrawn, so this runs before every map.
    void beforeMap(xcb_window_t window);
    // For a window just mapped: the same wishes as requests to the window manager, which alone changes the state of
    // a mapped window.
    void afterMap(xcb_window_t window);
    // True while the window is mapped and its ancestors with it.
    bool isViewable(xcb_window_t window) const;
    // Asks again for the window at frame (native pixels, root coordinates), mapped: for a window manager that lost
    // the first requests.
    void remap(xcb_window_t window, const QRect& frame);

private:
    xcb_atom_t internReply(xcb_intern_atom_cookie_t cookie) const;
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
    xcb_atom_t m_compositorSelection = XCB_ATOM_NONE;
};
