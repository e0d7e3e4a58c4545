#pragma once

#include "shelf/ItemCell.h"

#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include <memory>
#include <optional>

class Clock;
class ItemSource;
class QMimeData;
class Scroller;
class QAbstractButton;
class QScrollArea;

// The tray's content: a paper card with a scrolling list of one cell per item, top of the tray first, a button that
// clears the tray, and an empty state when there is nothing. What the user asks for leaves it as signals.
class TrayView final : public QWidget, private ItemCell::Host {
    Q_OBJECT

public:
    static constexpr QSizeF kSize{156, 338};
    static constexpr int kPitch = 96;

    // clock times the scroller's fading.
    TrayView(ItemSource* source, std::shared_ptr<Clock> clock, QWidget* parent = nullptr);

    // The widget whose children are the cells, in list order.
    QWidget* list() const { return m_list; }
    // The list's cells, one per item, in the items' order.
    const QList<ItemCell*>& cells() const { return m_cells; }
    QScrollArea* scrollArea() const { return m_scroll; }
    Scroller* scroller() const { return m_scroller; }
    QAbstractButton* trashButton() const { return m_trash; }
    bool dropping() const { return m_dropping; }
    void setDropping(bool dropping);
    // Rebuilds the cells from the item source. Old cells leave the list at once and are deleted once the event loop
    // runs again (a rebuild may come from a cell's own click).
    void reload(const std::optional<QUuid>& selected);
    // Highlights the cell of that item, and no other.
    void select(const std::optional<QUuid>& selected);

signals:
    void selectRequested(const QUuid& id);
    void removeRequested(const QUuid& id);
    // The trash button: empty the tray.
    void clearRequested();
    void dragRequested(ItemCell* cell);
    void openRequested(const QUuid& id);
    void menuRequested(const QUuid& id, const QPoint& at);
    // A drag from outside the tray is over the list, or no longer.
    void dropHovering(bool on);
    // A drag from outside the tray was dropped: the receiver, connected directly, takes it in and sets taken.
    void dropped(const QMimeData* data, bool* taken);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Shows the cells the viewport reaches (and one more on each side) and hides those it left.
    void showCellsInView();
    void cellPressed(ItemCell* cell) override;
    void cellCloseClicked(ItemCell* cell) override;
    void cellDragged(ItemCell* cell) override;
    void cellDoubleClicked(ItemCell* cell) override;
    void cellMenuAsked(ItemCell* cell, const QPoint& at) override;
    // A drag that began on one of this tray's own cells.
    bool fromOwnCell(const QDropEvent* event) const;
    // Accepts with the one operation the intake answers for what the source allows; refuses when it answers none.
    static void answer(QDropEvent* event);
    void leave();

    QPointer<ItemSource> m_source;
    QScrollArea* m_scroll;
    QWidget* m_list;
    Scroller* m_scroller;
    QAbstractButton* m_trash;
    QList<ItemCell*> m_cells;
    // The cells in or next to the viewport, the only ones shown: showing the tray, painting and polishing then
    // touch a handful of widgets however long the list is.
    QList<ItemCell*> m_shownCells;
    // Where cells of items that left wait, hidden, for their deletion: in the same window, so that taking them out
    // of the list never walks the window's focus chain.
    QWidget* m_leaving;
    bool m_dropping = false;
    bool m_empty = true;
};
