#pragma once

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

// Runs xdotool's commands, chained as its command line takes them, and returns what it printed, trimmed; a
// "<xdotool ... failed>" text when it failed or did not finish.
QString xdotool(const QStringList& commands);

} // namespace XClient
