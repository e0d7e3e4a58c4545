#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

#include <map>
#include <vector>

#include <sys/types.h>

// The driver's own X connection: watches the root window's children being mapped, moved, reshaped and unmapped,
// stamped with the moment each event arrived, and finds out which process each window belongs to (its _NET_WM_PID).
// A window that slides its content inside a shape, staying where it is, shows its slide as changes of its shape.
// It also moves the pointer and takes the drag selection, as a user and a drag source do.
class XWatch final {
public:
    struct Event {
        enum class Kind { map, unmap, configure, shape };
        Kind kind;
        double at;               // seconds on the monotonic clock
        pid_t pid;               // owner of the client window, 0 when unknown
        xcb_window_t client;     // the application's window (inside a window manager's frame)
        int x, y, width, height; // the client's place on the screen and its size; for a shape, the left edge of its
                                 // bounding shape on the screen
    };

    XWatch() = default;
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool connect(const QByteArray& display);
    // Reads what arrives within timeoutMs (0: only what is already there).
    void pump(int timeoutMs);
    const std::vector<Event>& events() const { return m_events; }
    void clearEvents() { m_events.clear(); }

    void warpPointer(int x, int y);
    // Takes XdndSelection for a window of the driver (taking = false gives it up).
    void ownDragSelection(bool taking);

    static double now();

private:
    void handle(xcb_generic_event_t* event, double at);
    pid_t pidOf(xcb_window_t window);
    void record(Event::Kind kind, xcb_window_t topLevel, double at, int shapeLeft = 0);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_own = 0;
    xcb_atom_t m_pidAtom = 0;
    xcb_atom_t m_dndSelection = 0;
    // Window-manager frame -> the client window inside it.
    std::map<xcb_window_t, xcb_window_t> m_clientOf;
    // The first event number of the shape extension; 0 without it.
    uint8_t m_shapeEvent = 0;
    std::vector<Event> m_events;
};
