#pragma once

#include "shelf/ItemSource.h"
#include "store/TrayItem.h"

#include <QAbstractButton>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <optional>

// One item of the tray's list: a card with the file's picture (a stack and a count for a pile), a framed text
// excerpt, or a link tile, and a one-line title. It highlights when selected or hovered and shows a close button
// while hovered. It asks its item source what to draw and tells its host, the list it is in, what the user asked for.
class ItemCell final : public QWidget {
    Q_OBJECT

public:
    // What a cell tells the list it is in. One host serves all of a list's cells: a tray of thousands of items makes
    // no signal connection per cell.
    class Host {
    public:
        // The user pressed the cell.
        virtual void cellPressed(ItemCell* cell) = 0;
        // The user clicked its close button.
        virtual void cellCloseClicked(ItemCell* cell) = 0;
        // The pointer moved more than the drag threshold with the button down: drag the item out.
        virtual void cellDragged(ItemCell* cell) = 0;
        // A double click.
        virtual void cellDoubleClicked(ItemCell* cell) = 0;
        // A right click or the menu key, at a point of the screen.
        virtual void cellMenuAsked(ItemCell* cell, const QPoint& at) = 0;

    protected:
        ~Host() = default;
    };

    static constexpr int kWidth = 136;
    static constexpr int kHeight = 92;
    static constexpr double kThumbnailSize = 112;
    static constexpr double kDragThreshold = 4;

    ItemCell(const TrayItem& item, ItemSource* source, Host* host, QWidget* parent = nullptr);

    // The pile's count badge (Qt's coordinates): 20 points wide, or the count's width plus 10 when wider.
    static QRectF badgeRect(int count);
    // What a drag out of count objects shows: the cell as drawn (snapshot) in front, and behind it one card per
    // further object, each 3 points further right and down, up to the fourth.
    static QPixmap dragImage(const QPixmap& snapshot, int count);
    static constexpr double kPileStep = 3;
    static constexpr int kPileDepth = 3;

    const TrayItem& item() const { return m_item; }
    // The item as the store has it now (same id): redraws when it changed.
    void setItem(const TrayItem& item);
    bool isSelected() const { return m_selected; }
    // Redraws the cell when the flag changes.
    void setSelected(bool selected);
    bool isHovered() const { return m_hover; }
    // Made when first wanted (the pointer entered, or asked for here): a tray of thousands of items makes none.
    QAbstractButton* closeButton();
    // The cell as it stands without the pointer on it (no hover highlight, no close button), the selection kept: the
    // picture a drag out shows.
    QPixmap snapshot();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void drawText(QPainter& painter);
    void drawLink(QPainter& painter);
    void drawFiles(QPainter& painter, const ItemSource::Look& look);

    TrayItem m_item;
    QPointer<ItemSource> m_source;
    Host* m_host;
    QAbstractButton* m_close = nullptr;
    std::optional<QPointF> m_downAt;
    bool m_selected = false;
    bool m_hover = false;
};
