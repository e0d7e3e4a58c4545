/*
 * Draws a fixed set of named line icons as vectors and turns them into images, painted symbols and
 * icons. A name is looked up in kGlyphs; its function gets the stroke width and returns a Drawing,
 * a list of marks that is recorded without painting. symbol replays the list in black on a
 * transparent image of its own, because some marks erase and would otherwise punch holes in
 * whatever lay below. drawSymbol tints that image and places it, and both icon overloads reach
 * drawSymbol through tintedPixmap. Nothing is cached, so each call rasterises the glyph anew.
 */
#include "shelf/Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <cmath>
#include <vector>

namespace Glyphs {

namespace {

// Glyphs are drawn on a grid 24 units tall; a glyph of point size p is 1.2 p tall.
constexpr double kGridHeight = 24;
constexpr double kHeightPerPoint = 1.2;

// Stroke widths in grid units: the regular one is a twelfth of the point size.
double strokeWidth(Weight weight)
{
    switch (weight) {
    case Weight::light:
        return 1.25;
    case Weight::regular:
        // 24 / 1.2 / 12 is about 1.67 units. At 12 points a unit is 14.4 / 24 = 0.6, so the stroke
        // comes out 1 wide.
        return kGridHeight / kHeightPerPoint / 12;
    case Weight::medium:
        return 1.8;
    case Weight::semibold:
        return 1.95;
    case Weight::bold:
        return 2.15;
    }
    // Reached only by a value outside the enumerators, which gets about the regular width.
    return 1.67;
}

// A glyph's drawing as a sequence of marks, painted in order in grid units.
class Drawing final {
public:
    // width is the canvas width in grid units, not a stroke width: the chevrons take 16 against
    // the height of 24.
    explicit Drawing(double width)
        : m_width(width)
    {
    }

    double width() const { return m_width; }

    // Strokes path, only within clip when one is given.
    void stroke(const QPainterPath& path, const QPainterPath& clip = {})
    {
        m_marks.push_back({Mark::stroke, path, 1, clip});
    }
    void fill(const QPainterPath& path) { m_marks.push_back({Mark::fill, path, 0}); }
    // Erases along path's outline, widthFactor times the stroke width wide.
    void cut(const QPainterPath& path, double widthFactor = 1) { m_marks.push_back({Mark::cut, path, widthFactor}); }
    // Erases what lies under a shape drawn in front, plus a gap around it so the layers read apart.
    void occlude(const QPainterPath& front, double gapFactor)
    {
        // The clear takes the inside of front. The cut is centred on its outline, so half of it
        // falls outside: with gapFactor 0.6 it is 2.2 strokes wide and reaches 1.1 strokes out, of
        // which front's own stroke later covers 0.5 and leaves 0.6 as the gap.
        m_marks.push_back({Mark::clear, front, 0});
        if (gapFactor > 0)
            cut(front, 1 + 2 * gapFactor);
    }
    // Strokes a shape in front of what is drawn so far, the layers behind it erased with a gap.
    void strokeInFront(const QPainterPath& front, double gapFactor)
    {
        occlude(front, gapFactor);
        stroke(front);
    }

    // Replays the marks in recorded order, since an erasing mark affects only what was painted
    // before it. The painter must already be scaled to grid units, and width must be the one the
    // glyph was built with, because some shapes were sized from it.
    void paint(QPainter& painter, double width) const
    {
        QPen pen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        for (const Mark& mark : m_marks) {
            switch (mark.kind) {
            case Mark::stroke:
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                // An empty clip means no clipping, not an empty result.
                if (!mark.clip.isEmpty())
                    painter.setClipPath(mark.clip);
                painter.strokePath(mark.path, pen);
                // Dropped at once, or the clip would also limit the marks that follow.
                painter.setClipping(false);
                break;
            case Mark::fill:
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
                painter.fillPath(mark.path, Qt::black);
                break;
            case Mark::cut:
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
                pen.setWidthF(width * mark.widthFactor);
                painter.strokePath(mark.path, pen);
                // The pen is shared by all marks, so the regular width is put back for the next
                // stroke.
                pen.setWidthF(width);
                break;
            case Mark::clear:
                painter.setCompositionMode(QPainter::CompositionMode_Clear);
                painter.fillPath(mark.path, Qt::black);
                break;
            }
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

private:
    // widthFactor is read for cuts alone, clip for strokes alone.
    struct Mark {
        enum Kind { stroke, fill, cut, clear } kind;
        QPainterPath path;
        double widthFactor;
        QPainterPath clip = {};
    };
    double m_width;
    std::vector<Mark> m_marks;
};

QPainterPath line(QPointF from, QPointF to)
{
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    for (const QPointF& point : points) {
        // lineTo on an empty path would start from (0, 0), so the first point moves there instead.
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    return path;
}

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath circle(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// The folder's outline: a tab at the top left, the body below.
QPainterPath folderOutline()
{
    QPainterPath path(QPointF(2.5, 18));
    path.lineTo(2.5, 6);
    // Corners are curves whose control point is the sharp corner: (2.5, 4) rounds the way from
    // (2.5, 6) to (4.5, 4).
    path.quadTo(2.5, 4, 4.5, 4);
    path.lineTo(8.6, 4);
    path.quadTo(9.3, 4, 9.7, 4.5);
    path.lineTo(11.2, 6.5);
    path.lineTo(19.5, 6.5);
    path.quadTo(21.5, 6.5, 21.5, 8.5);
    path.lineTo(21.5, 18);
    path.quadTo(21.5, 20, 19.5, 20);
    path.lineTo(4.5, 20);
    path.quadTo(2.5, 20, 2.5, 18);
    path.closeSubpath();
    return path;
}

// Functions that leave the stroke width unnamed draw the same shape at every weight; they take it
// because Entry::draw has one signature.
Drawing trash(double)
{
    Drawing d(24);
    d.stroke(line({3.5, 6.5}, {20.5, 6.5}));
    QPainterPath handle(QPointF(9, 6.5));
    handle.lineTo(9, 5);
    handle.quadTo(9, 3.5, 10.5, 3.5);
    handle.lineTo(13.5, 3.5);
    handle.quadTo(15, 3.5, 15, 5);
    handle.lineTo(15, 6.5);
    d.stroke(handle);
    // Left open at the top, where the lid's line already runs.
    QPainterPath can(QPointF(5.5, 6.5));
    can.lineTo(6.6, 19.4);
    can.quadTo(6.8, 21.5, 8.9, 21.5);
    can.lineTo(15.1, 21.5);
    can.quadTo(17.2, 21.5, 17.4, 19.4);
    can.lineTo(18.5, 6.5);
    d.stroke(can);
    d.stroke(line({10, 10.5}, {10.2, 17.5}));
    d.stroke(line({14, 10.5}, {13.8, 17.5}));
    return d;
}

Drawing trayAndArrowDown(double)
{
    Drawing d(24);
    QPainterPath tray(QPointF(3, 13.5));
    tray.lineTo(7.5, 13.5);
    tray.lineTo(9, 16.5);
    tray.lineTo(15, 16.5);
    tray.lineTo(16.5, 13.5);
    tray.lineTo(21, 13.5);
    tray.lineTo(21, 19);
    tray.quadTo(21, 21, 19, 21);
    tray.lineTo(5, 21);
    tray.quadTo(3, 21, 3, 19);
    tray.closeSubpath();
    d.stroke(tray);
    d.stroke(line({12, 2.5}, {12, 12}));
    d.stroke(polyline({{8, 8}, {12, 12}, {16, 8}}));
    return d;
}

Drawing xmarkCircleFill(double width)
{
    Drawing d(24);
    // Radius 9 plus half a stroke is the outer edge of a stroked circle of radius 9, about 9.83 at
    // regular weight. The cross is cut out, so the background shows through it.
    d.fill(circle({12, 12}, 9 + width / 2));
    d.cut(line({8.5, 8.5}, {15.5, 15.5}));
    d.cut(line({15.5, 8.5}, {8.5, 15.5}));
    return d;
}

// One link of a chain: a rounded bar along the rising diagonal, centred on centre.
QPainterPath chainLink(QPointF centre)
{
    // The call made last applies first: the bar turns about its own centre, then moves. With y
    // down, -45 degrees makes it rise to the right. A radius of half the height makes the ends
    // half circles.
    QTransform turn;
    turn.translate(centre.x(), centre.y());
    turn.rotate(-45);
    return turn.map(roundedRect(QRectF(-6, -3.25, 12, 6.5), 3.25));
}

Drawing link(double width)
{
    Drawing d(24);
    const QPainterPath lower = chainLink({8.8, 15.2});
    const QPainterPath upper = chainLink({15.2, 8.8});
    // The two ends cross on the diagonal; each link passes over the other at one crossing, so they interlock.
    const QPainterPath lowerOver = circle({13.92, 13.92}, 1.3 * width);
    const QPainterPath upperOver = circle({10.08, 10.08}, 1.3 * width);
    // The lower link covers the upper one at (13.92, 13.92). The upper is then painted again
    // inside the disc at (10.08, 10.08) alone, so the first crossing keeps its order. A disc
    // reaches 1.3 strokes and the passing line takes 0.5 to each side, which leaves a gap of 0.8.
    d.stroke(upper);
    d.occlude(lowerOver, 0);
    d.stroke(lower);
    d.occlude(upperOver, 0);
    d.stroke(upper, upperOver);
    return d;
}

Drawing questionmarkFolder(double width)
{
    Drawing d(24);
    d.stroke(folderOutline());
    QPainterPath question;
    // Angles run counterclockwise from three o'clock, so the hook goes clockwise from 170 to -45
    // degrees, the lower right. Without arcMoveTo, arcTo would first draw a line from (0, 0).
    question.arcMoveTo(QRectF(9.7, 9.3, 4.6, 4.6), 170);
    question.arcTo(QRectF(9.7, 9.3, 4.6, 4.6), 170, -215);
    question.quadTo(12, 13.7, 12, 14.8);
    d.stroke(question);
    // The dot grows with the weight: its diameter is 1.2 strokes.
    d.fill(circle({12, 17.7}, width * 0.6));
    return d;
}

Drawing textAlignLeft(double)
{
    Drawing d(22);
    d.stroke(line({3, 6}, {19, 6}));
    d.stroke(line({3, 10}, {14, 10}));
    d.stroke(line({3, 14}, {19, 14}));
    d.stroke(line({3, 18}, {11, 18}));
    return d;
}

Drawing eye(double)
{
    Drawing d(26);
    QPainterPath lids(QPointF(2.5, 12));
    // The lids reach three quarters of the way to their control points: the upper one peaks at 12
    // - 0.75 * 6.5, about 7.1.
    lids.cubicTo(6.5, 5.5, 19.5, 5.5, 23.5, 12);
    lids.cubicTo(19.5, 18.5, 6.5, 18.5, 2.5, 12);
    lids.closeSubpath();
    d.stroke(lids);
    d.stroke(circle({13, 12}, 3.1));
    return d;
}

Drawing arrowUpForwardApp(double)
{
    Drawing d(24);
    d.stroke(roundedRect(QRectF(3, 3, 18, 18), 4.5));
    d.stroke(line({9, 15}, {15, 9}));
    d.stroke(polyline({{10, 9}, {15, 9}, {15, 14}}));
    return d;
}

Drawing folder(double)
{
    Drawing d(24);
    d.stroke(folderOutline());
    d.stroke(line({2.5, 10}, {21.5, 10}));
    return d;
}

Drawing docOnDoc(double)
{
    Drawing d(24);
    // The back page goes first, since strokeInFront can erase only what is already there.
    d.stroke(roundedRect(QRectF(8.5, 2.5, 12, 15), 2));
    d.strokeInFront(roundedRect(QRectF(3.5, 6.5, 12, 15), 2), 0.6);
    return d;
}

Drawing squareStack3dDownRight(double)
{
    Drawing d(24);
    // Each square sits 3.25 further right and down than the one behind it.
    d.stroke(roundedRect(QRectF(2.5, 2.5, 12.5, 12.5), 2.5));
    d.strokeInFront(roundedRect(QRectF(5.75, 5.75, 12.5, 12.5), 2.5), 0.6);
    d.strokeInFront(roundedRect(QRectF(9, 9, 12.5, 12.5), 2.5), 0.6);
    return d;
}

Drawing xmark(double)
{
    Drawing d(20);
    d.stroke(line({4, 6}, {16, 18}));
    d.stroke(line({16, 6}, {4, 18}));
    return d;
}

Drawing sidebarRight(double)
{
    Drawing d(26);
    d.stroke(roundedRect(QRectF(2.5, 4.5, 21, 15), 3));
    d.stroke(line({16, 4.5}, {16, 19.5}));
    d.stroke(line({18.75, 8.5}, {20.75, 8.5}));
    d.stroke(line({18.75, 11.5}, {20.75, 11.5}));
    return d;
}

Drawing docOnClipboard(double)
{
    Drawing d(24);
    d.stroke(roundedRect(QRectF(4, 4, 16, 18), 2.5));
    // With a gap of 0 only the board's edge inside the clip is erased, and the two outlines touch.
    d.strokeInFront(roundedRect(QRectF(8.5, 2, 7, 4.5), 1.5), 0);
    d.stroke(line({8, 11}, {16, 11}));
    d.stroke(line({8, 14.5}, {16, 14.5}));
    d.stroke(line({8, 18}, {12.5, 18}));
    return d;
}

Drawing rectangleRightHalfInsetFilled(double width)
{
    Drawing d(26);
    const QRectF outline(2.5, 4.5, 21, 15);
    const double radius = 3.5;
    d.stroke(roundedRect(outline, radius));
    // Half a stroke reaches the outline's inner edge and 1.4 is the visible gap, so the gap is the
    // same at every weight. At regular weight the inset is about 2.23 and the corner radius 3.5 -
    // 2.23 = 1.27, which keeps the corners concentric.
    const double inset = width / 2 + 1.4;
    const QRectF half(QPointF(outline.center().x(), outline.top() + inset),
                      QPointF(outline.right() - inset, outline.bottom() - inset));
    d.fill(roundedRect(half, std::max(radius - inset, 1.0)));
    return d;
}

Drawing chevronLeft(double)
{
    Drawing d(16);
    d.stroke(polyline({{10.5, 5}, {5.5, 12}, {10.5, 19}}));
    return d;
}

Drawing chevronRight(double)
{
    Drawing d(16);
    d.stroke(polyline({{5.5, 5}, {10.5, 12}, {5.5, 19}}));
    return d;
}

// A page with its top right corner folded.
Drawing doc(double)
{
    Drawing d(22);
    QPainterPath page(QPointF(13, 2.5));
    page.lineTo(6, 2.5);
    page.quadTo(4, 2.5, 4, 4.5);
    page.lineTo(4, 19.5);
    page.quadTo(4, 21.5, 6, 21.5);
    page.lineTo(16, 21.5);
    page.quadTo(18, 21.5, 18, 19.5);
    page.lineTo(18, 7.5);
    // Closing draws the slanted edge from (18, 7.5) to (13, 2.5); the polyline below adds the
    // fold's two inner edges.
    page.closeSubpath();
    d.stroke(page);
    d.stroke(polyline({{13, 2.5}, {13, 7.5}, {18, 7.5}}));
    return d;
}

struct Entry {
    const char* name;
    Drawing (*draw)(double strokeWidth);
};

// An entry here makes a glyph known to every lookup. names() keeps this order, and find stops at
// the first match, so a repeated name would hide the later entry.
constexpr Entry kGlyphs[] = {
    {"trash", trash},
    {"tray.and.arrow.down", trayAndArrowDown},
    {"xmark.circle.fill", xmarkCircleFill},
    {"link", link},
    {"questionmark.folder", questionmarkFolder},
    {"text.alignleft", textAlignLeft},
    {"eye", eye},
    {"arrow.up.forward.app", arrowUpForwardApp},
    {"folder", folder},
    {"doc.on.doc", docOnDoc},
    {"square.stack.3d.down.right", squareStack3dDownRight},
    {"xmark", xmark},
    {"sidebar.right", sidebarRight},
    {"doc.on.clipboard", docOnClipboard},
    {"rectangle.righthalf.inset.filled", rectangleRightHalfInsetFilled},
    {"chevron.left", chevronLeft},
    {"chevron.right", chevronRight},
    {"doc", doc},
};

const Entry* find(const QString& name)
{
    for (const Entry& entry : kGlyphs) {
        if (name == QLatin1String(entry.name))
            return &entry;
    }
    return nullptr;
}

// A chevron, 16 units wide, is 18 tall at 15 points and 18 * 16 / 24 = 12 wide.
QSizeF sizeFor(const Drawing& drawing, double pointSize)
{
    const double height = kHeightPerPoint * pointSize;
    return {height * drawing.width() / kGridHeight, height};
}

} // namespace

QStringList names()
{
    QStringList all;
    for (const Entry& entry : kGlyphs)
        all.append(QLatin1String(entry.name));
    return all;
}

bool has(const QString& name)
{
    return find(name) != nullptr;
}

// The weight does not change the size, since each glyph's canvas width is a constant.
std::optional<QSizeF> naturalSize(const QString& name, double pointSize, Weight weight)
{
    const Entry* entry = find(name);
    // Negated so that NaN is refused along with zero and negative sizes.
    if (!entry || !(pointSize > 0))
        return std::nullopt;
    return sizeFor(entry->draw(strokeWidth(weight)), pointSize);
}

std::optional<QImage> symbol(const QString& name, double pointSize, Weight weight, qreal devicePixelRatio)
{
    const Entry* entry = find(name);
    if (!entry || !(pointSize > 0) || !(devicePixelRatio > 0))
        return std::nullopt;
    const double width = strokeWidth(weight);
    const Drawing drawing = entry->draw(width);
    // At 13 points and ratio 1 the trash measures 15.6 each way and gets 16 by 16 pixels. Taking
    // off 1e-6 keeps a rounding error just above a whole number from adding a pixel.
    const QSizeF size = sizeFor(drawing, pointSize);
    // Whole device pixels that hold the natural size; the glyph keeps its exact size inside them.
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio - 1e-6)),
                       int(std::ceil(size.height() * devicePixelRatio - 1e-6)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the erasing marks rely on a transparent ground.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image's pixel ratio is already applied by the painter, so only the grid is scaled here:
    // a unit is a twentieth of the point size.
    const double unit = size.height() / kGridHeight;
    painter.scale(unit, unit);
    drawing.paint(painter, width);
    painter.end();
    return image;
}

// rect only centres the glyph, which is neither scaled nor clipped to it. An unknown name or a
// size that is not positive draws nothing.
void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, double pointSize, const QColor& color,
                Weight weight)
{
    // Rasterising at the target's own ratio keeps the glyph sharp on high-density screens.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    std::optional<QImage> glyph = symbol(name, pointSize, weight, ratio);
    if (!glyph)
        return;
    // Safe to dereference: symbol has already passed the same checks on name and size.
    const QSizeF size = *naturalSize(name, pointSize, weight);
    {
        // SourceAtop keeps the image's alpha, so smooth edges and cut-out gaps survive the
        // colouring. The scope ends this painter before the image is drawn.
        QPainter tint(&*glyph);
        tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        tint.fillRect(QRectF(QPointF(0, 0), glyph->deviceIndependentSize()), color);
    }
    // Uses the natural size, not the image's, so pixels added by rounding up do not shift the
    // glyph. A height of 15.6 in a rect 24 tall starts 4.2 below its top.
    const QPointF origin(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(origin, *glyph);
    painter.restore();
}

namespace {

QPixmap tintedPixmap(const QString& name, double pointSize, const QSizeF& size, const QColor& color)
{
    QImage image((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the painter works in device-independent units and drawSymbol picks
    // ratio 2 as well.
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawSymbol(painter, name, QRectF(QPointF(), size), pointSize, color);
    painter.end();
    return QPixmap::fromImage(image);
}

} // namespace

// Holds one pixmap, from which Qt derives the look of the other modes. An unknown name gives a
// null icon.
QIcon icon(const QString& name, double pointSize, const QColor& color)
{
    const auto size = naturalSize(name, pointSize);
    if (!size)
        return {};
    return QIcon(tintedPixmap(name, pointSize, *size, color));
}

// Colours are read from the palette now; after a palette change the icon must be made again.
QIcon icon(const QString& name, double pointSize, const QPalette& palette)
{
    const auto size = naturalSize(name, pointSize);
    if (!size)
        return {};
    QIcon result;
    result.addPixmap(tintedPixmap(name, pointSize, *size, palette.color(QPalette::Active, QPalette::Text)),
                     QIcon::Normal);
    const QPixmap highlighted =
        tintedPixmap(name, pointSize, *size, palette.color(QPalette::Active, QPalette::HighlightedText));
    // Active and Selected share one pixmap in the highlighted text colour, to stay readable on a
    // highlighted row.
    result.addPixmap(highlighted, QIcon::Active);
    result.addPixmap(highlighted, QIcon::Selected);
    result.addPixmap(tintedPixmap(name, pointSize, *size, palette.color(QPalette::Disabled, QPalette::Text)),
                     QIcon::Disabled);
    return result;
}

} // namespace Glyphs
