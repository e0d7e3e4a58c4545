/*
 * Lets a second start reach the running tray through a local socket whose name is derived from the
 * store folder. The second start calls handOver(), which uses plain blocking sockets and poll, so
 * it needs no event loop. The tray calls listen(); each connection then goes through accept(),
 * which checks the peer's user, gathers bytes until OpenRequest::decode() has a whole message,
 * answers, and emits requested(). Both sides must get the path from socketPath(), or they will not
 * meet.
 */
#include "platform/qt/SingleInstance.h"

#include "platform/PlatformLog.h"
#include "platform/files/UserTemp.h"
#include "platform/qt/OpenRequest.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kTaken = "OK\n";
constexpr int kIdleMilliseconds = 10000;

// The kernel supplies these credentials, not the peer's own message; if they cannot be read, the
// peer counts as another user.
bool sameUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}

// Waits for fd to become ready for events until the deadline; false when it did not.
bool waitFor(int fd, short events, const QElapsedTimer& clock, qint64 deadline)
{
    // The time left is worked out anew in each round, so interruptions by signals do not extend
    // the wait.
    for (;;) {
        const qint64 left = deadline - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

std::optional<QString> SingleInstance::socketPath(const QString& storeDir)
{
    const auto temp = Platform::userTempDir();
    if (!temp)
        return std::nullopt;
    // The folder itself, however it was named (through links, with "..").
    QByteArray folder = FilePath::toBytes(storeDir);
    if (char* real = ::realpath(folder.constData(), nullptr)) {
        folder = QByteArray(real);
        std::free(real);
    }
    // Cut to 24 hex digits, the name has the same length however deep the folder lies, which
    // matters because socket paths are short.
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24);
    return FilePath::join(*temp, QStringLiteral("nuvaki-tray-%1.socket").arg(QString::fromLatin1(digest)));
}

bool SingleInstance::handOver(const QString& socket, const QStringList& paths, double timeout)
{
    const QByteArray path = FilePath::toBytes(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating NUL: with Linux's 108-byte sun_path, 107 bytes
    // is the longest accepted.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = qint64(timeout * 1000);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray message = OpenRequest::encode(paths);
        qsizetype sent = 0;
        while (sent < message.size() && waitFor(fd, POLLOUT, clock, deadline)) {
            // May take only part of the message, hence the offset. MSG_NOSIGNAL makes a closed
            // peer an error here instead of a SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                break;
            if (n > 0)
                sent += n;
        }
        QByteArray answer;
        // Entered only when the whole message went out; the answer may come in pieces, so they are
        // gathered until its length is reached.
        while (sent == message.size() && answer.size() < kTaken.size() && waitFor(fd, POLLIN, clock, deadline)) {
            char buffer[16];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
            if (n > 0)
                answer.append(buffer, n);
        }
        taken = answer.startsWith(kTaken);
    }
    ::close(fd);
    return taken;
}

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // Has to be set before listen(), because it decides the permissions the socket is created
    // with.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::listen(const QString& socket)
{
    // A socket file left by a crashed tray would make listen() fail with the address in use.
    QLocalServer::removeServer(socket);
    if (m_server->listen(socket))
        return true;
    qCInfo(lcPlatform) << "cannot listen on" << socket << "- a second start will not reach this tray";
    return false;
}

void SingleInstance::accept(QLocalSocket* socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!sameUser(*socket)) {
        qCInfo(lcPlatform) << "refused a peer of another user";
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that stops talking is let go.
    QTimer::singleShot(kIdleMilliseconds, socket, [socket] { socket->abort(); });
    // Shared pointers, since the handler runs once per arriving piece and its captured copies are
    // const; both go when the connection to the socket does.
    auto received = std::make_shared<QByteArray>();
    auto needed = std::make_shared<qsizetype>(0);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received, needed] {
        received->append(socket->readAll());
        // Read again only once the part that was missing has come: a message in many small pieces costs one pass.
        if (received->size() < *needed)
            return;
        const OpenRequest::Decoded decoded = OpenRequest::decode(*received);
        switch (decoded.status) {
        case OpenRequest::Decoded::Status::incomplete:
            *needed = decoded.needed;
            return;
        case OpenRequest::Decoded::Status::invalid:
            qCInfo(lcPlatform) << "refused a malformed hand-over";
            socket->abort();
            return;
        case OpenRequest::Decoded::Status::complete:
            break;
        }
        // Emptied so that a further readyRead cannot decode the same request again.
        received->clear();
        // Answered before the signal is emitted, so the second start does not wait on whatever the
        // slots do; disconnectFromServer() still lets pending bytes go out before it closes.
        socket->write(kTaken.data(), kTaken.size());
        socket->flush();
        socket->disconnectFromServer();
        emit requested(decoded.paths);
    });
}
