/*
 * Makes windows into panels that stay above others on all desktops, reports when their place may
 * have changed, and tells when a compositor comes or goes. Requests go out on the connection it is
 * given, and events come back through nativeEventFilter, which passes them all on to Qt. beforeMap
 * writes the properties a window manager reads when a window is mapped; afterMap asks for the same
 * by messages, the way to change a window already mapped. Place events and compositor changes are
 * both reported through queued calls, after Qt's own handling of the event.
 */
#include "platform/x11/X11PanelHints.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/Xcb.h"

#include <QGuiApplication>

#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <iterator>

namespace {

// The value of _NET_WM_DESKTOP that puts a window on all desktops at once.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// The action field of a _NET_WM_STATE message: adding a state that is already set changes nothing,
// as toggling would.
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;
// _NET_WM_WINDOW_OPACITY's fully opaque: compositors then neither dim the panels as unfocused nor fade them.
constexpr uint32_t kOpaque = 0xFFFFFFFF;
// The source of a request to activate a window that a user's own action asks for (as a pager sends it): giving the
// keyboard back is not refused as focus stealing.
constexpr uint32_t kSourcePager = 2;

} // namespace

std::shared_ptr<X11PanelHints> X11PanelHints::forApplication()
{
    xcb_connection_t* connection = Xcb::qtConnection();
    if (!connection)
        return {};
    return std::make_shared<X11PanelHints>(connection);
}

X11PanelHints::X11PanelHints(xcb_connection_t* connection)
    : m_connection(connection)
{
    const int screenNumber = X11Connection::displayScreenNumber();
    if (const xcb_screen_t* screen = X11Connection::screenOf(m_connection, screenNumber))
        m_root = screen->root;

    // Names and members are paired by position. The assertion below compares only the lengths, so
    // two entries out of order would compile and give members the wrong atoms.
    const char* names[] = {"_NET_WM_STATE",       "_NET_WM_STATE_SKIP_TASKBAR",  "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",        "_NET_WM_DESKTOP",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_OPACITY",
                           "_NET_ACTIVE_WINDOW",  "_NET_SUPPORTING_WM_CHECK",    "_NET_FRAME_EXTENTS"};
    xcb_atom_t* atoms[] = {&m_state,   &m_skipTaskbar,  &m_skipPager,       &m_above,
                           &m_sticky,  &m_desktop,      &m_windowType,      &m_utility,
                           &m_opacity, &m_activeWindow, &m_supportingCheck, &m_frameExtents};
    static_assert(std::size(names) == std::size(atoms));
    const std::vector<xcb_atom_t> interned = Xcb::atoms(m_connection, names);
    for (size_t i = 0; i < std::size(names); ++i)
        *atoms[i] = interned[i];
    // On screen 0 this is _NET_WM_CM_S0, the selection a compositing manager owns while it runs.
    const QByteArray manager = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    m_compositorSelection = Xcb::atom(m_connection, manager.toStdString());
    followCompositor();
    if (qApp) {
        qApp->installNativeEventFilter(this);
        m_filtering = true;
    }
}

X11PanelHints::~X11PanelHints()
{
    if (m_filtering && qApp)
        qApp->removeNativeEventFilter(this);
}

// Qt itself follows the compositing manager's selection on its connection, so its notifications already arrive
// here; asking for them once more costs nothing and does not depend on that.
void X11PanelHints::followCompositor()
{
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present || m_compositorSelection == XCB_ATOM_NONE || m_root == XCB_WINDOW_NONE)
        return;
    // XFixes wants the client's version before its other requests; the answer itself is not used.
    std::free(xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr));
    xcb_xfixes_select_selection_input(m_connection, m_root, m_compositorSelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(m_connection);
    m_xfixesEvent = xfixes->first_event;
    // Read after the events were selected: an owner that changes in between is then still told by
    // an event.
    m_compositing = compositing();
}

void X11PanelHints::followPlace(xcb_window_t window, std::function<void()> changed)
{
    // Following a window again replaces its callback and keeps its frames and any pending call.
    Followed& followed = m_followed[window];
    followed.changed = std::move(changed);
    // A window followed from before its first map has no frame yet; one followed later may have one already.
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
    // A parent other than the root is a frame the window manager has put around the window.
    if (tree && tree->parent != m_root)
        watchFrames(window, tree->parent);
    std::free(tree);
}

void X11PanelHints::unfollowPlace(xcb_window_t window)
{
    // A call already queued for the window looks it up again, finds no entry and does nothing.
    m_followed.remove(window);
}

// The frames from parent up to the root: a window manager moves the outermost, and may nest others inside it.
void X11PanelHints::watchFrames(xcb_window_t window, xcb_window_t parent)
{
    const auto found = m_followed.find(window);
    if (found == m_followed.end())
        return;
    // After a reparent the old chain no longer holds, so it is built anew from the new parent.
    found->frames.clear();
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    while (parent != XCB_WINDOW_NONE && parent != m_root) {
        // The event mask is kept per client, so the window manager's own selection on its frame
        // stays as it was. For a window inside B, itself inside A on the root, the list becomes B,
        // A.
        xcb_change_window_attributes(m_connection, parent, XCB_CW_EVENT_MASK, &mask);
        found->frames.append(parent);
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr);
        // A failed query, as for a frame destroyed meanwhile, ends the walk with the frames found
        // so far.
        parent = tree ? tree->parent : xcb_window_t(XCB_WINDOW_NONE);
        std::free(tree);
    }
    xcb_flush(m_connection);
}

void X11PanelHints::placeMayHaveChanged(xcb_window_t window)
{
    const auto found = m_followed.find(window);
    if (found == m_followed.end() || found->pending)
        return;
    // A move can bring several events, for the window and its frames; those that come before the
    // queued call runs share it.
    found->pending = true;
    // After Qt has handled the event (and the rest of its batch): the place it keeps is then what the event said.
    QMetaObject::invokeMethod(
        this,
        [this, window] {
            // Looked up again, since the window may have been unfollowed while the call was
            // queued.
            const auto still = m_followed.find(window);
            if (still == m_followed.end())
                return;
            // Cleared before the callback runs, so that a change it causes itself queues another
            // call.
            still->pending = false;
            // A copy, because the callback may unfollow the window and so destroy the function
            // held in the entry.
            const auto changed = still->changed;
            changed();
        },
        Qt::QueuedConnection);
}

void X11PanelHints::handlePlaceEvent(const xcb_generic_event_t* event)
{
    // The top bit marks events sent by a client. It is masked off because window managers tell a
    // window its place by such a sent ConfigureNotify.
    switch (event->response_type & 0x7F) {
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (!m_followed.contains(reparent->window))
            return;
        // The frames are watched before the change is reported, so that later moves of the new
        // frame are seen.
        watchFrames(reparent->window, reparent->parent);
        placeMayHaveChanged(reparent->window);
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (m_followed.contains(configure->window)) {
            placeMayHaveChanged(configure->window);
            return;
        }
        // The event may be for a frame instead: when the outermost frame moves, the window keeps
        // its place inside it and gets no event from the server. The loop goes on after a match,
        // as a frame may hold more than one followed window.
        for (auto it = m_followed.begin(); it != m_followed.end(); ++it) {
            if (it->frames.contains(configure->window))
                placeMayHaveChanged(it.key());
        }
        return;
    }
    case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        placeMayHaveChanged(map->window);
        return;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // An atom that could not be had is XCB_ATOM_NONE and must match no property.
        if (property->atom == m_frameExtents && m_frameExtents != XCB_ATOM_NONE)
            placeMayHaveChanged(property->window);
        return;
    }
    default:
        return;
    }
}

bool X11PanelHints::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Done first, as the compositor check below returns early for events of other kinds.
    if (!m_followed.isEmpty())
        handlePlaceEvent(event);
    // The server assigns extension event numbers at run time, so the type is counted from XFixes'
    // first event. Zero means the compositor is not followed.
    if (m_xfixesEvent == 0 || (event->response_type & 0x7F) != m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection != m_compositorSelection)
        return false;
    // The subtypes for a destroyed window or a closed client mean the manager is gone, whatever
    // the owner field says.
    const bool now =
        notify->owner != XCB_WINDOW_NONE && notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER;
    // One compositor taking over from another leaves the state true and reports nothing. Each
    // queued signal carries its own value, so a quick off and on arrives as two signals in order.
    if (now != m_compositing) {
        m_compositing = now;
        // Windows are made again for the change: never inside Qt's own event handling.
        QMetaObject::invokeMethod(
            this, [this, now] { emit compositingChanged(now); }, Qt::QueuedConnection);
    }
    return false;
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

    // The property is replaced as a whole, so states already on the window are read first and
    // kept: a window with only above ends with above, skip taskbar, skip pager and sticky.
    QList<xcb_atom_t> states = currentStates(window);
    for (xcb_atom_t atom : {m_skipTaskbar, m_skipPager, m_above, m_sticky}) {
        if (!states.contains(atom))
            states.append(atom);
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_state, XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.constData());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
    // Nothing is flushed here. Requests on one connection are handled in order, so these
    // properties are in place before a map request sent after them.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_opacity, XCB_ATOM_CARDINAL, 32, 1, &kOpaque);
}

void X11PanelHints::setShape(xcb_window_t window, const QRegion& region)
{
    QList<xcb_rectangle_t> rectangles;
    for (const QRect& r : region) {
        rectangles.append({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    }
    // The bounding shape limits both what is drawn and where the pointer hits the window, in the
    // window's own coordinates. An empty region sends no rectangles and leaves nothing of the
    // window to see or click.
    xcb_shape_rectangles(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0,
                         0, uint32_t(rectangles.size()), rectangles.constData());
    xcb_flush(m_connection);
}

xcb_window_t X11PanelHints::focusedWindow() const
{
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    // Besides a window this can be XCB_WINDOW_NONE or XCB_INPUT_FOCUS_POINTER_ROOT, which
    // focusUnclaimed and giveFocus test for; a failed query gives the former.
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    return focus;
}

bool X11PanelHints::focusUnclaimed(xcb_window_t focus) const
{
    // None of these is a window of some client, so nobody holds the keyboard.
    if (focus == XCB_WINDOW_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus == m_root)
        return true;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, m_supportingCheck, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t manager = XCB_WINDOW_NONE;
    // Four bytes are exactly one window id; a missing or odd property leaves manager at none, and
    // the focus then counts as claimed.
    if (reply && xcb_get_property_value_length(reply) == 4)
        manager = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    // A client's windows share the bits of its resource base.
    const uint32_t clientBits = ~xcb_get_setup(m_connection)->resource_id_mask;
    // Focus on one of the window manager's own windows counts as unclaimed. With a mask of
    // 0x001FFFFF, 0x00A00003 and 0x00A00121 both reduce to 0x00A00000 and so belong to the same
    // client.
    return manager != XCB_WINDOW_NONE && (focus & clientBits) == (manager & clientBits);
}

void X11PanelHints::giveFocus(xcb_window_t window)
{
    // The server answers a focus request for a window that is not viewable with an error, so such
    // a window is left alone.
    if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == m_root || !isViewable(window))
        return;
    // Asked of the window manager, which knows the window's frame and model of focus; and set directly for a window
    // manager that does not answer such requests.
    sendToRoot(window, m_activeWindow, {kSourcePager, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
    // XCB_INPUT_FOCUS_PARENT lets the focus fall back to the window's closest viewable ancestor if
    // the window is later unmapped.
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}

std::optional<QRect> X11PanelHints::serverGeometry(xcb_window_t window) const
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
    // The x and y of the geometry reply are relative to the parent, which may be a frame, so the
    // window's own origin is translated to the root instead: a window at 4,24 in a borderless
    // frame at 100,200 gives 104,224.
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
    std::optional<QRect> rect;
    // Either query fails when the window is gone; there is then no rectangle, not half of one.
    if (geometry && origin)
        rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(origin);
    return rect;
}

void X11PanelHints::afterMap(xcb_window_t window)
{
    // One message has room for two states between the action and the source, so the four states
    // take two messages.
    sendToRoot(window, m_state, {kStateAdd, m_skipTaskbar, m_skipPager, kSourceApplication});
    sendToRoot(window, m_state, {kStateAdd, m_above, m_sticky, kSourceApplication});
    sendToRoot(window, m_desktop, {kAllDesktops, kSourceApplication});
    xcb_flush(m_connection);
}

bool X11PanelHints::isViewable(xcb_window_t window) const
{
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    // Viewable is more than mapped: a mapped window inside an unmapped frame is not viewable.
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

void X11PanelHints::askConfigureNotify(xcb_window_t window)
{
    // The border is 0 already: the request changes nothing, and its answer is the event.
    const uint32_t border = 0;
    // The window manager gets this request in place of the server, and ICCCM has it answer an
    // unchanged place with a ConfigureNotify of its own. That event reaches handlePlaceEvent like
    // any other.
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &border);
    xcb_flush(m_connection);
}

void X11PanelHints::remap(xcb_window_t window, const QRect& frame)
{
    // The values must stand in the order of the mask bits: x, y, width, height. The casts keep
    // negative positions, as the server reads the low 16 bits as signed: -10 is sent as
    // 0xFFFFFFF6. Width and height must not be zero, which the server refuses.
    const uint32_t values[] = {uint32_t(frame.x()), uint32_t(frame.y()), uint32_t(frame.width()),
                               uint32_t(frame.height())};
    xcb_configure_window(m_connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // Mapped after the new geometry is requested, so that the window does not appear at its old
    // place first.
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
}

QList<xcb_atom_t> X11PanelHints::currentStates(xcb_window_t window) const
{
    QList<xcb_atom_t> states;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    // A window without the property gives type none and format 0, and so an empty list.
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
    // Zeroed, so that fields of data32 not given stay 0. It holds five values, and data must not
    // have more.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    size_t i = 0;
    for (uint32_t value : data)
        event.data.data32[i++] = value;
    // Sent to the root with these masks, the message reaches the window manager, which selects
    // them there. It is not flushed here; the callers do that after their last message.
    xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}
