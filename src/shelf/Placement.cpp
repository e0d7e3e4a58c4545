/*
 * Computes where the tray and its handle go at one edge of a screen, and remembers that screen in
 * m_placedOn. placeOnCurrentScreen chooses it by the pointer; framesOfPlacedScreen then keeps to
 * it wherever the pointer goes. Frames stay in the tray's coordinates until trayInQt or
 * placedScreenInQt converts them against the primary screen.
 */
#include "shelf/Placement.h"

#include "shelf/ShelfSettings.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// The nearest integer, halves away from zero.
double nearest(double v)
{
    return std::round(v);
}

QRectF mainScreenInQt()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

} // namespace

Placement::Placement(std::shared_ptr<Screens> screens, std::shared_ptr<ShelfSettings> settings,
                     std::shared_ptr<Motion> motion)
    : m_screens(std::move(screens))
    , m_settings(std::move(settings))
    , m_motion(std::move(motion))
{
}

Placement::Frames Placement::frames(const Rect& screen, bool right, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    // Centring can give a half: midY 540.5 and height 300 make 390.5, rounded to 391.
    const double y = nearest(screen.midY() - h / 2);
    const double handleY = nearest(screen.midY() - kHandleSize.height() / 2);
    if (right) {
        // Values follow the field order of Frames. With maxX 1920 and width 300, shown starts at
        // 1612, away at 1922, and the stage spans 1612 to 1920, so the away frame lies wholly
        // outside it.
        return {{screen.maxX() - w - kShownMargin, y, w, h},
                {screen.maxX() + kAwayGap, y, w, h},
                {screen.maxX() - kHandleSize.width(), handleY, kHandleSize.width(), kHandleSize.height()},
                {screen.maxX() - w - kShownMargin, y, w + kShownMargin, h}};
    }
    return {{screen.minX() + kShownMargin, y, w, h},
            {screen.minX() - w - kAwayGap, y, w, h},
            {screen.minX(), handleY, kHandleSize.width(), kHandleSize.height()},
            {screen.minX(), y, w + kShownMargin, h}};
}

ScreenInfo Placement::currentScreen() const
{
    const QList<ScreenInfo> screens = m_screens->screens();
    // A default ScreenInfo still lets the callers store and dereference m_placedOn when no screen
    // is reported.
    if (screens.isEmpty())
        return {};
    const Point pointer = m_screens->pointer();
    for (const ScreenInfo& screen : screens) {
        if (screen.frame.containsPointer(pointer))
            return screen;
    }
    return screens.first();
}

Placement::Frames Placement::placeOnCurrentScreen()
{
    m_placedOn = currentScreen();
    return frames(m_placedOn->visible, m_settings->right());
}

Placement::Frames Placement::framesOfPlacedScreen()
{
    // The whole ScreenInfo is compared, so a screen whose entry no longer equals the stored one
    // counts as gone and the choice is made anew.
    if (!m_placedOn || !m_screens->screens().contains(*m_placedOn))
        m_placedOn = currentScreen();
    return frames(m_placedOn->visible, m_settings->right());
}

QRect Placement::trayInQt(const Rect& tray) const
{
    return Geometry::toQt(tray, mainScreenInQt()).toRect();
}

QRect Placement::placedScreenInQt() const
{
    // Before the first placement this answers for the current screen without remembering it.
    return Geometry::toQt(m_placedOn.value_or(currentScreen()).visible, mainScreenInQt()).toRect();
}

double Placement::slideSeconds() const
{
    return m_motion && m_motion->reduced() ? 0.0 : kSlideDuration;
}
