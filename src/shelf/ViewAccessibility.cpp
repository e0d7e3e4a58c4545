#include "shelf/ViewAccessibility.h"

#include "shelf/ItemCell.h"
#include "shelf/TabView.h"
#include "store/Store.h"

#include <QAccessibleWidget>

namespace ViewAccessibility {

namespace {

// The handle: a button whose value says when something came in.
class Handle final : public QAccessibleWidget {
public:
    explicit Handle(TabView* tab)
        : QAccessibleWidget(tab, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<const TabView*>(widget())->accessibleValue();
        return QAccessibleWidget::text(t);
    }
};

// A cell: a button named by its item's title, worked out when an assistive technology asks.
class Cell final : public QAccessibleWidget {
public:
    explicit Cell(ItemCell* cell)
        : QAccessibleWidget(cell, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return Store::title(static_cast<const ItemCell*>(widget())->item());
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* describe(const QString& className, QObject* object)
{
    if (className == QLatin1String("ItemCell"))
        if (auto* cell = qobject_cast<ItemCell*>(object))
            return new Cell(cell);
    if (className == QLatin1String("TabView"))
        if (auto* tab = qobject_cast<TabView*>(object))
            return new Handle(tab);
    return nullptr;
}

} // namespace

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(describe);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ViewAccessibility
