/*
 * Opens libheif at run time and fills a table of its function pointers for the callers of
 * heifLibrary(). The first call runs load(), which has bind() look up one symbol per member.
 * Success or failure, that outcome is kept for the life of the process, so a failed load is not
 * tried again.
 */
#include "image/HeifLibrary.h"

#include "image/ImageLog.h"

#include <dlfcn.h>
#include <optional>

namespace {

// The library by its interface version, the one the program was built against (libheif 1).
const char* const kLibrary = "libheif.so.1";

// F is deduced from the member, whose type comes from libheif's header, so the compiler checks
// calls through it but not that name belongs to that member.
template <typename F>
bool bind(void* library, F& function, const char* name)
{
    function = reinterpret_cast<F>(::dlsym(library, name));
    if (!function)
        qCWarning(lcImage) << "cannot find" << name << "in" << kLibrary << "- HEIF pictures cannot be read";
    return function != nullptr;
}

std::optional<HeifLibrary> load()
{
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // load instead of a later call.
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qCWarning(lcImage) << "cannot load" << kLibrary << ":" << ::dlerror() << "- HEIF pictures cannot be read";
        return std::nullopt;
    }
    HeifLibrary l{};
    // The chain stops at the first missing symbol, so one warning is logged and no partly filled
    // table is returned.
    const bool bound =
        bind(library, l.context_alloc, "heif_context_alloc") && bind(library, l.context_free, "heif_context_free") &&
        bind(library, l.context_read_from_memory_without_copy, "heif_context_read_from_memory_without_copy") &&
        bind(library, l.context_get_primary_image_handle, "heif_context_get_primary_image_handle") &&
        bind(library, l.image_handle_release, "heif_image_handle_release") &&
        bind(library, l.image_handle_get_width, "heif_image_handle_get_width") &&
        bind(library, l.image_handle_get_height, "heif_image_handle_get_height") &&
        bind(library, l.image_handle_has_alpha_channel, "heif_image_handle_has_alpha_channel") &&
        bind(library, l.image_handle_is_premultiplied_alpha, "heif_image_handle_is_premultiplied_alpha") &&
        bind(library, l.image_handle_get_raw_color_profile_size, "heif_image_handle_get_raw_color_profile_size") &&
        bind(library, l.image_handle_get_raw_color_profile, "heif_image_handle_get_raw_color_profile") &&
        bind(library, l.decode_image, "heif_decode_image") && bind(library, l.image_release, "heif_image_release") &&
        bind(library, l.image_get_plane_readonly, "heif_image_get_plane_readonly") &&
        bind(library, l.image_get_width, "heif_image_get_width") &&
        bind(library, l.image_get_height, "heif_image_get_height") &&
        bind(library, l.image_get_bits_per_pixel, "heif_image_get_bits_per_pixel");
    // Once loaded the library stays: pictures decoded on other threads may be using it.
    if (!bound)
        return std::nullopt;
    return l;
}

} // namespace

const HeifLibrary* heifLibrary()
{
    // Concurrent first callers wait here until the one load() has finished.
    static const std::optional<HeifLibrary> loaded = load();
    return loaded ? &*loaded : nullptr;
}
