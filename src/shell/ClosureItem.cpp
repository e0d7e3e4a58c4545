/*
 * Routes the action's triggered signal to run(), which does nothing for an empty callback; key "K"
 * becomes Ctrl+K.
 */
#include "shell/ClosureItem.h"

ClosureItem::ClosureItem(const QString& title, const QString& key, std::function<void()> f, QObject* parent)
    : QAction(title, parent)
    , m_f(std::move(f))
{
    if (!key.isEmpty())
        setShortcut(QKeySequence(QStringLiteral("Ctrl+") + key));
    connect(this, &QAction::triggered, this, &ClosureItem::run);
}

void ClosureItem::run()
{
    if (m_f)
        m_f();
}
