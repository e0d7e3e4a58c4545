#pragma once

#include "support/XClient.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The real tray on the X server suites' screen: the screen XServer starts, the sizes of the tray's windows on it, and
// those windows as the X server shows them.
namespace TrayScreen {

inline const QRect kScreen(0, 0, 1920, 1080);
inline const QSize kTraySize(156, 338);
inline const QSize kHandleSize(14, 72);
// The shown tray stands this far inside the screen edge.
inline constexpr int kTrayInset = 8;
// Where the pointer rests between steps: bare root window, far from every window of the suites.
inline const QPoint kParked(960, 1000);
// The first cell of the tray's list, from the tray window's top left corner.
inline const QPoint kFirstCell(78, 56);

// Where a window stands, for a failure's message ("none" without one).
QString describe(const std::optional<XClient::XWindow>& window);

// The tray's windows as the X server shows them.
struct TrayLook {
    // The windows of the tray process pid; a viewable window besides the tray, the handle and the icon, at least
    // more than menuHeight pixels high, is the status menu.
    static TrayLook of(xcb_connection_t* connection, qint64 pid, int menuHeight);

    std::optional<XClient::XWindow> tray;
    std::optional<XClient::XWindow> handle;
    std::optional<XClient::XWindow> icon;
    std::optional<XClient::XWindow> menu;

    bool trayOnScreen() const { return tray && tray->viewable && tray->rect.intersects(kScreen); }
    // Out at the right edge of the screen, whole.
    bool shown() const
    {
        return trayOnScreen() && tray->rect.right() == kScreen.right() - kTrayInset && kScreen.contains(tray->rect);
    }
    bool handleOut() const
    {
        return handle && handle->viewable && handle->rect.right() == kScreen.right() && kScreen.contains(handle->rect);
    }
    bool tucked() const { return !trayOnScreen() && handleOut(); }
    bool away() const { return !trayOnScreen(); }
    // For a failure's message: where each window stands.
    QString text() const;
};

} // namespace TrayScreen
