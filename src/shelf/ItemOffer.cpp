/*
 * Turns tray items into pasteboard objects, asking the store for file locations at each call. The
 * list overload calls the single-item one in order and joins the results, and file and image items
 * go through presentFiles, so one item may yield several objects or none.
 */
#include "shelf/ItemOffer.h"

#include "store/Store.h"
#include "store/TrayItem.h"

#include <QUrl>

namespace ItemOffer {

QList<PasteboardContent::Object> objects(Store& store, const TrayItem& item)
{
    QList<PasteboardContent::Object> objects;
    switch (item.kind) {
    case Kind::text:
        objects.append(PasteboardContent::Object::text(item.text.value_or(QString())));
        break;
    case Kind::url: {
        const QString address = item.text.value_or(QString());
        // An address that strict parsing rejects adds nothing: the item then offers an empty list,
        // not its text as a fallback.
        if (QUrl(address, QUrl::StrictMode).isValid() && !address.isEmpty())
            objects.append(PasteboardContent::Object::address(address));
        break;
    }
    case Kind::files:
    case Kind::image:
        for (const QString& path : presentFiles(store, item))
            objects.append(PasteboardContent::Object::file(path));
        break;
    }
    return objects;
}

QList<PasteboardContent::Object> objects(Store& store, const QList<TrayItem>& items)
{
    QList<PasteboardContent::Object> all;
    for (const TrayItem& item : items)
        all.append(objects(store, item));
    return all;
}

QStringList presentFiles(Store& store, const TrayItem& item)
{
    QStringList present;
    // A location that is an empty optional is skipped, so positions here need not match the
    // store's: three locations with the second empty give two paths.
    for (const auto& location : store.urls(item)) {
        if (location)
            present.append(*location);
    }
    return present;
}

} // namespace ItemOffer
