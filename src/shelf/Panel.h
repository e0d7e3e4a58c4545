#pragma once

#include "shelf/Geometry.h"

#include <functional>
#include <memory>

class QWidget;

// One of the tray's floating windows, holding its content view. Frames are in the tray's coordinates.
class Panel {
public:
    virtual ~Panel() = default;

    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame) = 0;
    // Puts the window on the screen above ordinary windows, without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // Slides the window to frame over seconds on the tray's easing curve (at once for 0), then runs done, which is
    // always run. A new slide or setFrame replaces a running one, whose done still runs.
    virtual void animate(const Rect& frame, double seconds, std::function<void()> done) = 0;
    // Gives the window the keyboard focus.
    virtual void makeKey() = 0;
};

// Makes the windows: the tray panel (which may take the keyboard) and the handle panel (which never does).
class PanelFactory {
public:
    enum class Role { tray, handle };
    virtual ~PanelFactory() = default;
    // The panel takes ownership of content, which it shows at its full size.
    virtual std::unique_ptr<Panel> make(Role role, QWidget* content) = 0;
};
