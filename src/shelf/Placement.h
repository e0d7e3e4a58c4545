#pragma once

#include "shelf/Geometry.h"
#include "shelf/HandleView.h"
#include "shelf/Screens.h"
#include "shelf/TrayView.h"

#include <QRect>
#include <QSizeF>

#include <memory>
#include <optional>

class ShelfSettings;

// Where the tray and its handle stand on which screen, and how long a slide between those places takes.
class Placement final {
public:
    struct Frames {
        Rect shown;
        Rect away;
        Rect handle;
        // From the shown tray to the screen edge: where the tray's window stays while the tray slides.
        Rect stage;
    };
    // Whether the desktop asks for reduced motion: slides then take no time.
    class Motion {
    public:
        virtual ~Motion() = default;
        virtual bool reduced() const = 0;
    };

    static constexpr QSizeF kSize = TrayView::kSize;
    static constexpr QSizeF kHandleSize = HandleView::kSize;
    static constexpr double kShownMargin = 8;
    static constexpr double kAwayGap = 2;
    static constexpr double kSlideDuration = 0.2;

    // Without motion, slides always take their time.
    Placement(std::shared_ptr<Screens> screens, std::shared_ptr<ShelfSettings> settings,
              std::shared_ptr<Motion> motion);

    // Where the tray stands shown, where it waits away past the edge, and where the handle sits, for a screen's
    // visible rectangle and an edge.
    static Frames frames(const Rect& screen, bool right, QSizeF size = kSize);
    // The screen under the pointer, else the main screen.
    ScreenInfo currentScreen() const;
    // The frames on the screen under the pointer, which the tray stands on from now.
    Frames placeOnCurrentScreen();
    // The frames on the screen of the last placement while it is still there: the tray's own frame lies on the
    // neighbour once it has slid away past the edge. On the current screen when the tray was never placed.
    Frames framesOfPlacedScreen();
    // The tray's frame and its screen's visible area in Qt's coordinates, for a window placed beside the tray.
    QRect trayInQt(const Rect& tray) const;
    QRect placedScreenInQt() const;
    double slideSeconds() const;

private:
    std::shared_ptr<Screens> m_screens;
    std::shared_ptr<ShelfSettings> m_settings;
    std::shared_ptr<Motion> m_motion;
    std::optional<ScreenInfo> m_placedOn;
};
