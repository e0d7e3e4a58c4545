#pragma once

#include <QList>
#include <QString>

#include <sys/stat.h>

// One entry below a listed folder, as lstat saw it.
struct TreeEntry {
    QString path;
    // Below the listed folder, without a leading "/".
    QString relative;
    struct stat status;
};

// Every entry below root, depth first in name order, hidden and system ones included, links not followed: a link to
// a folder is an entry, never entered. An entry gone before lstat could read it is left out.
QList<TreeEntry> listTree(const QString& root);
