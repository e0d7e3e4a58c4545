/*
 * Answers Qt's accessibility queries about the tray's views. install() registers describe(), which
 * Qt calls with a class name and an object and which returns a List or a Handle for the two views
 * it knows. A List makes a Cell when a row is first asked for, registers it with Qt and keeps its
 * id under the item's id, so later queries get the same interface back. A Cell looks its row up in
 * the model at each query, and its actions leave as the view's own signals, changing nothing
 * themselves.
 */
#include "shelf/ViewAccessibility.h"

#include "shelf/HandleView.h"
#include "shelf/ItemModel.h"
#include "shelf/TrayView.h"
#include "store/Store.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace ViewAccessibility {

namespace {

// The handle: a button whose value says when something came in.
class Handle final : public QAccessibleWidget {
public:
    explicit Handle(HandleView* handle)
        : QAccessibleWidget(handle, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        // Only the value comes from the view; name, description and the rest stay with
        // QAccessibleWidget.
        if (t == QAccessible::Value)
            return static_cast<const HandleView*>(widget())->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// The key that actionNames() offers and doAction() compares with; the user gets the translated
// name from localizedActionName().
const QString kRemoveAction = QStringLiteral("remove");

// One cell of the list, made when an assistive technology first asks for it and kept with its item, wherever the item
// goes in the list; invalid once the item has left it.
class Cell final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Cell(TrayView* view, const QUuid& id)
        : m_view(view)
        , m_id(id)
    {
    }

    // -1 once the view is destroyed or the item has left the model. Methods that find a row of 0
    // or more may therefore use m_view without a null check of their own.
    int row() const { return m_view ? m_view->items()->rowOf(m_id) : -1; }

    bool isValid() const override { return row() >= 0; }
    // With no QObject behind it, a cell's life is tied to none: the List that registered it has to
    // delete it.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QString text(QAccessible::Text t) const override
    {
        const int r = row();
        if (t != QAccessible::Name || r < 0)
            return {};
        return Store::title(m_view->items()->itemAt(r));
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const int r = row();
        if (r < 0)
            return {};
        const QRect cell = m_view->cellRect(r);
        // Accessibility rectangles are in screen coordinates, while cellRect() is in the
        // viewport's, so the corner is mapped and the size kept.
        return {m_view->viewport()->mapToGlobal(cell.topLeft()), cell.size()};
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = m_view->isSelected(r);
        s.hotTracked = m_view->hoveredRow() == r;
        // Cells the viewport does not reach are there, scrolled away.
        if (!m_view->viewport()->rect().intersects(m_view->cellRect(r)))
            s.offscreen = true;
        if (!m_view->isVisible())
            s.invisible = true;
        return s;
    }

    // The caller casts the void pointer straight back to the action interface, so it must point at
    // that base; a plain this would point at the other one. Without this answer Qt would find no
    // actions on the cell.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction(), showMenuAction(), kRemoveAction}; }
    QString localizedActionName(const QString& name) const override
    {
        // The name of the cell's close button.
        if (name == kRemoveAction)
            return QCoreApplication::translate("ItemCell", "Remove");
        return QAccessibleActionInterface::localizedActionName(name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void doAction(const QString& name) override
    {
        const int r = row();
        if (r < 0)
            return;
        if (name == pressAction()) {
            emit m_view->selectRequested(m_id, Qt::NoModifier);
        } else if (name == showMenuAction()) {
            const QRect cell = m_view->cellRect(r);
            // There is no pointer position to open the menu at, so the cell's centre stands in, in
            // screen coordinates.
            emit m_view->menuRequested(m_id, m_view->viewport()->mapToGlobal(cell.center()));
        } else if (name == kRemoveAction) {
            emit m_view->removeRequested(m_id);
        }
    }

private:
    QPointer<TrayView> m_view;
    QUuid m_id;
};

// The tray's list: a list whose children are its cells, in the list's order, then the trash button.
class List final : public QAccessibleWidget {
public:
    explicit List(TrayView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }

    ~List() override
    {
        // Registered cells belong to Qt's cache, not to the hash, so dropping the hash alone would
        // leave them there.
        for (const QAccessible::Id id : std::as_const(m_cells))
            QAccessible::deleteAccessibleInterface(id);
    }

    TrayView* view() const { return static_cast<TrayView*>(widget()); }

    // The extra one is the trash button, counted even with no items: 3 rows give 4 children, cells
    // at 0 to 2 and the button at 3; an empty list has the button at 0.
    int childCount() const override { return view()->rows() + 1; }

    QAccessibleInterface* child(int index) const override
    {
        const int rows = view()->rows();
        if (index == rows)
            return QAccessible::queryAccessibleInterface(view()->trashButton());
        if (index < 0 || index > rows)
            return nullptr;
        const QUuid id = view()->idAt(index);
        // Looked up by item, not by index: after a reorder the same cell is returned at its new
        // place, and a client's reference stays good.
        if (const auto known = m_cells.constFind(id); known != m_cells.cend())
            return QAccessible::accessibleInterface(*known);
        forgetGone();
        auto* cell = new Cell(view(), id);
        m_cells.insert(id, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == view()->trashButton())
            return view()->rows();
        for (auto it = m_cells.cbegin(); it != m_cells.cend(); ++it) {
            // The pointer match comes before the cast, since child may be an interface of any
            // type; only a registered Cell gets that far. The row is -1 if its item has left the
            // list.
            if (QAccessible::accessibleInterface(*it) == child)
                return static_cast<const Cell*>(child)->row();
        }
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint global(x, y);
        // The button is tried before the cells, so it wins where the two overlap; when hidden it
        // must not answer for its old rectangle.
        if (view()->trashButton()->isVisible() &&
            QRect(view()->trashButton()->mapToGlobal(QPoint()), view()->trashButton()->size()).contains(global))
            return child(view()->rows());
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(global));
        return index.isValid() ? child(index.row()) : nullptr;
    }

private:
    // Cells of items that left the list, once they outnumber those still in it.
    void forgetGone() const
    {
        // The slack spares most calls a walk over the whole hash: with 10 rows, up to 36 entries
        // are left alone and the 37th lets the next new cell start a sweep.
        if (m_cells.size() <= 2 * view()->rows() + 16)
            return;
        for (auto it = m_cells.begin(); it != m_cells.end();) {
            if (view()->items()->rowOf(it.key()) < 0) {
                QAccessible::deleteAccessibleInterface(*it);
                // erase() returns the next entry; advancing the old iterator after it would be
                // invalid.
                it = m_cells.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Mutable because child() is const in Qt's interface yet fills this on demand. Entries of
    // departed items stay until a sweep.
    mutable QHash<QUuid, QAccessible::Id> m_cells;
};

QAccessibleInterface* describe(const QString& className, QObject* object)
{
    if (className == QLatin1String("TrayView"))
        if (auto* view = qobject_cast<TrayView*>(object))
            return new List(view);
    if (className == QLatin1String("HandleView"))
        if (auto* handle = qobject_cast<HandleView*>(object))
            return new Handle(handle);
    // Null tells Qt that this factory does not know the class, so it goes on looking elsewhere.
    return nullptr;
}

} // namespace

void install()
{
    // A local static is initialised on the first call only, so later calls do not reach
    // installFactory().
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ViewAccessibility
