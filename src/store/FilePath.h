#pragma once

#include <QByteArray>
#include <QString>

// The store's string form of file-system paths. Linux names are bytes and need not be UTF-8: valid UTF-8 decodes as
// usual, and every byte of an invalid sequence becomes the lone surrogate U+DC00 + byte, so that any name survives
// the round trip bytes -> string -> JSON -> string -> bytes unchanged.
namespace FilePath {

QString fromBytes(QByteArrayView bytes);
QByteArray toBytes(QStringView path);

// The last path component, trailing slashes ignored ("/" stays "/").
QString fileName(QStringView path);

// The folder part of a path ("/a/b" -> "/a", "/a" -> "/").
QString parent(QStringView path);

// A name usable as one entry of a folder: not empty, not "." or "..", without "/" or NUL.
bool isPlainName(QStringView name);

// path joined with a plain name.
QString join(QStringView folder, QStringView name);

// An absolute path with "." parts, empty parts and the parts that ".." undoes taken out, by the text alone (no link
// is looked at: "a/link/.." is "a"); ".." above the root stays at the root. A relative path comes back unchanged.
QString normalized(QStringView path);
// The absolute form of path: relative to folder, then normalized.
QString absolute(QStringView path, QStringView folder);
// The process's working folder, from its bytes (not necessarily UTF-8); empty when it cannot be had.
QString workingDirectory();

} // namespace FilePath
