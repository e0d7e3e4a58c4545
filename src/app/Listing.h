#pragma once

#include "store/TrayItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What "--list" prints of the tray's items, in their order: each item's kind, then the paths of it that are there
// now, its text or its address.
namespace Listing {

// One item a line, its fields separated by tabs; a tab, a line break and a backslash in a field are written as \t,
// \n and \\. Names keep their bytes.
QByteArray text(const QList<TrayItem>& items);
// A JSON array with an object for each item: "kind" ("files", "text", "url" or "image"), "id", "added" (seconds
// since 2001-01-01 UTC), and "paths" (files and images), "text" (text) or "url" (web addresses).
QByteArray json(const QList<TrayItem>& items);

// The items of the list saved in storeDir, read without taking the folder's lock or writing anything: none when
// there is no list yet; nothing, and why in problem, when it cannot be read or is damaged.
std::optional<QList<TrayItem>> fromStore(const QString& storeDir, QString* problem);

} // namespace Listing
