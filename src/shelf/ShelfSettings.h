#pragma once

#include <memory>

class Settings;

// The user's settings the tray follows, decoded in this one place with their defaults: each is read afresh from the
// stored settings at every call, so a change made elsewhere counts at once.
class ShelfSettings final {
public:
    // "side" as stored: absent is right; anything but "right" or "left" is other, and puts the tray on the left.
    enum class Side { right, left, other };

    explicit ShelfSettings(std::shared_ptr<Settings> stored);

    Side side() const;
    bool right() const { return side() == Side::right; }
    void setSide(Side side);
    // On unless stored as false: anything but a boolean reads as the default.
    bool removeAfterDrag() const;
    void setRemoveAfterDrag(bool on);
    bool autoTuck() const;
    void setAutoTuck(bool on);

private:
    std::shared_ptr<Settings> m_stored;
};
