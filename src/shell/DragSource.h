#pragma once

#include <QtGlobal>

#include <functional>

// Modifier keys as the drag watcher and its sources name them, one bit each.
namespace ModifierFlag {
constexpr quint64 shift = 0x20000;
constexpr quint64 control = 0x40000;
constexpr quint64 alt = 0x80000;
constexpr quint64 super = 0x100000;
constexpr quint64 fn = 0x800000;
} // namespace ModifierFlag

// What the drag watcher needs to know of the whole desktop: whether a drag and drop has put something on the
// desktop's drag clipboard, the left mouse button, the modifier keys, and the left-button presses and drags made in
// other applications. Everything is read and delivered on the main thread.
class DragSource {
public:
    virtual ~DragSource() = default;

    // A number that changes whenever a drag and drop started in another application puts content on the drag
    // clipboard; only whether it changed means anything.
    virtual qint64 changeCount() const = 0;
    virtual bool leftButtonDown() const = 0;
    // The modifier keys held now, as ModifierFlag bits, joined from every state the desktop keeps of them.
    virtual quint64 modifierFlags() const = 0;

    // Global monitors: the handler runs for every left-button press, or every left-button drag, in another
    // application, for as long as the source lives. A drag comes with the modifier flags its event carries (none
    // when the desktop's events carry none). False when the desktop cannot deliver such events; nothing is installed
    // then.
    virtual bool monitorLeftPress(std::function<void()> handler) = 0;
    virtual bool monitorLeftDrag(std::function<void(quint64 flags)> handler) = 0;
};
