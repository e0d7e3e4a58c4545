#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Entries of the shared thumbnail cache as the tests and the fake thumbnail service make them, independently of the
// code under test.
namespace ThumbnailEntries {

// Where the entry filed under the address uri lies in a size folder of the cache at root.
QString path(const QString& root, const QString& folder, const QByteArray& uri);

// Writes image as the entry filed under filedUnder, with the keys Thumb::URI and Thumb::MTime (empty ones left
// out); the folder is made when missing.
bool write(const QString& root, const QString& folder, QImage image, const QByteArray& filedUnder,
           const QByteArray& uriKey, const QByteArray& mtimeKey);

} // namespace ThumbnailEntries
