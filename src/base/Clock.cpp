#include "base/Clock.h"

// Defined here so that the interfaces' type information has one home.
RepeatingTimer::~RepeatingTimer() = default;
Clock::~Clock() = default;
