#pragma once

// What both ends of a second start's socket share: the answers on the wire and the socket's address.

#include "store/FilePath.h"

#include <QByteArrayView>
#include <QString>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>

namespace SingleInstanceWire {

// The answers on the wire, one line each; a tray that serves too many peers at once says busy and hangs up.
constexpr QByteArrayView kTaken = "OK\n";
constexpr QByteArrayView kBusy = "BUSY\n";
constexpr QByteArrayView kNothingTaken = "FAIL nothing-taken\n";
constexpr QByteArrayView kUnsaved = "FAIL unsaved\n";
constexpr qsizetype kMaxAnswerBytes = 64;
// A command's answer: "OK " and the tray's state in one line; the list comes after a line "LIST " with its size in
// bytes, up to the end.
constexpr QByteArrayView kDone = "OK ";
constexpr QByteArrayView kListed = "LIST ";
constexpr qsizetype kMaxListBytes = qsizetype(1) << 30;

inline QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

inline std::optional<sockaddr_un> address(const QString& socket)
{
    const QByteArray path = FilePath::toBytes(socket);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

} // namespace SingleInstanceWire
