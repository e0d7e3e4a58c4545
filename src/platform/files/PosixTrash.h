#pragma once

#include <QByteArray>
#include <QHash>

// Moves entries into the freedesktop trash can of their file system, each with its .trashinfo, so that any file
// manager lists and restores them: the home trash for the home file system, else $topdir/.Trash/$uid (when
// $topdir/.Trash is a real sticky folder) or $topdir/.Trash-$uid. No symbolic link is followed on the way, in the
// trash or at the entry: a link is moved itself.
class PosixTrash final {
public:
    // homeTrash is $XDG_DATA_HOME/Trash; the folders above it are taken as the user made them.
    explicit PosixTrash(QByteArray homeTrash);

    // Moves the entry name of the open folder dir, whose absolute path without links is dirPath, into a trash can.
    // True when it is there with its .trashinfo; otherwise both stay as they were (a failure is logged).
    // Main thread only.
    bool trash(int dir, const QByteArray& dirPath, const QByteArray& name);

private:
    QByteArray m_homeTrash;
    // Per can and name that was taken, the number the last free name had: a tray of pictures all named alike, cleared
    // at once, then takes one try per picture instead of trying every name taken before it.
    QHash<QByteArray, int> m_lastNumber;
};
