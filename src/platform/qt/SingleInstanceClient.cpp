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

namespace {

// What one exchange on the socket came to: how much of the message was sent and what came back.
struct Exchange {
    bool connected = false;
    qsizetype sent = 0;
    QByteArray answer;
};

// Sends message and reads the answer: one line, or with whole everything up to the end, at most maxAnswer bytes.
Exchange exchange(const QString& socket, const QByteArray& message, double timeout, bool whole, qsizetype maxAnswer)
{
    Exchange result;
    const auto at = address(socket);
    if (!at)
        return result;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return result;
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*at), sizeof *at) != 0)
        return result;
    result.connected = true;
    QElapsedTimer clock;
    clock.start();
    const qint64 deadline = qint64(timeout * 1000);
    QByteArray& answer = result.answer;
    while (result.sent < message.size() && waitFor(fd, POLLOUT, clock, deadline)) {
        const ssize_t n =
            ::send(fd, message.constData() + result.sent, size_t(message.size() - result.sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;
        if (n > 0)
            result.sent += n;
    }
    // A busy tray says so in a line of its own, whatever was asked.
    while ((whole ? answer != kBusy : !answer.contains('\n')) && answer.size() < maxAnswer &&
           waitFor(fd, POLLIN, clock, deadline)) {
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, size_t(std::min<qsizetype>(sizeof buffer, maxAnswer - answer.size())), 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            break;
        if (n > 0)
            answer.append(buffer, n);
    }
    return result;
}

} // namespace

SingleInstance::Outcome SingleInstance::handOver(const QString& socket, const QStringList& paths, double timeout)
{
    using Status = Outcome::Status;
    if (paths.size() > OpenRequest::kMaxPaths)
        return {Status::tooLarge};
    const QByteArray message = OpenRequest::encode(paths);
    if (message.size() > OpenRequest::kMaxMessageBytes)
        return {Status::tooLarge};
    const Exchange sent = exchange(socket, message, timeout, false, kMaxAnswerBytes);
    const QByteArray& answer = sent.answer;
    // A busy tray says so at once, whatever was sent: nothing of the request was taken.
    if (!sent.connected || answer == kBusy || sent.sent == 0)
        return {Status::unreachable};
    if (answer == kTaken)
        return {Status::answered, Answer::taken};
    if (answer == kNothingTaken)
        return {Status::answered, Answer::nothingTaken};
    if (answer == kUnsaved)
        return {Status::answered, Answer::unsaved};
    return {Status::unanswered};
}

SingleInstance::Outcome SingleInstance::send(const QString& socket, OpenRequest::Kind kind, double timeout)
{
    using Status = Outcome::Status;
    const bool list = kind == OpenRequest::Kind::list;
    const Exchange sent = exchange(socket, OpenRequest::encode(kind), timeout, list,
                                   list ? kMaxAnswerBytes + kMaxListBytes : kMaxAnswerBytes);
    const QByteArray& answer = sent.answer;
    if (!sent.connected || answer == kBusy || sent.sent == 0)
        return {Status::unreachable};
    // The list is whole when it has the size its line said.
    const qsizetype line = answer.indexOf('\n');
    if (list && answer.startsWith(kListed) && line > 0) {
        bool ok = false;
        const qsizetype size = answer.sliced(kListed.size(), line - kListed.size()).toLongLong(&ok);
        if (ok && size == answer.size() - line - 1)
            return {Status::answered, Answer::taken, answer.sliced(line + 1)};
    }
    if (!list && answer.startsWith(kDone) && answer.endsWith('\n'))
        return {Status::answered, Answer::taken, answer.sliced(kDone.size()).chopped(1)};
    return {Status::unanswered};
}
