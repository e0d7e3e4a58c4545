#include "store/Store.h"

#include "base/Clock.h"
#include "store/FileOps.h"
#include "store/FilePath.h"
#include "store/FileRefs.h"
#include "store/ItemJson.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString absolute(QString dir)
{
    if (dir.startsWith(u'/'))
        return dir;
    return FilePath::join(QDir::currentPath(), dir);
}

} // namespace

Store::Store(QString dir, StoreServices services)
    : m_dir(absolute(std::move(dir)))
    , m_services(std::move(services))
{
    connect(m_services.refs.get(), &FileRefs::found, this, &Store::followFoundFiles);
    open();
}

Store::~Store() = default;

QString Store::defaultDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/NuvakiTray");
}

QString Store::file() const
{
    return FilePath::join(m_dir, u"items.json");
}

QString Store::itemsDir() const
{
    return FilePath::join(m_dir, u"items");
}

QString Store::ownedDir(const QUuid& id) const
{
    return FilePath::join(itemsDir(), uuidText(id));
}

void Store::open()
{
    m_services.files->makeDirs(itemsDir());
    bool safeToPurge = false;
    readList(true, &safeToPurge);
    // After a list that could not be read, the owned content may still belong to it: keep it.
    if (safeToPurge)
        purgeOrphans();
}

bool Store::readList(bool setAsideWhenBad, bool* safeToPurge)
{
    FileOps& files = *m_services.files;
    const FileOps::ReadResult read = files.read(file());
    *safeToPurge = read.status == FileOps::ReadStatus::absent;
    if (read.status == FileOps::ReadStatus::absent)
        return false;
    if (read.status == FileOps::ReadStatus::ok) {
        if (auto decoded = ItemJson::decode(read.bytes)) {
            m_items = std::move(*decoded);
            *safeToPurge = true;
            return true;
        }
    }
    if (setAsideWhenBad) {
        // The next save would replace the damaged list: keep it beside the store for the user.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        const QString base = file() + QStringLiteral(".bad-") + stamp;
        for (int n = 1; n <= 100; ++n) {
            const QString target = n == 1 ? base : base + u'-' + QString::number(n);
            if (files.move(file(), target) || !files.exists(file()))
                break;
        }
    }
    return false;
}

void Store::load()
{
    bool safeToPurge = false;
    readList(false, &safeToPurge);
}

std::optional<QByteArray> Store::encode()
{
    QList<QByteArray> elements;
    elements.reserve(m_items.size());
    for (const TrayItem& item : std::as_const(m_items)) {
        auto cached = m_encoded.find(item.id);
        if (cached == m_encoded.end() || !(cached->item == item)) {
            auto json = ItemJson::encodeItem(item);
            if (!json)
                return std::nullopt;
            cached = m_encoded.insert(item.id, Encoded{item, std::move(*json)});
        }
        elements.append(cached->json);
    }
    // Forget removed items once they outnumber the ones still listed.
    if (m_encoded.size() > 2 * m_items.size() + 16) {
        QHash<QUuid, Encoded> kept;
        for (const TrayItem& item : std::as_const(m_items))
            kept.insert(item.id, m_encoded.value(item.id));
        m_encoded = std::move(kept);
    }
    return ItemJson::joinArray(elements);
}

void Store::save()
{
    if (const auto json = encode())
        m_services.files->writeAtomic(file(), *json);
    // A copy, so that the callback may replace itself.
    if (const auto onChange = m_onChange)
        onChange();
}

void Store::purgeOrphans()
{
    FileOps& files = *m_services.files;
    const QString folder = itemsDir();
    // A link in place of the folder would lead the deletions outside the store.
    if (!files.isRealDir(folder))
        return;
    const auto names = files.list(folder);
    if (!names)
        return;
    QSet<QString> keep;
    for (const TrayItem& item : std::as_const(m_items))
        keep.insert(uuidText(item.id));
    for (const QString& name : *names) {
        if (!keep.contains(name))
            files.remove(FilePath::join(folder, name));
    }
}

int Store::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return i;
    }
    return -1;
}

void Store::insert(TrayItem item, int at)
{
    const int index = std::clamp(at, 0, int(m_items.size()));
    m_items.insert(index, std::move(item));
    save();
}

std::optional<TrayItem> Store::addFiles(const QStringList& paths, int at)
{
    TrayItem item{.kind = Kind::files};
    for (const QString& path : paths) {
        auto bookmark = m_services.refs->make(path, makeOpts);
        if (!bookmark)
            continue;
        item.bookmarks.append(std::move(*bookmark));
        item.paths.append(path);
    }
    if (item.bookmarks.isEmpty())
        return std::nullopt;
    insert(item, at);
    return item;
}

std::optional<TrayItem> Store::addOwnedFiles(const QUuid& id, const QStringList& names, int at)
{
    TrayItem item{.id = id, .kind = Kind::files};
    const QString folder = ownedDir(id);
    for (const QString& name : names) {
        // Only a plain name stays inside the item's folder (and keeps items.json readable).
        if (!FilePath::isPlainName(name))
            continue;
        item.owned.append(name);
        item.paths.append(FilePath::join(folder, name));
    }
    if (item.owned.isEmpty())
        return std::nullopt;
    insert(item, at);
    return item;
}

TrayItem Store::addText(const QString& text, int at)
{
    TrayItem item{.kind = Kind::text, .text = text};
    insert(item, at);
    return item;
}

TrayItem Store::addURL(const QUrl& address, int at)
{
    TrayItem item{.kind = Kind::url, .text = address.toString(QUrl::FullyEncoded)};
    insert(item, at);
    return item;
}

std::optional<TrayItem> Store::addImage(const QByteArray& png, const QString& name, int at)
{
    if (!FilePath::isPlainName(name))
        return std::nullopt;
    TrayItem item{.kind = Kind::image};
    const QString folder = ownedDir(item.id);
    m_services.files->makeDirs(folder);
    const QString path = FilePath::join(folder, name);
    if (!m_services.files->write(path, png))
        return std::nullopt;
    item.owned = {name};
    item.paths = {path};
    insert(item, at);
    return item;
}

void Store::remove(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    const TrayItem removed = m_items.takeAt(index);
    save();
    if (!removed.owned.isEmpty())
        purgeLater(id);
}

void Store::removeAll()
{
    QList<QUuid> owning;
    for (const TrayItem& item : std::as_const(m_items)) {
        if (!item.owned.isEmpty())
            owning.append(item.id);
    }
    m_items.clear();
    save();
    for (const QUuid& id : owning)
        purgeLater(id);
}

void Store::purgeLater(const QUuid& id)
{
    auto step = [this, id] {
        if (indexOf(id) >= 0)
            return;
        m_services.files->remove(ownedDir(id));
    };
    if (m_purgeDelay <= 0) {
        step();
        return;
    }
    // The store is the guard: a deletion that comes due after the store is gone does nothing.
    m_services.clock->after(m_purgeDelay, this, step);
}

void Store::split(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    const TrayItem pile = m_items[index];
    if (pile.kind != Kind::files || pile.bookmarks.size() + pile.owned.size() < 2)
        return;
    m_items.removeAt(index);

    QList<TrayItem> pieces;
    const qsizetype pairs = std::min(pile.bookmarks.size(), pile.paths.size());
    for (qsizetype i = 0; i < pairs; ++i)
        pieces.append(TrayItem{.kind = Kind::files, .bookmarks = {pile.bookmarks[i]}, .paths = {pile.paths[i]}});

    FileOps& files = *m_services.files;
    const QString pileFolder = ownedDir(pile.id);
    QStringList unmoved;
    qsizetype unmovedAt = -1;
    for (const QString& name : pile.owned) {
        TrayItem piece{.kind = Kind::files};
        const QString folder = ownedDir(piece.id);
        files.makeDirs(folder);
        const QString target = FilePath::join(folder, name);
        if (files.move(FilePath::join(pileFolder, name), target)) {
            piece.owned = {name};
            piece.paths = {target};
            pieces.append(piece);
            continue;
        }
        files.remove(folder);
        if (unmovedAt < 0)
            unmovedAt = pieces.size();
        unmoved.append(name);
    }

    if (unmoved.isEmpty()) {
        files.remove(pileFolder);
    } else {
        // A file that could not be moved out stays in the pile's folder, owned by a piece that keeps the pile's id,
        // so that the next opening does not clear it as an orphan.
        TrayItem rest = pile;
        rest.bookmarks.clear();
        rest.owned = unmoved;
        rest.paths.clear();
        for (const QString& name : unmoved)
            rest.paths.append(FilePath::join(pileFolder, name));
        pieces.insert(unmovedAt, rest);
    }

    for (qsizetype i = 0; i < pieces.size(); ++i)
        m_items.insert(index + i, pieces[i]);
    save();
}

void Store::move(const QUuid& id, int to)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    TrayItem item = m_items.takeAt(index);
    int target = index < to ? to - 1 : to;
    target = std::clamp(target, 0, int(m_items.size()));
    m_items.insert(target, std::move(item));
    save();
}

QList<std::optional<QString>> Store::resolve(TrayItem& item, bool* changed)
{
    FileRefs& refs = *m_services.refs;
    FileOps& files = *m_services.files;
    QList<std::optional<QString>> entries;
    entries.reserve(item.bookmarks.size() + item.owned.size());
    for (qsizetype i = 0; i < item.bookmarks.size(); ++i) {
        const auto found = refs.resolve(item.bookmarks[i], resolveOpts);
        if (!found || (!found->present && !files.exists(found->path)) || files.isTrashed(found->path)) {
            entries.append(std::nullopt);
            continue;
        }
        entries.append(found->path);
        // A damaged list may hold fewer paths than bookmarks; the owned paths after them must not shift.
        if (i < item.paths.size() && item.paths[i] != found->path) {
            item.paths[i] = found->path;
            *changed = true;
        }
        if (found->stale) {
            auto renewed = refs.make(found->path, makeOpts);
            if (renewed && *renewed != item.bookmarks[i]) {
                item.bookmarks[i] = std::move(*renewed);
                *changed = true;
            }
        }
    }
    const QString folder = ownedDir(item.id);
    for (const QString& name : std::as_const(item.owned)) {
        const QString path = FilePath::join(folder, name);
        entries.append(files.exists(path) ? std::optional<QString>(path) : std::nullopt);
    }
    return entries;
}

QList<std::optional<QString>> Store::urls(const TrayItem& item)
{
    TrayItem working = item;
    bool changed = false;
    auto entries = resolve(working, &changed);
    if (changed) {
        const int index = indexOf(working.id);
        if (index >= 0) {
            m_items[index] = std::move(working);
            save();
        }
    }
    return entries;
}

void Store::followFoundFiles()
{
    bool any = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].bookmarks.isEmpty())
            continue;
        TrayItem working = m_items[i];
        bool changed = false;
        resolve(working, &changed);
        if (changed) {
            m_items[i] = std::move(working);
            any = true;
        }
    }
    if (any)
        save();
}

bool Store::isMissing(const TrayItem& item)
{
    if (item.kind == Kind::text || item.kind == Kind::url)
        return false;
    const auto entries = urls(item);
    return std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.has_value(); });
}

QString Store::title(const TrayItem& item)
{
    switch (item.kind) {
    case Kind::files:
    case Kind::image:
        return item.paths.isEmpty() ? QString() : FilePath::fileName(item.paths.first());
    case Kind::text:
        return item.text.value_or(QString());
    case Kind::url: {
        const QString text = item.text.value_or(QString());
        const QUrl address(text, QUrl::StrictMode);
        if (address.isValid() && !address.host().isEmpty())
            return address.host();
        return text;
    }
    }
    return {};
}
