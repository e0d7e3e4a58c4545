#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QScrollArea;
class Shelf;

// The tray's content: a scrolling list with one cell per item of the store, top of the tray first.
class TrayView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPitch = 96;

    TrayView(Shelf* shelf, QWidget* parent = nullptr);

    // The widget whose children are the cells, in list order.
    QWidget* list() const { return m_list; }
    // Rebuilds the cells from the store. Old cells leave the list at once but are deleted only once the event loop
    // runs again, so that a cell whose own drawing caused the rebuild is not destroyed under itself.
    void reload(const std::optional<QUuid>& selected);

private:
    QPointer<Shelf> m_shelf;
    QScrollArea* m_scroll;
    QWidget* m_list;
};
