/*
 * Walks a folder recursively into one flat list, a folder's entry standing directly before its
 * contents.
 */
#include "support/TreeListing.h"

#include "store/FilePath.h"

#include <QDir>

namespace {

void listInto(const QString& root, const QString& folder, QList<TreeEntry>& out)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        TreeEntry entry;
        entry.path = folder + u'/' + name;
        // With root /t/a, the path /t/a/b/c gives b/c: the extra 1 drops the slash, so root must
        // not end in one.
        entry.relative = entry.path.mid(root.size() + 1);
        if (::lstat(FilePath::toBytes(entry.path).constData(), &entry.status) != 0)
            continue;
        // Copied out because the entry is moved into the list before the recursion needs its path.
        const QString path = entry.path;
        const bool folderEntry = S_ISDIR(entry.status.st_mode);
        out.append(std::move(entry));
        if (folderEntry)
            listInto(root, path, out);
    }
}

} // namespace

QList<TreeEntry> listTree(const QString& root)
{
    QList<TreeEntry> out;
    listInto(root, root, out);
    return out;
}
