/*
 * Watches the left mouse button and the drag-and-drop selection on an X connection separate from
 * Qt's, and calls the registered press and drag handlers. Events arrive through handle: raw XInput
 * button and motion events go to handleRaw, XFixes owner changes of XdndSelection to ownerChanged,
 * and mapping changes reread the button and key tables. While the left button is held, a repeating
 * poll also reports the drag and notices a release that no event told of. The state queries ask
 * the server directly, and flush afterwards so that events read during the round trip still reach
 * handle.
 */
#include "platform/x11/X11DragSource.h"

#include "base/Clock.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/Xcb.h"

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <optional>

namespace {

constexpr xcb_keysym_t kFnKeysym = 0x100811d0; // XF86Fn
constexpr xcb_keysym_t kAltL = 0xffe9;
constexpr xcb_keysym_t kAltR = 0xffea;
constexpr xcb_keysym_t kSuperL = 0xffeb;
constexpr xcb_keysym_t kSuperR = 0xffec;
// How many keysyms of each key are looked at, so that Alt or Super on a shifted level of a key is
// found too.
constexpr int kKeysymColumns = 4;
constexpr uint8_t kLogicalLeft = 1;

// The request expects the mask words directly behind the head, so bits must follow it without a
// gap; the head's length of 1 counts this one 32-bit word.
struct RawMask {
    xcb_input_event_mask_t head;
    uint32_t bits;
};

} // namespace

X11DragSource::X11DragSource(std::shared_ptr<Clock> clock)
    : m_clock(std::move(clock))
    , m_x(std::make_unique<X11Connection>([this](const xcb_generic_event_t& event) { handle(event); }))
{
    if (!m_x->isValid())
        return;
    xcb_connection_t* c = m_x->get();
    m_poll = m_clock->makeRepeating([this] { poll(); });

    // The ids of windows that Qt creates lie in the range the server gave its connection. Without
    // an xcb connection of Qt's the mask is not set here, and ours is meant to match nothing when
    // it is 0.
    if (xcb_connection_t* qt = Xcb::qtConnection()) {
        const xcb_setup_t* setup = xcb_get_setup(qt);
        m_ownBase = setup->resource_id_base;
        m_ownMask = setup->resource_id_mask;
    }

    m_selection = m_x->atom("XdndSelection");
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (fixes && fixes->present && m_selection != XCB_ATOM_NONE) {
        // The server speaks XFixes to a client only once it has asked for a version.
        xcb_xfixes_query_version_reply_t* version =
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        if (version && version->major_version >= 1) {
            xcb_xfixes_select_selection_input(c, m_x->root(), m_selection,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
            m_fixesEvent = fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        }
        std::free(version);
    }

    // Raw events reach root-window listeners also during another client's grab from version 2.1 on.
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
    if (input && input->present) {
        xcb_input_xi_query_version_reply_t* version =
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
        // A server that answers 2.0 is passed over and m_inputOpcode is not set, which makes
        // monitorLeftPress refuse its handler.
        if (version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1))) {
            const RawMask mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                               XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
                                   XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
            xcb_input_xi_select_events(c, m_x->root(), 1, &mask.head);
            m_inputOpcode = input->major_opcode;
        }
        std::free(version);
    }

    // The key table must exist before readKeyboardMapping, which looks keysyms up in it.
    m_keysyms = xcb_key_symbols_alloc(c);
    readPointerMapping();
    readKeyboardMapping();
    // The button may already be held at this point, with its press event gone by; the poll then
    // follows that press to its end.
    m_leftDown = leftButtonDown();
    if (m_leftDown)
        m_poll->start(kPollInterval);
    m_x->flush();
}

X11DragSource::~X11DragSource()
{
    if (m_keysyms)
        xcb_key_symbols_free(m_keysyms);
}

bool X11DragSource::leftButtonDown() const
{
    // The core pointer state counts logical buttons, after the pointer mapping, so m_buttonMap is
    // not needed here as it is for raw events.
    return (pointerState() & XCB_BUTTON_MASK_1) != 0;
}

quint64 X11DragSource::modifierFlags() const
{
    if (!m_x->isValid())
        return 0;
    xcb_connection_t* c = m_x->get();
    // Both requests go out before either reply is awaited, so the two answers cost about one round
    // trip. The keymap is asked for only when some key makes Fn.
    const xcb_query_pointer_cookie_t pointer = xcb_query_pointer(c, m_x->root());
    std::optional<xcb_query_keymap_cookie_t> keymap;
    if (!m_fnKeys.empty())
        keymap = xcb_query_keymap(c);

    quint64 flags = 0;
    if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, pointer, nullptr)) {
        const uint16_t mask = reply->mask;
        std::free(reply);
        if (mask & XCB_MOD_MASK_SHIFT)
            flags |= ModifierFlag::shift;
        if (mask & XCB_MOD_MASK_CONTROL)
            flags |= ModifierFlag::control;
        if (mask & m_altMask)
            flags |= ModifierFlag::alt;
        if (mask & m_superMask)
            flags |= ModifierFlag::super;
    }
    // Fn is no X modifier: it is held while a key that makes the XF86Fn keysym is down.
    if (keymap) {
        if (xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(c, *keymap, nullptr)) {
            for (const xcb_keycode_t key : m_fnKeys) {
                // The keymap holds one bit per keycode: keycode 151 is bit 7 of byte 18, as 18 * 8
                // + 7 = 151.
                if (reply->keys[key / 8] & (1 << (key % 8)))
                    flags |= ModifierFlag::fn;
            }
            std::free(reply);
        }
    }
    m_x->flush();
    return flags;
}

bool X11DragSource::monitorLeftPress(std::function<void()> handler)
{
    if (m_inputOpcode < 0)
        return false;
    m_pressHandlers.append(std::move(handler));
    return true;
}

bool X11DragSource::monitorLeftDrag(std::function<void(quint64)> handler)
{
    // Either source is enough for drags, while a press can be told only by raw events. On false
    // the handler is not kept.
    if (m_inputOpcode < 0 && m_fixesEvent < 0)
        return false;
    m_dragHandlers.append(std::move(handler));
    return true;
}

void X11DragSource::sync()
{
    m_x->sync();
}

void X11DragSource::handle(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client with SendEvent; masking it off makes 0xa2
    // the same type as 0x22, a mapping notify.
    const int type = event.response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (m_inputOpcode >= 0 && generic.extension == m_inputOpcode) {
            // Raw motion has the same layout as a raw button press, so one cast serves all three
            // selected types; handleRaw does not use the detail of a motion.
            const auto& raw = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event);
            handleRaw(generic.event_type, raw.detail);
        }
    } else if (m_fixesEvent >= 0 && type == m_fixesEvent) {
        const auto& notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        ownerChanged(notify.owner, notify.selection);
    } else if (type == XCB_MAPPING_NOTIFY) {
        // A copy, because the refresh call takes a pointer to a non-const event.
        auto mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        if (mapping.request == XCB_MAPPING_POINTER) {
            readPointerMapping();
        } else {
            // The key table is refreshed first, as readKeyboardMapping takes its keysyms from it.
            // Modifier changes come this way too.
            xcb_refresh_keyboard_mapping(m_keysyms, &mapping);
            readKeyboardMapping();
        }
    }
}

void X11DragSource::handleRaw(uint16_t type, uint32_t button)
{
    switch (type) {
    case XCB_INPUT_RAW_BUTTON_PRESS:
        if (!isLeft(button))
            return;
        m_leftDown = true;
        m_poll->start(kPollInterval);
        // The loop runs over a copy of the list, so a handler may register another one; that one
        // first hears the next press.
        for (const auto& handler : QList(m_pressHandlers))
            handler();
        break;
    case XCB_INPUT_RAW_BUTTON_RELEASE:
        if (!isLeft(button))
            return;
        m_leftDown = false;
        m_poll->stop();
        break;
    case XCB_INPUT_RAW_MOTION:
        if (m_leftDown)
            reportDrag();
        break;
    default:
        break;
    }
}

void X11DragSource::ownerChanged(xcb_window_t owner, xcb_atom_t selection)
{
    // GTK gives the selection back (owner None) just after its drop; Qt keeps one owner window for all its drags, so
    // each new owner counts, not each new owner id.
    if (selection != m_selection || owner == XCB_WINDOW_NONE || ours(owner))
        return;
    // Counted whether or not a button is held; only the report below depends on the button. It is
    // read from the server because m_leftDown is not kept up to date by presses when there are no
    // raw events.
    ++m_changeCount;
    if (leftButtonDown())
        reportDrag();
}

void X11DragSource::poll()
{
    if (!leftButtonDown()) {
        // The release was missed (or there are no raw events): the poll ends here.
        m_leftDown = false;
        m_poll->stop();
        return;
    }
    // Reported on each tick with the button down, even if the pointer has not moved since the last
    // one.
    reportDrag();
}

void X11DragSource::reportDrag()
{
    // Raw events carry no modifier state: the watcher asks for the state held now when it matters.
    for (const auto& handler : QList(m_dragHandlers))
        handler(0);
}

bool X11DragSource::ours(xcb_window_t window) const
{
    // With base 0x400000 and mask 0x1fffff, window 0x400007 gives 0x400000 and is ours, while
    // 0x600003 gives 0x600000 and is not.
    return m_ownMask != 0 && (window & ~m_ownMask) == m_ownBase;
}

// Raw button numbers are physical: under a left-handed pointer mapping another physical button is the left one.
bool X11DragSource::isLeft(uint32_t button) const
{
    // Button 0 must be turned away here: the index button - 1 below would wrap round.
    if (button == 0)
        return false;
    if (button > m_buttonMap.size())
        return button == kLogicalLeft;
    // With the map {3, 2, 1}, physical button 3 reads entry 2, which is 1, and counts as left;
    // physical button 1 does not.
    return m_buttonMap[button - 1] == kLogicalLeft;
}

void X11DragSource::readPointerMapping()
{
    xcb_connection_t* c = m_x->get();
    // If no reply comes the map stays empty, and isLeft then takes physical button 1 as the left
    // one.
    m_buttonMap.clear();
    if (xcb_get_pointer_mapping_reply_t* reply =
            xcb_get_pointer_mapping_reply(c, xcb_get_pointer_mapping(c), nullptr)) {
        const uint8_t* map = xcb_get_pointer_mapping_map(reply);
        m_buttonMap.assign(map, map + xcb_get_pointer_mapping_map_length(reply));
        std::free(reply);
    }
    m_x->flush();
}

// Which modifier bits Alt and Super are on, and which keys make Fn, follow the server's keyboard mapping.
void X11DragSource::readKeyboardMapping()
{
    xcb_connection_t* c = m_x->get();
    m_fnKeys.clear();
    if (xcb_keycode_t* keys = xcb_key_symbols_get_keycode(m_keysyms, kFnKeysym)) {
        // The list ends with XCB_NO_SYMBOL and belongs to the caller; it is null when no key makes
        // the keysym.
        for (const xcb_keycode_t* key = keys; *key != XCB_NO_SYMBOL; ++key)
            m_fnKeys.push_back(*key);
        std::free(keys);
    }

    m_altMask = 0;
    m_superMask = 0;
    xcb_get_modifier_mapping_reply_t* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply) {
        const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        // Shift, Lock and Control are fixed; Mod1 to Mod5 mean what the keys on them say.
        for (int modifier = 3; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                // The reply is eight rows of perModifier keycodes. With four per row, Mod1 (row 3)
                // starts at index 12, and an Alt key there sets bit 1 << 3, the Mod1 bit of the
                // pointer's state mask.
                const xcb_keycode_t key = keys[modifier * perModifier + i];
                // Keycode 0 marks an unused slot in the row.
                if (key == 0)
                    continue;
                for (int column = 0; column < kKeysymColumns; ++column) {
                    const xcb_keysym_t sym = xcb_key_symbols_get_keysym(m_keysyms, key, column);
                    if (sym == kAltL || sym == kAltR)
                        m_altMask |= uint16_t(1 << modifier);
                    else if (sym == kSuperL || sym == kSuperR)
                        m_superMask |= uint16_t(1 << modifier);
                }
            }
        }
        std::free(reply);
    }
    m_x->flush();
}

uint16_t X11DragSource::pointerState() const
{
    if (!m_x->isValid())
        return 0;
    xcb_connection_t* c = m_x->get();
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, m_x->root()), nullptr);
    // No reply reads as no button held, which makes a running poll stop itself.
    const uint16_t mask = reply ? reply->mask : 0;
    std::free(reply);
    m_x->flush();
    return mask;
}
