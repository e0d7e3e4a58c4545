#include "shelf/Palette.h"

#include <atomic>

namespace Palette {

namespace {

constexpr int kNoOverride = -1;

int encode(Appearance appearance)
{
    return appearance == Appearance::dark ? 1 : 0;
}

// Set by the appearance watcher on the main thread; read wherever a colour is resolved.
std::atomic<int> desktopAppearance{encode(Appearance::light)};
// The innermost live Scope on this thread; each Scope keeps the value it replaced.
thread_local int scopedAppearance = kNoOverride;

} // namespace

QColor hex(quint32 value)
{
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

QColor Pair::resolved() const
{
    return resolved(current());
}

QColor Pair::resolved(Appearance appearance) const
{
    return hex(appearance == Appearance::dark ? dark : light);
}

Appearance current()
{
    const int inEffect = scopedAppearance != kNoOverride ? scopedAppearance : desktopAppearance.load();
    return inEffect == encode(Appearance::dark) ? Appearance::dark : Appearance::light;
}

void setDesktopAppearance(Appearance appearance)
{
    desktopAppearance.store(encode(appearance));
}

Scope::Scope(Appearance appearance)
    : m_previous(scopedAppearance)
{
    scopedAppearance = encode(appearance);
}

Scope::~Scope()
{
    scopedAppearance = m_previous;
}

} // namespace Palette
