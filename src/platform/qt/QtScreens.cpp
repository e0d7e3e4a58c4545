/*
 * Reads the screens and the pointer from Qt at each call and converts them with Geometry::fromQt,
 * relative to the primary screen's rectangle; nothing is cached, so a changed layout shows at the
 * next call.
 */
#include "platform/qt/QtScreens.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace {

QRectF mainScreenGeometry()
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? QRectF(primary->geometry()) : QRectF();
}

} // namespace

QList<ScreenInfo> QtScreens::screens() const
{
    const QRectF main = mainScreenGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    QList<ScreenInfo> result;
    const auto info = [&main](const QScreen* screen) {
        return ScreenInfo{Geometry::fromQt(QRectF(screen->geometry()), main),
                          Geometry::fromQt(QRectF(screen->availableGeometry()), main)};
    };
    if (primary)
        result.append(info(primary));
    // The primary screen is already in the list, so it is skipped here.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            result.append(info(screen));
    }
    return result;
}

Point QtScreens::pointer() const
{
    return Geometry::fromQt(QPointF(QCursor::pos()), mainScreenGeometry());
}
