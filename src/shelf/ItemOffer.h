#pragma once

#include "intake/PasteboardContent.h"

#include <QList>
#include <QStringList>

class Store;
struct TrayItem;

// What an item offers the outside when it is dragged out, copied, revealed or previewed.
namespace ItemOffer {

// Its present files, its text, or its address (when it parses).
QList<PasteboardContent::Object> objects(Store& store, const TrayItem& item);
// What each of the items offers, in turn.
QList<PasteboardContent::Object> objects(Store& store, const QList<TrayItem>& items);
// Its files that can be found now, in order.
QStringList presentFiles(Store& store, const TrayItem& item);

} // namespace ItemOffer
