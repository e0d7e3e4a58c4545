/*
 * Reports screens and pointer relative to one main rectangle, which both methods must share for
 * their coordinates to agree. When Qt sees exactly one screen, heads() may split it into
 * Xinerama's heads, and the first head is then the main one; otherwise Qt's primary screen is. The
 * heads are asked for anew at each call, so nothing is kept between calls.
 */
#include "platform/qt/QtScreens.h"

#include "platform/x11/X11Heads.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Xinerama's heads where Qt knows a single screen (RandR gave it no monitors), in Qt's device-independent pixels.
std::optional<QList<X11Heads::Head>> heads()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || QGuiApplication::screens().size() != 1)
        return std::nullopt;
    auto heads = X11Heads::xinerama();
    if (!heads)
        return std::nullopt;
    // X11 counts in physical pixels and Qt in scaled ones: at a ratio of 2, a head at x 1920 and
    // 1920 wide becomes x 960, 960 wide.
    const qreal ratio = primary->devicePixelRatio();
    const auto scaled = [ratio](const QRect& rect) {
        return QRectF(rect.x() / ratio, rect.y() / ratio, rect.width() / ratio, rect.height() / ratio).toRect();
    };
    for (X11Heads::Head& head : *heads)
        head = {scaled(head.frame), scaled(head.visible)};
    return heads;
}

QRectF mainScreenGeometry()
{
    if (const auto joined = heads())
        return QRectF(joined->first().frame);
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

} // namespace

QList<ScreenInfo> QtScreens::screens() const
{
    QList<ScreenInfo> result;
    if (const auto joined = heads()) {
        const QRectF main(joined->first().frame);
        for (const X11Heads::Head& head : *joined)
            result.append({Geometry::fromQt(QRectF(head.frame), main), Geometry::fromQt(QRectF(head.visible), main)});
        return result;
    }
    const QRectF main = mainScreenGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const auto info = [&main](const QScreen* screen) {
        return ScreenInfo{Geometry::fromQt(QRectF(screen->geometry()), main),
                          Geometry::fromQt(QRectF(screen->availableGeometry()), main)};
    };
    if (primary)
        result.append(info(primary));
    for (const QScreen* screen : QGuiApplication::screens()) {
        // The primary is already in the list and would otherwise appear twice.
        if (screen != primary)
            result.append(info(screen));
    }
    return result;
}

Point QtScreens::pointer() const
{
    return Geometry::fromQt(QPointF(QCursor::pos()), mainScreenGeometry());
}
