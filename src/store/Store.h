#pragma once

#include "store/StoreFolder.h"
#include "store/TrayItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class FileOps;
class FileRefs;

// What backs a store: the file references, the file operations and the clock; several stores may share them.
struct StoreBacking {
    std::shared_ptr<FileRefs> refs;
    std::shared_ptr<FileOps> files;
    std::shared_ptr<Clock> clock;
};

// The one owner of the tray's list of items and of the folder that backs it. Every change saves the whole list and
// then emits changed() once. File-system failures never stop an operation: the list in memory stays consistent, each
// failure is logged, and one that loses what the user gave (a list not saved, a picture not written) is reported.
//
// What the tray owns is never lost: owned content is given up (into the user's trash; a one-shot mode's store deletes
// it) only when the list on disk no longer names it, no list set aside as damaged may name it and no removal that can
// still be undone holds it, and every step that moves owned files keeps them reachable from the list on disk at every
// instant. One process at a time holds the folder (its lock); a store whose folder another process
// holds reads and writes nothing.
class Store final : public QObject {
    Q_OBJECT

public:
    // What the store could not keep.
    enum class Failure {
        // items.json could not be written: the list is in memory alone until a save succeeds.
        notSaved,
        // A picture taken in could not be written into the store folder: it became no item.
        notKept,
    };
    Q_ENUM(Failure)

    static constexpr int makeOpts = 0;
    static constexpr int resolveOpts = 256;
    static constexpr double kDefaultPurgeDelay = 60.0;
    // A larger items.json counts as damaged: 100,000 items take about 106 MB.
    static constexpr qint64 kMaxListBytes = qint64(512) << 20;

    // Opens the store: makes the folder, takes its lock, reads items.json and clears orphaned owned content. Never
    // fails.
    Store(QString dir, StoreBacking backing);
    ~Store() override;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The user's data folder with "NuvakiTray" appended, worked out anew at each call and not created.
    static QString defaultDir();

    const QString& dir() const { return m_dir; }
    // Whether this store holds its folder: taken means another process does, and this store stays empty and inert.
    StoreFolder::Lock lockState() const { return m_lock; }
    const QList<TrayItem>& items() const { return m_items; }
    // The item's place in the list, -1 when it is not there.
    int indexOf(const QUuid& id) const;
    std::optional<TrayItem> item(const QUuid& id) const;
    QString file() const;
    QString itemsDir() const;
    QString ownedDir(const QUuid& id) const;

    // How long a removal can be undone before its owned content is given up; 0 or less gives it up at once, and
    // nothing can be undone.
    double purgeDelay() const { return m_purgeDelay; }
    void setPurgeDelay(double seconds) { m_purgeDelay = seconds; }

    // Whether items.json holds the list as it is in memory: false from a save that failed until one succeeds.
    bool saved() const { return m_saved; }

    // Reads items.json again; on failure the list stays as it was. Neither saves nor emits changed().
    void load();
    // Writes the whole list atomically (a failure is ignored) and then emits changed().
    void save();
    // Gives up (StoreFolder::discard) every entry of the items folder that no item's id names, no removal that can
    // still be undone holds and no set-aside list may name.
    void purgeOrphans();
    // The system's reason for the failure of that kind in force; nothing once the next save, or the next picture
    // written, succeeded.
    std::optional<QString> failure(Failure kind) const { return m_failures[std::size_t(kind)]; }

    std::optional<TrayItem> addFiles(const QStringList& paths, int at = 0);
    std::optional<TrayItem> addOwnedFiles(const QUuid& id, const QStringList& names, int at = 0);
    // The owned folder of an item to come (promised files are written into it first); true when it is there.
    bool prepareOwnedDir(const QUuid& id);
    // The names of the regular files in an owned folder (never a link, a folder or a FIFO), hidden ones included;
    // nothing when it cannot be listed.
    std::optional<QStringList> ownedNames(const QUuid& id);
    // Deletes the owned folder of an item that never came; nothing happens while a list in memory or on disk names
    // the id.
    void discardOwnedDir(const QUuid& id);
    TrayItem addText(const QString& text, int at = 0);
    // The address's text is kept as it was offered.
    TrayItem addURL(const QString& address, int at = 0);
    std::optional<TrayItem> addImage(const QByteArray& png, const QString& name = imageName(), int at = 0);
    // The name a picture without one is stored under, in the user's language ("Image.png").
    static QString imageName();

    // Writes pictures into new owned folders, from any thread, for the store to take in on the main thread with
    // addWrittenImage: a large picture's write then never holds up the main thread. A picture written but never
    // taken in is cleared as an orphan at a later opening.
    class ImageWriter {
    public:
        struct Written {
            // The new item's id; nothing when the picture could not be written.
            std::optional<QUuid> id;
            // When it could not: the file, and the system's reason (none in a store another process holds).
            QString path;
            QString reason;
        };
        Written write(const QByteArray& png, const QString& name) const;
        // The same for a picture that produce hands to its sink in pieces as it makes them (StoreFolder::
        // writeStreamed). A producer that gives up leaves nothing behind and nothing to tell: no id, no reason.
        Written write(const std::function<bool(const StoreFolder::Sink&)>& produce, const QString& name) const;

    private:
        friend class Store;
        std::shared_ptr<StoreFolder> m_folder;
        QString m_itemsDir;
        // Why the store has no folder; 0 when another process holds it, and nothing is to be told.
        int m_openError = 0;
    };
    ImageWriter imageWriter() const;

    // Makes the bookmarks of files, from any thread, for addBookmarkedFiles: a long list's bookmarks are then made
    // on a worker and never hold up the main thread.
    class FileBookmarker {
    public:
        // The paths that could be bookmarked, in order, each with its bookmark.
        QList<std::pair<QString, QByteArray>> make(const QStringList& paths) const;

    private:
        friend class Store;
        std::shared_ptr<FileRefs> m_refs;
    };
    FileBookmarker fileBookmarker() const;
    // One item of the files a bookmarker made bookmarks of; nothing when there are none.
    std::optional<TrayItem> addBookmarkedFiles(const QList<std::pair<QString, QByteArray>>& files, int at = 0);
    // Adds the picture a writer wrote; nothing when it could not write it (a failure reported here, on the main
    // thread) or its file is not there.
    std::optional<TrayItem> addWrittenImage(const ImageWriter::Written& written, const QString& name, int at = 0);

    // Each removing operation can be undone for purgeDelay; then the owned content of what it removed is given up.
    void remove(const QUuid& id);
    // Removes the listed items among these as one removal: one save, and one undo brings them all back.
    void remove(const QList<QUuid>& ids);
    void removeAll();
    // Whether a removal can still be undone.
    bool canUndo() const { return !m_removals.isEmpty(); }
    // Puts the items of the newest removal that can still be undone back where they stood, with one save: each just
    // above the item that was below it, or at the bottom when nothing stayed below it; where that item is gone, at
    // its old index (clamped). An item whose id is listed again meanwhile stays out. The ids brought back, in list
    // order.
    QList<QUuid> undo();
    void split(const QUuid& id);
    void move(const QUuid& id, int to);

    // The current location of each bookmark, then of each owned file; nothing where a file cannot be found. Follows
    // moved files and writes their new paths back (saving only when something changed).
    QList<std::optional<QString>> urls(const TrayItem& item);
    // The same locations for a view that is drawing: nothing is saved now; a moved file found is written back, with
    // one save, once the event loop runs again.
    QList<std::optional<QString>> locate(const TrayItem& item);
    // True when a files or image item has no file left; never for text and url items.
    bool isMissing(const TrayItem& item);
    // The name the views show: a file's name, the text, or a web address's host.
    static QString title(const TrayItem& item);

signals:
    // Once per changing operation, after its save (also when the save failed), before the operation returns.
    void changed();
    // What an operation did to the list, as it does it, before its save and changed(): ranges of indexes, first and
    // last included. Each "about to" comes with the list as it was, its pair with the list as it is now; a list that
    // lost items it had has them removed, one that gained items has them inserted, and items that stayed where they
    // were but changed (a moved file's new path) are changed.
    void itemsAboutToBeInserted(int first, int last);
    void itemsInserted(int first, int last);
    void itemsAboutToBeRemoved(int first, int last);
    void itemsRemoved(int first, int last);
    // The item at from goes to index to of the list as it is after the move.
    void itemAboutToBeMoved(int from, int to);
    void itemMoved(int from, int to);
    void itemsChanged(int first, int last);
    // load() read the list again: anything may have changed.
    void itemsAboutToBeReset();
    void itemsReset();
    // A kind of failure began, with the system's reason: at its first occurrence, and again only after it cleared.
    void failed(Store::Failure kind, const QString& reason);

private:
    enum class ListRead { absent, ok, damaged, unreadable };

    void open();
    // Reads and decodes items.json into the list; the list stays as it was unless it reads as ok.
    ListRead readList();
    // Gives each item that repeats an earlier item's id an id of its own, its owned files linked into the new
    // id's folder; true when it changed the list.
    bool separateRepeatedIds();
    // Keeps items.json aside as items.json.bad-<time>: renamed, or with keepInPlace a second name linked, so that
    // items.json stays until a whole new list replaces it (renamed where it is no regular file or the folder takes
    // no second name); done when it is kept aside or no longer there.
    FolderResult setAside(bool keepInPlace);
    // The upper-case ids that lists set aside name as text; nothing (and a warning) when one of them cannot be read.
    std::optional<QSet<QString>> idsNamedAside();
    // Writes the list; true when items.json now holds it.
    bool writeList();
    void insert(TrayItem item, int at);
    // Puts items into the list at index, and takes count items out of it at index, telling what they do.
    void insertItems(qsizetype index, const QList<TrayItem>& items);
    void removeItems(qsizetype index, qsizetype count);
    // Tells that the item at index changed after it was replaced in place.
    void changedAt(qsizetype index);
    // One item a removal took out: the index it stood at and the first item below it that stayed, if any.
    struct Removed {
        qsizetype index = 0;
        std::optional<QUuid> below;
        TrayItem item;
    };
    // Keeps what one operation removed for undo, and gives up its owned content once purgeDelay has passed.
    void keepRemoval(QList<Removed> removed);
    void expire(quint64 serial);
    // The ids of the list in memory and of the list on disk.
    QSet<QUuid> listedIds() const;
    // Gives up an item's owned folder unless a list or a removal still holds the id (listed: listedIds()).
    void discardOwned(const QUuid& id, const QSet<QUuid>& listed);
    void release(const TrayItem& item);
    // Logs a failure of an operation on a path; reports its kind unless a failure of that kind is in force.
    void fail(Failure kind, const char* operation, const QString& path, const QString& reason);
    void succeeded(Failure kind) { m_failures[std::size_t(kind)].reset(); }
    // The list's JSON text as pieces to write one after another: brackets, commas and the kept text of each item.
    std::optional<QList<QByteArrayView>> encode();
    // Resolves the item's bookmarks into a working copy; true when its paths or bookmarks changed.
    QList<std::optional<QString>> resolve(TrayItem& item, bool* changed);
    // Writes changed locations of every item back after a background search found files, with one save.
    void followFoundFiles();
    // Writes back what locate found moved, with one save.
    void writeBackLocated();

    // The JSON text of each item as last saved, after a comma, reused while the item is unchanged.
    struct Encoded {
        TrayItem item;
        QByteArray json;
    };

    QString m_dir;
    // Shared with the image writers, which may outlive a moment of the store's own use of it on other threads.
    std::shared_ptr<StoreFolder> m_folder;
    StoreFolder::Lock m_lock = StoreFolder::Lock::unavailable;
    QList<TrayItem> m_items;
    // The ids the list on disk names, as far as it is known, in its order: looked up only when owned content may go.
    QList<QUuid> m_onDisk;
    // The list on disk could not be read at opening: it stays in place until the first save sets it aside.
    bool m_setAsideOnSave = false;
    // Why the list last read was damaged or could not be read.
    QString m_listFault;
    bool m_saved = true;
    // Why the store folder could not be opened, an errno value; 0 when it was.
    int m_openError = 0;
    std::array<std::optional<QString>, 2> m_failures;
    // The texts in the order of the list they were last made for, and those of items it no longer has.
    QList<Encoded> m_encoded;
    QHash<QUuid, Encoded> m_dropped;
    // Items locate found moved, waiting for their write-back.
    QSet<QUuid> m_located;
    double m_purgeDelay = kDefaultPurgeDelay;
    // What one removing operation took out, in list order.
    struct Removal {
        quint64 serial = 0;
        QList<Removed> items;
    };
    // The removals that can still be undone, oldest first, and how many of them hold each id's owned content.
    QList<Removal> m_removals;
    QHash<QUuid, int> m_held;
    quint64 m_lastRemoval = 0;
    StoreBacking m_backing;
};
