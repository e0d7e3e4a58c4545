/*
 * Builds trash folder paths and compares paths with them as text, so symbolic links are not
 * resolved.
 */
#include "platform/files/Trash.h"

#include <QStandardPaths>

#include <unistd.h>

namespace Trash {

namespace {

QString uid()
{
    return QString::number(::getuid());
}

} // namespace

QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QString homeTrashFiles()
{
    return homeTrash() + QStringLiteral("/files");
}

QStringList mountTrashFiles(const QString& mountRoot)
{
    // The slash is added only where missing: for user 1000, "/" gives "/.Trash/1000/files" and
    // "/.Trash-1000/files".
    const QString root = mountRoot.endsWith(u'/') ? mountRoot : mountRoot + u'/';
    return {root + QStringLiteral(".Trash/") + uid() + QStringLiteral("/files"),
            root + QStringLiteral(".Trash-") + uid() + QStringLiteral("/files")};
}

bool isTrashed(const QString& path, const QString& homeTrash)
{
    static const QString mountCan = QStringLiteral("/.Trash-") + uid() + u'/';
    // The slash required after the home trash prefix keeps a sibling such as "Trash-old" from
    // counting as trashed.
    return path.contains(QLatin1String("/.Trash/")) ||
           (path.startsWith(homeTrash) && path.size() > homeTrash.size() && path[homeTrash.size()] == u'/') ||
           path.contains(mountCan);
}

bool isTrashed(const QString& path)
{
    return isTrashed(path, homeTrash());
}

} // namespace Trash
