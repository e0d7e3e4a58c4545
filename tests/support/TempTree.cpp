/*
 * Builds files and folders below a temporary root from relative paths and removes the whole tree
 * on destruction. The helpers get their absolute paths through path() or dir(), and those that
 * create something hand back that path, or an empty string on failure.
 */
#include "support/TempTree.h"

#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

TempTree::TempTree()
{
    // QTemporaryDir cannot remove names that are not UTF-8; the tree removes itself on raw bytes.
    m_dir.setAutoRemove(false);
}

TempTree::~TempTree()
{
    if (m_dir.isValid())
        PosixFiles().remove(m_dir.path());
}

QString TempTree::path(const QString& relative) const
{
    // Canonical, so that a symbolic link in the temporary folder's own path does not make these
    // paths differ from resolved ones.
    const QString root = QFileInfo(m_dir.path()).canonicalFilePath();
    return relative.isEmpty() ? root : root + u'/' + relative;
}

QString TempTree::file(const QString& relative, const QByteArray& content)
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return {};
    return full;
}

QString TempTree::dir(const QString& relative)
{
    const QString full = path(relative);
    return QDir().mkpath(full) ? full : QString();
}

bool TempTree::move(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(path(to)).path());
    return ::rename(path(from).toUtf8().constData(), path(to).toUtf8().constData()) == 0;
}

QString TempTree::rawNameFile(const QString& folder, const QByteArray& name, const QByteArray& content)
{
    const QString folderPath = dir(folder);
    // Joined and opened as bytes, since a file name given to QFile goes through Qt's own encoding,
    // which cannot carry arbitrary bytes.
    const QByteArray full = FilePath::toBytes(folderPath) + '/' + name;
    const int fd = ::open(full.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    const bool ok = ::write(fd, content.constData(), size_t(content.size())) == content.size();
    ::close(fd);
    return ok ? FilePath::fromBytes(full) : QString();
}
