/*
 * Builds a tree of small text files and an item list that points at them. For each index the loop
 * writes the file first, then makes a bookmark of it, then appends an item; the list is encoded
 * and written once, after the loop. The first step that fails ends the run with nullopt, and what
 * was already written stays on disk.
 */
#include "Fixture.h"

#include "platform/files/Bookmarks.h"
#include "platform/qt/QtClock.h"
#include "store/ItemJson.h"
#include "store/Store.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace Fixture {

namespace {

// The time stamp of the first item; each further one a second later.
constexpr double kFirstAdded = 819324557.0;
constexpr int kFilesPerFolder = 1000;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // The close stands first, so the descriptor is released after a short write too; either
    // failure gives false.
    return ::close(fd) == 0 && written;
}

} // namespace

std::optional<StoreFolder> make(const QString& home, const QString& storeDir, int count)
{
    Bookmarks refs(std::make_shared<QtClock>(), home);
    QList<TrayItem> items;
    items.reserve(count);
    const QString files = home + QStringLiteral("/Documents/bench-%1").arg(count);
    for (int i = 0; i < count; ++i) {
        const QString folder = files + QStringLiteral("/folder-%1").arg(i / kFilesPerFolder);
        // A folder is made only at the index that opens it: 0 makes folder-0, 999 still goes
        // there, 1000 makes folder-1.
        if (i % kFilesPerFolder == 0 && !QDir().mkpath(folder))
            return std::nullopt;
        // The index is padded to six digits, so 42 becomes 000042.
        const QString path = folder + QStringLiteral("/見積書-%1.txt").arg(i, 6, 10, QLatin1Char('0'));
        if (!writeFile(path, "金額\n"))
            return std::nullopt;
        const auto bookmark = refs.make(path, Store::makeOpts);
        if (!bookmark)
            return std::nullopt;
        items.append(TrayItem{.id = QUuid::createUuid(),
                              .kind = Kind::files,
                              .bookmarks = {*bookmark},
                              .paths = {path},
                              .added = kFirstAdded + i});
    }
    const auto json = ItemJson::encode(items);
    if (!json || !QDir().mkpath(storeDir) || !writeFile(storeDir + QStringLiteral("/items.json"), *json))
        return std::nullopt;
    return StoreFolder{storeDir, json->size()};
}

} // namespace Fixture
