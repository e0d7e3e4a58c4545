/*
 * Flips between y-up coordinates measured from the main screen's bottom left and Qt's y-down ones;
 * a rectangle's height enters the sum because its origin moves between bottom and top corners.
 */
#include "shelf/Geometry.h"

namespace Geometry {

QRectF toQt(const Rect& rect, const QRectF& mainScreen)
{
    return {mainScreen.x() + rect.x, mainScreen.y() + mainScreen.height() - rect.y - rect.h, rect.w, rect.h};
}

Rect fromQt(const QRectF& rect, const QRectF& mainScreen)
{
    return {rect.x() - mainScreen.x(), mainScreen.y() + mainScreen.height() - rect.y() - rect.height(), rect.width(),
            rect.height()};
}

Point fromQt(const QPointF& point, const QRectF& mainScreen)
{
    return {point.x() - mainScreen.x(), mainScreen.y() + mainScreen.height() - point.y()};
}

} // namespace Geometry
