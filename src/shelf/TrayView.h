#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QScrollArea;
class Shelf;

// The tray's content: a paper card with a scrolling list of one cell per item, top of the tray first, a button that
// clears the tray, and an empty state when there is nothing.
class TrayView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPitch = 96;

    TrayView(Shelf* shelf, QWidget* parent = nullptr);

    // The widget whose children are the cells, in list order.
    QWidget* list() const { return m_list; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QAbstractButton* trashButton() const { return m_trash; }
    bool dropping() const { return m_dropping; }
    void setDropping(bool dropping);
    // Rebuilds the cells from the store. Old cells leave the list at once but are deleted only once the event loop
    // runs again, so that a cell whose own drawing caused the rebuild is not destroyed under itself.
    void reload(const std::optional<QUuid>& selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<Shelf> m_shelf;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QAbstractButton* m_trash;
    bool m_dropping = false;
};
