#pragma once

#include <QString>

#include <optional>

namespace Platform {

// The per-user temporary folder: $XDG_RUNTIME_DIR when it is a folder of this user with mode 0700, else
// "nuvaki-tray-<uid>" in the system's temporary folder, made 0700 and used only when it is this user's and not a
// symbolic link. Nothing when neither can be had.
std::optional<QString> userTempDir();

} // namespace Platform
