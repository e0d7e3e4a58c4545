#pragma once

#include "shelf/ItemSource.h"

#include <memory>

class Store;
class Thumbs;

// The views' answers from the store and the thumbnails.
class ShelfItems final : public ItemSource {
    Q_OBJECT

public:
    // Without thumbs, pictures are null images.
    ShelfItems(std::shared_ptr<Store> store, std::shared_ptr<Thumbs> thumbs, QObject* parent = nullptr);
    ~ShelfItems() override;

    Look look(const TrayItem& item) override;
    QImage picture(const QString& path, double size, std::function<void()> ready) override;

private:
    std::shared_ptr<Store> m_store;
    std::shared_ptr<Thumbs> m_thumbs;
};
