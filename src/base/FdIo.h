#pragma once

#include <QByteArrayView>
#include <QList>

// Writing a whole buffer to a descriptor, one behaviour for every layer: a short write goes on from where it stopped,
// EINTR is retried, and a write that makes no progress fails with errno EIO, so that the caller's warning names a
// reason rather than whatever errno held before.
namespace FdIo {

bool writeAll(int fd, QByteArrayView bytes);
// Every piece in turn, many in each call (writev); empty pieces are skipped.
bool writeAllPieces(int fd, const QList<QByteArrayView>& pieces);

} // namespace FdIo
