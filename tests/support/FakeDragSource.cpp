/*
 * Stores the monitors' handlers and calls them in the order added; press() sets left first, so a
 * handler that asks leftButtonDown() sees true.
 */
#include "support/FakeDragSource.h"

bool FakeDragSource::monitorLeftPress(std::function<void()> handler)
{
    presses.append(std::move(handler));
    return true;
}

bool FakeDragSource::monitorLeftDrag(std::function<void(quint64)> handler)
{
    drags.append(std::move(handler));
    return true;
}

void FakeDragSource::press()
{
    left = true;
    for (const auto& handler : presses)
        handler();
}

void FakeDragSource::drag(quint64 eventFlags)
{
    for (const auto& handler : drags)
        handler(eventFlags);
}
