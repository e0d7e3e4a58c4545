/*
 * Opens a private connection to the X server and passes its events to one handler. The socket
 * notifier calls drain when data arrives; flush also posts a drain, because waiting for a reply
 * can move events into xcb's queue, where the socket no longer announces them. Code that waits for
 * a reply here therefore ends with flush, while sync and waitUntil run the handler before they
 * return.
 */
#include "platform/x11/X11Connection.h"

#include "platform/x11/Xcb.h"
#include <QDeadlineTimer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdlib>

#include <poll.h>

xcb_screen_t* X11Connection::screenOf(xcb_connection_t* connection, int number)
{
    // With a single screen, number 1 steps once, rem falls to 0 and the result is null.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

int X11Connection::displayScreenNumber()
{
    int number = 0;
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &number))
        number = 0;
    std::free(host);
    return number;
}

xcb_screen_t* X11Connection::displayScreen(xcb_connection_t* connection)
{
    return screenOf(connection, displayScreenNumber());
}

X11Connection::X11Connection(Handler handler)
    : m_handler(std::move(handler))
{
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect returns an object even when it fails, and that object still has to be released.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    const xcb_screen_t* screen = screenOf(connection, screenNumber);
    if (!screen) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = screen->root;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Connection::drain);
}

X11Connection::~X11Connection()
{
    // The notifier goes first, since disconnecting closes the descriptor it watches.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t X11Connection::atom(const char* name)
{
    if (!m_connection)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = Xcb::atom(m_connection, name);
    flush();
    return atom;
}

void X11Connection::flush()
{
    if (!m_connection)
        return;
    xcb_flush(m_connection);
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    QMetaObject::invokeMethod(this, &X11Connection::drain, Qt::QueuedConnection);
}

void X11Connection::sync()
{
    if (!m_connection)
        return;
    // The reply's content does not matter: the server answers in order, so its arrival means that
    // all earlier events are queued.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    drain();
}

bool X11Connection::waitUntil(const std::function<bool()>& done, int ms)
{
    if (!m_connection)
        return done();
    const QDeadlineTimer deadline(ms);
    xcb_flush(m_connection);
    bool held = done();
    while (!held) {
        while (!held) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event)
                break;
            m_handler(*event);
            std::free(event);
            // Asked after each event, so that events behind the one that fulfils done stay queued.
            held = done();
        }
        const qint64 left = deadline.remainingTime();
        if (held || left <= 0 || xcb_connection_has_error(m_connection))
            break;
        pollfd socket{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        // An interrupting signal only starts another round, with the remaining time worked out
        // anew.
        if (::poll(&socket, 1, int(left)) < 0 && errno != EINTR)
            break;
    }
    // Events already read stay queued: the event loop handles them, as the socket will not announce them again.
    flush();
    return held;
}

void X11Connection::drain()
{
    // Cleared before the handlers run, so that a flush from one of them can post another drain.
    m_drainPosted = false;
    if (!m_connection)
        return;
    // Reads the socket too once the queue is empty, so events read during the handlers' own round trips are seen.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        m_handler(*event);
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
}
