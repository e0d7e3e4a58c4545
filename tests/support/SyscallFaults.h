#pragma once

#include <QStringList>

#include <cerrno>

// The file-system system calls of this process's main thread (open, openat, mkdir, mkdirat, renameat, renameat2,
// linkat, unlinkat, read, write, writev, fsync, fdatasync), counted while armed, with the k-th failing, cut short or
// ending the process: a test that links this in replaces those calls with its own, which go on to the real ones.
// Below the store's file interface, so that each step of an atomic write, a trash or a delivery fails in turn.
namespace SyscallFaults {

enum class Mode {
    // Every call goes through, counted.
    count,
    // The k-th call fails with the error.
    fail,
    // The k-th call, where it is a write of more than one byte, writes half and says so; any other fails.
    shortWrite,
    // The k-th call, where it is a write, writes nothing and returns 0; any other fails.
    zeroWrite,
    // The process ends with _exit in front of the k-th call, as a kill would leave it.
    crash,
};

// The status a child ends with when the crash came.
constexpr int kCrashed = 78;

// From now on, counting from 1, on the calling thread only.
void arm(Mode mode, int k, int error = EIO);
// Stops counting; nothing fails.
void disarm();
int calls();
// What each call was, in order ("renameat2 items.json.tmp-… -> items.json").
QStringList log();
// Whether the k-th call was a write.
bool wrote(int k);

} // namespace SyscallFaults
