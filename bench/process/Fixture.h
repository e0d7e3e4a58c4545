#pragma once

#include <QString>

#include <optional>

// A store of real files for the whole-process figures: count files below home, and a store folder whose
// items.json names each of them by bookmark and path, one item per file, as the tray writes it.
namespace Fixture {

struct StoreFolder {
    QString dir;
    qint64 listBytes = 0;
};

std::optional<StoreFolder> make(const QString& home, const QString& storeDir, int count);

} // namespace Fixture
