#pragma once

#include "store/StoreFolder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <dirent.h>

#include <sys/types.h>

// Small POSIX building blocks shared by the path-based file operations and the opened store folder.
namespace PosixIo {

// open/openat that retry on EINTR.
int openRetrying(const char* path, int flags, mode_t mode = 0);
int openAtRetrying(int dir, const char* name, int flags, mode_t mode = 0);

// Writes all bytes, retrying short writes and EINTR.
bool writeAll(int fd, QByteArrayView bytes);

// Reads a regular file from its opened descriptor, at most maxBytes: more counts as too large. The file's size is
// only a hint (a sparse file may claim far more than it holds), never an amount to reserve.
StoreFolder::ReadResult readAll(int fd, qint64 maxBytes);

// Removes name inside the folder parent, descending into real folders only: a link is removed itself.
bool removeAt(int parent, const char* name);

// Creates the folder and any missing parents, each 0700; true when a folder is there afterwards, else the reason is
// in errno.
bool makeDirs(const QByteArray& path);

// The names in a directory stream, "." and ".." left out, in the FilePath string form; closes the stream.
QStringList takeNames(DIR* dir);

// True for "." and "..".
bool isDotOrDotDot(const char* name);

} // namespace PosixIo
