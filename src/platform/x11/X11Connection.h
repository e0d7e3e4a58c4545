#pragma once

#include <QObject>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

class QSocketNotifier;

// A connection of our own to the X server of $DISPLAY, read on the main thread through a socket notifier: every
// event reaches the handler in the order the server sent it. A connection that failed stays invalid and quiet.
class X11Connection final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const xcb_generic_event_t& event)>;

    explicit X11Connection(Handler handler);
    ~X11Connection() override;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // The screen that $DISPLAY names among a connection's screens (for Qt's connection, whose number it does not
    // say); null when the setup has no such screen.
    static xcb_screen_t* screenOf(xcb_connection_t* connection, int number);
    // The number of the screen that $DISPLAY names, 0 when it names none.
    static int displayScreenNumber();
    static xcb_screen_t* displayScreen(xcb_connection_t* connection);

    bool isValid() const { return m_connection != nullptr; }
    // Null when invalid.
    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t atom(const char* name);

    // After requests: sends them, and makes sure that events read while waiting for a reply reach the handler from
    // the event loop (the socket has nothing left to announce them).
    void flush();
    // Handles every event the server sent before this call: one round trip, then the handler for each.
    void sync();
    // Handles events as they arrive, without the event loop, until done() holds or ms milliseconds have passed;
    // whether done() held. For the few exchanges that must end before the caller returns to Qt.
    bool waitUntil(const std::function<bool()>& done, int ms);

private:
    void drain();

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    Handler m_handler;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_drainPosted = false;
};
