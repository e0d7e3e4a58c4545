#pragma once

#include <QString>

#include <optional>

namespace Platform {

// The per-user temporary folder: $XDG_RUNTIME_DIR when it is a folder of this user with mode 0700, else
// "nuvaki-tray-<uid>" in the system's temporary folder, made 0700 and used only when it is this user's and not a
// symbolic link. Nothing when neither can be had, and then why in problem.
std::optional<QString> userTempDir(QString* problem = nullptr);

// A new folder of this user's alone (0700) inside the per-user temporary folder, made exclusively under a name
// no one can guess ("<prefix>XXXXXX"); nothing when it cannot be made.
std::optional<QString> makePrivateTempDir(const QString& prefix);

// A new folder of this user's alone (0700) named name, directly inside the per-user temporary folder; whatever an
// earlier run left at that name is removed first. Nothing when it cannot be made.
std::optional<QString> makeFreshTempDir(const QString& name);

// The file that shows a text or web item in the preview: "nuvaki-tray-preview.txt" directly in the per-user temporary
// folder, replaced in one step by text in UTF-8 (whatever stands at the name, a planted link included, is replaced,
// never followed). Its path also when the write failed; nothing without a per-user temporary folder.
std::optional<QString> writePreviewText(const QString& text);

} // namespace Platform
