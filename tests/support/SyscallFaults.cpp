/*
 * Defines file-system calls under their libc names, so that this process's calls land here first
 * and then go on to the real ones found with dlsym. Each replacement asks step() before passing
 * the call on; step() counts and logs it and compares its number with the k that arm() set. One
 * State is shared by arm(), step() and the query functions. arm() has to run on the thread whose
 * calls are to count, and the counter and log stay readable after disarm().
 */
#include "support/SyscallFaults.h"

#include <QList>

#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

struct State {
    bool armed = false;
    SyscallFaults::Mode mode = SyscallFaults::Mode::count;
    int k = 0;
    int error = EIO;
    int calls = 0;
    pthread_t thread{};
    QStringList log;
    QList<bool> writes;
    // Set while a replaced call runs, so that what the bookkeeping itself does is not counted.
    bool inside = false;
};

// A function-local static is built at first use, so a replaced call made while other static
// objects are still being constructed finds a ready State.
State& state()
{
    static State s;
    return s;
}

enum class Step { go, fail, shortWrite, zeroWrite };

// Counts a call of the armed thread and says what it is to do.
Step step(const char* call, const char* path, const char* other = nullptr, bool writes = false)
{
    State& s = state();
    // Calls of other threads pass through without a number, so that background work cannot shift
    // which call is the k-th.
    if (!s.armed || s.inside || !pthread_equal(pthread_self(), s.thread))
        return Step::go;
    s.inside = true;
    ++s.calls;
    QString entry = QString::fromLatin1(call);
    if (path)
        entry += u' ' + QString::fromLocal8Bit(path);
    if (other)
        entry += QStringLiteral(" -> ") + QString::fromLocal8Bit(other);
    s.log.append(entry);
    s.writes.append(writes);
    s.inside = false;
    // With k = 3 the first two calls go through, the third takes the fault and the fourth goes
    // through again. A k of 0, or one beyond the last call, never matches, which leaves a pure
    // count.
    if (s.calls != s.k || s.mode == SyscallFaults::Mode::count)
        return Step::go;
    switch (s.mode) {
    case SyscallFaults::Mode::crash:
        ::_exit(SyscallFaults::kCrashed);
    case SyscallFaults::Mode::shortWrite:
        // A call that writes nothing cannot be cut short; it leaves the switch and fails with the
        // error instead.
        if (writes)
            return Step::shortWrite;
        break;
    case SyscallFaults::Mode::zeroWrite:
        if (writes)
            return Step::zeroWrite;
        break;
    case SyscallFaults::Mode::fail:
    case SyscallFaults::Mode::count:
        break;
    }
    // Set last, because the string and list work above may change errno.
    errno = s.error;
    return Step::fail;
}

template <typename F>
F next(const char* name)
{
    // RTLD_NEXT looks past this definition to the next one in search order; calling the function
    // by its name would only come back here.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

namespace SyscallFaults {

void arm(Mode mode, int k, int error)
{
    State& s = state();
    s.log.clear();
    s.writes.clear();
    s.mode = mode;
    s.k = k;
    s.error = error;
    s.calls = 0;
    s.thread = pthread_self();
    s.armed = true;
}

void disarm()
{
    state().armed = false;
}

int calls()
{
    return state().calls;
}

QStringList log()
{
    return state().log;
}

bool wrote(int k)
{
    const State& s = state();
    // k counts from 1 while the list starts at 0; a k outside the calls made gives false.
    return k >= 1 && k <= s.writes.size() && s.writes[k - 1];
}

} // namespace SyscallFaults

// The replaced calls, with the declarations' own exception specifications.
extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (step("open", path) != Step::go)
        return -1;
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (step("openat", path) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int mkdir(const char* path, mode_t mode) noexcept
{
    if (step("mkdir", path) != Step::go)
        return -1;
    static const auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) noexcept
{
    if (step("mkdirat", path) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
    return real(dir, path, mode);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    if (step("renameat", from, to) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    if (step("renameat2", from, to) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(fromDir, from, toDir, to, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    if (step("linkat", from, to) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return real(fromDir, from, toDir, to, flags);
}

int unlinkat(int dir, const char* path, int flags) noexcept
{
    if (step("unlinkat", path) != Step::go)
        return -1;
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}

ssize_t read(int fd, void* buffer, size_t bytes)
{
    if (step("read", nullptr) != Step::go)
        return -1;
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    return real(fd, buffer, bytes);
}

ssize_t write(int fd, const void* buffer, size_t bytes)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    // A write of one byte or none is not marked as a write, since half of it would be nothing:
    // both cut modes make it fail, and wrote() says false for it.
    switch (step("write", nullptr, nullptr, bytes > 1)) {
    case Step::go:
        break;
    case Step::fail:
        return -1;
    case Step::shortWrite:
        // Of 9 bytes the real call gets 4, and its own result is returned, so what the caller is
        // told matches what was written.
        return real(fd, buffer, bytes / 2);
    case Step::zeroWrite:
        return 0;
    }
    return real(fd, buffer, bytes);
}

// A save writes its pieces with writev: a short write there is half of the first piece.
ssize_t writev(int fd, const iovec* pieces, int count)
{
    static const auto real = next<ssize_t (*)(int, const iovec*, int)>("writev");
    size_t bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += pieces[i].iov_len;
    switch (step("writev", nullptr, nullptr, bytes > 1)) {
    case Step::go:
        break;
    case Step::fail:
        return -1;
    case Step::shortWrite:
        // With pieces of 10 and 20 bytes, 5 bytes of the first go out and the second is left out.
        // A first piece of one byte goes out whole, which is still short because the total is
        // above one byte.
        if (count > 0 && pieces[0].iov_len > 1) {
            const iovec half{pieces[0].iov_base, pieces[0].iov_len / 2};
            return real(fd, &half, 1);
        }
        return real(fd, pieces, 1);
    case Step::zeroWrite:
        return 0;
    }
    return real(fd, pieces, count);
}

int fsync(int fd)
{
    if (step("fsync", nullptr) != Step::go)
        return -1;
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int fdatasync(int fd)
{
    if (step("fdatasync", nullptr) != Step::go)
        return -1;
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

} // extern "C"
