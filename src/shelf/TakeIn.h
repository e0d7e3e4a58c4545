#pragma once

#include "store/Store.h"
#include "store/TrayItem.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Pasteboard;
class PromiseReceiver;
class QMimeData;
class QThreadPool;
class Thumbs;
struct Payload;

// Takes in what the user gives the tray (a drop, the clipboard, files opened through the application) as one new item
// at the top of the store. Pictures and long lists are worked on off the main thread; promised files become an item
// once they stop arriving.
class TakeIn final : public QObject {
    Q_OBJECT

public:
    // The pasteboard of a drop on the tray, its promised files included.
    class Drops {
    public:
        virtual ~Drops() = default;
        virtual std::unique_ptr<Pasteboard> read(const QMimeData& data) = 0;
    };

    // Promised files: the quiet time after an arrival before its folder is looked at.
    static constexpr double kPromiseQuiet = 0.8;
    // A uri-list (or a list of files to open) longer than this is read, classified and bookmarked on a worker, as a
    // picture is converted there.
    static constexpr qsizetype kLongListBytes = 64 * 1024;

    // Without drops, a drop is refused. thumbs, when given, keeps a converted picture's thumbnail.
    TakeIn(std::shared_ptr<Store> store, std::shared_ptr<Clock> clock, std::shared_ptr<Drops> drops,
           std::shared_ptr<Thumbs> thumbs = {}, QObject* parent = nullptr);
    // Waits for what is still being worked on and adds it: nothing taken is lost when the tray quits.
    ~TakeIn() override;
    TakeIn(const TakeIn&) = delete;
    TakeIn& operator=(const TakeIn&) = delete;

    // True when something was taken (promised files, pictures and long lists arrive later; the list may then come to
    // nothing).
    bool take(const Pasteboard& pasteboard);
    bool takeDrop(const QMimeData& data);
    // done is told the item, or nothing when no file could be taken; for a long list, later.
    void takeFiles(const QStringList& paths, std::function<void(std::optional<TrayItem>)> done);
    // Pictures still being converted, long lists being bookmarked.
    int pending() const { return m_pending; }
    void finish();

signals:
    // What was taken off the main thread has been added, or has come to nothing.
    void finished();

private:
    void receive(const QList<std::shared_ptr<PromiseReceiver>>& receivers);
    // list: a long uri-list read from the pasteboard, taken in alone.
    void takeLater(const Pasteboard& pasteboard, const Payload& payload, const std::optional<QByteArray>& list = {});
    // Runs work on a worker, then what it gives back on the main thread (unless this is gone by then).
    void onWorker(std::function<std::function<void()>()> work);
    void takeParsed(const Payload& payload, const Store::ImageWriter::Written& written,
                    const QList<std::pair<QString, QByteArray>>& files);

    std::shared_ptr<Store> m_store;
    std::shared_ptr<Clock> m_clock;
    std::shared_ptr<Drops> m_drops;
    std::shared_ptr<Thumbs> m_thumbs;
    std::unique_ptr<QThreadPool> m_workers;
    int m_pending = 0;
};
