#pragma once

#include "shelf/Screens.h"

// The screens Qt knows, the primary one first, and the pointer, in the tray's coordinates.
class QtScreens final : public Screens {
public:
    QList<ScreenInfo> screens() const override;
    Point pointer() const override;
};
