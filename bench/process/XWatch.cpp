/*
 * Turns the X events of the root window's children into time-stamped records tied to a process.
 * connect asks the server for these events and must succeed before pump or the pointer and
 * selection calls. pump drains the queue, handle sorts by event type, and record resolves a frame
 * to its client, asks for owner and place, and appends to m_events, where records gather until
 * clearEvents. Frames are known from reparent events alone, so the reparenting has to be seen
 * before the frame's own events can be assigned to the client.
 */
#include "XWatch.h"

#include "support/XClient.h"

#include <xcb/shape.h>

#include <cstdlib>
#include <ctime>

#include <poll.h>

using XClient::atom;

XWatch::~XWatch()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

double XWatch::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

bool XWatch::connect(const QByteArray& display)
{
    m_connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect returns an object even on failure, so the error has to be asked for; the
    // destructor frees that object as well.
    if (xcb_connection_has_error(m_connection))
        return false;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    m_own = xcb_generate_id(m_connection);
    // An input-only window shows nothing. It is needed because a selection must be owned by a
    // window.
    xcb_create_window(m_connection, 0, m_own, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      0, nullptr);
    m_pidAtom = atom(m_connection, "_NET_WM_PID");
    m_dndSelection = atom(m_connection, "XdndSelection");
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(m_connection, &xcb_shape_id);
    if (shape && shape->present)
        m_shapeEvent = shape->first_event;
    xcb_flush(m_connection);
    return true;
}

void XWatch::pump(int timeoutMs)
{
    pollfd wait{xcb_get_file_descriptor(m_connection), POLLIN, 0};
    if (timeoutMs > 0)
        poll(&wait, 1, timeoutMs);
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The stamp is taken before handle starts, so the round trips to the server made for this
        // event do not delay it.
        handle(event, now());
        std::free(event);
    }
}

void XWatch::handle(xcb_generic_event_t* event, double at)
{
    // The top bit only marks events sent by another client; without the mask those would match no
    // case.
    const uint8_t type = event->response_type & 0x7F;
    // The server assigns extension event numbers at run time, so this one cannot be a case label
    // below.
    if (m_shapeEvent && type == m_shapeEvent + XCB_SHAPE_NOTIFY) {
        const auto* e = reinterpret_cast<xcb_shape_notify_event_t*>(event);
        if (e->shape_kind == XCB_SHAPE_SK_BOUNDING)
            record(Event::Kind::shape, e->affected_window, at, e->extents_x);
        return;
    }
    switch (type) {
    case XCB_REPARENT_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
        // When client 0x20 is put into frame 0x90, this stores 0x90 -> 0x20, and a later map of
        // 0x90 is recorded for 0x20.
        if (e->parent != m_root)
            m_clientOf[e->parent] = e->window;
        break;
    }
    case XCB_MAP_NOTIFY:
        record(Event::Kind::map, reinterpret_cast<xcb_map_notify_event_t*>(event)->window, at);
        break;
    case XCB_UNMAP_NOTIFY:
        record(Event::Kind::unmap, reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window, at);
        break;
    case XCB_CONFIGURE_NOTIFY:
        record(Event::Kind::configure, reinterpret_cast<xcb_configure_notify_event_t*>(event)->window, at);
        break;
    case XCB_DESTROY_NOTIFY:
        // Window ids are reused, and an old entry would lead a new window's events to the wrong
        // client.
        m_clientOf.erase(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
        break;
    default:
        break;
    }
}

pid_t XWatch::pidOf(xcb_window_t window)
{
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    // One 32-bit value is four bytes. A window without the property gives length 0 and so pid 0,
    // which record drops.
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = pid_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

void XWatch::record(Event::Kind kind, xcb_window_t topLevel, double at, int shapeLeft)
{
    const auto framed = m_clientOf.find(topLevel);
    const xcb_window_t client = framed != m_clientOf.end() ? framed->second : topLevel;
    Event event{kind, at, pidOf(client), client, 0, 0, 0, 0};
    // The window may be gone by now; the reply is then null and size or place stays 0.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, client), nullptr);
    xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, client, m_root, 0, 0), nullptr);
    if (geometry) {
        event.width = geometry->width;
        event.height = geometry->height;
    }
    if (place) {
        // The shape's extents are relative to the window: a client at x = 100 whose shape starts
        // at 30 is recorded at 130.
        event.x = place->dst_x + (kind == Event::Kind::shape ? shapeLeft : 0);
        event.y = place->dst_y;
    }
    std::free(geometry);
    std::free(place);
    if (event.pid <= 0)
        return;
    // A program's window is followed in its shape too from the moment it is mapped
    // (at every map: window ids come again once the process that had them is gone).
    if (kind == Event::Kind::map && m_shapeEvent) {
        xcb_shape_select_input(m_connection, client, 1);
        xcb_flush(m_connection);
    }
    m_events.push_back(event);
}

void XWatch::warpPointer(int x, int y)
{
    // With no source window the move is unconditional, and the target is counted from the root's
    // corner.
    xcb_warp_pointer(m_connection, XCB_NONE, m_root, 0, 0, 0, 0, int16_t(x), int16_t(y));
    xcb_flush(m_connection);
}

void XWatch::ownDragSelection(bool taking)
{
    xcb_set_selection_owner(m_connection, taking ? m_own : XCB_NONE, m_dndSelection, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
}
