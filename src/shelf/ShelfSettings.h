#pragma once

#include <QKeyCombination>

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
    // "hotKey": the global hot key as one chord in Qt's portable key-sequence text, Ctrl+Shift+9 unless stored. A
    // value that is not such a chord (not a string, empty, unknown keys, modifiers alone, several chords) keeps the
    // default, and a warning says so with the value.
    QKeyCombination hotKey() const;
    static constexpr QKeyCombination kDefaultHotKey{Qt::CTRL | Qt::SHIFT, Qt::Key_9};

private:
    std::shared_ptr<Settings> m_stored;
};
