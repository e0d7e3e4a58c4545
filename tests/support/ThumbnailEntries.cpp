/*
 * Files a PNG under the MD5 hex name of its address, as the freedesktop thumbnail cache does, with
 * path() naming the place for write() and its callers alike.
 */
#include "support/ThumbnailEntries.h"

#include <QCryptographicHash>
#include <QDir>

namespace ThumbnailEntries {

QString path(const QString& root, const QString& folder, const QByteArray& uri)
{
    const QByteArray name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex();
    return root + u'/' + folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
}

bool write(const QString& root, const QString& folder, QImage image, const QByteArray& filedUnder,
           const QByteArray& uriKey, const QByteArray& mtimeKey)
{
    if (!QDir().mkpath(root + u'/' + folder))
        return false;
    // On the image, not through QImageWriter::setText, which cuts keys at their first colon.
    if (!uriKey.isEmpty())
        image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uriKey));
    if (!mtimeKey.isEmpty())
        image.setText(QStringLiteral("Thumb::MTime"), QString::fromLatin1(mtimeKey));
    // The name comes from filedUnder and the key from uriKey, so the two may differ: an entry can
    // be filed under one address and claim another.
    return image.save(path(root, folder, filedUnder), "png");
}

} // namespace ThumbnailEntries
