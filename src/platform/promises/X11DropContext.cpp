/*
 * Follows the drag messages on Qt's connection to know the source and time stamp of the drop in
 * progress. An enter records the source window, a drop from that same window fills the record, and
 * the next enter, leave or turn of the event loop empties it. install() needs the application
 * object to exist.
 */
#include "platform/promises/X11DropContext.h"

#include "platform/x11/Xcb.h"

#include <QCoreApplication>

std::shared_ptr<X11DropContext> X11DropContext::install()
{
    xcb_connection_t* c = Xcb::qtConnection();
    if (!c)
        return nullptr;
    static constexpr const char* kNames[] = {"XdndEnter", "XdndLeave", "XdndDrop"};
    const std::vector<xcb_atom_t> atoms = Xcb::atoms(c, kNames);
    std::shared_ptr<X11DropContext> context(new X11DropContext(atoms[0], atoms[1], atoms[2]));
    QCoreApplication::instance()->installNativeEventFilter(context.get());
    return context;
}

X11DropContext::X11DropContext(xcb_atom_t enter, xcb_atom_t leave, xcb_atom_t drop)
    : m_enterAtom(enter)
    , m_leaveAtom(leave)
    , m_dropAtom(drop)
{
}

X11DropContext::~X11DropContext()
{
    // The context may outlive the application, and instance() is null by then.
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
}

bool X11DropContext::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Client messages come through SendEvent, which sets the type's top bit: 161 & 0x7f gives 33,
    // XCB_CLIENT_MESSAGE.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32)
        return false;
    const uint32_t* l = client->data.data32;
    if (client->type == m_enterAtom) {
        m_source = l[0];
        m_drop.reset();
    } else if (client->type == m_leaveAtom) {
        m_source = XCB_WINDOW_NONE;
        m_drop.reset();
    } else if (client->type == m_dropAtom && l[0] == m_source && m_source != XCB_WINDOW_NONE) {
        // Qt ignores a drop from another source than the one that entered; so does the context.
        m_drop = Drop{m_source, l[2]};
        const quint64 drop = ++m_drops;
        QMetaObject::invokeMethod(
            this,
            [this, drop] {
                // If drop 2 comes before the call queued for drop 1 runs, 1 differs from 2 and the
                // newer drop is kept.
                if (m_drops == drop)
                    m_drop.reset();
            },
            Qt::QueuedConnection);
    }
    return false;
}
