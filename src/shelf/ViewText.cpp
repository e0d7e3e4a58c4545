/*
 * Fits text into a rectangle and paints it, on one line or wrapped over several. drawLine paints
 * exactly what shownLine returns for the same font and width, so asking shownLine tells beforehand
 * whether a text will be shortened. drawWrapped lays out all its lines first and paints them
 * afterwards, because only then is it known which line is the last and must carry the ellipsis.
 * Both save and restore the painter around their changes.
 */
#include "shelf/ViewText.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace ViewText {

QFont font(double pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    // The CJK family is named, since the fallback otherwise follows the locale (Chinese glyph forms under zh_CN).
    f.setFamilies({f.family(), QStringLiteral("Noto Sans CJK JP")});
    // The pixel size is a whole number in Qt, so fractions are dropped: 12.9 becomes 12.
    f.setPixelSize(int(pixelSize));
    f.setWeight(weight);
    return f;
}

QString shownLine(const QString& text, const QFont& font, double width)
{
    return QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, width);
}

void drawLine(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color)
{
    const QString shown = shownLine(text, font, rect.width());
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

void drawWrapped(QPainter& painter, const QString& text, const QRectF& rect, const QFont& font, const QColor& color)
{
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    double height = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        if (height + line.height() > rect.height() && !lines.isEmpty())
            break;
        line.setPosition(QPointF(0, height));
        height += line.height();
        lines.append(line);
    }
    layout.endLayout();

    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(rect);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QTextLine& line = lines[i];
        const bool last = i == lines.size() - 1;
        const bool cut = last && line.textStart() + line.textLength() < text.size();
        if (!cut) {
            line.draw(&painter, rect.topLeft());
            continue;
        }
        // The rest of the text, ended by an ellipsis within the line's width.
        const QString rest = text.mid(line.textStart()).simplified();
        // The ellipsis is added before measuring, so it shows even when the rest would fit once
        // its white space is collapsed.
        const QString shown = metrics.elidedText(rest + QStringLiteral("…"), Qt::ElideRight, rect.width());
        // Drawing at a point places the baseline there, hence the added ascent.
        painter.drawText(QPointF(rect.left(), rect.top() + line.y() + line.ascent()), shown);
    }
    painter.restore();
}

} // namespace ViewText
