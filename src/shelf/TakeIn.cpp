#include "shelf/TakeIn.h"

#include "base/Clock.h"
#include "intake/Intake.h"
#include "intake/MemoryPasteboard.h"
#include "intake/Pasteboard.h"
#include "intake/Payload.h"
#include "intake/PromiseReceiver.h"
#include "shelf/ItemCell.h"
#include "shelf/Thumbs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <utility>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");

} // namespace

TakeIn::TakeIn(std::shared_ptr<Store> store, std::shared_ptr<Clock> clock, std::shared_ptr<Drops> drops,
               std::shared_ptr<Thumbs> thumbs, QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_clock(std::move(clock))
    , m_drops(std::move(drops))
    , m_thumbs(std::move(thumbs))
    , m_workers(std::make_unique<QThreadPool>())
{
    m_workers->setMaxThreadCount(2);
}

TakeIn::~TakeIn()
{
    finish();
}

bool TakeIn::takeDrop(const QMimeData& data)
{
    return m_drops && take(*m_drops->read(data));
}

bool TakeIn::take(const Pasteboard& pasteboard)
{
    const std::optional<QByteArray> list = pasteboard.data(kUriList);
    if (list && list->size() > kLongListBytes && pasteboard.promiseReceivers().isEmpty()) {
        takeLater(pasteboard, Payload{}, list);
        return true;
    }
    const Payload payload = Intake::readDeferringPictures(pasteboard);
    switch (payload.kind) {
    case Payload::Kind::files:
        return m_store->addFiles(payload.files, 0).has_value();
    case Payload::Kind::promises:
        receive(pasteboard.promiseReceivers());
        return true;
    case Payload::Kind::image:
        takeLater(pasteboard, payload);
        return true;
    case Payload::Kind::url:
        m_store->addURL(payload.url, 0);
        return true;
    case Payload::Kind::text:
        m_store->addText(payload.text, 0);
        return true;
    case Payload::Kind::none:
        break;
    }
    return false;
}

// A picture is converted (a photo takes seconds) and written, a long list read and its files bookmarked, on a worker;
// the store, main-thread only, then adds the written file or the bookmarked files. The worker holds a copy of what
// the pasteboard offers, since a drop's content is gone once the drop returns: when the picture does not convert,
// the rules after it decide on that copy.
void TakeIn::takeLater(const Pasteboard& pasteboard, const Payload& payload, const std::optional<QByteArray>& list)
{
    auto copy = std::make_shared<MemoryPasteboard>();
    if (list) {
        // A long list goes alone: Qt offers it again as text/x-moz-url and text/plain, and each further copy is read
        // from the source inside the drop. A list holding neither a file nor an address then comes to nothing.
        copy->setData(kUriList, *list);
    } else {
        for (const QString& type : pasteboard.types()) {
            if (Intake::acceptedTypes().contains(type)) {
                if (const auto bytes = pasteboard.data(type))
                    copy->setData(type, *bytes);
            }
        }
    }
    const Store::ImageWriter writer = m_store->imageWriter();
    const Store::FileBookmarker bookmarker = m_store->fileBookmarker();
    // A converted picture's cell is drawn from the pixels the conversion decoded, never from its PNG decoded again.
    const int thumbnailBox = m_thumbs ? m_thumbs->pixelSize(ItemCell::kThumbnailSize) : 0;
    onWorker([this, copy, payload, writer, bookmarker, thumbnailBox]() -> std::function<void()> {
        Payload result;
        Store::ImageWriter::Written written;
        QList<std::pair<QString, QByteArray>> files;
        if (payload.kind == Payload::Kind::image && payload.imageType != QLatin1String("image/png")) {
            // The PNG is written as its bands are made, while the later ones are still being deflated.
            bool whole = false;
            written = writer.write(
                [&](const StoreFolder::Sink& sink) {
                    result = Intake::readWriting(*copy, sink, &whole, thumbnailBox);
                    return result.kind == Payload::Kind::image && whole;
                },
                Store::imageName());
        } else {
            result = payload.imageType == QLatin1String("image/png") ? payload : Intake::read(*copy, thumbnailBox);
            if (result.kind == Payload::Kind::image)
                written = writer.write(result.image, Store::imageName());
        }
        if (result.kind == Payload::Kind::files)
            files = bookmarker.make(result.files);
        return [this, result, written, files] { takeParsed(result, written, files); };
    });
}

void TakeIn::takeFiles(const QStringList& paths, std::function<void(std::optional<TrayItem>)> done)
{
    qsizetype length = 0;
    for (const QString& path : paths)
        length += path.size();
    if (length <= kLongListBytes) {
        done(m_store->addFiles(paths, 0));
        return;
    }
    const Store::FileBookmarker bookmarker = m_store->fileBookmarker();
    onWorker([this, paths, bookmarker, done]() -> std::function<void()> {
        const QList<std::pair<QString, QByteArray>> files = bookmarker.make(paths);
        return [this, files, done] { done(m_store->addBookmarkedFiles(files, 0)); };
    });
}

void TakeIn::onWorker(std::function<std::function<void()>()> work)
{
    ++m_pending;
    QPointer<TakeIn> self(this);
    m_workers->start([self, work = std::move(work)]() mutable {
        // The work itself touches nothing of this object's: only what it gives back does, on the main thread. What it
        // holds (the content taken) is freed here, before the main thread may give the memory back.
        std::function<void()> then = std::exchange(work, nullptr)();
        QMetaObject::invokeMethod(
            self,
            [self, then = std::move(then)]() mutable {
                if (!self)
                    return;
                --self->m_pending;
                std::exchange(then, nullptr)();
                emit self->finished();
            },
            Qt::QueuedConnection);
    });
}

void TakeIn::takeParsed(const Payload& payload, const Store::ImageWriter::Written& written,
                        const QList<std::pair<QString, QByteArray>>& files)
{
    switch (payload.kind) {
    case Payload::Kind::files:
        m_store->addBookmarkedFiles(files, 0);
        break;
    case Payload::Kind::image:
        if (const std::optional<TrayItem> item = m_store->addWrittenImage(written, Store::imageName(), 0);
            item && m_thumbs)
            m_thumbs->keep(item->paths.first(), payload.thumbnail);
        break;
    case Payload::Kind::url:
        m_store->addURL(payload.url, 0);
        break;
    case Payload::Kind::text:
        m_store->addText(payload.text, 0);
        break;
    default:
        break;
    }
}

void TakeIn::finish()
{
    if (m_pending == 0)
        return;
    m_workers->waitForDone();
    // The workers' answers wait in this object's queue.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void TakeIn::receive(const QList<std::shared_ptr<PromiseReceiver>>& receivers)
{
    // Each receiver keeps within bounds of its own and reports back once: the folder is given up when all of them
    // have and none left a file, however long that took.
    struct Reception {
        QUuid id = QUuid::createUuid();
        qsizetype receivers = 0;
        int arrivals = 0;
        bool settled = false;
    };
    auto reception = std::make_shared<Reception>();
    reception->receivers = receivers.size();
    m_store->prepareOwnedDir(reception->id);
    const QString folder = m_store->ownedDir(reception->id);
    if (receivers.isEmpty())
        return m_store->discardOwnedDir(reception->id);
    QPointer<TakeIn> self(this);
    const auto settle = [self, reception](int arrival) {
        if (!self || reception->arrivals != arrival || reception->settled)
            return;
        QStringList names = self->m_store->ownedNames(reception->id).value_or(QStringList());
        names.removeIf([](const QString& name) { return name.startsWith(u'.'); });
        names.sort();
        if (names.isEmpty()) {
            if (reception->arrivals >= reception->receivers)
                self->m_store->discardOwnedDir(reception->id);
            return;
        }
        reception->settled = true;
        self->m_store->addOwnedFiles(reception->id, names, 0);
    };
    for (const std::shared_ptr<PromiseReceiver>& receiver : receivers) {
        receiver->receive(folder, [self, reception, settle] {
            if (!self)
                return;
            const int arrival = ++reception->arrivals;
            self->m_clock->after(kPromiseQuiet, self, [settle, arrival] { settle(arrival); });
        });
    }
}
