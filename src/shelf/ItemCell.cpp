#include "shelf/ItemCell.h"

#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QPainter>

ItemCell::ItemCell(const TrayItem& item, Shelf* shelf, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_shelf(shelf)
{
    setFixedSize(kWidth, kHeight);
}

void ItemCell::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void ItemCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(m_selected ? QColor(0x2F6FEB) : QColor(0xD8D4CC));
    painter.setBrush(m_selected ? QColor(0xE4EDFD) : QColor(0xFFFFFF));
    painter.drawRoundedRect(card, 12, 12);
    painter.setPen(QColor(0x3A3832));
    painter.drawText(rect().adjusted(10, 8, -10, -8), Qt::AlignBottom | Qt::AlignLeft | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(Store::title(m_item), Qt::ElideMiddle, kWidth - 20));
}
