/*
 * Checks which file a MozFilePromise leaves in a folder and that it reports arrival once, whether
 * or not a file came. Drop data is built by promise(), received while an event loop runs, and the
 * folder is then compared with the expected names. Downloads come from an HttpPeer in the same
 * thread, so client and server both advance only while events are processed. The download's time
 * limit is driven by a FakeClock, whereas waits in the tests use real time.
 */
#include "platform/qt/MozFilePromise.h"
#include "store/FilePath.h"

#include "support/FakeClock.h"
#include "support/TempTree.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

namespace {

// Real milliseconds, and only a ceiling: a passing test goes on as soon as the awaited event
// happens.
constexpr int kWaitMs = 20000;

// The marker keeps a missing file from looking like an empty one in a comparison.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Hidden and System make dot files, FIFOs and dangling links show up too, so an empty result
// really means that nothing was left. A folder that does not exist also gives an empty list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

std::unique_ptr<QMimeData> promise(const QByteArray& url, const QByteArray& name)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QStringLiteral("application/x-moz-file-promise"), QByteArray());
    data->setData(QStringLiteral("application/x-moz-file-promise-url"), url);
    // A null name leaves the type out altogether, as when a peer gives no name; an empty but
    // non-null one would still be set.
    if (!name.isNull())
        data->setData(QStringLiteral("application/x-moz-file-promise-dest-filename"), name);
    return data;
}

// Answers every request on a local port with one canned response; a null response is never answered.
class HttpPeer final : public QObject {
public:
    explicit HttpPeer(QByteArray response)
        : m_response(std::move(response))
    {
        // No port is given, so the system picks a free one, and url() asks the server for it
        // afterwards.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so it is collected until the blank
                    // line that ends its headers. The buffer is never emptied, so one peer suits
                    // one request.
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n") || m_response.isNull())
                        return;
                    socket->write(m_response);
                    // The connection closes only after the pending bytes are written, so the
                    // response is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }

    QByteArray url(const QByteArray& path) const
    {
        return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + path;
    }
    const QByteArray& request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QByteArray m_request;
};

// The announced length is that of the body, 10 for "JPEG bytes", so the client can tell a whole
// download from a broken one.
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
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>();

    // Receives into folder and runs the event loop until the promise has arrived; the number of arrivals.
    int receive(const QMimeData& data, const QString& folder)
    {
        // The promise lives until this function returns, so it outlasts the whole transfer.
        MozFilePromise promise(data, m_clock);
        int arrivals = 0;
        QEventLoop loop;
        promise.receive(folder, [&] {
            ++arrivals;
            loop.quit();
        });
        // Arrival comes from the event loop, never from inside receive().
        if (arrivals != 0)
            return -1;
        // Ends the loop if nothing ever arrives; the function then returns 0 and the caller's
        // comparison with 1 fails.
        QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
        // One more round of events lets a wrongly repeated arrival be counted before the result is
        // returned.
        QCoreApplication::processEvents();
        return arrivals;
    }

private slots:
    void copiesAFileOfThisMachine_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("under the name given") << QByteArray("kopie.txt") << QStringLiteral("kopie.txt");
        // Only the last part of the name may be used; otherwise the file would land two levels
        // above the folder.
        QTest::newRow("a name that climbs out") << QByteArray("../../kopie.txt") << QStringLiteral("kopie.txt");
        // The bytes ff fe mark UTF-16 with the low byte first, so 99 51 is U+5199, 写. The length
        // 14 is needed because the zero bytes would end a plain C string.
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
        const auto data = promise(QUrl::fromLocalFile(original).toEncoded(), name);
        QCOMPARE(receive(*data, folder), 1);
        QCOMPARE(entries(folder), QStringList{expected});
        QCOMPARE(readFile(FilePath::join(folder, expected)), QByteArray("original bytes"));
        // The original has to survive: receiving copies the file and does not move it.
        QCOMPARE(readFile(original), QByteArray("original bytes"));
    }

    void downloadsAWebAddress()
    {
        HttpPeer peer(ok("JPEG bytes"));
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        // With no name given, the file is called after the last part of the path, decoded and
        // without the query: photo%201.jpg?size=large becomes "photo 1.jpg".
        const auto data = promise(peer.url("/img/photo%201.jpg?size=large"), QByteArray());
        QCOMPARE(receive(*data, folder), 1);
        // The request itself keeps the escape and the query as they were in the address.
        QVERIFY(peer.request().startsWith("GET /img/photo%201.jpg?size=large HTTP/1.1\r\n"));
        QCOMPARE(entries(folder), QStringList{QStringLiteral("photo 1.jpg")});
        QCOMPARE(readFile(FilePath::join(folder, QStringLiteral("photo 1.jpg"))), QByteArray("JPEG bytes"));
    }

    void leavesNoFileWhenItCannotFetch_data()
    {
        QTest::addColumn<QByteArray>("response");
        // Empty means the peer's own address, a text with a colon is used as it stands, and
        // anything else is a path inside the tree.
        QTest::addColumn<QString>("address");
        QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
                                   << QString();
        // Announces one byte above the limit but sends only a few, so the case needs no large
        // transfer.
        QTest::newRow("more than the limit announced")
            << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(MozFilePromise::kMaxDownloadBytes + 1) +
                   "\r\n\r\nstart of it"
            << QString();
        // 100 bytes are announced and 9 sent before the connection closes; the part received must
        // not stay as a file.
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this")
                                   << QString();
        QTest::newRow("another scheme") << QByteArray() << QStringLiteral("ftp://127.0.0.1/photo.jpg");
        QTest::newRow("a file of another machine")
            << QByteArray() << QStringLiteral("file://elsewhere.example/etc/hostname");
        QTest::newRow("a folder") << QByteArray() << QStringLiteral("folder");
        // Opening a FIFO for reading normally blocks until a writer comes, and none does here.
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
        if (address.contains(u':'))
            url = address.toUtf8();
        else if (!address.isEmpty())
            url = QUrl::fromLocalFile(tree.path(address)).toEncoded();
        const auto data = promise(url, "photo.jpg");
        // Arrival is reported once after a failure too, so whoever waits for the promise is not
        // left hanging.
        QCOMPARE(receive(*data, folder), 1);
        QCOMPARE(entries(folder), QStringList());
    }

    // A peer that never answers is given up after the download's time, leaving nothing behind.
    void givesUpOnASilentPeer()
    {
        // The braces matter: with parentheses alone this line would declare a function. The null
        // array makes the peer stay silent.
        HttpPeer peer{QByteArray()};
        TempTree tree;
        const QString folder = tree.dir(QStringLiteral("items/ID"));
        const auto data = promise(peer.url("/slow.jpg"), "slow.jpg");
        MozFilePromise promise(*data, m_clock);
        int arrivals = 0;
        promise.receive(folder, [&] { ++arrivals; });
        // The clock may move only once the request has reached the peer, so that the time runs out
        // on a download under way.
        QTRY_VERIFY_WITH_TIMEOUT(!peer.request().isEmpty(), kWaitMs);
        // One step short of the limit nothing may have ended, and one entry is already in the
        // folder. The single step further down reaches the limit exactly.
        m_clock->advance(MozFilePromise::kDownloadTimeout - 1);
        QCoreApplication::processEvents();
        QCOMPARE(arrivals, 0);
        QCOMPARE(entries(folder).size(), 1);
        m_clock->advance(1);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWaitMs);
        QCOMPARE(entries(folder), QStringList());
    }

    // Drop data gone before receive(): no file, and arrival all the same.
    void arrivesWithoutTheDropData()
    {
        TempTree tree;
        auto data = promise(QUrl::fromLocalFile(tree.file(QStringLiteral("a.txt"))).toEncoded(), "a.txt");
        MozFilePromise promise(*data, m_clock);
        // Deletes the data the promise was built from, so receive() must cope without reaching for
        // it.
        data.reset();
        int arrivals = 0;
        promise.receive(tree.dir(QStringLiteral("items/ID")), [&] { ++arrivals; });
        QCOMPARE(arrivals, 0);
        QTRY_COMPARE_WITH_TIMEOUT(arrivals, 1, kWaitMs);
        QCOMPARE(entries(tree.path(QStringLiteral("items/ID"))), QStringList());
    }
};

// Sockets and timers need an event loop but no GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestMozFilePromise)
#include "tst_mozfilepromise.moc"
