#pragma once

#include <xcb/xcb.h>

#include <span>
#include <string_view>
#include <vector>

// The two requests every X11 part makes: Qt's own connection, and atoms by name.
namespace Xcb {

// Qt's connection to the X server on Qt's xcb platform; null on any other platform or before the application.
xcb_connection_t* qtConnection();

// The atom of the name, made when the server has none yet, unless onlyIfExists; XCB_ATOM_NONE when there is none or
// the server gave no answer.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists = false);
// The atoms of the names, in their order, in one round trip: every request goes out before the first answer is read.
std::vector<xcb_atom_t> atoms(xcb_connection_t* connection, std::span<const char* const> names);

} // namespace Xcb
