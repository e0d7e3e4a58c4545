#include "base/FdIo.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace FdIo {

namespace {

// What a write that returned n leaves to do: false when it failed or made no progress (errno EIO then).
bool progressed(ssize_t n)
{
    if (n == 0)
        errno = EIO;
    return n > 0;
}

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    const char* p = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (!progressed(n))
            return false;
        p += n;
        left -= n;
    }
    return true;
}

bool writeAllPieces(int fd, const QList<QByteArrayView>& pieces)
{
    constexpr qsizetype kBatch = 1024;
    iovec batch[kBatch];
    qsizetype next = 0;
    // The part of pieces[next] already written.
    qsizetype done = 0;
    while (next < pieces.size()) {
        int count = 0;
        for (qsizetype i = next; i < pieces.size() && count < kBatch; ++i) {
            const qsizetype skip = i == next ? done : 0;
            if (pieces[i].size() == skip)
                continue;
            batch[count].iov_base = const_cast<char*>(pieces[i].data() + skip);
            batch[count].iov_len = size_t(pieces[i].size() - skip);
            ++count;
        }
        if (count == 0)
            return true;
        ssize_t n = ::writev(fd, batch, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (!progressed(n))
            return false;
        // Steps over what was written: whole pieces, then part of one.
        while (next < pieces.size() && n >= pieces[next].size() - done) {
            n -= pieces[next].size() - done;
            done = 0;
            ++next;
        }
        done += n;
    }
    return true;
}

} // namespace FdIo
