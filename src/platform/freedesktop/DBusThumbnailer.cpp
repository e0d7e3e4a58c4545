/*
 * Batches thumbnail requests to a D-Bus service and matches its signals back to the callers.
 * request() stores a caller until probe() has learnt what the service supports; flush() then sends
 * one Queue call per cache size, and queued() files the callers under the handle in the reply. The
 * signals ready, error and finished settle a batch by that handle, and those that overtake the
 * reply wait in m_early. A batch also ends at its time limit or when the service leaves the bus,
 * so its callers are not left waiting.
 */
#include "platform/freedesktop/DBusThumbnailer.h"

#include "base/Clock.h"
#include "platform/PlatformLog.h"
#include "platform/freedesktop/ThumbnailCache.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

#include <algorithm>
#include <map>

namespace {

constexpr int kTimeoutMs = 20'000;
// Signals for handles not known yet are kept only while one of our calls is in flight, and never more than this.
constexpr qsizetype kMaxEarly = 1024;

// Addresses are compared decoded: the service may escape a character differently than we did.
QByteArray uriKey(const QString& uri)
{
    return QByteArray::fromPercentEncoding(uri.toLatin1());
}

} // namespace

const QString DBusThumbnailer::kService = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");
const QString DBusThumbnailer::kPath = QStringLiteral("/org/freedesktop/thumbnails/Thumbnailer1");
const QString DBusThumbnailer::kInterface = QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1");

DBusThumbnailer::DBusThumbnailer(std::shared_ptr<Clock> clock, QObject* parent)
    : DBusThumbnailer(QDBusConnection::sessionBus(), kService, kTimeoutMs, std::move(clock), parent)
{
}

DBusThumbnailer::DBusThumbnailer(const QDBusConnection& bus, const QString& service, int timeoutMs,
                                 std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
    , m_timeoutMs(timeoutMs)
    , m_clock(std::move(clock))
{
    if (!m_bus.isConnected())
        return;
    // With a service name, the bus delivers only the signals sent by that name's owner.
    m_bus.connect(m_service, kPath, kInterface, QStringLiteral("Ready"), this, SLOT(ready(uint, QStringList)));
    // These string-based slots are looked up by signature at run time, so a changed parameter list
    // in the header must be changed here too, or the signal no longer arrives.
    m_bus.connect(m_service, kPath, kInterface, QStringLiteral("Error"), this,
                  SLOT(error(uint, QStringList, int, QString)));
    m_bus.connect(m_service, kPath, kInterface, QStringLiteral("Finished"), this, SLOT(finished(uint)));
    // A direct connection has no service names, hence no owner to watch.
    if (!m_service.isEmpty()) {
        m_watcher = new QDBusServiceWatcher(m_service, m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &DBusThumbnailer::serviceGone);
    }
}

DBusThumbnailer::~DBusThumbnailer() = default;

QString DBusThumbnailer::flavorFor(int pixelSize, const QStringList& offered)
{
    const ThumbnailCache::Flavor* best = nullptr;
    // The walk relies on kFlavors running from small to large: it remembers the last offered size
    // and stops at the first that is big enough. With sizes 128 and 256 offered, 200 pixels gives
    // 256, and so does 300. If none of the table's folders is offered, its first one is used.
    for (const ThumbnailCache::Flavor& flavor : ThumbnailCache::kFlavors) {
        if (!offered.contains(QLatin1String(flavor.folder)))
            continue;
        best = &flavor;
        if (flavor.size >= pixelSize)
            break;
    }
    return QLatin1String(best ? best->folder : ThumbnailCache::kFlavors.front().folder);
}

void DBusThumbnailer::request(const QByteArray& uri, const QStringList& mimeTypes, int pixelSize, Answer answer)
{
    // This answer runs before request() returns, so callers must be ready for that. With a service
    // found missing at second 100, a request at 130 fails here, while one at 160 starts a new
    // probe.
    if (!m_bus.isConnected() || (m_probe == Probe::unavailable && m_clock->now() - m_unavailableSince < kRetryAfter)) {
        answer(false);
        return;
    }
    m_waiting.push_back({uri, mimeTypes, pixelSize, std::move(answer)});
    if (m_probe == Probe::unknown || m_probe == Probe::unavailable)
        probe();
    else if (m_probe == Probe::available && !m_flushPosted) {
        // The queued call runs once control is back in the event loop, so further requests of this
        // turn join the same flush. During a probe nothing is posted, because probed() flushes by
        // itself.
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &DBusThumbnailer::flush, Qt::QueuedConnection);
    }
}

// Calls method of the service; its answer reaches the returned watcher, which belongs to this object.
QDBusPendingCallWatcher* DBusThumbnailer::ask(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, method);
    call.setArguments(arguments);
    // The watcher is a child of this object, so destroying the thumbnailer also drops replies
    // still pending.
    return new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
}

// Learns once which types the service makes thumbnails of and which cache sizes it writes.
void DBusThumbnailer::probe()
{
    m_probe = Probe::probing;
    QDBusPendingCallWatcher* supported = ask(QStringLiteral("GetSupported"));
    // The second question is put only after the first reply; the first watcher is kept alive
    // because probed() reads both.
    connect(supported, &QDBusPendingCallWatcher::finished, this, [this, supported] {
        QDBusPendingCallWatcher* flavors = ask(QStringLiteral("GetFlavors"));
        connect(flavors, &QDBusPendingCallWatcher::finished, this,
                [this, supported, flavors] { probed(supported, flavors); });
    });
}

void DBusThumbnailer::probed(QDBusPendingCallWatcher* supported, QDBusPendingCallWatcher* flavors)
{
    supported->deleteLater();
    flavors->deleteLater();
    const QDBusPendingReply<QStringList, QStringList> types = *supported;
    if (types.isError()) {
        m_probe = Probe::unavailable;
        m_unavailableSince = m_clock->now();
        qCDebug(lcPlatform) << "no thumbnail service answers; asking again in" << kRetryAfter << "s";
        // The list is moved out before any answer runs, so an answer that calls request() cannot
        // alter the vector being walked.
        std::vector<Waiting> waiting = std::exchange(m_waiting, {});
        for (Waiting& w : waiting)
            w.answer(false);
        return;
    }
    const QStringList schemes = types.argumentAt<0>();
    const QStringList mimeTypes = types.argumentAt<1>();
    m_supported.clear();
    // The two lists run in parallel, entry i of each forming one pair; the shorter length guards
    // against a reply with uneven lists.
    for (qsizetype i = 0; i < std::min(schemes.size(), mimeTypes.size()); ++i)
        if (schemes[i] == QLatin1String("file"))
            m_supported.insert(mimeTypes[i]);
    const QDBusPendingReply<QStringList> offered = *flavors;
    // Failing to name its sizes does not make the service unavailable; these two are assumed
    // instead.
    m_flavors = offered.isError() ? QStringList{QStringLiteral("normal"), QStringLiteral("large")} : offered.value();
    m_probe = Probe::available;
    flush();
}

void DBusThumbnailer::flush()
{
    m_flushPosted = false;
    if (m_probe != Probe::available)
        return;
    struct Group {
        QStringList uris;
        QStringList mimeTypes;
        std::vector<Asked> asked;
    };
    std::map<QString, Group> groups;
    std::vector<Asked> unsupported;
    for (Waiting& w : std::exchange(m_waiting, {})) {
        const QString uri = QString::fromLatin1(w.uri);
        // The first supported name wins, so the canonical type goes before its aliases.
        const auto type = std::find_if(w.mimeTypes.cbegin(), w.mimeTypes.cend(),
                                       [this](const QString& name) { return m_supported.contains(name); });
        if (type == w.mimeTypes.cend()) {
            unsupported.push_back({uri, std::move(w.answer)});
            continue;
        }
        Group& group = groups[flavorFor(w.pixelSize, m_flavors)];
        group.uris.append(uri);
        group.mimeTypes.append(*type);
        group.asked.push_back({uri, std::move(w.answer)});
    }
    for (auto& [flavor, group] : groups) {
        // Counted before the reply can come, because keepEarly() discards signals while this is 0.
        ++m_inFlight;
        // Addresses and types must keep the same order, since the service pairs them by index. The
        // last argument is a handle to replace, 0 for none, and has to be a uint to fit the
        // method's D-Bus signature.
        QDBusPendingCallWatcher* watcher =
            ask(QStringLiteral("Queue"), {group.uris, group.mimeTypes, flavor, QStringLiteral("default"), uint(0)});
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, asked = std::move(group.asked)]() mutable { queued(watcher, std::move(asked)); });
    }
    tell(unsupported, false);
}

void DBusThumbnailer::queued(QDBusPendingCallWatcher* call, std::vector<Asked> asked)
{
    call->deleteLater();
    --m_inFlight;
    const QDBusPendingReply<uint> reply = *call;
    if (reply.isError()) {
        if (m_inFlight == 0)
            dropEarly();
        tell(asked, false);
        return;
    }
    const uint handle = reply.value();
    auto* deadline = new QObject(this);
    // The limit starts at the reply, not at the request, and is given in seconds: 20,000 ms
    // becomes 20.0. Dequeue tells the service to drop the work; its reply serves only to free the
    // watcher.
    m_clock->after(m_timeoutMs / 1000.0, deadline, [this, handle] {
        QDBusPendingCallWatcher* dequeue = ask(QStringLiteral("Dequeue"), {handle});
        connect(dequeue, &QDBusPendingCallWatcher::finished, dequeue, &QObject::deleteLater);
        endBatch(handle);
    });
    // The batch must be stored before the early signals are replayed, because settle() and
    // endBatch() look it up by handle.
    m_batches.insert(handle, Batch{std::move(asked), deadline});

    const QList<Early> early = m_early.take(handle);
    m_earlyCount -= early.size();
    if (m_inFlight == 0)
        dropEarly();
    // Replayed in order of arrival. Once one of them has ended the batch, the rest find no entry
    // and do nothing.
    for (const Early& e : early) {
        if (e.kind == Early::Kind::finished)
            endBatch(handle);
        else
            settle(handle, e.uris, e.kind == Early::Kind::ready);
    }
}

void DBusThumbnailer::ready(uint handle, const QStringList& uris)
{
    if (m_batches.contains(handle))
        settle(handle, uris, true);
    else
        keepEarly(handle, {Early::Kind::ready, uris});
}

void DBusThumbnailer::error(uint handle, const QStringList& uris, int, const QString&)
{
    if (m_batches.contains(handle))
        settle(handle, uris, false);
    else
        keepEarly(handle, {Early::Kind::error, uris});
}

void DBusThumbnailer::finished(uint handle)
{
    if (m_batches.contains(handle))
        endBatch(handle);
    else
        keepEarly(handle, {Early::Kind::finished, {}});
}

// Signals are broadcast: those of other clients' requests are kept only while a reply of ours could still name them.
void DBusThumbnailer::keepEarly(uint handle, Early early)
{
    // A signal dropped at the cap costs a thumbnail's good news, not its answer: the batch's end
    // or time limit still answers false.
    if (m_inFlight == 0 || m_earlyCount >= kMaxEarly)
        return;
    m_early[handle].append(std::move(early));
    ++m_earlyCount;
}

void DBusThumbnailer::dropEarly()
{
    m_early.clear();
    m_earlyCount = 0;
}

void DBusThumbnailer::settle(uint handle, const QStringList& uris, bool made)
{
    const auto batch = m_batches.find(handle);
    if (batch == m_batches.end())
        return;
    QSet<QByteArray> keys;
    for (const QString& uri : uris)
        keys.insert(uriKey(uri));
    std::vector<Asked> settled;
    std::vector<Asked>& asked = batch->asked;
    for (auto it = asked.begin(); it != asked.end();) {
        if (keys.contains(uriKey(it->uri))) {
            settled.push_back(std::move(*it));
            it = asked.erase(it);
        } else {
            ++it;
        }
    }
    // endBatch() removes the entry, so batch and asked must not be used after it. The answers come
    // last, when the tables are consistent again, as they may call back into this object.
    if (asked.empty())
        endBatch(handle);
    tell(settled, made);
}

// Whatever the service did not report on by the end of its batch counts as not made.
void DBusThumbnailer::endBatch(uint handle)
{
    // Taking an unknown handle gives an empty batch, so a second end for the same handle is
    // harmless. Taking it out first also keeps any caller from being told twice.
    auto batch = m_batches.take(handle);
    if (batch.deadline)
        batch.deadline->deleteLater();
    tell(batch.asked, false);
}

void DBusThumbnailer::serviceGone()
{
    // A probe under way finds out for itself; an answer learnt from the old owner is looked up afresh.
    if (m_probe == Probe::available)
        m_probe = Probe::unknown;
    dropEarly();
    // A copy of the keys, as each endBatch() removes an entry from the table.
    const QList<uint> handles = m_batches.keys();
    for (uint handle : handles)
        endBatch(handle);
}

void DBusThumbnailer::tell(std::vector<Asked>& asked, bool made)
{
    for (Asked& a : asked)
        a.answer(made);
    asked.clear();
}
