#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The text/uri-list and text/x-moz-url forms in which X11 peers pass addresses, read and written on raw bytes so
// that file names that are not UTF-8 pass unchanged.
namespace UriList {

// The URIs of a text/uri-list: lines ended by CRLF or LF, "#" comment lines and blank lines skipped, surrounding
// white space removed.
QList<QByteArray> entries(const QByteArray& data);
// The URLs of a text/x-moz-url: UTF-16 (UTF-8 accepted), each URL on a line followed by a line holding its title.
QList<QByteArray> mozEntries(const QByteArray& data);

// The local path of a file URI (file:///p, file://localhost/p or this machine's name), percent-decoded as bytes;
// nothing for any other URI, a remote host, a relative path or a malformed escape.
std::optional<QString> localPath(const QByteArray& uri);
// An absolute URL with a scheme; nothing for relative or malformed ones.
std::optional<QUrl> absoluteUrl(const QByteArray& uri);

// The file URI of a local path, every byte outside the unreserved set and "/" percent-encoded.
QByteArray fileUri(const QString& path);
// An address's text as one line of a text/uri-list: its characters as written, but for those a URI cannot hold
// (beyond ASCII, spaces and controls), which are percent-encoded in UTF-8.
QByteArray asUri(const QString& address);
// A text/uri-list of the given URIs, each line ended by CRLF.
QByteArray encode(const QList<QByteArray>& uris);

} // namespace UriList
