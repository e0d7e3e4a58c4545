/*
 * Listens on a local socket, reads one request from each connection and sends back the answer its
 * handler gives. Control runs from openListener through the notifier to acceptPending, which turns
 * away other users and surplus peers, and on to serve, which feeds the bytes to an
 * OpenRequest::Reader and calls m_handler or m_commands. Accept failures go through pause, which
 * resumes or reopens the listener from a timer. m_peers counts a connection until its socket
 * object is destroyed, so a slow answer keeps its place taken.
 */
#include "platform/qt/SingleInstance.h"

#include "platform/PlatformLog.h"
#include "platform/qt/OpenRequest.h"
#include "platform/qt/SingleInstanceWire.h"
#include "store/FilePath.h"

#include <QLocalSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace SingleInstanceWire;

constexpr int kIdleMilliseconds = 10000;
constexpr int kMaxPeers = 64;
constexpr int kBacklog = 128;
constexpr int kPauseMilliseconds = 100;

// The kernel reports the peer's user, so the peer has no say in it; a failed query counts as a
// different user.
bool sameUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Whether a live process accepts connections at the socket file.
bool answered(const sockaddr_un& at)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog gives EAGAIN on a non-blocking Unix socket, which still means someone is
    // listening. errno is read before close can change it.
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 || errno == EAGAIN;
    ::close(fd);
    return live;
}

} // namespace

SingleInstance::SingleInstance(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

SingleInstance::~SingleInstance()
{
    // The socket file stays on disk; a later openListener finds that no one answers on it and
    // replaces it.
    closeListener();
}

bool SingleInstance::listen(const QString& socket)
{
    m_path = socket;
    return openListener();
}

bool SingleInstance::openListener()
{
    // Our own old listener has to go first, or answered() would reach it and take it for another
    // process.
    closeListener();
    const auto at = address(m_path);
    if (!at) {
        qCWarning(lcPlatform) << "cannot listen on" << m_path << "- its path is too long for a socket";
        return false;
    }
    const QByteArray path = FilePath::toBytes(m_path);
    // Only a socket file no one answers on is a gone tray's.
    if (answered(*at)) {
        qCWarning(lcPlatform) << "cannot listen on" << m_path << "- another process answers on it";
        return false;
    }
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed between bind and listen: until listen, connections are refused, so no
    // peer gets in under a wider mode.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0 ||
        ::chmod(path.constData(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        const int error = errno;
        qCWarning(lcPlatform) << "cannot listen on" << m_path << ":" << reason(error)
                              << "- a second start will not reach this tray";
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptPending);
    return true;
}

void SingleInstance::closeListener()
{
    // The notifier goes before its descriptor is closed, so it does not watch a closed or reused
    // number.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

void SingleInstance::acceptPending()
{
    // A few at each turn of the event loop: a flood of peers never holds up the rest of the tray.
    for (int turn = 0; turn < kMaxPeers && m_listener >= 0 && !m_paused; ++turn) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return;
            if (error == EINTR || error == ECONNABORTED)
                continue;
            const bool exhausted = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
            qCWarning(lcPlatform) << "cannot accept a second start on" << m_path << ":" << reason(error)
                                  << (exhausted ? "- waiting a moment" : "- listening again");
            // Out of descriptors or memory, the listener itself still works, but the waiting
            // connection would wake the notifier again at once, hence the pause. Other errors that
            // get here lead to a new listener.
            pause(!exhausted);
            return;
        }
        if (!sameUser(fd)) {
            qCWarning(lcPlatform) << "refused a second start on" << m_path << "- it is of another user";
            ::close(fd);
            continue;
        }
        // Beyond the peers served at once, a second start is told to come back: it asks again a moment later.
        if (m_peers >= kMaxPeers) {
            (void)::send(fd, kBusy.data(), size_t(kBusy.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(qintptr(fd))) {
            ::close(fd);
            delete socket;
            continue;
        }
        serve(socket);
    }
}

void SingleInstance::pause(bool listenAgain)
{
    m_paused = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    QTimer::singleShot(kPauseMilliseconds, this, [this, listenAgain] {
        m_paused = false;
        // A failed reopening schedules the next try, every 100 ms until one succeeds.
        if (listenAgain || m_listener < 0) {
            if (!openListener())
                pause(true);
            return;
        }
        m_notifier->setEnabled(true);
        acceptPending();
    });
}

void SingleInstance::serve(QLocalSocket* socket)
{
    ++m_peers;
    // Tied to destruction rather than disconnection, so that an abort, a timeout and a hang-up
    // each lower the count just once.
    connect(socket, &QObject::destroyed, this, [this] { --m_peers; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that stops talking before its request is whole is let go.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // Arriving bytes do not restart it: the whole request has 10 seconds from here, however
    // steadily it trickles in.
    idle->start(kIdleMilliseconds);
    auto reader = std::make_shared<OpenRequest::Reader>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader, idle] {
        const OpenRequest::Decoded decoded = reader->feed(socket->readAll());
        switch (decoded.status) {
        case OpenRequest::Decoded::Status::incomplete:
            return;
        case OpenRequest::Decoded::Status::invalid:
            qCWarning(lcPlatform) << "refused a hand-over on" << m_path << "- it is malformed";
            socket->abort();
            socket->deleteLater();
            return;
        case OpenRequest::Decoded::Status::complete:
            break;
        }
        if (decoded.kind != OpenRequest::Kind::open && !m_commands) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // From here the handler may take longer than the idle limit; the peer keeps its place
        // until it is answered or hangs up.
        idle->stop();
        // Later bytes must not reach the reader, or the handler could run again or the peer be cut
        // off before its answer.
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        // The answer goes once the request has come to its end; a peer gone by then is told nothing.
        QPointer<QLocalSocket> peer(socket);
        if (decoded.kind != OpenRequest::Kind::open) {
            const bool list = decoded.kind == OpenRequest::Kind::list;
            m_commands(decoded.kind, [peer, list](const QByteArray& body) {
                if (!peer)
                    return;
                // The size lets the client tell a whole list from one cut short: a body of 12
                // bytes is sent as kListed, 12, a newline and the body.
                const QByteArray reply = list ? kListed.toByteArray() + QByteArray::number(body.size()) + '\n' + body
                                              : kDone.toByteArray() + body + '\n';
                peer->write(reply);
                // Closes once the reply is written out; abort would drop what is still queued.
                peer->disconnectFromServer();
            });
            return;
        }
        m_handler(decoded.paths, [peer](Answer answer) {
            if (!peer)
                return;
            const QByteArrayView line = answer == Answer::taken          ? kTaken
                                        : answer == Answer::nothingTaken ? kNothingTaken
                                                                         : kUnsaved;
            peer->write(line.data(), line.size());
            peer->flush();
            peer->disconnectFromServer();
        });
    });
}
