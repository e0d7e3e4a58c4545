#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QPalette;

// The tray's own monochrome symbol glyphs, drawn as vector paths: one per symbol name the views and menus use.
namespace Glyphs {

enum class Weight { light, regular, medium, semibold, bold };

// Every name the set has, in a fixed order.
QStringList names();
// True for the names the set has.
bool has(const QString& name);
// The glyph's natural size in points for a point size and weight.
std::optional<QSizeF> naturalSize(const QString& name, double pointSize, Weight weight = Weight::regular);
// The glyph as an image of its natural size at the given device pixel ratio, in black on transparent; nothing for
// an unknown name.
std::optional<QImage> symbol(const QString& name, double pointSize, Weight weight = Weight::regular,
                             qreal devicePixelRatio = 2.0);
// Draws the glyph tinted in color (the colour replaces the glyph's wherever it has coverage, antialiasing kept),
// at its natural size, centred on rect's centre, neither scaled nor clipped to rect. An unknown name draws nothing.
void drawSymbol(QPainter& painter, const QString& name, const QRectF& rect, double pointSize, const QColor& color,
                Weight weight = Weight::regular);
// The glyph tinted in color as an icon of its natural size, drawn at twice the pixels; an empty icon for an unknown
// name.
QIcon icon(const QString& name, double pointSize, const QColor& color);
// The glyph in the text colours of a palette: its text when normal, its highlighted text when the entry is active or
// selected, its disabled text when disabled; for widgets that draw it on their own background (menus).
QIcon icon(const QString& name, double pointSize, const QPalette& palette);

} // namespace Glyphs
