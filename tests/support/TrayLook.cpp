#include "support/TrayLook.h"

namespace TrayScreen {

QString describe(const std::optional<XClient::XWindow>& window)
{
    if (!window)
        return QStringLiteral("none");
    const QRect& r = window->rect;
    return QStringLiteral("0x%1 at %2,%3,%4,%5 %6")
        .arg(window->id, 0, 16)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height())
        .arg(window->viewable ? QStringLiteral("viewable") : QStringLiteral("unmapped"));
}

TrayLook TrayLook::of(xcb_connection_t* connection, qint64 pid, int menuHeight)
{
    TrayLook seen;
    for (const XClient::XWindow& window : XClient::windowsOf(connection, pid)) {
        // Qt puts its pid on a frameless window and the window manager's frame alike: the innermost counts.
        // The tray's window may be wider than the tray by the room it slides in to the edge.
        if (window.frame.height() == kTraySize.height() && window.frame.width() >= kTraySize.width() &&
            window.frame.width() <= kTraySize.width() + kTrayInset)
            seen.tray = window;
        else if (window.frame.size() == kHandleSize)
            seen.handle = window;
        else if (window.viewable && window.rect.bottom() < 40 && window.rect.width() <= 48)
            seen.icon = window;
        else if (window.viewable && window.rect.height() > menuHeight)
            seen.menu = window;
    }
    return seen;
}

QString TrayLook::text() const
{
    return QStringLiteral("tray %1; handle %2; menu %3").arg(describe(tray), describe(handle), describe(menu));
}

} // namespace TrayScreen
