#pragma once

#include <QString>

#include <optional>

// What an item holds.
enum class Kind { files, text, url, image };

QString kindString(Kind kind);
// The kind named by its string value; nothing for any other string.
std::optional<Kind> kindFromString(QStringView value);
