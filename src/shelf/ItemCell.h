#pragma once

#include "store/TrayItem.h"

#include <QPointer>
#include <QWidget>

class Shelf;

// One item of the tray's list. For now a plain card with the item's title; the selection flag is what the shelf
// sets when the selection changes.
class ItemCell final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 136;
    static constexpr int kHeight = 92;

    ItemCell(const TrayItem& item, Shelf* shelf, QWidget* parent = nullptr);

    const TrayItem& item() const { return m_item; }
    bool isSelected() const { return m_selected; }
    // Redraws the cell when the flag changes.
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TrayItem m_item;
    QPointer<Shelf> m_shelf;
    bool m_selected = false;
};
