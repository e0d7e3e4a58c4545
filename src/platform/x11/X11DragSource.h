#pragma once

#include "shell/DragSource.h"

#include <QList>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>
#include <vector>

class Clock;
class RepeatingTimer;
class X11Connection;

// The desktop's drags as an X server shows them, on a connection of its own. The drag clipboard is the
// XdndSelection: its change count is the number of times another client took it (XFixes tells each new owner; an
// owner of None, or a window of this process, does not count). Left-button presses, releases and motion come as
// XInput 2 raw events from the root window, which arrive also while a drag source holds the pointer grab. Raw motion
// does not arrive for absolute pointer moves, so a left drag is also reported at each new owner and at each poll
// while the left button is down. What the server lacks (XInput 2, XFixes) is done without, quietly.
//
// Raw events do not say which window is under the pointer, so presses and drags over this process's own windows are
// reported too; the drag clipboard never counts our own drags, so such a drag begins nothing.
class X11DragSource final : public DragSource {
public:
    static constexpr double kPollInterval = 0.1;

    // Made once the application object exists on Qt's xcb platform: Qt's connection tells which windows are ours.
    explicit X11DragSource(std::shared_ptr<Clock> clock);
    ~X11DragSource() override;
    X11DragSource(const X11DragSource&) = delete;
    X11DragSource& operator=(const X11DragSource&) = delete;

    qint64 changeCount() const override { return m_changeCount; }
    bool leftButtonDown() const override;
    quint64 modifierFlags() const override;
    bool monitorLeftPress(std::function<void()> handler) override;
    bool monitorLeftDrag(std::function<void(quint64 flags)> handler) override;

    // Whether the server has what it takes: XFixes for the change count, XInput 2 for presses and motion.
    bool watchesOwners() const { return m_fixesEvent >= 0; }
    bool watchesButtons() const { return m_inputOpcode >= 0; }
    // Handles every event the server sent before this call (for callers that must know it has all been seen).
    void sync();

private:
    void handle(const xcb_generic_event_t& event);
    void handleRaw(uint16_t type, uint32_t button);
    void ownerChanged(xcb_window_t owner, xcb_atom_t selection);
    void poll();
    void reportDrag();
    // Our own windows are those made on Qt's connection: their ids carry its resource id base.
    bool ours(xcb_window_t window) const;
    bool isLeft(uint32_t physicalButton) const;
    void readPointerMapping();
    void readKeyboardMapping();
    uint16_t pointerState() const;

    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<X11Connection> m_x;
    std::unique_ptr<RepeatingTimer> m_poll;
    xcb_key_symbols_t* m_keysyms = nullptr;
    xcb_atom_t m_selection = XCB_ATOM_NONE;
    int m_fixesEvent = -1;
    int m_inputOpcode = -1;
    uint32_t m_ownBase = 0;
    uint32_t m_ownMask = 0;
    std::vector<uint8_t> m_buttonMap;
    std::vector<xcb_keycode_t> m_fnKeys;
    uint16_t m_altMask = 0;
    uint16_t m_superMask = 0;
    qint64 m_changeCount = 0;
    bool m_leftDown = false;
    QList<std::function<void()>> m_pressHandlers;
    QList<std::function<void(quint64)>> m_dragHandlers;
};
