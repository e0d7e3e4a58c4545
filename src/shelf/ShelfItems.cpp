/*
 * Answers the views from two sources: title and file location come from the store at each call,
 * pictures from the thumbnails.
 */
#include "shelf/ShelfItems.h"

#include "shelf/Thumbs.h"
#include "store/Store.h"

#include <algorithm>

ShelfItems::ShelfItems(std::shared_ptr<Store> store, std::shared_ptr<Thumbs> thumbs, QObject* parent)
    : ItemSource(parent)
    , m_store(std::move(store))
    , m_thumbs(std::move(thumbs))
{
}

ShelfItems::~ShelfItems() = default;

ItemSource::Look ShelfItems::look(const TrayItem& item)
{
    Look look;
    look.title = Store::title(item);
    if (item.kind != Kind::files && item.kind != Kind::image)
        return look;
    const auto locations = m_store->locate(item);
    // The first location that holds a value stands for the item: with the first of three files
    // gone, the second is given. Only when none does is it missing.
    const auto present = std::find_if(locations.begin(), locations.end(), [](const auto& l) { return l.has_value(); });
    if (present != locations.end())
        look.location = *present;
    else
        look.missing = true;
    return look;
}

QImage ShelfItems::picture(const QString& path, double size, std::function<void()> ready)
{
    return m_thumbs ? m_thumbs->image(path, size, std::move(ready)) : QImage();
}
