#pragma once

#include "shelf/Geometry.h"

#include <QList>

// One screen, in the tray's coordinates: its full frame and its visible frame (without panels and docks).
struct ScreenInfo {
    Rect frame;
    Rect visible;
    bool operator==(const ScreenInfo&) const = default;
};

// The screens and the pointer. The first screen is the main screen.
class Screens {
public:
    virtual ~Screens() = default;
    virtual QList<ScreenInfo> screens() const = 0;
    virtual Point pointer() const = 0;
};
