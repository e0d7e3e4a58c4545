#pragma once

#include "shelf/Geometry.h"

#include <functional>
#include <memory>

class QWidget;

// One of the tray's floating windows, holding its content view. Frames are in the tray's coordinates.
class Panel {
public:
    virtual ~Panel() = default;

    // Where the content stands: as last placed or reached by a slide, whatever a window manager made of it.
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    // Keeps the window on stage from here on: the content may stand partly or wholly outside it, and then only its
    // part inside the stage shows. The window itself stays on the stage, so a window manager has no placement off
    // the screen to refuse or clamp, and a slide moves the content alone. An empty stage lets the window follow the
    // frame.
    virtual void setStage(const Rect& stage) = 0;
    // Puts the window on the screen above ordinary windows, without activating the application or taking the
    // keyboard.
    virtual void orderFront() = 0;
    // Takes the window off the screen; a window that had the keyboard gives it back to the window that had it before.
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // Slides the window to frame over seconds on the tray's easing curve (at once for 0), then runs done, which is
    // always run. A new slide or setFrame replaces a running one, whose done still runs.
    virtual void animate(const Rect& frame, double seconds, std::function<void()> done) = 0;
    // Gives the window the keyboard focus.
    virtual void makeKey() = 0;
    // Calls changed with true when the pointer comes within the frame widened by sideMargin to the left and to the
    // right, and with false when it leaves, as the window system reports it: nothing is polled.
    virtual void watchPointer(double sideMargin, std::function<void(bool inside)> changed) = 0;
};

// Makes the windows: the tray panel (which may take the keyboard) and the handle panel (which never does).
class PanelFactory {
public:
    enum class Role { tray, handle };
    virtual ~PanelFactory() = default;
    // The panel takes ownership of content, which it shows at its full size.
    virtual std::unique_ptr<Panel> make(Role role, QWidget* content) = 0;
};
