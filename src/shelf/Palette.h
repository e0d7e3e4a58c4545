#pragma once

#include <QColor>
#include <QtGlobal>

// The tray's eleven named colours, each a light and a dark 0xRRGGBB value, resolved when drawn for the appearance
// in effect. The appearance in effect is the desktop's, unless a drawing scope (the renderer) sets its own.
namespace Palette {

enum class Appearance { light, dark };

// An opaque sRGB colour from 0xRRGGBB.
QColor hex(quint32 value);

// A colour pair, resolved for the appearance in effect at each call.
struct Pair {
    quint32 light;
    quint32 dark;
    QColor resolved() const;
    QColor resolved(Appearance appearance) const;
    operator QColor() const { return resolved(); }
};

constexpr Pair pair(quint32 light, quint32 dark)
{
    return {light, dark};
}

inline constexpr Pair paper = pair(0xF5F4F0, 0x0F0D07);
inline constexpr Pair surface = pair(0xFFFEFB, 0x211D14);
inline constexpr Pair surface2 = pair(0xEFECE5, 0x2B2619);
inline constexpr Pair ink = pair(0x1D1A15, 0xEFE8DA);
inline constexpr Pair inkSoft = pair(0x666154, 0x9F988A);
inline constexpr Pair ghost = pair(0x887F70, 0x9F988A);
inline constexpr Pair line = pair(0xE2DED4, 0x36301F);
inline constexpr Pair line2 = pair(0xD6D1C4, 0x443D2B);
inline constexpr Pair accent = pair(0xB06F26, 0xD59A4D);
inline constexpr Pair accent2 = pair(0x8A5A24, 0xE0AB63);
inline constexpr Pair accentWash = pair(0xF0E4D1, 0x362A19);

// The appearance in effect on the calling (main) thread.
Appearance current();
// What the desktop asks for; set by the appearance watcher, which also has the views redrawn.
void setDesktopAppearance(Appearance appearance);

// Draws in one appearance for as long as it lives (the renderer draws a light and a dark block).
class Scope final {
public:
    explicit Scope(Appearance appearance);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    int m_previous;
};

} // namespace Palette
