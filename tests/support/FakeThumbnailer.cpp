/*
 * Plays a thumbnail service over D-Bus. Queue() records the batch, takes a handle and a copy of
 * the behaviour under the lock, and leaves the rest to run(), which writes cache entries and emits
 * the signals, either before the reply or from the event loop after it. Calls arrive on the
 * server's thread while the test reads from its own, so the mutex guards the behaviour and the
 * records, and the accessors return copies.
 */
#include "support/FakeThumbnailer.h"

#include "support/ThumbnailEntries.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QImage>
#include <QMutexLocker>
#include <QUrl>

#include <sys/stat.h>

namespace {

// The longer side in pixels; "normal" and unknown names get 128.
int flavorSize(const QString& flavor)
{
    if (flavor == QLatin1String("large"))
        return 256;
    if (flavor == QLatin1String("x-large"))
        return 512;
    if (flavor == QLatin1String("xx-large"))
        return 1024;
    return 128;
}

// A cache entry as a thumbnail service writes it: named after the address it was given, with its keys.
void writeEntry(const QString& root, const QString& flavor, const QString& uri, QColor colour)
{
    struct stat st;
    // Without a file to take the time from, no entry is written, though run() still lists the
    // address as ready.
    if (::stat(QFile::encodeName(QUrl(uri).toLocalFile()).constData(), &st) != 0)
        return;
    QImage image(flavorSize(flavor), flavorSize(flavor) / 2, QImage::Format_RGB32);
    image.fill(colour);
    // The modification time with microseconds, as the desktop's own service writes it.
    const QString mtime = QStringLiteral("%1.%2")
                              .arg(qint64(st.st_mtim.tv_sec))
                              .arg(qint64(st.st_mtim.tv_nsec / 1000), 6, 10, QLatin1Char('0'));
    // The padding keeps the fraction true: 5,000,000 ns is 5000 microseconds and must read
    // .005000, not .5000. The address goes in exactly as the client sent it, without being escaped
    // anew.
    ThumbnailEntries::write(root, flavor, image, uri.toUtf8(), uri.toUtf8(), mtime.toLatin1());
}

} // namespace

void FakeThumbnailer::setBehaviour(const Behaviour& behaviour)
{
    QMutexLocker lock(&m_mutex);
    m_behaviour = behaviour;
}

QList<FakeThumbnailer::Queued> FakeThumbnailer::queued() const
{
    QMutexLocker lock(&m_mutex);
    return m_queued;
}

QList<uint> FakeThumbnailer::dequeued() const
{
    QMutexLocker lock(&m_mutex);
    return m_dequeued;
}

int FakeThumbnailer::probes() const
{
    QMutexLocker lock(&m_mutex);
    return m_probes;
}

// QtDBus sends the returned list as the first output and the reference parameter as the second:
// schemes, then MIME types. Refused calls count as probes too.
QStringList FakeThumbnailer::GetSupported(QStringList& mimeTypes)
{
    QMutexLocker lock(&m_mutex);
    ++m_probes;
    if (m_behaviour.refuseSupported) {
        sendErrorReply(QStringLiteral("org.freedesktop.thumbnails.Thumbnailer1.Error.Failed"), QStringLiteral("no"));
        return {};
    }
    mimeTypes = m_behaviour.mimeTypes;
    return m_behaviour.schemes;
}

QStringList FakeThumbnailer::GetFlavors()
{
    QMutexLocker lock(&m_mutex);
    return m_behaviour.flavors;
}

QStringList FakeThumbnailer::GetSchedulers()
{
    return {QStringLiteral("default"), QStringLiteral("foreground")};
}

uint FakeThumbnailer::Queue(const QStringList& uris, const QStringList& mimeTypes, const QString& flavor,
                            const QString& scheduler, uint)
{
    Behaviour behaviour;
    uint handle;
    {
        // Held only for the bookkeeping and released before run() emits, so that a slot called
        // directly by a signal can use the locked accessors. Handles go 41, 42 and so on.
        QMutexLocker lock(&m_mutex);
        m_queued.append({uris, mimeTypes, flavor, scheduler});
        behaviour = m_behaviour;
        handle = m_nextHandle++;
    }
    if (behaviour.signalsBeforeReply) {
        // Keeps QtDBus from replying with the return value; the reply is built by hand and sent
        // once run() has emitted its signals.
        setDelayedReply(true);
        const QDBusMessage reply = message().createReply(QVariant::fromValue(handle));
        run(handle, uris, flavor, behaviour);
        connection().send(reply);
    } else {
        // The signals follow the reply, as they do from a service that works through its queue.
        QMetaObject::invokeMethod(
            this, [this, handle, uris, flavor, behaviour] { run(handle, uris, flavor, behaviour); },
            Qt::QueuedConnection);
    }
    return handle;
}

void FakeThumbnailer::Dequeue(uint handle)
{
    QMutexLocker lock(&m_mutex);
    // Only recorded: a batch already queued still runs to its end.
    m_dequeued.append(handle);
}

void FakeThumbnailer::run(uint handle, const QStringList& uris, const QString& flavor, const Behaviour& behaviour)
{
    const auto outcome = [&](const QString& uri) {
        // Looked up by the unescaped file name, so a%20b.png is listed as "a b.png".
        return behaviour.outcomes.value(QUrl(uri).fileName(), Outcome::ready);
    };
    // Checked before anything else, so one silent file means no signal and no cache entry for the
    // whole batch.
    if (std::any_of(uris.cbegin(), uris.cend(), [&](const QString& uri) { return outcome(uri) == Outcome::silent; }))
        return;
    if (behaviour.strangerFirst)
        emit Ready(handle + 1000, uris);
    emit Started(handle);
    QStringList ready;
    QStringList failed;
    for (const QString& uri : uris) {
        if (outcome(uri) == Outcome::ready) {
            // Written before Ready goes out, so that a client which looks in the cache on that
            // signal finds the entry. Skipped files end up in neither list.
            writeEntry(behaviour.cacheRoot, flavor, uri, behaviour.colour);
            ready.append(behaviour.decodedUris ? QString::fromUtf8(QByteArray::fromPercentEncoding(uri.toUtf8()))
                                               : uri);
        } else if (outcome(uri) == Outcome::error) {
            failed.append(uri);
        }
    }
    if (!ready.isEmpty())
        emit Ready(handle, ready);
    if (!failed.isEmpty())
        emit Error(handle, failed, 1, QStringLiteral("cannot make a thumbnail"));
    emit Finished(handle);
}
