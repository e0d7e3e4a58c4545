#pragma once

#include "shelf/ItemSource.h"

#include <QAbstractItemDelegate>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QRectF>

// Draws one item of the tray's list from the item model's roles: a card with the file's picture (a stack and a count
// for a pile), a framed text excerpt, or a link tile, and a one-line title; highlighted when selected or hovered, with
// a close button while hovered. It asks its item source for the pictures. The list view owns the pointer: it asks the
// cell where the close button is.
class ItemCell final : public QAbstractItemDelegate {
    Q_OBJECT

public:
    static constexpr int kWidth = 136;
    static constexpr int kHeight = 92;
    static constexpr double kThumbnailSize = 112;
    static constexpr double kDragThreshold = 4;
    static constexpr double kPileStep = 3;
    static constexpr int kPileDepth = 3;

    // Without a source (the shelf is gone), cells draw nothing.
    explicit ItemCell(ItemSource* source, QObject* parent = nullptr);

    // The pile's count badge (Qt's coordinates): 20 points wide, or the count's width plus 10 when wider.
    static QRectF badgeRect(int count);
    // The close button, in a cell's coordinates.
    static QRectF closeButtonRect();
    // What a drag out of count objects shows: the cell as drawn (snapshot) in front, and behind it one card per
    // further object, each 3 points further right and down, up to the fourth.
    static QPixmap dragImage(const QPixmap& snapshot, int count);

    // Draws the cell of index in option.rect: selected with State_Selected, hovered (with its close button) with
    // State_MouseOver.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void drawText(QPainter& painter, const QString& text) const;
    void drawLink(QPainter& painter) const;
    void drawFiles(QPainter& painter, int count, const ItemSource::Look& look, QWidget* view) const;

    QPointer<ItemSource> m_source;
};
