#pragma once

#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUuid>

#include <memory>
#include <optional>

class Clock;
class ItemCell;
class ItemModel;
class ItemSource;
class QAbstractButton;
class QMimeData;
class Scroller;

// The tray's content: a paper card with the list of its items, one cell per row of the item model, top of the tray
// first, drawn by the ItemCell delegate for the rows in view alone (nothing is made per item); a button that clears
// the tray, and an empty state when there is nothing. The list keeps up with the model's row signals by itself. What
// the user asks for leaves it as signals.
class TrayView final : public QAbstractItemView {
    Q_OBJECT

public:
    static constexpr QSizeF kSize{156, 338};
    static constexpr int kPitch = 96;

    // source draws the pictures; clock times the scroller's fading.
    TrayView(ItemModel* model, ItemSource* source, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
    ~TrayView() override;

    ItemModel* items() const { return m_model; }
    // How many cells the list holds: one per row of the model.
    int rows() const;
    QUuid idAt(int row) const;
    // A cell's place in the viewport, wherever the list is scrolled to.
    QRect cellRect(int row) const;
    // The list's height: the cells' pitch times their number, at least the viewport's height.
    int listHeight() const;
    Scroller* scroller() const { return m_scroller; }
    QAbstractButton* trashButton() const { return m_trash; }
    bool dropping() const { return m_dropping; }
    void setDropping(bool dropping);
    // The item the selection last moved to while it is selected, else the first selected; nothing with none.
    std::optional<QUuid> selected() const;
    // The selected items' ids, in the tray's order.
    QList<QUuid> selectedIds() const;
    bool isSelected(int row) const;
    // The row under the pointer, highlighted and showing its close button; -1 for none.
    int hoveredRow() const;
    // The cell as it stands without the pointer on it (no hover highlight, no close button), the selection kept: the
    // picture a drag out shows. asShown: as the list shows it, the pointer included. At ratio device pixels per
    // point, or the view's own when 0.
    QPixmap cellPicture(int row, bool asShown = false, qreal ratio = 0) const;
    // Highlights the cell of that item, and no other, and brings the list's height, the button and the empty state up
    // to date. Nothing is rebuilt: the rows follow the model.
    void reload(const std::optional<QUuid>& selected);
    // Highlights the cell of that item, and no other; it becomes the anchor that a range extends from.
    void select(const std::optional<QUuid>& selected);
    // Brings the list's height, the button and the empty state up to date, the selection kept.
    void relayout();
    // Selects these items, and no other, the first of them the anchor.
    void select(const QList<QUuid>& ids);
    // A click with modifiers: Control adds the cell or takes it out, Shift selects from the anchor to it (with Control
    // as well, added to the selection); neither is a plain selection of it alone.
    void select(const QUuid& id, Qt::KeyboardModifiers modifiers);
    // Up or Down: moves from the selected item (selected()) by delta rows, clamped to the list, and selects it
    // alone, or with extend the range from the anchor to it.
    void moveSelection(int delta, bool extend);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

signals:
    // A press on a cell, with the modifiers held (which say how the selection changes).
    void selectRequested(const QUuid& id, Qt::KeyboardModifiers modifiers);
    void removeRequested(const QUuid& id);
    // The trash button: empty the tray.
    void clearRequested();
    // The pointer moved more than the drag threshold with the button down on a cell: drag its item out.
    void dragRequested(const QUuid& id);
    void openRequested(const QUuid& id);
    void menuRequested(const QUuid& id, const QPoint& at);
    // A drag from outside the tray was dropped: the receiver, connected directly, takes it in and sets taken.
    void dropped(const QMimeData* data, bool* taken);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void updateGeometries() override;
    // The cell under a pointer that stays where it is changes as the list scrolls under it.
    void scrollContentsBy(int dx, int dy) override;

    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    void paintCard();
    void setHovered(const QModelIndex& index);
    // Whether a point of the viewport is on the close button of the hovered cell.
    bool onCloseButton(const QPoint& at) const;
    QStyleOptionViewItem cellOption(const QModelIndex& index, bool hovered) const;
    QSize viewportSize() const;
    // A drag that began on one of this tray's own cells.
    bool fromOwnCell(const QDropEvent* event) const;
    void leave();
    void setCurrent(const QModelIndex& index);
    QModelIndex indexOf(const QUuid& id) const;

    ItemModel* m_model;
    ItemCell* m_cell;
    Scroller* m_scroller;
    QAbstractButton* m_trash;
    // Where Shift extends the selection from: the last cell selected alone.
    QPersistentModelIndex m_anchor;
    // What the selection was before the model was reset, brought back afterwards for the items still there.
    QList<QUuid> m_keptSelection;
    std::optional<QUuid> m_keptCurrent;
    std::optional<QUuid> m_keptAnchor;
    QPersistentModelIndex m_hovered;
    // The press in progress: the cell it began on and where, until it is used up (a double click, a drag started).
    QPersistentModelIndex m_pressed;
    std::optional<QPointF> m_downAt;
    // A plain press on a cell of a selection of several: it selects the cell alone at its release, unless a drag
    // took the selection out meanwhile.
    bool m_selectAtRelease = false;
    // The press began on the close button of this cell.
    QPersistentModelIndex m_closePressed;
    bool m_dropping = false;
    bool m_empty = true;
};
