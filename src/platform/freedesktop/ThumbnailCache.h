#pragma once

#include <algorithm>
#include <array>

// The size folders of the shared freedesktop thumbnail cache, smallest first: a thumbnail in a folder fits a square
// of the folder's edge in pixels.
namespace ThumbnailCache {

struct Flavor {
    const char* folder;
    int size;
};

inline constexpr std::array<Flavor, 4> kFlavors{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};

// The smallest folder that holds pixelSize, the larger ones after it; kFlavors.end() when pixelSize is larger than
// all.
inline auto holding(int pixelSize)
{
    return std::find_if(kFlavors.begin(), kFlavors.end(), [&](const Flavor& f) { return f.size >= pixelSize; });
}

} // namespace ThumbnailCache
