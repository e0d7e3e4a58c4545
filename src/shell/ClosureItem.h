#pragma once

#include <QAction>

#include <functional>

// A menu item that runs its stored callback each time it is chosen. Its key is one character taken with Control
// (the platform's usual shortcut modifier), or empty for no shortcut; a caller that wants more modifiers sets the
// shortcut itself.
class ClosureItem final : public QAction {
    Q_OBJECT

public:
    ClosureItem(const QString& title, const QString& key, std::function<void()> f, QObject* parent = nullptr);

    // What choosing the item does: runs the callback.
    void run();

private:
    std::function<void()> m_f;
};
