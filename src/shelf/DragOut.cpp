#include "shelf/DragOut.h"

#include "intake/Pasteboard.h"
#include "intake/PasteboardContent.h"
#include "shelf/Desktop.h"
#include "shelf/ItemCell.h"
#include "shelf/ItemModel.h"
#include "shelf/ItemOffer.h"
#include "shelf/ShelfSettings.h"
#include "shelf/TrayView.h"
#include "store/Store.h"

#include <QCursor>
#include <QDrag>
#include <QMimeData>
#include <QPointer>

DragOut::DragOut(std::shared_ptr<Store> store, std::shared_ptr<ShelfSettings> settings, std::shared_ptr<Drags> drags,
                 std::shared_ptr<Desktop> desktop, TrayView* view, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_settings(std::move(settings))
    , m_drags(std::move(drags))
    , m_desktop(std::move(desktop))
    , m_view(view)
{
}

DragOut::~DragOut() = default;

void DragOut::drag(const QUuid& id)
{
    const int row = m_view->items()->rowOf(id);
    if (row < 0)
        return;
    QList<QUuid> ids = m_view->selectedIds();
    if (!ids.contains(id))
        ids = {id};
    QList<TrayItem> items;
    for (const QUuid& each : std::as_const(ids))
        items.append(m_view->items()->itemAt(m_view->items()->rowOf(each)));
    const int firstRow = m_view->items()->rowOf(ids.first());
    const QList<PasteboardContent::Object> objects = ItemOffer::objects(*m_store, items);
    if (objects.isEmpty() || !m_drags) {
        if (m_desktop)
            m_desktop->beep();
        return;
    }
    auto* data = new QMimeData;
    PasteboardContent::writeObjects(*m_drags->writer(*data), objects, PasteboardContent::Target::drag);
    // The drag belongs to the view: the item may leave the list while the drag runs.
    auto* drag = new QDrag(m_view);
    drag->setMimeData(data);
    drag->setPixmap(ItemCell::dragImage(m_view->cellPicture(firstRow), int(objects.size())));
    drag->setHotSpot(m_view->viewport()->mapFromGlobal(QCursor::pos()) - m_view->cellRect(row).topLeft());
    m_active = true;
    // Not deleted here: on X11 the drop's target reads the content after the drag has returned, and Qt lets the drag
    // go once the target has finished.
    const Qt::DropAction done = m_drags->run(*drag, kAllowed);
    if (done == Qt::IgnoreAction || !m_drags->confirms()) {
        ended(items, done);
        return;
    }
    // The drag is over for the user now; the items leave once the target says it took the drop.
    ended(items, Qt::IgnoreAction);
    QPointer<DragOut> self(this);
    m_drags->confirm(drag, [self, items](bool taken) {
        if (self && taken)
            self->removeTakenOut(items);
    });
}

void DragOut::ended(const TrayItem& item, Qt::DropAction action)
{
    ended(QList<TrayItem>{item}, action);
}

void DragOut::ended(const QList<TrayItem>& items, Qt::DropAction action)
{
    m_active = false;
    emit finished();
    if (action != Qt::IgnoreAction)
        removeTakenOut(items);
}

void DragOut::removeTakenOut(const QList<TrayItem>& items)
{
    if (!m_settings->removeAfterDrag())
        return;
    QList<QUuid> ids;
    for (const TrayItem& item : items)
        ids.append(item.id);
    m_store->remove(ids);
}
