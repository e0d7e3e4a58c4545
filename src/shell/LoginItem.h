#pragma once

// Whether the tray starts when the user logs in, and the switch for it.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    virtual bool enabled() const = 0;
    // Registers or unregisters; false when that failed.
    virtual bool setEnabled(bool on) = 0;
};
