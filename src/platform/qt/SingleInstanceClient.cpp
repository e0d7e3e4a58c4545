#include "platform/files/UserTemp.h"
#include "platform/qt/OpenRequest.h"
#include "platform/qt/SingleInstance.h"
#include "platform/qt/SingleInstanceWire.h"
#include "store/FilePath.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QScopeGuard>

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The second start's end of the socket, apart from the tray's: a start that only hands over needs nothing else.

namespace {

using namespace SingleInstanceWire;

const QString kStoreSocket = QStringLiteral(".nuvaki-tray.socket");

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
