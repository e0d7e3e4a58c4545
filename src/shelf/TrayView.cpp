#include "shelf/TrayView.h"

#include "shelf/ItemCell.h"
#include "shelf/Shelf.h"
#include "store/Store.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kTop = 44;
constexpr int kSide = 10;
} // namespace

TrayView::TrayView(Shelf* shelf, QWidget* parent)
    : QWidget(parent)
    , m_shelf(shelf)
    , m_scroll(new QScrollArea(this))
    , m_list(new QWidget)
{
    setFixedSize(156, 338);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setGeometry(kSide, kTop, width() - 2 * kSide, height() - kTop - 6);
    m_scroll->setWidget(m_list);
    m_scroll->setWidgetResizable(false);
}

void TrayView::reload(const std::optional<QUuid>& selected)
{
    for (QWidget* old : m_list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    if (!m_shelf)
        return;
    const QList<TrayItem>& items = m_shelf->store().items();
    m_list->resize(ItemCell::kWidth, int(items.size()) * kPitch);
    for (int i = 0; i < items.size(); ++i) {
        auto* cell = new ItemCell(items[i], m_shelf, m_list);
        cell->move(0, i * kPitch);
        cell->setSelected(selected && *selected == items[i].id);
        cell->show();
    }
}
