/*
 * Puts two invisible input-only windows along the left and right sides of a rectangle and reports
 * when the pointer enters or leaves either. The strips are made once, unmapped; show() places and
 * maps them, and hide() unmaps them. Their crossing events come back through the application's
 * native event filter, so the connection must be one that Qt reads, and it must outlive this
 * object.
 */
#include "platform/x11/X11HoverZone.h"

#include <QCoreApplication>

X11HoverZone::X11HoverZone(xcb_connection_t* connection, xcb_window_t root, std::function<void(bool inside)> changed)
    : m_connection(connection)
    , m_root(root)
    , m_changed(std::move(changed))
{
    for (xcb_window_t& strip : m_strips) {
        strip = xcb_generate_id(m_connection);
        // The values must stand in the order of their mask bits, override-redirect before event
        // mask. Override-redirect keeps the window manager from placing or framing the strips. The
        // size starts at 1 by 1 because X refuses an empty window.
        const uint32_t values[] = {1, XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW};
        xcb_create_window(m_connection, 0, strip, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    }
    xcb_flush(m_connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HoverZone::~X11HoverZone()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    for (xcb_window_t strip : m_strips)
        xcb_destroy_window(m_connection, strip);
    xcb_flush(m_connection);
}

void X11HoverZone::show(const QRect& frame, int margin, const QRect& screens)
{
    // QRect::right() is the last column inside, hence the + 1. A frame at x 100, 50 wide, with
    // margin 10 gets strips over 90 to 99 and 150 to 159.
    const QRect strips[2] = {QRect(frame.left() - margin, frame.top(), margin, frame.height()),
                             QRect(frame.right() + 1, frame.top(), margin, frame.height())};
    for (int i = 0; i < 2; ++i) {
        // A strip may still be mapped from an earlier call, so one without width or wholly outside
        // the screens is unmapped, not just skipped.
        if (margin <= 0 || !strips[i].intersects(screens)) {
            xcb_unmap_window(m_connection, m_strips[i]);
            continue;
        }
        // Again in mask-bit order. A negative position survives the cast, since the server reads
        // the value back as signed.
        const uint32_t values[] = {uint32_t(strips[i].x()), uint32_t(strips[i].y()), uint32_t(strips[i].width()),
                                   uint32_t(strips[i].height()), XCB_STACK_MODE_ABOVE};
        xcb_configure_window(m_connection, m_strips[i],
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        // Mapped after the configure request, so that the strip does not appear at its old place
        // first.
        xcb_map_window(m_connection, m_strips[i]);
    }
    xcb_flush(m_connection);
}

void X11HoverZone::hide()
{
    for (xcb_window_t strip : m_strips)
        xcb_unmap_window(m_connection, strip);
    xcb_flush(m_connection);
}

bool X11HoverZone::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto type = event->response_type & 0x7F;
    if (type != XCB_ENTER_NOTIFY && type != XCB_LEAVE_NOTIFY)
        return false;
    // Enter and leave events have the same layout, so one type reads both.
    const auto* crossing = reinterpret_cast<const xcb_enter_notify_event_t*>(event);
    if (crossing->event != m_strips[0] && crossing->event != m_strips[1])
        return false;
    m_changed(type == XCB_ENTER_NOTIFY);
    // The strips are not Qt's windows, so their events end here; all others pass on.
    return true;
}
