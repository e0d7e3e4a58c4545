#pragma once

#include "platform/freedesktop/SettingsPortal.h"

#include <QByteArrayView>

#include <memory>
#include <optional>

class Clock;

// Whether the desktop asks for reduced motion: NUVAKI_REDUCE_MOTION=1, KDE's AnimationDurationFactor 0 in kdeglobals
// (read again at most every few seconds), or GNOME's enable-animations off as the desktop portal last said. Never
// waits on the portal. Main thread only.
class ReduceMotion final {
public:
    static constexpr double kFileLifetime = 3;
    static const SettingsPortal::Key kGnomeAnimations;

    // Without a portal only the variable and the KDE file count.
    ReduceMotion(std::shared_ptr<Clock> clock, std::shared_ptr<const SettingsPortal> portal);

    bool active();

    // True when the [KDE] group of a kdeglobals file sets AnimationDurationFactor to 0.
    static bool kdeAnimationsOff(QByteArrayView kdeglobals);

private:
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<const SettingsPortal> m_portal;
    std::optional<double> m_fileReadAt;
    bool m_kdeOff = false;
};
