/*
 * Finds the heads that Xinerama joins into one X screen and pairs each frame with the part of it
 * inside the work area. xinerama() keeps the frames from its first call in a static, reads the
 * work area from the root window at each call, and intersects the two.
 */
#include "platform/x11/X11Heads.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/Xcb.h"

#include <xcb/xcb.h>
#include <xcb/xinerama.h>

#include <cstdlib>
#include <memory>

namespace X11Heads {

namespace {

// xcb allocates replies with malloc, so they are given back with free, on early returns too.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// The work area of the first desktop, as the window manager publishes it; the whole root without one.
QRect workArea(xcb_connection_t* connection, const xcb_screen_t& screen)
{
    const QRect root(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    const xcb_atom_t atom = Xcb::atom(connection, "_NET_WORKAREA", true);
    if (atom == XCB_ATOM_NONE)
        return root;
    Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, screen.root, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    // 16 bytes are the four 32-bit values read below: x, y, width and height. A shorter property
    // would be read past its end.
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16)
        return root;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(property.get()));
    const QRect area{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    // A width or height of zero makes the rectangle invalid, and the root stands in for it.
    return area.isValid() ? area & root : root;
}

// The heads' frames, in Xinerama's order; nothing unless there are two or more.
std::optional<QList<QRect>> frames(xcb_connection_t* connection)
{
    if (!connection)
        return std::nullopt;
    // This reply belongs to the connection's cache and must not be freed, hence no Reply around
    // it.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xinerama_id);
    if (!extension || !extension->present)
        return std::nullopt;
    Reply<xcb_xinerama_is_active_reply_t> active(
        xcb_xinerama_is_active_reply(connection, xcb_xinerama_is_active(connection), nullptr));
    if (!active || !active->state)
        return std::nullopt;
    Reply<xcb_xinerama_query_screens_reply_t> screens(
        xcb_xinerama_query_screens_reply(connection, xcb_xinerama_query_screens(connection), nullptr));
    if (!screens)
        return std::nullopt;
    QList<QRect> result;
    const xcb_xinerama_screen_info_t* info = xcb_xinerama_query_screens_screen_info(screens.get());
    const int count = xcb_xinerama_query_screens_screen_info_length(screens.get());
    for (int i = 0; i < count; ++i) {
        const QRect frame(info[i].x_org, info[i].y_org, info[i].width, info[i].height);
        if (!frame.isEmpty())
            result.append(frame);
    }
    if (result.size() < 2)
        return std::nullopt;
    return result;
}

} // namespace

std::optional<QList<Head>> xinerama()
{
    // Xinerama's heads are fixed for the server's life; the work area, which panels change, is read at each call.
    xcb_connection_t* connection = Xcb::qtConnection();
    // The first call settles the answer for the whole process, an empty one too, so it must come
    // once Qt's connection exists.
    static const std::optional<QList<QRect>> heads = frames(connection);
    const xcb_screen_t* screen = connection ? X11Connection::displayScreen(connection) : nullptr;
    if (!heads || !screen)
        return std::nullopt;
    const QRect area = workArea(connection, *screen);
    QList<Head> result;
    for (const QRect& frame : *heads) {
        const QRect visible = frame & area;
        // A head wholly outside the work area keeps its full frame. With a work area of 3200x1050
        // at 0,30, a head of 1280x1024 at 1920,0 gets a visible part of 1280x994 at 1920,30.
        result.append({frame, visible.isEmpty() ? frame : visible});
    }
    return result;
}

} // namespace X11Heads
