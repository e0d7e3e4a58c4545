#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

#include <memory>
#include <optional>

// The drop that Qt is delivering, as the XDND client messages on Qt's own connection tell it: the source window that
// XdndEnter names (data.l[0]) and the time stamp of XdndDrop (data.l[2]), which a drop target's own conversions of
// the XdndSelection must carry. A native event filter that only looks: every event reaches Qt unchanged.
//
// Qt handles an XdndDrop, drop event included, in the same call in which the filter saw it, so during a drop event
// drop() is that drop; it is forgotten once the event loop runs again, and at XdndEnter and XdndLeave.
class X11DropContext final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    struct Drop {
        xcb_window_t source = XCB_WINDOW_NONE;
        xcb_timestamp_t time = XCB_CURRENT_TIME;
    };

    // Installs the filter on the application on Qt's xcb platform; null elsewhere.
    static std::shared_ptr<X11DropContext> install();
    ~X11DropContext() override;
    X11DropContext(const X11DropContext&) = delete;
    X11DropContext& operator=(const X11DropContext&) = delete;

    // The drop being delivered now, or nothing between drops.
    std::optional<Drop> drop() const { return m_drop; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    X11DropContext(xcb_atom_t enter, xcb_atom_t leave, xcb_atom_t drop);

    xcb_atom_t m_enterAtom;
    xcb_atom_t m_leaveAtom;
    xcb_atom_t m_dropAtom;
    xcb_window_t m_source = XCB_WINDOW_NONE;
    std::optional<Drop> m_drop;
    quint64 m_drops = 0;
};
