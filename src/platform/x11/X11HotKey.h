#pragma once

#include "shell/HotKey.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QKeyCombination>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class X11Connection;

// A hot key as X11 has it: a passive grab of the key on the root window, on a connection of its own. The grab is
// made with the key's modifiers alone and with Caps Lock, Num Lock (Mod2) and both, so that the lock keys do not
// hide the shortcut; when another client already holds any of these, the others are let go and the hot key stays
// silent. The grabs are made again after the keyboard mapping changes. Holding the key down runs the action once:
// the repeats that autorepeat sends (a release and a press with the same time) are not presses.
class X11HotKey final : public HotKey {
public:
    // The shortcut that shows and puts away the tray: Control+Shift+9.
    static constexpr xcb_keysym_t kToggleKeysym = 0x39;
    static constexpr uint16_t kToggleModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;

    // The keysym and X modifier bits of a chord as Qt names it: Control, Shift, Alt (Mod1) and Meta (Mod4) with a key
    // of the Latin-1 set, a function key, or an editing or cursor key; nothing for any other.
    static std::optional<std::pair<xcb_keysym_t, uint16_t>> chordOf(QKeyCombination chord);

    // Grabs every key that makes keysym, with modifiers (X modifier bits), at once.
    X11HotKey(xcb_keysym_t keysym, uint16_t modifiers, std::function<void()> action);
    ~X11HotKey() override;

    bool isRegistered() const override { return m_registered; }
    // Handles every event the server sent before this call (for callers that must know every press so far was seen).
    void sync();

private:
    void handle(const xcb_generic_event_t& event);
    std::vector<xcb_keycode_t> keycodes() const;
    // Grabs m_keys with every lock variant, or none of them.
    void grab();
    void ungrab();

    xcb_keysym_t m_keysym;
    uint16_t m_modifiers;
    std::unique_ptr<X11Connection> m_x;
    xcb_key_symbols_t* m_keysyms = nullptr;
    std::vector<xcb_keycode_t> m_keys;
    bool m_registered = false;
    // Per key: down since its last press, and the time of its last release.
    std::map<xcb_keycode_t, bool> m_down;
    std::map<xcb_keycode_t, xcb_timestamp_t> m_releasedAt;
};
