#pragma once

#include <QAbstractNativeEventFilter>
#include <QRect>

#include <xcb/xcb.h>

#include <functional>

// Invisible strips beside a window that count as the window for the pointer: input-only windows that the window
// manager leaves alone, reporting the pointer entering and leaving them. No pixel of them is drawn, with or without
// a compositor, and nothing is polled.
class X11HoverZone final : public QAbstractNativeEventFilter {
public:
    // changed is called with true when the pointer enters a strip and false when it leaves it.
    X11HoverZone(xcb_connection_t* connection, xcb_window_t root, std::function<void(bool inside)> changed);
    ~X11HoverZone() override;
    X11HoverZone(const X11HoverZone&) = delete;
    X11HoverZone& operator=(const X11HoverZone&) = delete;

    // Puts a strip margin pixels wide on the left and on the right of frame (native pixels, root coordinates), each
    // as high as frame, and maps them; a strip that lies wholly off every screen is left out.
    void show(const QRect& frame, int margin, const QRect& screens);
    void hide();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    std::function<void(bool)> m_changed;
    xcb_window_t m_strips[2] = {XCB_WINDOW_NONE, XCB_WINDOW_NONE};
};
