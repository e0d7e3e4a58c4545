/*
 * Drives MozFilePromise from drop data to finished file: the data is built in memory, the promise
 * receives into a folder of a temporary tree, and the tests check how often it arrived and what
 * the folder holds. Local files exercise copying, and small TCP servers in the same process
 * exercise downloading and record what was asked of them. The promise's time bounds run on a fake
 * clock moved by hand, while real time only limits how long a test waits. A promise is expected to
 * arrive exactly once whether or not it got its file, so a failed fetch shows as an empty folder.
 */
#include "platform/promises/MozFilePromise.h"
#include "platform/promises/PromiseFolder.h"
#include "store/FilePath.h"

#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Limit in real milliseconds for waits on sockets and threads. A wait ends as soon as its
// condition holds, so a passing test does not spend this time.
constexpr int kWaitMs = 20000;

// A file that cannot be opened gives a marker text, so that it is not mistaken for an empty file
// in a comparison.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Hidden and system entries are included so that a partial file under a dot name would be noticed.
// QDir sorts by name unless told otherwise, which the comparison with two files relies on.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A null name leaves the file name format out of the drop altogether, which is not the same as an
// empty name. Tests pass QByteArray() for a source that gave no name.
std::unique_ptr<QMimeData> promise(const QByteArray& url, const QByteArray& name)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("application/x-moz-file-promise"), QByteArray());
    data->setData(QStringLiteral("application/x-moz-file-promise-url"), url);
    if (!name.isNull())
        data->setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), name);
    return data;
}

// Answers every request on a local port with one canned response; a null response is never answered.
class HttpPeer final : public QObject {
public:
    explicit HttpPeer(QByteArray response, const QHostAddress& address = QHostAddress::LocalHost)
        : m_response(std::move(response))
    {
        // No port is given, so the system picks a free one and url() has to ask the server for it.
        m_server.listen(address);
        // The handlers run on the event loop of the thread that made the peer, which is also the
        // test's, so nothing is answered while the test does not run events.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request can come in pieces, so the bytes are gathered until the blank line
                    // that ends a GET. They are not cleared between connections: after two
                    // requests request() holds both, one behind the other.
                    m_request += socket->readAll();
                    // With a null response the handler stops here, so request() shows what came in
                    // while requests() stays 0.
                    if (!m_request.endsWith("\r\n\r\n") || m_response.isNull())
                        return;
                    ++m_requests;
                    socket->write(m_response);
                    // The socket closes only after the queued bytes are written. A response that
                    // announces more than it holds therefore reaches the receiver as a transfer
                    // that broke off.
                    socket->disconnectFromHost();
                    // The exchange leaves m_then null, so the switch happens once and the second
                    // response then serves all later requests.
                    if (!m_then.isNull())
                        m_response = std::exchange(m_then, QByteArray());
                });
            }
        });
    }

    // The host is only text in the address; the server goes on listening where the constructor put
    // it. This lets a test call the peer by a made-up name and answer for that name itself.
    QByteArray url(const QByteArray& path, const QByteArray& host = "127.0.0.1") const
    {
        return "http://" + host + ":" + QByteArray::number(m_server.serverPort()) + path;
    }
    // The first request is answered with response, the later ones with then.
    void setResponses(QByteArray response, QByteArray then)
    {
        m_response = std::move(response);
        m_then = std::move(then);
    }
    const QByteArray& request() const { return m_request; }
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_then;
    QByteArray m_request;
    int m_requests = 0;
};

// Answers one request with a body that never ends, on a thread of its own so that it keeps sending while the
// receiver's thread is busy; it stops when the receiver closes, or after kMaxBytes.
class EndlessPeer final {
public:
    // 1 << 30 bytes is 1 GiB. It makes the peer stop even if the receiver ignores its own bound.
    static constexpr qint64 kMaxBytes = qint64(1) << 30;

    EndlessPeer()
    {
        m_server.listen(QHostAddress::LocalHost);
        // Only the thread that owns an object may move it away, so this happens here, before
        // m_thread starts. The server already listens, so its port is settled when the constructor
        // returns.
        m_server.moveToThread(&m_thread);
        // With m_server as the context object the handler runs on m_thread, and the sockets that
        // the server hands out belong to that thread too.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                // No Content-Length is sent, so the body lasts until the connection closes. The
                // receiver cannot refuse it by its announced size and has to count the bytes.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
                more(socket);
            });
            // Each time the system takes some bytes, the queue is filled again. Sending goes on
            // through events, without a loop that would block the thread.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { more(socket); });
        });
        m_thread.start();
    }
    ~EndlessPeer()
    {
        // The thread has to be finished before the members go: the server must not be in use when
        // it is destroyed, and a QThread must not be destroyed while it runs.
        m_thread.quit();
        m_thread.wait();
    }

    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + "/endless"; }
    qint64 sent() const { return m_sent; }

private:
    void more(QTcpSocket* socket)
    {
        static const QByteArray chunk(64 << 10, 'x');
        // A chunk is added while fewer than 256 KiB (four times 64 KiB) are waiting, so the queue
        // stays below 320 KiB. m_sent counts bytes handed to the socket, which runs ahead of what
        // the receiver has read.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk.size() &&
               m_sent < kMaxBytes) {
            socket->write(chunk);
            m_sent += chunk.size();
        }
    }

    QThread m_thread;
    QTcpServer m_server;
    // Written on m_thread and read from the test's thread, hence atomic.
    std::atomic<qint64> m_sent = 0;
};

QByteArray ok(const QByteArray& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Files promised by address: copied from this machine, downloaded over HTTP, or not at all.
class TestMozFilePromise : public QObject {
    Q_OBJECT

private:
    // Shared by the tests of this class and not set back between them, so they move it by steps
    // and do not rely on an absolute time.
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();

    // Receives into folder and runs the event loop until the promise has arrived; the number of arrivals.
    int receive(const QMimeData& data, const QString& folder, PromiseFolder::Bounds bounds = {},
                MozFilePromise::Resolver resolver = {})
    {
        MozFilePromise promise(data, m_clock, bounds, std::move(resolver));
        // Ends as 1 for a proper arrival and 0 when the wait ran out.
        int arrivals = 0;
        QEventLoop loop;
        promise.receive(folder, [&] {
            ++arrivals;
            loop.quit();
        });
        // Arrival comes from the event loop, never from inside receive().
        if (arrivals != 0)
            return -1;
        // Ends the loop when no arrival comes, so that the test fails on the count instead of
        // hanging.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // One more pass over the events, so that a second arrival already in the queue would be
        // counted and make the result 2.
        QCoreApplication::processEvents();
        return arrivals;
    }

private slots:
    void copiesAFileOfThisMachine_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("under the name given") << QByteArray("kopie.txt") << QStringLiteral("kopie.txt");
        // The name comes from the source of the drop, so only its last part may be used:
        // ../../kopie.txt has to end up as kopie.txt inside the folder.
        QTest::newRow("a name that climbs out") << QByteArray("../../kopie.txt") << QStringLiteral("kopie.txt");
        // The length is passed because the text contains zero bytes; without it QByteArray would
        // stop at the first one.
        QTest::newRow("a name in UTF-16")
            << QByteArray("\xff\xfe\x99\x51\x1f\x77.\0t\0x\0t\0", 14) << QStringLiteral("写真.txt");
        QTest::newRow("no name: the file's own") << QByteArray() << QStringLiteral("元の 1.txt");
    }

    void copiesAFileOfThisMachine()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, expected);
        TempTree tree;
        const QString original = tree.file(QStringLiteral("docs/元の 1.txt"), "original bytes");
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        // Encoding turns the space and the Japanese letters of the path into percent escapes, so
        // the row without a name also shows that the name is decoded again.
        const auto data = promise(QUrl::fromLocalFile(original).toEncoded(), name);
        QCOMPARE(receive(*data, folder), 1);
        QCOMPARE(entries(folder), QStringList{expected});
        QCOMPARE(readFile(FilePath::join(folder, expected)), QByteArray("original bytes"));
        // The promise copies and does not move: the source has to be unchanged afterwards.
        QCOMPARE(readFile(original), QByteArray("original bytes"));
    }

    void downloadsAWebAddress()
    {
        HttpPeer peer(ok("JPEG bytes"));
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data = promise(peer.url("/img/photo%201.jpg?size=large"), QByteArray());
        QCOMPARE(receive(*data, folder), 1);
        // The request keeps the escape and the query as they were dropped, while the file is named
        // after the decoded last part of the path, without the query.
        QVERIFY(peer.request().startsWith("GET /img/photo%201.jpg?size=large HTTP/1.1\r\n"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("photo 1.jpg")});
        QCOMPARE(readFile(FilePath::join(folder, QStringLiteral("photo 1.jpg"))), QByteArray("JPEG bytes"));
    }

    void leavesNoFileWhenItCannotFetch_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("address");
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
                                   << QString();
        // Announces one byte more than the default bound but sends only a few, so the row needs no
        // large transfer.
        QTest::newRow("more than the limit announced")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(PromiseFolder::Bounds().maxBytes + 1) +
                   "\r\n\r\nstart of it"
            << QString();
        // Announces 100 bytes, sends 9 and closes. The 9 that came must not stay behind as a file.
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")
                                   << QString();
        QTest::newRow("another scheme") << QByteArray() << QStringLiteral("ftp://127.0.0.1/photo.jpg");
        QTest::newRow("a file of another machine")
            << QByteArray() << QStringLiteral("file://elsewhere.example/etc/hostname");
        QTest::newRow("a folder") << QByteArray() << QStringLiteral("folder");
        // A plain open of a FIFO for reading waits for a writer, and there is none here, so a copy
        // that tried it would hang instead of arriving.
        QTest::newRow("a FIFO") << QByteArray() << QStringLiteral("fifo");
        QTest::newRow("nothing there") << QByteArray() << QStringLiteral("missing");
    }

    void leavesNoFileWhenItCannotFetch()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, address);
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        tree.dir(QStringLiteral("folder"));
        QCOMPARE(::mkfifo(FilePath::toBytes(tree.path(QStringLiteral("fifo"))).constData(), 0600), 0);
        HttpPeer peer(response);
        QByteArray url = peer.url("/photo.jpg");
        // The row's address is read in three ways: with a colon it is a whole address, without one
        // it is a name inside the tree, and when empty the peer's own address is kept.
        if (address.contains(u':'))
            url = address.toUtf8();
        else if (!address.isEmpty())
            url = QUrl::fromLocalFile(tree.path(address)).toEncoded();
        const auto data = promise(url, "photo.jpg");
        QCOMPARE(receive(*data, folder), 1);
        QCOMPARE(entries(folder), QStringList());
    }

    // A peer that never answers is given up after the download's time, leaving nothing behind.
    void givesUpOnASilentPeer()
    {
        // The braces matter: with parentheses this line would declare a function. The null
        // response makes the peer stay silent.
        HttpPeer peer{QByteArray()};
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data = promise(peer.url("/slow.jpg"), "slow.jpg");
        MozFilePromise promise(*data, m_clock);
        int arrivals = 0;
        promise.receive(folder, [&] { ++arrivals; });
        // The clock is moved only after the request has reached the peer, so that the bound is
        // tested on a download that is under way.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.request().isEmpty(), kWaitMs);
        // One step short of the bound nothing may arrive, and the single step that follows reaches
        // it exactly. Together they pin down the limit.
        m_clock->advance(PromiseFolder::Bounds().timeout - 1);
        QCoreApplication::processEvents();
        QCOMPARE(arrivals, 0);
        // The download has its file in the folder by now, so the empty folder at the end shows
        // that it was removed, not that it was never made.
        QCOMPARE(entries(folder).size(), 1);
        m_clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWaitMs);
        QCOMPARE(entries(folder), QStringList());
    }

    // A body that never ends is read through a small buffer and written as it comes, up to the size bound, which
    // ends it: the peer gets no further than the bound and what the buffers on the way hold.
    void endlessDownloadEndsAtTheSizeBound()
    {
        EndlessPeer peer;
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data = promise(peer.url(), "endless.bin");
        PromiseFolder::Bounds bounds;
        bounds.maxBytes = qint64(16) << 20;
        QCOMPARE(receive(*data, folder, bounds), 1);
        QCOMPARE(entries(folder), QStringList());
        // The peer's count includes bytes still held in buffers, so 48 MiB are allowed on top of
        // the bound of 16 MiB. The limit of 64 MiB is still far below the 1 GiB at which the peer
        // would stop by itself.
        QVERIFY2(peer.sent() < bounds.maxBytes + (qint64(48) << 20),
                 qPrintable(QStringLiteral("the peer sent %1 bytes").arg(peer.sent())));
    }

    // A file of this machine larger than the bound is not copied; one at the bound is.
    void copyKeepsToTheSizeBound()
    {
        TempTree tree;
        const QString big = tree.file(QStringLiteral("docs/big.bin"));
        // Sparse: the bound is met without writing its bytes.
        QVERIFY(::truncate(FilePath::toBytes(big).constData(), 4096 + 1) == 0);
        const QString fits = tree.file(QStringLiteral("docs/fits.bin"), QByteArray(4096, 'f'));
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        PromiseFolder::Bounds bounds;
        bounds.maxBytes = 4096;
        // The temporary drop data lives until the end of the whole expression, so it is still
        // there while receive() runs.
        QCOMPARE(receive(*promise(QUrl::fromLocalFile(big).toEncoded(), "big.bin"), folder, bounds), 1);
        QCOMPARE(entries(folder), QStringList());
        QCOMPARE(receive(*promise(QUrl::fromLocalFile(fits).toEncoded(), "fits.bin"), folder, bounds), 1);
        QCOMPARE(entries(folder), QStringList{QStringLiteral("fits.bin")});
    }

    // A copy that cannot get on (here: its worker never gets a thread) arrives at the time bound, on the fake clock,
    // and once it does get on it leaves no file.
    void copyEndsAtTheTimeBound()
    {
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data =
            promise(QUrl::fromLocalFile(tree.file(QStringLiteral("docs/a.txt"), "a")).toEncoded(), "a.txt");
        QThreadPool* pool = QThreadPool::globalInstance();
        // The global pool belongs to the whole process, so its limit is remembered and put back
        // for the tests that follow.
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore held;
        // Takes the only thread and keeps it until the semaphore is released, so work queued after
        // it has to wait.
        pool->start([&held] { held.acquire(); });
        bool released = false;
        const auto release = [&] {
            // Called by hand below and again by the scope guard, but it acts only once. A failed
            // check returns from the test early, and then the guard alone frees the thread.
            if (std::exchange(released, true))
                return;
            // The release has to come before waitForDone(), which would otherwise wait for a task
            // that cannot end. That wait also lets a copy still queued behind it finish before the
            // folder is checked.
            held.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        };
        const auto releasedAnyway = qScopeGuard(release);
        MozFilePromise promise(*data, m_clock);
        int arrivals = 0;
        promise.receive(folder, [&] { ++arrivals; });
        m_clock->advance(PromiseFolder::Bounds().timeout - 1);
        QCoreApplication::processEvents();
        QCOMPARE(arrivals, 0);
        m_clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWaitMs);
        release();
        QCoreApplication::processEvents();
        // The copy that got its thread too late must not report a second arrival.
        QCOMPARE(arrivals, 1);
        QCOMPARE(entries(folder), QStringList());
    }

    void redirectsStayOnTheHost_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("followed");
        QTest::newRow("the same host, another path") << QByteArray("/moved.jpg") << true;
        // PORT and OTHER are filled in by the test, because the peers' ports are not known when
        // the rows are made.
        QTest::newRow("the same host and port, in full") << QByteArray("http://127.0.0.1:PORT/moved.jpg") << true;
        QTest::newRow("another address of this machine") << QByteArray("http://127.0.0.2:OTHER/moved.jpg") << false;
        // This name leads to the same machine and port, yet it is refused: what counts is the host
        // as written in the dropped address, not where it leads.
        QTest::newRow("another name of the host") << QByteArray("http://localhost:PORT/moved.jpg") << false;
        QTest::newRow("another scheme") << QByteArray("ftp://127.0.0.1:PORT/moved.jpg") << false;
    }

    // A redirect is followed to the host the dropped address named, and to no other.
    void redirectsStayOnTheHost()
    {
        QFETCH(QByteArray, location);
        QFETCH(bool, followed);
        // Linux treats the whole 127 block as loopback, so a second host on this machine needs no
        // setup.
        HttpPeer other(ok("other host"), QHostAddress(QStringLiteral("127.0.0.2")));
        // Starts without a response because the redirect has to contain this peer's own port,
        // which exists only once it listens.
        HttpPeer peer{QByteArray()};
        // An address with an empty path ends in the port, so the part after the last colon is the
        // port number.
        location.replace("OTHER", other.url("").split(':').last());
        location.replace("PORT", peer.url("").split(':').last());
        // The second request to the same peer finds the file.
        peer.setResponses("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 5\r\n\r\nmoved",
                          ok("moved here"));
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data = promise(peer.url("/photo.jpg"), "photo.jpg");
        QCOMPARE(receive(*data, folder), 1);
        QCOMPARE(other.requests(), 0);
        // A followed redirect makes two requests to the same peer. A refused one stops after the
        // first, and its body, "moved", must not be saved as the photo.
        QCOMPARE(peer.requests(), followed ? 2 : 1);
        QCOMPARE(entries(folder), followed ? QStringList{QStringLiteral("photo.jpg")} : QStringList());
        if (followed)
            QCOMPARE(readFile(FilePath::join(folder, QStringLiteral("photo.jpg"))), QByteArray("moved here"));
    }

    void namesOfInternalAddressesAreRefused_data()
    {
        QTest::addColumn<QString>("resolved");
        QTest::newRow("loopback") << QStringLiteral("127.0.0.1");
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1");
        QTest::newRow("private") << QStringLiteral("192.168.1.20");
        QTest::newRow("link-local") << QStringLiteral("169.254.10.1");
        // The mapped form has to be recognised as the IPv4 address inside it; a comparison with
        // the IPv6 loopback address alone would let it through.
        QTest::newRow("IPv4 loopback mapped to IPv6") << QStringLiteral("::ffff:127.0.0.1");
    }

    // A host name that stands for an address of this machine or its network is not reached; the dropped address may
    // name such an address only itself.
    void namesOfInternalAddressesAreRefused()
    {
        QFETCH(QString, resolved);
        HttpPeer peer(ok("internal"));
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        QStringList asked;
        const MozFilePromise::Resolver resolver = [&](const QString& host, QObject*,
                                                      std::function<void(QList<QHostAddress>)> done) {
            asked.append(host);
            // The internal address comes second, after one from outside the ranges tested here, so
            // a single internal address among several has to be enough to refuse the name.
            done({QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(resolved)});
        };
        // The host is written with capitals, and the resolver is expected to be asked for it in
        // lower case.
        const auto data = promise(peer.url("/secret", "Printer.Example"), "secret");
        QCOMPARE(receive(*data, folder, {}, resolver), 1);
        QCOMPARE(asked, QStringList{QStringLiteral("printer.example")});
        QCOMPARE(peer.requests(), 0);
        QCOMPARE(entries(folder), QStringList());

        // Named by the address itself, or as localhost, it is fetched.
        QCOMPARE(receive(*promise(peer.url("/a.txt"), "a.txt"), folder, {}, resolver), 1);
        QCOMPARE(receive(*promise(peer.url("/b.txt", "localhost"), "b.txt"), folder, {}, resolver), 1);
        // The count is still 1 from the refused name, so neither the plain address nor localhost
        // went through the resolver.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(entries(folder), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    }

    // Drop data gone before receive(): no file, and arrival all the same.
    void arrivesWithoutTheDropData()
    {
        TempTree tree;
        auto data = promise(QUrl::fromLocalFile(tree.file(QStringLiteral("a.txt"))).toEncoded(), "a.txt");
        MozFilePromise promise(*data, m_clock);
        data.reset();
        int arrivals = 0;
        promise.receive(tree.dir(QStringLiteral("items/ID")), [&] { ++arrivals; });
        // Even with nothing to fetch, the callback must not run inside receive(); it comes later
        // from the event loop.
        QCOMPARE(arrivals, 0);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWaitMs);
        QCOMPARE(entries(tree.path(QStringLiteral("items/ID"))), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestMozFilePromise)
#include "tst_mozfilepromise.moc"
