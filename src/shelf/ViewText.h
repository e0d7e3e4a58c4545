#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

class QColor;
class QPainter;

// Text as the views draw it: the desktop's font family at a pixel size, with Japanese glyphs from a CJK family.
namespace ViewText {

QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
// What drawLine shows of text in a line of the given width: all of it, or its start and its end around an ellipsis.
QString shownLine(const QString& text, const QFont& font, double width);
// One line, centred, cut in the middle with an ellipsis when too long.
void drawLine(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color);
// Wrapped at word boundaries inside rect, the last visible line cut with an ellipsis when the text does not fit.
void drawWrapped(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color);

} // namespace ViewText
