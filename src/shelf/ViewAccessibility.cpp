#include "shelf/ViewAccessibility.h"

#include "shelf/ItemCell.h"
#include "shelf/TabView.h"

#include <QAccessibleWidget>

namespace ViewAccessibility {

namespace {

// A button whose value is the widget's accessible description (the handle's "入りました").
class ButtonWithValue final : public QAccessibleWidget {
public:
    explicit ButtonWithValue(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return widget()->accessibleDescription();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* describe(const QString& className, QObject* object)
{
    if (className == QLatin1String("ItemCell") && qobject_cast<ItemCell*>(object))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Button);
    if (className == QLatin1String("TabView") && qobject_cast<TabView*>(object))
        return new ButtonWithValue(static_cast<QWidget*>(object));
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
