/*
 * Turns a keysym and modifiers into passive key grabs and runs the action at a fresh press of the
 * chord. The constructor looks up the keycodes and grabs them; handle then gets the connection's
 * events, tells presses from repeats, and looks the keycodes up again when the keyboard mapping
 * changes. m_keys holds the keycodes that grab and ungrab work on, so it must not be replaced
 * while its grabs stand.
 */
#include "platform/x11/X11HotKey.h"

#include "platform/x11/X11Connection.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The lock keys a grab must not depend on; Num Lock is Mod2 on every common keymap.
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Caps Lock and Mod2 are left out, so they drop from an event's state before it is compared:
// Control+Shift with Caps Lock on is 7, masked 5, which equals the chord's own bits.
constexpr uint16_t kChordModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

// Qt's keys beside the Latin-1 set and the function keys, and the keysym of each.
constexpr std::pair<Qt::Key, xcb_keysym_t> kKeys[] = {
    {Qt::Key_Escape, XK_Escape},
    {Qt::Key_Tab, XK_Tab},
    {Qt::Key_Backspace, XK_BackSpace},
    {Qt::Key_Return, XK_Return},
    {Qt::Key_Enter, XK_KP_Enter},
    {Qt::Key_Insert, XK_Insert},
    {Qt::Key_Delete, XK_Delete},
    {Qt::Key_Pause, XK_Pause},
    {Qt::Key_Print, XK_Print},
    {Qt::Key_Home, XK_Home},
    {Qt::Key_End, XK_End},
    {Qt::Key_Left, XK_Left},
    {Qt::Key_Up, XK_Up},
    {Qt::Key_Right, XK_Right},
    {Qt::Key_Down, XK_Down},
    {Qt::Key_PageUp, XK_Page_Up},
    {Qt::Key_PageDown, XK_Page_Down},
};

} // namespace

std::optional<std::pair<xcb_keysym_t, uint16_t>> X11HotKey::chordOf(QKeyCombination chord)
{
    const Qt::KeyboardModifiers modifiers = chord.keyboardModifiers();
    uint16_t bits = 0;
    if (modifiers & Qt::ControlModifier)
        bits |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::ShiftModifier)
        bits |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::AltModifier)
        bits |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        bits |= XCB_MOD_MASK_4;
    const int key = chord.key();
    // Qt names letters in upper case; the key's own keysym is the lower-case one.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::pair{xcb_keysym_t(key - Qt::Key_A + XK_a), bits};
    // Qt's codes in this range equal the Latin-1 keysyms and pass unchanged: Key_9 is 0x39 in
    // both. The letters lie in the range too, so they had to be taken first.
    if (key >= Qt::Key_Space && key <= Qt::Key_ydiaeresis)
        return std::pair{xcb_keysym_t(key), bits};
    // Both sets number the function keys in a row: Key_F3 is two past Key_F1 and becomes XK_F1 +
    // 2, which is XK_F3.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return std::pair{xcb_keysym_t(key - Qt::Key_F1 + XK_F1), bits};
    for (const auto& [qt, keysym] : kKeys) {
        if (key == qt)
            return std::pair{keysym, bits};
    }
    return std::nullopt;
}

X11HotKey::X11HotKey(xcb_keysym_t keysym, uint16_t modifiers, std::function<void()> action)
    : HotKey(std::move(action))
    , m_keysym(keysym)
    , m_modifiers(modifiers)
    , m_x(std::make_unique<X11Connection>([this](const xcb_generic_event_t& event) { handle(event); }))
{
    // Without a connection m_keysyms stays null and the hot key unregistered.
    if (!m_x->isValid())
        return;
    m_keysyms = xcb_key_symbols_alloc(m_x->get());
    m_keys = keycodes();
    grab();
}

X11HotKey::~X11HotKey()
{
    // The table refers to the connection, which still lives here: m_x is destroyed after this
    // body.
    if (m_keysyms)
        xcb_key_symbols_free(m_keysyms);
}

void X11HotKey::sync()
{
    m_x->sync();
}

void X11HotKey::handle(const xcb_generic_event_t& event)
{
    const int type = event.response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        // A release at time 5000 clears m_down, but a press also at 5000 matches m_releasedAt and
        // is a repeat; a press at 5080 is a new one. m_down catches a press that follows another
        // without a release between.
        const bool repeat = m_down[key.detail] || m_releasedAt[key.detail] == key.time;
        m_down[key.detail] = true;
        // While the grab is active every key event comes here; only the chord itself is a press.
        const bool chord = std::find(m_keys.begin(), m_keys.end(), key.detail) != m_keys.end() &&
                           (key.state & kChordModifiers) == m_modifiers;
        if (chord && !repeat)
            pressed();
    } else if (type == XCB_KEY_RELEASE) {
        const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
        m_down[key.detail] = false;
        m_releasedAt[key.detail] = key.time;
    } else if (type == XCB_MAPPING_NOTIFY) {
        auto mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        if (mapping.request == XCB_MAPPING_POINTER)
            return;
        // The symbol table is a cache: keycodes() would answer from the old mapping without this.
        xcb_refresh_keyboard_mapping(m_keysyms, &mapping);
        // Grabs hold keycodes: only a key that moved needs them made again (a refused grab is tried again too).
        std::vector<xcb_keycode_t> keys = keycodes();
        if (m_registered && keys == m_keys)
            return;
        // Must come before m_keys changes, since it lets go the keycodes listed there.
        ungrab();
        m_keys = std::move(keys);
        grab();
    }
}

std::vector<xcb_keycode_t> X11HotKey::keycodes() const
{
    std::vector<xcb_keycode_t> found;
    // The list comes from malloc and ends with XCB_NO_SYMBOL; it is null when no key makes the
    // keysym, and then nothing is grabbed.
    if (xcb_keycode_t* keys = xcb_key_symbols_get_keycode(m_keysyms, m_keysym)) {
        for (const xcb_keycode_t* key = keys; *key != XCB_NO_SYMBOL; ++key)
            found.push_back(*key);
        std::free(keys);
    }
    return found;
}

void X11HotKey::grab()
{
    xcb_connection_t* c = m_x->get();
    std::vector<xcb_void_cookie_t> grabs;
    for (const xcb_keycode_t key : m_keys) {
        for (const uint16_t lock : kLockVariants)
            grabs.push_back(xcb_grab_key_checked(c, 1, m_x->root(), m_modifiers | lock, key, XCB_GRAB_MODE_ASYNC,
                                                 XCB_GRAB_MODE_ASYNC));
    }
    // Another client holding one of them answers BadAccess: then none is kept.
    bool refused = false;
    for (const xcb_void_cookie_t cookie : grabs) {
        // Each cookie is checked, even after a refusal: the error of a checked request is kept by
        // the connection until it is asked for.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            refused = true;
            std::free(error);
        }
    }
    // Lets go the variants that did succeed as well; ungrabbing one that is not held is no error.
    if (refused)
        ungrab();
    m_registered = !m_keys.empty() && !refused;
    m_x->flush();
}

void X11HotKey::ungrab()
{
    xcb_connection_t* c = m_x->get();
    for (const xcb_keycode_t key : m_keys) {
        for (const uint16_t lock : kLockVariants)
            xcb_ungrab_key(c, key, m_x->root(), m_modifiers | lock);
    }
    m_registered = false;
    // With the grabs gone a key's release may not arrive, and a key still marked down would have
    // its next press taken for a repeat.
    m_down.clear();
    m_x->flush();
}
