/*
 * Paints a tray cell from the model's roles and builds the stacked image shown during a drag. All
 * parts are placed by fixed rectangles relative to the cell, so paint() first moves the painter to
 * the cell's corner, then draws the background, the content for the item's kind, the title and the
 * hover button, later parts covering earlier ones. Pictures come from the item source, which may
 * deliver them after the paint; the list is then redrawn.
 */
#include "shelf/ItemCell.h"

#include "shelf/Glyphs.h"
#include "shelf/ItemModel.h"
#include "shelf/Palette.h"
#include "shelf/ViewText.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// The cell's layout is given with the origin at the bottom left, y up; Qt draws y down.
QRectF flipped(double x, double y, double w, double h)
{
    // Here y is the distance from the cell's bottom to the rectangle's lower edge. The title's (8,
    // 6, 120, 15) gets the top 92 - 6 - 15 = 71 and ends at 86.
    return {x, ItemCell::kHeight - y - h, w, h};
}

const QRectF kCard = flipped(2, 2, 132, 88);
const QRectF kPicture = flipped(40, 26, 56, 56);
const QRectF kTextFrame = flipped(12, 24, 112, 58);
const QRectF kTextBody = flipped(19, 30, 98, 46);
const QRectF kLinkTile = flipped(42, 28, 52, 52);
const QRectF kBackCard1 = flipped(52, 36, 48, 48);
const QRectF kBackCard2 = flipped(48, 33, 48, 48);
const QRectF kTitle = flipped(8, 6, 120, 15);
const QRectF kTextMark = flipped(2, 4, 132, 18);

void roundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 std::optional<QColor> stroke = std::nullopt, double width = 1)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    if (stroke) {
        // Strokes sit on the rectangle's edge, as a path stroke of the platform does.
        painter.strokePath(path, QPen(*stroke, width));
    }
}

} // namespace

QPixmap ItemCell::dragImage(const QPixmap& snapshot, int count)
{
    // One object has no card behind it, two have one, four have three, and ten still have three.
    const int behind = std::clamp(count - 1, 0, kPileDepth);
    if (behind == 0 || snapshot.isNull())
        return snapshot;
    const qreal ratio = snapshot.devicePixelRatio();
    // Three cards behind widen a 136 by 92 snapshot by 9 points to 145 by 101. The pixmap is
    // allocated in pixels, so at a ratio of 2 it takes 290 by 202.
    const QSizeF size = snapshot.deviceIndependentSize() + QSizeF(kPileStep * behind, kPileStep * behind);
    QPixmap pile((size * ratio).toSize());
    pile.setDevicePixelRatio(ratio);
    pile.fill(Qt::transparent);
    QPainter painter(&pile);
    painter.setRenderHint(QPainter::Antialiasing);
    // The farthest card is drawn first, so that nearer cards and finally the snapshot cover it.
    for (int i = behind; i >= 1; --i)
        roundedRect(painter, kCard.translated(kPileStep * i, kPileStep * i), 12, Palette::surface,
                    QColor(Palette::line2));
    painter.drawPixmap(QPointF(0, 0), snapshot);
    return pile;
}

ItemCell::ItemCell(ItemSource* source, QObject* parent)
    : QAbstractItemDelegate(parent)
    , m_source(source)
{
}

QRectF ItemCell::badgeRect(int count)
{
    // The badge is centred 2 points right of the picture's right edge, at x = 98, whatever its
    // width: at 20 points it spans 88 to 108.
    const double w = std::max(
        QFontMetricsF(ViewText::font(11, QFont::DemiBold)).horizontalAdvance(QString::number(count)) + 10, 20.0);
    return flipped(kPicture.right() - w / 2 + 2, 24, w, 20);
}

QRectF ItemCell::closeButtonRect()
{
    return flipped(110, 66, 22, 22);
}

QSize ItemCell::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {kWidth, kHeight};
}

void ItemCell::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The guarded pointer turns null when the source is destroyed. drawFiles() uses m_source
    // without a check of its own and relies on this one.
    if (!m_source || !index.isValid())
        return;
    QPainter& painter = *p;
    // The view's painter goes on to other cells, so the translation, and the font and pen set for
    // a badge, must be undone by the restore at the end.
    painter.save();
    painter.translate(option.rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const bool hover = option.state & QStyle::State_MouseOver;
    // Selection wins over hover for the background, while the close button depends on hover alone,
    // so a selected cell under the pointer still shows it.
    if (option.state & QStyle::State_Selected)
        roundedRect(painter, kCard, 12, Palette::accentWash);
    else if (hover)
        roundedRect(painter, kCard, 12, Palette::surface2);

    const auto kind = Kind(index.data(ItemModel::KindRole).toInt());
    switch (kind) {
    case Kind::text:
        drawText(painter, index.data(ItemModel::TextRole).toString());
        Glyphs::drawSymbol(painter, QStringLiteral("text.alignleft"), kTextMark, 11, Palette::ghost);
        break;
    case Kind::url:
    case Kind::files:
    case Kind::image: {
        const auto look = index.data(ItemModel::LookRole).value<ItemSource::Look>();
        if (kind == Kind::url)
            drawLink(painter);
        else
            drawFiles(painter, index.data(ItemModel::CountRole).toInt(), look, const_cast<QWidget*>(option.widget));
        QColor title = Palette::inkSoft;
        title.setAlphaF(look.missing ? 0.6f : 1.0f);
        ViewText::drawLine(painter, look.title, kTitle, ViewText::font(11), title);
        break;
    }
    }
    if (hover)
        Glyphs::drawSymbol(painter, QStringLiteral("xmark.circle.fill"), closeButtonRect(), 15, Palette::ghost);
    painter.restore();
}

void ItemCell::drawText(QPainter& painter, const QString& body) const
{
    roundedRect(painter, kTextFrame, 8, Palette::surface, QColor(Palette::line));
    // Line breaks become spaces, so that short lines run on and the wrapping alone decides where
    // the excerpt breaks.
    QString text = body;
    text.replace(u'\n', u' ');
    ViewText::drawWrapped(painter, text, kTextBody, ViewText::font(11), Palette::ink);
}

void ItemCell::drawLink(QPainter& painter) const
{
    roundedRect(painter, kLinkTile, 12, Palette::surface, QColor(Palette::line));
    Glyphs::drawSymbol(painter, QStringLiteral("link"), kPicture, 24, Palette::inkSoft);
}

void ItemCell::drawFiles(QPainter& painter, int count, const ItemSource::Look& look, QWidget* view) const
{
    const bool pile = count >= 2;
    if (pile) {
        roundedRect(painter, kBackCard1, 8, Palette::surface, QColor(Palette::line2));
        roundedRect(painter, kBackCard2, 8, Palette::surface, QColor(Palette::line2));
    }

    if (look.location) {
        // A thumbnail that arrives later redraws the list's cells in view.
        QPointer<QAbstractItemView> list(qobject_cast<QAbstractItemView*>(view));
        // The callback may run after the list is gone, so it holds a guarded pointer and does
        // nothing then.
        const QImage image = m_source->picture(*look.location, kThumbnailSize, [list] {
            if (list)
                list->viewport()->update();
        });
        const QSizeF size = image.deviceIndependentSize();
        QRectF target = kPicture;
        // An image without size keeps the whole picture frame as its target, which avoids dividing
        // by zero. Otherwise the smaller ratio wins and the proportions stay: 112 by 56 gives s =
        // 0.5 and a centred 56 by 28 target, while an image smaller than the frame is enlarged.
        if (size.width() > 0 && size.height() > 0) {
            const double s = std::min(kPicture.height() / size.height(), kPicture.width() / size.width());
            target = QRectF(0, 0, size.width() * s, size.height() * s);
            target.moveCenter(kPicture.center());
        }
        // Confines the reduced opacity to the picture, so that a pile's badge stays opaque.
        painter.save();
        painter.setOpacity(look.missing ? 0.35 : 1.0);
        painter.drawImage(target, image);
        painter.restore();
    } else {
        Glyphs::drawSymbol(painter, QStringLiteral("questionmark.folder"), kPicture, 30, Palette::ghost,
                           Glyphs::Weight::light);
    }

    if (pile) {
        const QRectF badge = badgeRect(count);
        roundedRect(painter, badge, 10, Palette::accent2);
        painter.setFont(ViewText::font(11, QFont::DemiBold));
        painter.setPen(QColor(Palette::paper));
        painter.drawText(badge, Qt::AlignCenter, QString::number(count));
    }
}
