#include "store/Store.h"

#include "base/Clock.h"
#include "store/FileOps.h"
#include "store/FilePath.h"
#include "store/FileRefs.h"
#include "store/ItemJson.h"
#include "store/StoreLog.h"

#include <QDateTime>
#include <QDir>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

const QString kList = QStringLiteral("items.json");
const QString kItems = QStringLiteral("items");

// The upper case matters: purgeOrphans compares folder names with this text exactly, and
// collectUuids upper-cases what it finds to match.
QString uuidText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// An item's folder, and a file in it, relative to the store folder.
QString ownedPart(const QUuid& id)
{
    return kItems + u'/' + uuidText(id);
}

QString ownedPart(const QUuid& id, const QString& name)
{
    return ownedPart(id) + u'/' + name;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every text of the 8-4-4-4-12 hexadecimal form in bytes, upper-cased into ids.
void collectUuids(const QByteArray& bytes, QSet<QString>& ids)
{
    // 32 digits and 4 dashes. The loop ends where fewer than 36 bytes remain, so no index runs
    // past the end: 40 bytes give the starts 0 to 4.
    constexpr qsizetype kLength = 36;
    const char* data = bytes.constData();
    for (qsizetype i = 0; i + kLength <= bytes.size(); ++i) {
        if (data[i + 8] != '-' || data[i + 13] != '-' || data[i + 18] != '-' || data[i + 23] != '-')
            continue;
        bool whole = true;
        for (qsizetype k = 0; k < kLength && whole; ++k)
            whole = (k == 8 || k == 13 || k == 18 || k == 23) || isHex(data[i + k]);
        // The scan moves on by one byte even after a match. Extra ids do no harm, as they only
        // make purgeOrphans keep more folders.
        if (whole)
            ids.insert(QString::fromLatin1(data + i, kLength).toUpper());
    }
}

QList<QUuid> idsOf(const QList<TrayItem>& items)
{
    QList<QUuid> ids;
    ids.reserve(items.size());
    for (const TrayItem& item : items)
        ids.append(item.id);
    return ids;
}

// The system's text for an errno value; a failure that left none is an I/O error.
QString reasonOf(int error)
{
    return qt_error_string(error != 0 ? error : EIO);
}

// Relative to the working folder as it really is (its name need not be UTF-8), with "." and ".." worked out.
QString absolute(const QString& dir)
{
    return FilePath::absolute(dir, FilePath::workingDirectory());
}

} // namespace

Store::Store(QString dir, StoreBacking backing)
    : m_dir(absolute(std::move(dir)))
    , m_backing(std::move(backing))
{
    connect(m_backing.refs.get(), &FileRefs::found, this, &Store::followFoundFiles);
    open();
}

Store::~Store() = default;

QString Store::imageName()
{
    return tr("Image.png");
}

QString Store::defaultDir()
{
    // GenericDataLocation is shared between applications, so the store adds a folder of its own.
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
    errno = 0;
    m_folder = m_backing.files->openFolder(m_dir);
    if (!m_folder) {
        m_openError = errno != 0 ? errno : EIO;
        qCWarning(lcStore).noquote().nospace() << "cannot open the store folder " << m_dir << ": "
                                               << reasonOf(m_openError) << " - running on a list in memory alone";
        return;
    }
    m_lock = m_folder->lock();
    if (m_lock == StoreFolder::Lock::taken) {
        // Another process holds the folder: this store neither reads nor writes anything in it.
        qCInfo(lcStore) << "another process holds" << m_dir;
        m_folder.reset();
        return;
    }
    // Taken before the logging, which may change errno.
    const int lockError = errno;
    if (m_lock == StoreFolder::Lock::unavailable)
        qCWarning(lcStore).noquote().nospace()
            << "no lock can be had on " << m_dir << ": " << reasonOf(lockError) << " - nothing will be cleared in it";
    // A folder that cannot be made here is told where a picture or a delivery cannot be kept in it.
    if (const FolderResult made = m_folder->makeDir(kItems); !made)
        qCDebug(lcStore) << "cannot make" << itemsDir() << made.reason();
    const bool exclusive = m_lock == StoreFolder::Lock::exclusive;
    if (exclusive)
        m_folder->removeLeftovers(kList);

    bool repaired = false;
    m_onDisk.clear();
    const ListRead read = readList();
    switch (read) {
    case ListRead::absent:
        break;
    case ListRead::ok:
        repaired = separateRepeatedIds();
        m_onDisk = idsOf(m_items);
        break;
    case ListRead::damaged:
        // The next save would replace it: keep it beside the store, with what it names. Where that fails now, the
        // first change sets it aside before it replaces it, or is not saved.
        if (const FolderResult aside = setAside(false); !aside) {
            qCWarning(lcStore).noquote().nospace()
                << "cannot set aside the damaged " << file() << " (" << m_listFault << "): " << aside.reason()
                << " - the first change sets it aside first";
            m_setAsideOnSave = true;
        } else
            qCWarning(lcStore).noquote().nospace()
                << file() << " is damaged (" << m_listFault << ") and is set aside - the tray starts empty";
        break;
    case ListRead::unreadable:
        // A read error is not bad content: a fault that is gone at the next start costs nothing.
        qCWarning(lcStore).noquote().nospace()
            << "cannot read " << file() << ": " << m_listFault << " - it stays until the first change sets it aside";
        m_setAsideOnSave = true;
        break;
    }
    // Only a list read and decoded now tells what is orphaned; and another process may still add to a folder that
    // could not be locked, so only the folder's holder clears it.
    if (exclusive && (read == ListRead::absent || read == ListRead::ok))
        purgeOrphans();
    if (repaired)
        writeList();
}

Store::ListRead Store::readList()
{
    const StoreFolder::ReadResult read = m_folder ? m_folder->read(kList, kMaxListBytes) : StoreFolder::ReadResult{};
    switch (read.status) {
    case StoreFolder::ReadStatus::absent:
        return ListRead::absent;
    case StoreFolder::ReadStatus::failed:
        m_listFault = m_folder ? read.failure.reason() : reasonOf(m_openError);
        return ListRead::unreadable;
    case StoreFolder::ReadStatus::tooLarge:
        m_listFault = read.failure.reason();
        return ListRead::damaged;
    case StoreFolder::ReadStatus::ok:
        break;
    }
    auto decoded = ItemJson::decode(read.bytes);
    if (!decoded) {
        m_listFault = QStringLiteral("not a list of items");
        return ListRead::damaged;
    }
    m_items = std::move(*decoded);
    return ListRead::ok;
}

bool Store::separateRepeatedIds()
{
    QSet<QUuid> seen;
    seen.reserve(m_items.size());
    bool changed = false;
    for (TrayItem& item : m_items) {
        if (!seen.contains(item.id)) {
            seen.insert(item.id);
            continue;
        }
        const QUuid old = item.id;
        do
            item.id = QUuid::createUuid();
        while (seen.contains(item.id));
        seen.insert(item.id);
        changed = true;
        if (item.owned.isEmpty())
            continue;
        // Linked, not moved: the earlier item with the old id keeps its files too. A file that cannot be linked
        // stays with that item and shows as missing here.
        m_folder->makeDir(ownedPart(item.id));
        const qsizetype referenced = std::min(item.bookmarks.size(), item.paths.size());
        item.paths = item.paths.mid(0, referenced);
        for (const QString& name : std::as_const(item.owned)) {
            const FolderResult linked = m_folder->link(ownedPart(old, name), ownedPart(item.id, name));
            if (!linked)
                qCWarning(lcStore).noquote().nospace()
                    << "cannot link " << FilePath::join(ownedDir(old), name)
                    << " for the item of a repeated id: " << linked.reason() << " - it shows as missing there";
            item.paths.append(FilePath::join(ownedDir(item.id), name));
        }
    }
    return changed;
}

FolderResult Store::setAside(bool keepInPlace)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = kList + QStringLiteral(".bad-") + stamp;
    // Only a regular file takes a second name that the new list can then replace; anything else (a folder in its
    // place, say) is renamed out of the way.
    if (keepInPlace) {
        const auto files = m_folder->listFiles(QString());
        keepInPlace = files && files->contains(kList);
    }
    FolderResult moved;
    for (int n = 1; n <= 100; ++n) {
        const QString target = n == 1 ? base : base + u'-' + QString::number(n);
        if (keepInPlace) {
            moved = m_folder->link(kList, target);
            if (moved)
                return {};
            if (moved.error == EEXIST)
                continue;
            // A file system without hard links: renamed instead.
        }
        moved = m_folder->move(kList, target);
        if (moved || !m_folder->exists(kList))
            return {};
    }
    return moved;
}

std::optional<QSet<QString>> Store::idsNamedAside()
{
    errno = 0;
    const auto names = m_folder->list(QString());
    if (!names) {
        const int error = errno;
        qCWarning(lcStore).noquote().nospace()
            << "cannot list " << m_dir << ": " << reasonOf(error) << " - nothing is cleared in it";
        return std::nullopt;
    }
    QSet<QString> ids;
    const QString prefix = kList + QStringLiteral(".bad-");
    for (const QString& name : *names) {
        if (!name.startsWith(prefix))
            continue;
        const StoreFolder::ReadResult read = m_folder->read(name, kMaxListBytes);
        if (read.status != StoreFolder::ReadStatus::ok) {
            qCWarning(lcStore).noquote().nospace() << "cannot read the set-aside " << FilePath::join(m_dir, name)
                                                   << ": " << read.failure.reason() << " - nothing is cleared";
            return std::nullopt;
        }
        collectUuids(read.bytes, ids);
    }
    return ids;
}

void Store::load()
{
    if (m_lock == StoreFolder::Lock::taken)
        return;
    emit itemsAboutToBeReset();
    const QList<TrayItem> before = m_items;
    if (readList() == ListRead::ok)
        separateRepeatedIds();
    else
        m_items = before;
    emit itemsReset();
}

std::optional<QList<QByteArrayView>> Store::encode()
{
    // The kept texts are walked in the order of the list they were made for, beside the list as it is: an item that
    // stayed is the next kept one, or the one after it when one went; an item that came in is seen before the next
    // kept one. Only a list changed in other ways looks its items up by id.
    QList<Encoded> previous = std::exchange(m_encoded, {});
    m_encoded.reserve(m_items.size());
    std::optional<QHash<QUuid, qsizetype>> index;
    qsizetype cursor = 0;
    // A kept text is taken out once; what is left of it is empty.
    auto available = [&](qsizetype at, const QUuid& id) {
        return at < previous.size() && !previous[at].json.isEmpty() && previous[at].item.id == id;
    };
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const TrayItem& item = m_items[i];
        std::optional<Encoded> kept;
        qsizetype at = -1;
        if (available(cursor, item.id))
            at = cursor;
        else if (available(cursor + 1, item.id))
            at = cursor + 1;
        else if (!(i + 1 < m_items.size() && available(cursor, m_items[i + 1].id))) {
            if (!index) {
                index.emplace();
                index->reserve(previous.size());
                for (qsizetype k = 0; k < previous.size(); ++k)
                    index->insert(previous[k].item.id, k);
            }
            if (const auto found = index->constFind(item.id); found != index->cend() && available(*found, item.id))
                at = *found;
        }
        if (at >= 0) {
            kept = std::move(previous[at]);
            previous[at].json.clear();
            cursor = at + 1;
        } else if (const auto dropped = m_dropped.find(item.id); dropped != m_dropped.end()) {
            kept = std::move(*dropped);
            m_dropped.erase(dropped);
        }
        if (kept && kept->item == item) {
            m_encoded.append(std::move(*kept));
            continue;
        }
        auto json = ItemJson::encodeItem(item);
        if (!json) {
            m_encoded.clear();
            m_dropped.clear();
            return std::nullopt;
        }
        m_encoded.append(Encoded{item, ',' + *json});
    }
    // What is no longer listed stays at hand for an undo, until it outnumbers the list (the texts share their bytes).
    for (Encoded& entry : previous) {
        if (!entry.json.isEmpty())
            m_dropped.insert(entry.item.id, std::move(entry));
    }
    if (m_dropped.size() > m_items.size() + 16)
        m_dropped.clear();
    // Views of the kept texts, each with the comma before it, so that the list is one piece per item, the first
    // taken without its comma.
    QList<QByteArrayView> pieces;
    pieces.reserve(m_items.size() + 2);
    pieces.append("[");
    for (const Encoded& entry : std::as_const(m_encoded)) {
        const QByteArrayView text(entry.json);
        pieces.append(pieces.size() > 1 ? text : text.sliced(1));
    }
    pieces.append("]");
    return pieces;
}

bool Store::writeList()
{
    m_saved = false;
    if (m_lock == StoreFolder::Lock::taken)
        return false;
    if (!m_folder) {
        fail(Failure::notSaved, "cannot save the list in", m_dir, reasonOf(m_openError));
        return false;
    }
    const auto pieces = encode();
    if (!pieces) {
        qCWarning(lcStore) << "cannot encode the list for" << file();
        return false;
    }
    // The list that could not be read (or was damaged and could not be set aside at the start) is replaced only
    // once it is kept aside: linked, so that items.json holds it until the new list replaces it in one step, and a
    // save that fails after the setting aside leaves it as it was.
    if (m_setAsideOnSave) {
        if (const FolderResult aside = setAside(true); !aside) {
            fail(Failure::notSaved, "cannot set aside the earlier", file(), aside.reason());
            return false;
        }
        m_setAsideOnSave = false;
    }
    // The array is written from the items' texts as they are kept: a long list is never copied into one buffer.
    if (const FolderResult written = m_folder->writeAtomicPieces(kList, *pieces); !written) {
        fail(Failure::notSaved, "cannot save", file(), written.reason());
        return false;
    }
    succeeded(Failure::notSaved);
    m_onDisk = idsOf(m_items);
    m_saved = true;
    return true;
}

void Store::fail(Failure kind, const char* operation, const QString& path, const QString& reason)
{
    qCWarning(lcStore).noquote().nospace() << operation << ' ' << path << ": " << reason
                                           << (kind == Failure::notSaved ? " - the list stays in memory" : "");
    std::optional<QString>& inForce = m_failures[std::size_t(kind)];
    if (inForce)
        return;
    inForce = reason;
    emit failed(kind, reason);
}

void Store::save()
{
    // The result is ignored because the list in memory has changed either way, and listeners must
    // hear of it.
    writeList();
    emit changed();
}

void Store::purgeOrphans()
{
    if (!m_folder)
        return;
    errno = 0;
    const auto names = m_folder->list(kItems);
    if (!names) {
        // A store that never held an owned item has no folder of them.
        const int error = errno;
        if (error != ENOENT)
            qCWarning(lcStore).noquote().nospace()
                << "cannot list " << itemsDir() << ": " << reasonOf(error) << " - nothing is cleared in it";
        return;
    }
    // Only the folders there are looked up, by id: a long list with few owned items costs no text per item, and an
    // empty folder nothing at all. A folder belongs to an item only under the id's own spelling.
    QHash<QUuid, QString> unclaimed;
    QStringList orphans;
    for (const QString& name : *names) {
        const QUuid id = QUuid::fromString(name);
        if (!id.isNull() && uuidText(id) == name)
            unclaimed.insert(id, name);
        else
            orphans.append(name);
    }
    for (qsizetype i = 0; i < m_items.size() && !unclaimed.isEmpty(); ++i)
        unclaimed.remove(m_items[i].id);
    for (auto held = m_held.cbegin(); held != m_held.cend() && !unclaimed.isEmpty(); ++held)
        unclaimed.remove(held.key());
    for (const QString& name : std::as_const(unclaimed))
        orphans.append(name);
    if (orphans.isEmpty())
        return;
    // A list set aside may still be put back: what it names stays until it is deleted.
    const auto keep = idsNamedAside();
    if (!keep)
        return;
    for (const QString& name : std::as_const(orphans)) {
        if (!keep->contains(name)) {
            qCDebug(lcStore) << "clearing orphaned" << name;
            if (const FolderResult cleared = m_folder->discard(FilePath::join(kItems, name)); !cleared)
                qCWarning(lcStore).noquote().nospace()
                    << "cannot clear the orphaned " << FilePath::join(itemsDir(), name) << ": " << cleared.reason()
                    << " - it stays until a later opening";
        }
    }
}

// Repeated ids are separated on reading, so the first match is the only one; -1 means not listed.
int Store::indexOf(const QUuid& id) const
{
    for (int i = 0; i < m_items.size(); ++i) {
        if (m_items[i].id == id)
            return i;
    }
    return -1;
}

std::optional<TrayItem> Store::item(const QUuid& id) const
{
    const int index = indexOf(id);
    return index < 0 ? std::nullopt : std::optional(m_items[index]);
}

void Store::insert(TrayItem item, int at)
{
    const int index = std::clamp(at, 0, int(m_items.size()));
    insertItems(index, {std::move(item)});
    save();
}

void Store::insertItems(qsizetype index, const QList<TrayItem>& items)
{
    if (items.isEmpty())
        return;
    const int first = int(index);
    const int last = int(index + items.size() - 1);
    emit itemsAboutToBeInserted(first, last);
    if (items.size() == 1) {
        m_items.insert(index, items.first());
    } else {
        // One pass over the list, however many come in.
        QList<TrayItem> merged;
        merged.reserve(m_items.size() + items.size());
        for (qsizetype i = 0; i < index; ++i)
            merged.append(std::move(m_items[i]));
        merged.append(items);
        for (qsizetype i = index; i < m_items.size(); ++i)
            merged.append(std::move(m_items[i]));
        m_items = std::move(merged);
    }
    emit itemsInserted(first, last);
}

void Store::removeItems(qsizetype index, qsizetype count)
{
    if (count <= 0)
        return;
    const int first = int(index);
    const int last = int(index + count - 1);
    emit itemsAboutToBeRemoved(first, last);
    m_items.remove(index, count);
    emit itemsRemoved(first, last);
}

void Store::changedAt(qsizetype index)
{
    emit itemsChanged(int(index), int(index));
}

// The two halves can be used apart: make touches no store state, and addBookmarkedFiles takes its
// result.
std::optional<TrayItem> Store::addFiles(const QStringList& paths, int at)
{
    return addBookmarkedFiles(fileBookmarker().make(paths), at);
}

Store::FileBookmarker Store::fileBookmarker() const
{
    FileBookmarker bookmarker;
    bookmarker.m_refs = m_backing.refs;
    return bookmarker;
}

// A path that yields no bookmark is dropped, so the result may be shorter than the input; pairing
// keeps each remaining path with its own bookmark.
QList<std::pair<QString, QByteArray>> Store::FileBookmarker::make(const QStringList& paths) const
{
    QList<std::pair<QString, QByteArray>> made;
    for (const QString& path : paths) {
        if (auto bookmark = m_refs->make(path, makeOpts))
            made.append({path, std::move(*bookmark)});
    }
    return made;
}

std::optional<TrayItem> Store::addBookmarkedFiles(const QList<std::pair<QString, QByteArray>>& files, int at)
{
    if (files.isEmpty())
        return std::nullopt;
    TrayItem item{.kind = Kind::files};
    // Both lists grow in step, because resolve and split match bookmarks[i] with paths[i].
    for (const auto& [path, bookmark] : files) {
        item.bookmarks.append(bookmark);
        item.paths.append(path);
    }
    insert(item, at);
    return item;
}

// Records names of files that should already lie in the folder of this id, as made by
// prepareOwnedDir; their existence is not checked. If no plain name remains, nothing is added.
std::optional<TrayItem> Store::addOwnedFiles(const QUuid& id, const QStringList& names, int at)
{
    // Two items with one id would share one folder, and the first removed would take the other's files.
    if (indexOf(id) >= 0)
        return std::nullopt;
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

bool Store::prepareOwnedDir(const QUuid& id)
{
    if (!m_folder)
        return false;
    const FolderResult made = m_folder->makeDir(ownedPart(id));
    if (!made)
        qCWarning(lcStore).noquote().nospace() << "cannot make the folder " << ownedDir(id) << ": " << made.reason();
    return bool(made);
}

std::optional<QStringList> Store::ownedNames(const QUuid& id)
{
    if (!m_folder)
        return std::nullopt;
    return m_folder->listFiles(ownedPart(id));
}

void Store::discardOwnedDir(const QUuid& id)
{
    if (m_folder && indexOf(id) < 0 && !m_onDisk.contains(id) && !m_held.contains(id))
        m_folder->remove(ownedPart(id));
}

TrayItem Store::addText(const QString& text, int at)
{
    TrayItem item{.kind = Kind::text, .text = text};
    insert(item, at);
    return item;
}

// The address is kept as given, without a validity test; title copes with text that is no proper
// URL.
TrayItem Store::addURL(const QString& address, int at)
{
    TrayItem item{.kind = Kind::url, .text = address};
    insert(item, at);
    return item;
}

std::optional<TrayItem> Store::addImage(const QByteArray& png, const QString& name, int at)
{
    if (!FilePath::isPlainName(name))
        return std::nullopt;
    TrayItem item{.kind = Kind::image};
    if (!m_folder) {
        if (m_openError != 0)
            fail(Failure::notKept, "cannot write the picture in", itemsDir(), reasonOf(m_openError));
        return std::nullopt;
    }
    FolderResult written = m_folder->makeDir(ownedPart(item.id));
    if (written)
        written = m_folder->write(ownedPart(item.id, name), png);
    if (!written) {
        fail(Failure::notKept, "cannot write the picture", FilePath::join(ownedDir(item.id), name), written.reason());
        m_folder->remove(ownedPart(item.id));
        return std::nullopt;
    }
    succeeded(Failure::notKept);
    item.owned = {name};
    item.paths = {FilePath::join(ownedDir(item.id), name)};
    insert(item, at);
    return item;
}

Store::ImageWriter Store::imageWriter() const
{
    ImageWriter writer;
    writer.m_folder = m_folder;
    writer.m_itemsDir = itemsDir();
    writer.m_openError = m_openError;
    return writer;
}

Store::ImageWriter::Written Store::ImageWriter::write(const QByteArray& png, const QString& name) const
{
    if (!m_folder)
        return {std::nullopt, m_itemsDir, m_openError != 0 ? reasonOf(m_openError) : QString()};
    if (!FilePath::isPlainName(name))
        return {};
    const QUuid id = QUuid::createUuid();
    FolderResult written = m_folder->makeDir(ownedPart(id));
    if (written)
        written = m_folder->write(ownedPart(id, name), png);
    if (!written) {
        m_folder->remove(ownedPart(id));
        return {std::nullopt, FilePath::join(FilePath::join(m_itemsDir, uuidText(id)), name), written.reason()};
    }
    return {id, {}, {}};
}

Store::ImageWriter::Written Store::ImageWriter::write(const std::function<bool(const StoreFolder::Sink&)>& produce,
                                                      const QString& name) const
{
    // Without a folder the producer still runs, its pieces refused, so that it learns the picture is not kept.
    if (!m_folder || !FilePath::isPlainName(name)) {
        produce([](QByteArrayView) { return false; });
        if (!m_folder)
            return {std::nullopt, m_itemsDir, m_openError != 0 ? reasonOf(m_openError) : QString()};
        return {};
    }
    const QUuid id = QUuid::createUuid();
    FolderResult written = m_folder->makeDir(ownedPart(id));
    if (written)
        written = m_folder->writeStreamed(ownedPart(id, name), produce);
    else
        produce([](QByteArrayView) { return false; });
    if (!written) {
        m_folder->remove(ownedPart(id));
        if (written.error == ECANCELED)
            return {};
        return {std::nullopt, FilePath::join(FilePath::join(m_itemsDir, uuidText(id)), name), written.reason()};
    }
    return {id, {}, {}};
}

std::optional<TrayItem> Store::addWrittenImage(const ImageWriter::Written& written, const QString& name, int at)
{
    if (!written.id) {
        if (!written.reason.isEmpty())
            fail(Failure::notKept, "cannot write the picture", written.path, written.reason);
        return std::nullopt;
    }
    const QUuid id = *written.id;
    if (!m_folder || !FilePath::isPlainName(name) || indexOf(id) >= 0)
        return std::nullopt;
    // Written, and yet not found: it cannot be kept, and that is told as a write that failed would be.
    if (!m_folder->exists(ownedPart(id, name))) {
        fail(Failure::notKept, "cannot find the written picture", FilePath::join(ownedDir(id), name), reasonOf(ENOENT));
        return std::nullopt;
    }
    succeeded(Failure::notKept);
    TrayItem item{.id = id, .kind = Kind::image, .paths = {FilePath::join(ownedDir(id), name)}, .owned = {name}};
    insert(item, at);
    return item;
}

void Store::remove(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    Removed removed{.index = index, .below = std::nullopt, .item = m_items[index]};
    if (index + 1 < m_items.size())
        removed.below = m_items[index + 1].id;
    removeItems(index, 1);
    save();
    keepRemoval({std::move(removed)});
}

void Store::remove(const QList<QUuid>& ids)
{
    const QSet<QUuid> gone(ids.cbegin(), ids.cend());
    QList<Removed> removed;
    std::optional<QUuid> below;
    // From the bottom up: each item's first stayer below is known when it is reached, and the indexes of the runs
    // still to remove do not move.
    qsizetype runEnd = -1;
    for (qsizetype i = m_items.size() - 1; i >= -1; --i) {
        const bool going = i >= 0 && gone.contains(m_items[i].id);
        if (going) {
            removed.prepend(Removed{.index = i, .below = below, .item = m_items[i]});
            if (runEnd < 0)
                runEnd = i;
            continue;
        }
        if (runEnd >= 0) {
            removeItems(i + 1, runEnd - i);
            runEnd = -1;
        }
        if (i >= 0)
            below = m_items[i].id;
    }
    if (removed.isEmpty())
        return;
    save();
    keepRemoval(std::move(removed));
}

void Store::removeAll()
{
    QList<Removed> removed;
    if (!m_items.isEmpty()) {
        const int last = int(m_items.size() - 1);
        emit itemsAboutToBeRemoved(0, last);
        removed.reserve(m_items.size());
        for (qsizetype i = 0; i < m_items.size(); ++i)
            removed.append(Removed{.index = i, .below = std::nullopt, .item = std::move(m_items[i])});
        m_items.clear();
        emit itemsRemoved(0, last);
    }
    save();
    keepRemoval(std::move(removed));
}

void Store::keepRemoval(QList<Removed> removed)
{
    if (removed.isEmpty())
        return;
    if (m_purgeDelay <= 0) {
        const QSet<QUuid> listed = listedIds();
        for (const Removed& entry : std::as_const(removed)) {
            if (!entry.item.owned.isEmpty())
                discardOwned(entry.item.id, listed);
        }
        return;
    }
    const quint64 serial = ++m_lastRemoval;
    for (const Removed& entry : std::as_const(removed)) {
        if (!entry.item.owned.isEmpty())
            ++m_held[entry.item.id];
    }
    m_removals.append(Removal{serial, std::move(removed)});
    // The store is the guard: a removal that comes due after the store is gone does nothing, and its folders are
    // cleared as orphans at the next opening.
    m_backing.clock->after(m_purgeDelay, this, [this, serial] { expire(serial); });
}

void Store::release(const TrayItem& item)
{
    if (item.owned.isEmpty())
        return;
    const auto held = m_held.find(item.id);
    if (held != m_held.end() && --*held <= 0)
        m_held.erase(held);
}

void Store::expire(quint64 serial)
{
    const auto found = std::find_if(m_removals.begin(), m_removals.end(),
                                    [serial](const Removal& removal) { return removal.serial == serial; });
    // Undone already.
    if (found == m_removals.end())
        return;
    const Removal removal = std::move(*found);
    m_removals.erase(found);
    const QSet<QUuid> listed = listedIds();
    for (const Removed& entry : removal.items) {
        release(entry.item);
        if (!entry.item.owned.isEmpty())
            discardOwned(entry.item.id, listed);
    }
}

QSet<QUuid> Store::listedIds() const
{
    QSet<QUuid> listed;
    listed.reserve(m_items.size() + m_onDisk.size());
    for (const TrayItem& item : std::as_const(m_items))
        listed.insert(item.id);
    for (const QUuid& id : std::as_const(m_onDisk))
        listed.insert(id);
    return listed;
}

void Store::discardOwned(const QUuid& id, const QSet<QUuid>& listed)
{
    // Back on the tray, held by a removal that can still be undone, or still named by the list on disk because the
    // save failed: then it stays, and the next opening decides.
    if (!m_folder || listed.contains(id) || m_held.contains(id))
        return;
    if (const FolderResult discarded = m_folder->discard(ownedPart(id)); !discarded)
        qCWarning(lcStore).noquote().nospace()
            << "cannot give up " << ownedDir(id) << ": " << discarded.reason() << " - it is cleared at a later opening";
}

QList<QUuid> Store::undo()
{
    if (m_removals.isEmpty())
        return {};
    const Removal removal = m_removals.takeLast();
    QSet<QUuid> listed;
    for (const TrayItem& item : std::as_const(m_items))
        listed.insert(item.id);
    // Each item goes above the item that was below it, or to the bottom; where that item is gone, to its old index.
    // Built in two passes over the list, so that a long list cleared at once comes back without moving the rest once
    // per item.
    QHash<QUuid, QList<const TrayItem*>> above;
    QList<const TrayItem*> bottom;
    QList<const Removed*> byIndex;
    QList<QUuid> back;
    for (const Removed& entry : removal.items) {
        release(entry.item);
        // Two items must never share an id, and with it one owned folder.
        if (listed.contains(entry.item.id))
            continue;
        if (!entry.below)
            bottom.append(&entry.item);
        else if (listed.contains(*entry.below))
            above[*entry.below].append(&entry.item);
        else
            byIndex.append(&entry);
        back.append(entry.item.id);
    }
    if (back.isEmpty())
        return back;

    QList<TrayItem> anchored;
    anchored.reserve(m_items.size() + back.size());
    for (const TrayItem& item : std::as_const(m_items)) {
        const auto group = above.constFind(item.id);
        if (group != above.cend()) {
            for (const TrayItem* restored : *group)
                anchored.append(*restored);
        }
        anchored.append(item);
    }
    for (const TrayItem* restored : std::as_const(bottom))
        anchored.append(*restored);

    QList<TrayItem> merged;
    merged.reserve(anchored.size() + byIndex.size());
    qsizetype from = 0;
    for (const Removed* entry : std::as_const(byIndex)) {
        while (merged.size() < entry->index && from < anchored.size())
            merged.append(std::move(anchored[from++]));
        merged.append(entry->item);
    }
    while (from < anchored.size())
        merged.append(std::move(anchored[from++]));
    // The items come back run by run, in list order, each run at its place in the list as it will be: the items
    // that stayed keep their order, so the list is then merged.
    const QSet<QUuid> brought(back.cbegin(), back.cend());
    back.clear();
    for (qsizetype i = 0; i < merged.size();) {
        if (!brought.contains(merged[i].id)) {
            ++i;
            continue;
        }
        QList<TrayItem> run;
        const qsizetype start = i;
        for (; i < merged.size() && brought.contains(merged[i].id); ++i) {
            back.append(merged[i].id);
            run.append(std::move(merged[i]));
        }
        insertItems(start, run);
    }
    save();
    return back;
}

void Store::split(const QUuid& id)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    const TrayItem pile = m_items[index];
    if (pile.kind != Kind::files || pile.bookmarks.size() + pile.owned.size() < 2)
        return;
    removeItems(index, 1);

    QList<TrayItem> pieces;
    const qsizetype pairs = std::min(pile.bookmarks.size(), pile.paths.size());
    for (qsizetype i = 0; i < pairs; ++i)
        pieces.append(TrayItem{.kind = Kind::files, .bookmarks = {pile.bookmarks[i]}, .paths = {pile.paths[i]}});

    // Each owned file gets a second name in its piece's folder first; the pile's names go only once the list on
    // disk names the pieces, so that at every instant the saved list reaches every file.
    QStringList linked;
    QStringList unlinked;
    qsizetype unlinkedAt = -1;
    for (const QString& name : pile.owned) {
        TrayItem piece{.kind = Kind::files};
        if (!m_folder) {
            if (unlinkedAt < 0)
                unlinkedAt = pieces.size();
            unlinked.append(name);
            continue;
        }
        FolderResult done = m_folder->makeDir(ownedPart(piece.id));
        if (done)
            done = m_folder->link(ownedPart(pile.id, name), ownedPart(piece.id, name));
        if (done) {
            piece.owned = {name};
            piece.paths = {FilePath::join(ownedDir(piece.id), name)};
            pieces.append(piece);
            linked.append(name);
            continue;
        }
        qCWarning(lcStore).noquote().nospace()
            << "cannot link " << FilePath::join(ownedDir(pile.id), name)
            << " into a piece of its own: " << done.reason() << " - it stays in the pile";
        m_folder->remove(ownedPart(piece.id));
        if (unlinkedAt < 0)
            unlinkedAt = pieces.size();
        unlinked.append(name);
    }
    if (!unlinked.isEmpty()) {
        // A file that could not be linked out stays in the pile's folder, owned by a piece that keeps the pile's id.
        TrayItem rest = pile;
        rest.bookmarks.clear();
        rest.owned = unlinked;
        rest.paths.clear();
        for (const QString& name : std::as_const(unlinked))
            rest.paths.append(FilePath::join(ownedDir(pile.id), name));
        pieces.insert(unlinkedAt, rest);
    }

    insertItems(index, pieces);
    const bool saved = writeList();
    // Not saved: the list on disk still names the pile, whose folder keeps everything until the next opening.
    if (saved && !linked.isEmpty() && m_folder) {
        if (unlinked.isEmpty()) {
            m_folder->remove(ownedPart(pile.id));
        } else {
            for (const QString& name : std::as_const(linked))
                m_folder->remove(ownedPart(pile.id, name));
        }
    }
    emit changed();
}

void Store::move(const QUuid& id, int to)
{
    const int index = indexOf(id);
    if (index < 0)
        return;
    int target = index < to ? to - 1 : to;
    target = std::clamp(target, 0, int(m_items.size()) - 1);
    if (target != index) {
        emit itemAboutToBeMoved(index, target);
        m_items.move(index, target);
        emit itemMoved(index, target);
    }
    save();
}

QList<std::optional<QString>> Store::resolve(TrayItem& item, bool* changed)
{
    FileRefs& refs = *m_backing.refs;
    FileOps& files = *m_backing.files;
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
        const bool present = m_folder && FilePath::isPlainName(name) && m_folder->exists(ownedPart(item.id, name));
        entries.append(present ? std::optional<QString>(FilePath::join(folder, name)) : std::nullopt);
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
            changedAt(index);
            save();
        }
    }
    return entries;
}

// Gives the same kind of answer as urls but leaves the list untouched during the call; changes are
// only noted by id and written back later from the event loop.
QList<std::optional<QString>> Store::locate(const TrayItem& item)
{
    TrayItem working = item;
    bool changed = false;
    auto entries = resolve(working, &changed);
    if (changed && indexOf(item.id) >= 0) {
        // Tested before the insert, so only the first noted id queues a call and many locate calls
        // share one write-back.
        if (m_located.isEmpty())
            QMetaObject::invokeMethod(this, &Store::writeBackLocated, Qt::QueuedConnection);
        m_located.insert(item.id);
    }
    return entries;
}

void Store::writeBackLocated()
{
    // Resolved again from the list as it is now: the copy that was drawn may be out of date by then.
    const QSet<QUuid> located = std::exchange(m_located, {});
    bool any = false;
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (!located.contains(m_items[i].id))
            continue;
        TrayItem working = m_items[i];
        bool changed = false;
        resolve(working, &changed);
        if (changed) {
            m_items[i] = std::move(working);
            changedAt(i);
            any = true;
        }
    }
    if (any)
        save();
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
            changedAt(i);
            any = true;
        }
    }
    if (any)
        save();
}

// True only if no file can be reached: one found out of three is enough for false, while a files
// or image item without entries counts as missing. It goes through urls and may therefore save the
// list.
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
        // A valid address with a host is titled by that host. Malformed text, or an address
        // without a host such as a mailto one, is shown whole.
        if (address.isValid() && !address.host().isEmpty())
            return address.host();
        return text;
    }
    }
    return {};
}
