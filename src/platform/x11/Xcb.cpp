/*
 * Asks the X server for atoms by name over Qt's own connection. Sending a request and reading its
 * answer are separate steps here, so that several requests can be on their way at once. A null
 * connection from qtConnection can be passed straight on, since both lookups test for it.
 */
#include "platform/x11/Xcb.h"

#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>

namespace Xcb {

namespace {

xcb_atom_t answer(xcb_connection_t* connection, xcb_intern_atom_cookie_t cookie)
{
    // The caller owns an xcb reply, hence the free, which also takes the null of a failed request.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

xcb_connection_t* qtConnection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name, bool onlyIfExists)
{
    if (!connection)
        return XCB_ATOM_NONE;
    return answer(connection, xcb_intern_atom(connection, onlyIfExists, uint16_t(name.size()), name.data()));
}

std::vector<xcb_atom_t> atoms(xcb_connection_t* connection, std::span<const char* const> names)
{
    std::vector<xcb_atom_t> atoms(names.size(), XCB_ATOM_NONE);
    if (!connection)
        return atoms;
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(names.size());
    for (const char* name : names)
        cookies.push_back(xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name));
    // Only now does anything wait.
    for (size_t i = 0; i < cookies.size(); ++i)
        atoms[i] = answer(connection, cookies[i]);
    return atoms;
}

} // namespace Xcb
