/*
 * Measures how the receiving side of promised files copes with extreme sources. One case reduces
 * very long proposed names to plain ones. The other starts a local HTTP peer on its own thread,
 * lets a promise download from it on the main thread's event loop until the size bound ends it,
 * and samples memory and stalls from a timer in that same loop. The peer counts what it sent in an
 * atomic that the main thread reads at the end.
 */
#include "Bench.h"

#include "platform/promises/MozFilePromise.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/promises/X11DirectSave.h"
#include "platform/qt/QtClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Resident memory of this process in bytes.
double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field of statm is the resident set in pages, so it is multiplied by the page
    // size: 5000 pages of 4096 bytes are 20,480,000 bytes. A missing field reads as 0.
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE));
}

// An HTTP peer on 127.0.0.1 on a thread of its own that answers one request with a body that never ends: it stops
// when the receiver closes, after kMaxBytes or after kMaxSeconds.
class EndlessPeer final {
public:
    // The cast comes before the shift because 8 << 30 does not fit in an int.
    static constexpr qint64 kMaxBytes = qint64(8) << 30;
    static constexpr int kMaxSeconds = 120;

    // The address starts with port 0, so the kernel picks a free one, and getsockname() writes it
    // back into the same struct. The port is stored before the thread starts, so url() is usable
    // as soon as the object exists.
    EndlessPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::fprintf(stderr, "the endless peer cannot listen\n");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still blocked in accept4() because nobody connected; without it
    // join() would wait forever. The listener is closed only after the join, so its descriptor
    // cannot be reused while the thread might still touch it. A transfer under way is not
    // interrupted: join() then waits until serve() ends by itself.
    ~EndlessPeer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_port) + "/endless.bin"; }
    qint64 sent() const { return m_sent; }

private:
    void serve()
    {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The request is read once and not examined: any path gets the same answer.
        char request[4096];
        if (::recv(fd, request, sizeof request, 0) <= 0)
            return (void)::close(fd);
        // There is no Content-Length, so the body lasts until the connection closes and the
        // receiver cannot tell its size beforehand.
        const QByteArray head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
        const QByteArray chunk(1 << 20, 'x');
        QElapsedTimer started;
        started.start();
        // Counts what the kernel accepted, so bytes still in socket buffers are included and the
        // figure can exceed what the receiver read. MSG_NOSIGNAL turns a closed connection into a
        // failed send, which ends the loop, instead of a SIGPIPE that would end the process.
        while (m_sent < kMaxBytes && started.elapsed() < kMaxSeconds * 1000) {
            const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            m_sent += n;
        }
        ::close(fd);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent = 0;
    std::thread m_thread;
};

} // namespace

// The name a source proposes reduced to a plain name: a hostile one of 60,000 bytes, and of 20,000 "€".
BENCH_CASE(promiseNames)
{
    const QByteArray ascii = QByteArray(60000 - 4, 'a') + ".txt";
    // The euro sign takes three bytes in UTF-8, so 20,000 of them are 60,000 bytes, as long as the
    // ASCII name, but a cut at an arbitrary byte could split a character.
    const QByteArray euros = QString(20000, QChar(0x20AC)).toUtf8();
    Bench::measure("reduced name of 60,000 bytes", 1, [&] {
        if (PromiseFolder::reducedName(X11DirectSave::proposedName("text/plain", ascii)).isEmpty())
            std::fprintf(stderr, "no name\n");
    });
    Bench::measure("reduced name of 20,000 × €", 1, [&] {
        if (PromiseFolder::reducedName(X11DirectSave::proposedName("UTF8_STRING", euros)).isEmpty())
            std::fprintf(stderr, "no name\n");
    });
}

// A download that never ends: the resident memory it takes, what stays afterwards, and the longest time the main
// thread is away from its event loop meanwhile, until the size bound stops it; at a small bound and at the real one.
BENCH_CASE(promiseEndlessDownload)
{
    // The first bound is 64 MiB, the second the default of PromiseFolder::Bounds; a peak that
    // grows with the bound would show that the download is held in memory.
    for (const qint64 bound : {qint64(64) << 20, PromiseFolder::Bounds().maxBytes}) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/nuvaki-bench-XXXXXX"));
        const QString folder = root.filePath(QStringLiteral("items/ID"));
        QDir().mkpath(folder);
        EndlessPeer peer;
        QMimeData data;
        data.setData(QStringLiteral("application/x-moz-file-promise"), QByteArray());
        data.setData(QStringLiteral("application/x-moz-file-promise-url"), peer.url());
        data.setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), "endless.bin");

        // Read after the peer and the data exist, so their memory does not count as the
        // download's.
        const double before = residentBytes();
        double peak = before;
        double longestStall = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 lastTurn = clock.nsecsElapsed();
        QTimer turns;
        turns.setTimerType(Qt::PreciseTimer);
        // The timer is due every millisecond but fires only when the main thread is back in its
        // event loop, so the gap between two calls shows how long it was away: 40,000,000 ns
        // counts as a stall of 0.04 s. An idle loop still shows about 1 ms. Memory is sampled at
        // the same moments, so a short peak between two turns can go unseen.
        QObject::connect(&turns, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestStall = std::max(longestStall, (now - lastTurn) / 1e9);
            lastTurn = now;
            peak = std::max(peak, residentBytes());
        });
        turns.start(1);
        QEventLoop loop;
        PromiseFolder::Bounds bounds;
        bounds.maxBytes = bound;
        MozFilePromise promise(data, std::make_shared<QtClock>(), bounds);
        promise.receive(folder, [&] { loop.quit(); });
        // Ends the wait after 120 s should the promise never report back, so the case cannot hang
        // in the loop.
        QTimer::singleShot(EndlessPeer::kMaxSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        turns.stop();
        const double seconds = clock.nsecsElapsed() / 1e9;
        // Events still pending are handled before the last reading, so what they release no longer
        // counts. The sampling timer has been stopped by then and leaves peak and longestStall as
        // they are.
        QCoreApplication::processEvents();
        const double after = residentBytes();
        const QByteArray at = " (bound " + QByteArray::number(bound >> 20) + " MiB)";
        Bench::report("endless download: bytes the peer sent" + at, double(peer.sent()), "B");
        Bench::report("endless download: seconds to the bound" + at, seconds, "s");
        Bench::report("endless download: resident memory before" + at, before / (1 << 20), "MiB");
        Bench::report("endless download: resident memory at its peak" + at, peak / (1 << 20), "MiB");
        Bench::report("endless download: resident memory afterwards" + at, after / (1 << 20), "MiB");
        Bench::report("endless download: longest main-thread stall" + at, longestStall, "s");
    }
}
