#include "platform/qt/SingleInstance.h"

#include "platform/PlatformLog.h"
#include "platform/files/UserTemp.h"
#include "platform/qt/OpenRequest.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The answers on the wire, one line each; a tray that serves too many peers at once says busy and hangs up.
constexpr QByteArrayView kTaken = "OK\n";
constexpr QByteArrayView kBusy = "BUSY\n";
constexpr QByteArrayView kNothingTaken = "FAIL nothing-taken\n";
constexpr QByteArrayView kUnsaved = "FAIL unsaved\n";
constexpr qsizetype kMaxAnswerBytes = 64;
constexpr int kIdleMilliseconds = 10000;
constexpr int kMaxPeers = 64;
constexpr int kBacklog = 128;
constexpr int kPauseMilliseconds = 100;
const QString kStoreSocket = QStringLiteral(".nuvaki-tray.socket");

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<sockaddr_un> address(const QString& socket)
{
    const QByteArray path = FilePath::toBytes(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

bool sameUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Waits for fd to become ready for events until the deadline; false when it did not.
bool waitFor(int fd, short events, const QElapsedTimer& clock, qint64 deadline)
{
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

// Whether a live process accepts connections at the socket file.
bool answered(const sockaddr_un& at)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool live = ::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 || errno == EAGAIN;
    ::close(fd);
    return live;
}

} // namespace

std::optional<QString> SingleInstance::socketPath(const QString& storeDir, QString* problem)
{
    // The folder itself, however it was named (through links, with "..").
    QByteArray folder = FilePath::toBytes(storeDir);
    if (char* real = ::realpath(folder.constData(), nullptr)) {
        folder = QByteArray(real);
        std::free(real);
    }
    QString tempProblem;
    if (const auto temp = Platform::userTempDir(&tempProblem)) {
        const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(24);
        return FilePath::join(*temp, QStringLiteral("nuvaki-tray-%1.socket").arg(QString::fromLatin1(digest)));
    }
    // The store folder is the user's own: a socket in it is private when no one else may write there.
    const auto fail = [&](const QString& why) -> std::optional<QString> {
        if (problem)
            *problem = QStringLiteral("no private folder for the socket: %1; and the store folder %2 %3")
                           .arg(tempProblem, FilePath::fromBytes(folder), why);
        return std::nullopt;
    };
    struct stat st;
    if (::stat(folder.constData(), &st) != 0)
        return fail(QStringLiteral("cannot be read: ") + reason(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022) != 0)
        return fail(QStringLiteral("is not a folder of this user's alone"));
    const QString socket = FilePath::join(FilePath::fromBytes(folder), kStoreSocket);
    if (!address(socket))
        return fail(QStringLiteral("has too long a path for a socket"));
    return socket;
}

SingleInstance::Outcome SingleInstance::handOver(const QString& socket, const QStringList& paths, double timeout)
{
    using Status = Outcome::Status;
    if (paths.size() > OpenRequest::kMaxPaths)
        return {Status::tooLarge};
    const QByteArray message = OpenRequest::encode(paths);
    if (message.size() > OpenRequest::kMaxMessageBytes)
        return {Status::tooLarge};
    const auto at = address(socket);
    if (!at)
        return {Status::unreachable};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {Status::unreachable};
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0)
        return {Status::unreachable};
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = qint64(timeout * 1000);
    QByteArray answer;
    const auto readAnswer = [&] {
        while (!answer.contains('\n') && answer.size() < kMaxAnswerBytes && waitFor(fd, POLLIN, clock, deadline)) {
            char buffer[kMaxAnswerBytes];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
            if (n > 0)
                answer.append(buffer, n);
        }
    };
    qsizetype sent = 0;
    while (sent < message.size() && waitFor(fd, POLLOUT, clock, deadline)) {
        const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (n > 0)
            sent += n;
    }
    readAnswer();
    // A busy tray says so at once, whatever was sent: nothing of the request was taken.
    if (answer == kBusy)
        return {Status::unreachable};
    if (sent == 0)
        return {Status::unreachable};
    if (answer == kTaken)
        return {Status::answered, Answer::taken};
    if (answer == kNothingTaken)
        return {Status::answered, Answer::nothingTaken};
    if (answer == kUnsaved)
        return {Status::answered, Answer::unsaved};
    return {Status::unanswered};
}

SingleInstance::SingleInstance(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

SingleInstance::~SingleInstance()
{
    closeListener();
}

bool SingleInstance::listen(const QString& socket)
{
    m_path = socket;
    return openListener();
}

bool SingleInstance::openListener()
{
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
    connect(socket, &QObject::destroyed, this, [this] { --m_peers; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A peer that stops talking before its request is whole is let go.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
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
        idle->stop();
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        // The answer goes once the request has come to its end; a peer gone by then is told nothing.
        QPointer<QLocalSocket> peer(socket);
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
