#pragma once

#include "shell/DragSource.h"

#include <QList>

#include <functional>

// The desktop as a test plays it: a drag clipboard count, the left button, the modifier keys, and the monitors'
// handlers, which the test calls as the desktop would.
class FakeDragSource final : public DragSource {
public:
    qint64 changeCount() const override { return count; }
    bool leftButtonDown() const override { return left; }
    quint64 modifierFlags() const override { return flags; }
    bool monitorLeftPress(std::function<void()> handler) override;
    bool monitorLeftDrag(std::function<void(quint64)> handler) override;

    // What the desktop tells the monitors: the left button pressed, a drag moved with the modifier flags.
    void press();
    void drag(quint64 eventFlags = 0);

    qint64 count = 7;
    bool left = false;
    quint64 flags = 0;
    QList<std::function<void()>> presses;
    QList<std::function<void(quint64)>> drags;
};
