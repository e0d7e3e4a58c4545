/*
 * Builds trash folder paths from the user's data folder, a mount root and the numeric user id, and
 * judges by the path's text alone whether it lies in a trash can.
 */
#include "platform/Trash.h"

#include <QStandardPaths>

#include <unistd.h>

namespace Trash {

namespace {

QString homeTrash() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
}

QString uid() {
    return QString::number(::getuid());
}

} // namespace

QString homeTrashFiles() {
    return homeTrash() + QStringLiteral("/files");
}

QStringList mountTrashFiles(const QString& mountRoot) {
    // The slash is added just when missing: "/" gives "/.Trash/" and "/mnt/usb" gives
    // "/mnt/usb/.Trash/".
    const QString root = mountRoot.endsWith(u'/') ? mountRoot : mountRoot + u'/';
    return {root + QStringLiteral(".Trash/") + uid() + QStringLiteral("/files"),
            root + QStringLiteral(".Trash-") + uid() + QStringLiteral("/files")};
}

bool isTrashed(const QString& path) {
    return path.contains(QStringLiteral("/.Trash/")) || path.startsWith(homeTrash() + u'/') ||
           path.contains(QStringLiteral("/.Trash-") + uid() + u'/');
}

} // namespace Trash
