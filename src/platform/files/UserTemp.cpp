/*
 * Settles on one folder that belongs to the user alone, and places temporary folders and the
 * preview file inside it. The other public functions start from userTempDir and give up when it
 * has no answer, so its ownership and mode checks hold for them too. The folder is worked out anew
 * on each call, as no state is kept.
 */
#include "platform/files/UserTemp.h"

#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

// Uses lstat, so a link fails even when it leads to a private folder. The mode must be exactly
// 0700 in its permission bits: 0750 is refused.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0777) == 0700;
}

// Why path is not a private folder of this user's.
QString notPrivate(const QByteArray& path)
{
    // Tests in the same order as isPrivateFolder, so that the first condition that failed is the
    // one told.
    struct stat st;
    QString why;
    if (::lstat(path.constData(), &st) != 0) {
        const int error = errno;
        why = QString::fromLocal8Bit(std::strerror(error));
    } else if (S_ISLNK(st.st_mode))
        why = QStringLiteral("a symbolic link is in its place");
    else if (!S_ISDIR(st.st_mode))
        why = QStringLiteral("it is not a folder");
    else if (st.st_uid != ::getuid())
        why = QStringLiteral("it belongs to another user (uid %1)").arg(st.st_uid);
    else
        why = QStringLiteral("others may enter it (mode %1)").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return FilePath::fromBytes(path) + QStringLiteral(": ") + why;
}

} // namespace

std::optional<QString> userTempDir(QString* problem)
{
    const auto fail = [problem](const QString& why) -> std::optional<QString> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // An unset or unsuitable runtime folder is no failure; the search just goes on to the
    // temporary folder.
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return FilePath::fromBytes(runtime);
    // Qt answers an empty path when the temporary folder it is given does not exist: never fall back to "/".
    const QString temp = QDir::tempPath();
    if (!temp.startsWith(u'/'))
        return fail(QStringLiteral("no temporary folder"));
    // For uid 1000 and a temporary folder of "/tmp" this is "/tmp/nuvaki-tray-1000".
    const QByteArray own =
        FilePath::toBytes(FilePath::join(temp, u"nuvaki-tray-")) + QByteArray::number(qulonglong(::getuid()));
    // EEXIST is the normal case from the second call on, but tells nothing about whose folder it
    // is, so the check below must follow.
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        return fail(FilePath::fromBytes(own) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!isPrivateFolder(own))
        return fail(notPrivate(own));
    return FilePath::fromBytes(own);
}

std::optional<QString> makePrivateTempDir(const QString& prefix)
{
    const auto temp = userTempDir();
    if (!temp || !FilePath::isPlainName(prefix))
        return std::nullopt;
    // mkdtemp overwrites the six X in this buffer, so path holds the real name afterwards.
    QByteArray path = FilePath::toBytes(FilePath::join(*temp, prefix)) + "XXXXXX";
    if (!::mkdtemp(path.data()))
        return std::nullopt;
    return FilePath::fromBytes(path);
}

std::optional<QString> makeFreshTempDir(const QString& name)
{
    const auto temp = userTempDir();
    if (!temp || !FilePath::isPlainName(name))
        return std::nullopt;
    const QString path = FilePath::join(*temp, name);
    // Only this user can have put anything at the name: what an earlier run left there goes.
    PosixFiles().remove(path);
    // mkdir fails when anything still stands at the name, so a removal that did not succeed ends
    // here instead of passing old content off as a fresh folder.
    if (::mkdir(FilePath::toBytes(path).constData(), 0700) != 0 || !isPrivateFolder(FilePath::toBytes(path)))
        return std::nullopt;
    return path;
}

std::optional<QString> writePreviewText(const QString& text)
{
    const std::optional<QString> folder = userTempDir();
    if (!folder)
        return std::nullopt;
    // The name is fixed, so each call replaces the text of the one before.
    const QString path = *folder + QStringLiteral("/nuvaki-tray-preview.txt");
    // A failed write leaves the file as it was: the preview shows that, or nothing.
    PosixFiles().writeAtomic(path, text.toUtf8());
    return path;
}

} // namespace Platform
