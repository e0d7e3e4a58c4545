#pragma once

#include <QByteArrayView>

#include <optional>

class QDBusConnection;

// Whether the desktop asks for reduced motion: NUVAKI_REDUCE_MOTION=1, GNOME's enable-animations off (read through
// the desktop portal) or KDE's AnimationDurationFactor 0. Main thread only; cached for a few seconds.
bool reduceMotion();

// The sources behind reduceMotion(), uncached.
namespace ReduceMotion {

bool readNow();

// True when the [KDE] group of a kdeglobals file sets AnimationDurationFactor to 0.
bool kdeAnimationsOff(QByteArrayView kdeglobals);

// GNOME's org.gnome.desktop.interface enable-animations as the desktop portal on bus reports it; none when no portal
// answers within timeoutMs or it does not know the key.
std::optional<bool> gnomeAnimationsEnabled(const QDBusConnection& bus, int timeoutMs);

} // namespace ReduceMotion
