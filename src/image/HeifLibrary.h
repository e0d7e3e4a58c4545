#pragma once

#include <libheif/heif.h>

// libheif with its codecs, loaded on the first HEIF picture rather than with the program: a tray that never sees one
// never maps them. The functions the intake calls, by their names in the library.
struct HeifLibrary {
    decltype(&::heif_context_alloc) context_alloc;
    decltype(&::heif_context_free) context_free;
    decltype(&::heif_context_read_from_memory_without_copy) context_read_from_memory_without_copy;
    decltype(&::heif_context_get_primary_image_handle) context_get_primary_image_handle;
    decltype(&::heif_image_handle_release) image_handle_release;
    decltype(&::heif_image_handle_get_width) image_handle_get_width;
    decltype(&::heif_image_handle_get_height) image_handle_get_height;
    decltype(&::heif_image_handle_has_alpha_channel) image_handle_has_alpha_channel;
    decltype(&::heif_image_handle_is_premultiplied_alpha) image_handle_is_premultiplied_alpha;
    decltype(&::heif_image_handle_get_raw_color_profile_size) image_handle_get_raw_color_profile_size;
    decltype(&::heif_image_handle_get_raw_color_profile) image_handle_get_raw_color_profile;
    decltype(&::heif_decode_image) decode_image;
    decltype(&::heif_image_release) image_release;
    decltype(&::heif_image_get_plane_readonly) image_get_plane_readonly;
    decltype(&::heif_image_get_width) image_get_width;
    decltype(&::heif_image_get_height) image_get_height;
    decltype(&::heif_image_get_bits_per_pixel) image_get_bits_per_pixel;
};

// Loaded once, from any thread; null when the library or one of its functions cannot be had (a warning says why,
// once).
const HeifLibrary* heifLibrary();
