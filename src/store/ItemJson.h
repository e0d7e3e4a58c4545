#pragma once

#include "store/TrayItem.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The items.json form of the item list: one compact JSON array, members in a fixed order, "/" written as "\/".
namespace ItemJson {

// Nothing when an item cannot be written as JSON (an added time that is not finite).
std::optional<QByteArray> encode(const QList<TrayItem>& items);
// One element of the array, as encode writes it.
std::optional<QByteArray> encodeItem(const TrayItem& item);
// The array of elements that encodeItem wrote.
QByteArray joinArray(const QList<QByteArray>& elements);
// All or nothing: one malformed element makes the whole file unreadable.
std::optional<QList<TrayItem>> decode(const QByteArray& json);

} // namespace ItemJson
