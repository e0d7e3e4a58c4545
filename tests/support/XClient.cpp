/*
 * Looks at an X server from outside the toolkit: windows are read over a plain xcb connection, and
 * pointer input comes from running xdotool as a separate process. connect() returns the owning
 * handle, and the functions that talk to the server borrow its raw pointer. windowsOf() gets its
 * starting window and its pid property from root() and atom(). Replies are allocated by xcb and
 * freed here once their values are copied out.
 */
#include "support/XClient.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <xcb/shape.h>

#include <cstdlib>
#include <cstring>

namespace XClient {

Connection connect()
{
    // xcb_connect does not return null when it fails, so a caller has to ask
    // xcb_connection_has_error; a null display name means the one in DISPLAY.
    return Connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
}

void roundTrip(xcb_connection_t* connection)
{
    // The server handles a connection's requests in order, so this reply shows that the earlier
    // ones have been processed; its content does not matter.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

xcb_window_t root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The 0 makes the server create the atom if it does not exist yet, so None comes back only
    // when the request itself fails.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

QString xdotool(const QStringList& commands)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("xdotool"), commands);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return QStringLiteral("<xdotool %1 failed>").arg(commands.join(u' '));
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// The button must already be down at from, since the steps only move and release.
bool dropAt(QPoint from, QPoint to, int ms)
{
    const QStringList pause{QStringLiteral("sleep"), QStringLiteral("0.1")};
    const auto moveTo = [](QPoint point) {
        return QStringList{QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
    };
    QStringList steps;
    // From (0,0) to (100,40) the stops are (25,10), (50,20), (75,30) and (100,40), so the windows
    // below see motion rather than one jump.
    for (int step = 1; step <= 4; ++step)
        steps += moveTo(from + (to - from) * step / 4) + pause;
    steps += moveTo(to + QPoint(5, 5)) + pause + QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    QProcess moves;
    moves.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    moves.start(QStringLiteral("xdotool"), steps);
    // An event loop rather than waitForFinished, so that events and timers of this thread are
    // still handled during the drag.
    QEventLoop loop;
    QObject::connect(&moves, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&moves, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (moves.state() != QProcess::NotRunning)
        loop.exec();
    return moves.state() == QProcess::NotRunning && moves.exitStatus() == QProcess::NormalExit && moves.exitCode() == 0;
}

// Every window of the tree that carries the process's _NET_WM_PID, parents before children.
QList<XWindow> windowsOf(xcb_connection_t* c, qint64 pid)
{
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    QList<XWindow> found;
    // Taken from the front and filled at the back, so a whole level of the tree comes before the
    // next one.
    QList<xcb_window_t> pending{root(c)};
    while (!pending.isEmpty()) {
        const xcb_window_t window = pending.takeFirst();
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
        // A window may vanish between two requests; the missing reply then leaves it out.
        if (!tree)
            continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
            pending.append(children[i]);
        std::free(tree);
        xcb_get_property_reply_t* property =
            xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        const bool ours = property && xcb_get_property_value_length(property) == 4 &&
                          *static_cast<const uint32_t*>(xcb_get_property_value(property)) == uint32_t(pid);
        std::free(property);
        if (!ours)
            continue;
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        xcb_translate_coordinates_reply_t* origin =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(c), 0, 0), nullptr);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        // A panel slides inside a window that stays where it is: what shows is what its shape lets through.
        xcb_shape_query_extents_reply_t* shape =
            xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, window), nullptr);
        if (geometry && origin && attributes) {
            const QRect frame(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
            // A window at x 1700 whose shape starts at 100 shows from 1800 on. A mapped window
            // with an empty shape does not count as viewable below.
            const QRect shown =
                shape && shape->bounding_shaped
                    ? QRect(frame.x() + shape->bounding_shape_extents_x, frame.y() + shape->bounding_shape_extents_y,
                            shape->bounding_shape_extents_width, shape->bounding_shape_extents_height)
                    : frame;
            found.append({window, frame, shown, attributes->map_state == XCB_MAP_STATE_VIEWABLE && !shown.isEmpty()});
        }
        std::free(shape);
        std::free(geometry);
        std::free(origin);
        std::free(attributes);
    }
    return found;
}

} // namespace XClient
