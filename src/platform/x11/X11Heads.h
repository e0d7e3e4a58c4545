#pragma once

#include <QList>
#include <QRect>

#include <optional>

// The heads of a desktop that Xinerama joins into one X screen, where RandR gives Qt no monitors of its own: Qt then
// knows one screen as large as the first head, and the others stay unknown to it.
namespace X11Heads {

struct Head {
    // In X pixels, on the root window.
    QRect frame;
    // The frame less what the window manager's work area leaves out.
    QRect visible;
};

// The heads in Xinerama's order (the first is the main one) on Qt's connection, asked once, with the work area as it
// is now; nothing when Xinerama is not active, has fewer than two heads, or there is no X11 connection.
std::optional<QList<Head>> xinerama();

} // namespace X11Heads
