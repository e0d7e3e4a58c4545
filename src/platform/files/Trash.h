#pragma once

#include <QString>
#include <QStringList>

// The freedesktop trash cans: the home trash and the per-mount ones.
namespace Trash {

// The "files" folder of the home trash ($XDG_DATA_HOME/Trash/files).
QString homeTrashFiles();
// The "files" folders of the trash cans on the mount whose root is given: <mount>/.Trash/<uid>/files and
// <mount>/.Trash-<uid>/files.
QStringList mountTrashFiles(const QString& mountRoot);
// True when the path contains "/.Trash/" or lies inside the home trash or a "/.Trash-<uid>/" can.
bool isTrashed(const QString& path);
// The same, with the home trash folder (homeTrashFiles() without "/files") worked out once by the caller.
bool isTrashed(const QString& path, const QString& homeTrash);
QString homeTrash();

} // namespace Trash
