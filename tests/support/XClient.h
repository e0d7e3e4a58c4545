#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <xcb/xcb.h>

#include <memory>

// What the X server suites do as clients of their own: a connection that is closed however the test ends, round
// trips, atoms, and xdotool.
namespace XClient {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// To $DISPLAY; check xcb_connection_has_error before use.
Connection connect();
void roundTrip(xcb_connection_t* connection);
xcb_window_t root(xcb_connection_t* connection);
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

// One window of a process as the X server has it: where it stands on the screen and whether it is viewable.
struct XWindow {
    xcb_window_t id = XCB_WINDOW_NONE;
    // The window itself, and the part of it its shape lets show (the whole window when it has no shape).
    QRect frame;
    QRect rect;
    // Mapped, and something of it shows.
    bool viewable = false;
};

// Every window of the tree that carries the process's _NET_WM_PID, parents before children.
QList<XWindow> windowsOf(xcb_connection_t* c, qint64 pid);

// Runs xdotool's commands, chained as its command line takes them, and returns what it printed, trimmed; a
// "<xdotool ... failed>" text when it failed or did not finish.
QString xdotool(const QStringList& commands);
// Moves the pointer, button 1 held, from one point to the other in steps of 0.1 s and releases it there, with the
// event loop running meanwhile, so that a window of the test's own can answer the drag's messages; false when
// xdotool failed or took longer than ms.
bool dropAt(QPoint from, QPoint to, int ms);

} // namespace XClient
