#pragma once

#include <QRectF>

class QScreen;

// A point in the tray's screen coordinates: points, origin at the bottom left of the main screen, y up.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in the tray's screen coordinates: origin at its bottom-left corner.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    double minX() const { return x; }
    double maxX() const { return x + w; }
    double minY() const { return y; }
    double maxY() const { return y + h; }
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
    // Grown by dx on the left and right and dy at the bottom and top (shrunk for negative values).
    Rect grownBy(double dx, double dy) const { return {x - dx, y - dy, w + 2 * dx, h + 2 * dy}; }
    // The pointer test for y-up coordinates: the left and top edges belong to the rectangle, the right and bottom
    // edges do not.
    bool containsPointer(Point p) const { return p.x >= minX() && p.x < maxX() && p.y > minY() && p.y <= maxY(); }
    bool operator==(const Rect&) const = default;
};

// The one conversion between the tray's coordinates and Qt's (device-independent pixels, y down, origin at the top
// left of the virtual desktop). mainScreen is the primary screen's geometry in Qt's coordinates.
namespace Geometry {

QRectF toQt(const Rect& rect, const QRectF& mainScreen);
Rect fromQt(const QRectF& rect, const QRectF& mainScreen);
Point fromQt(const QPointF& point, const QRectF& mainScreen);

} // namespace Geometry
