#include "platform/x11/X11PanelHints.h"

#include <QGuiApplication>

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

} // namespace

std::shared_ptr<X11PanelHints> X11PanelHints::forApplication()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return {};
    return std::make_shared<X11PanelHints>(x11->connection());
}

X11PanelHints::X11PanelHints(xcb_connection_t* connection)
    : m_connection(connection)
{
    int screenNumber = 0;
    char* host = nullptr;
    int display = 0;
    if (!xcb_parse_display(nullptr, &host, &display, &screenNumber))
        screenNumber = 0;
    std::free(host);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (it.rem)
        m_root = it.data->root;

    const char* names[] = {"_NET_WM_STATE",       "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",       "_NET_WM_DESKTOP",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"};
    xcb_atom_t* atoms[] = {&m_state,  &m_skipTaskbar, &m_skipPager,  &m_above,
                           &m_sticky, &m_desktop,     &m_windowType, &m_utility};
    static_assert(std::size(names) == std::size(atoms));
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(strlen(names[i])), names[i]);
    for (size_t i = 0; i < std::size(names); ++i)
        *atoms[i] = internReply(cookies[i]);
    const QByteArray manager = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    m_compositorSelection =
        internReply(xcb_intern_atom(m_connection, 0, uint16_t(manager.size()), manager.constData()));
}

bool X11PanelHints::compositing() const
{
    if (m_compositorSelection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_compositorSelection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

void X11PanelHints::beforeMap(xcb_window_t window)
{
    // The utility type: a small persistent window beside the application, which window managers keep out of
    // Alt+Tab cycling but still let take the keyboard when asked. A dock would be placed in a panel layer,
    // reserve screen space on some window managers and never get the keyboard.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_windowType, XCB_ATOM_ATOM, 32, 1, &m_utility);

    QList<xcb_atom_t> states = currentStates(window);
    for (xcb_atom_t atom : {m_skipTaskbar, m_skipPager, m_above, m_sticky}) {
        if (!states.contains(atom))
            states.append(atom);
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_state, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
}

void X11PanelHints::afterMap(xcb_window_t window)
{
    sendToRoot(window, m_state, {kStateAdd, m_skipTaskbar, m_skipPager, kSourceApplication});
    sendToRoot(window, m_state, {kStateAdd, m_above, m_sticky, kSourceApplication});
    sendToRoot(window, m_desktop, {kAllDesktops, kSourceApplication});
    xcb_flush(m_connection);
}

bool X11PanelHints::isViewable(xcb_window_t window) const
{
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

void X11PanelHints::remap(xcb_window_t window, const QRect& frame)
{
    const uint32_t values[] = {uint32_t(frame.x()), uint32_t(frame.y()), uint32_t(frame.width()),
                               uint32_t(frame.height())};
    xcb_configure_window(m_connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
}

xcb_atom_t X11PanelHints::internReply(xcb_intern_atom_cookie_t cookie) const
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

QList<xcb_atom_t> X11PanelHints::currentStates(xcb_window_t window) const
{
    QList<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        states = QList<xcb_atom_t>(data, data + count);
    }
    std::free(reply);
    return states;
}

void X11PanelHints::sendToRoot(xcb_window_t window, xcb_atom_t type, std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    size_t i = 0;
    for (uint32_t value : data)
        event.data.data32[i++] = value;
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}
