#pragma once

#include <functional>

// One system-wide keyboard shortcut, whichever application is in front. The action is one for the whole process:
// each new hot key replaces it, so a press of any registered hot key runs the newest. A shortcut that cannot be had
// leaves the hot key silent; nothing is reported.
class HotKey {
public:
    virtual ~HotKey() = default;
    HotKey(const HotKey&) = delete;
    HotKey& operator=(const HotKey&) = delete;

    // Whether the desktop gave us the shortcut.
    virtual bool isRegistered() const = 0;

protected:
    // Makes action the process's hot-key action, releasing the earlier one.
    explicit HotKey(std::function<void()> action);

    // One press of a registered shortcut: runs the process's action, when there is one.
    static void pressed();
};
