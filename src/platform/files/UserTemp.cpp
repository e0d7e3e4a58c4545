#include "platform/files/UserTemp.h"

#include "platform/files/PosixFiles.h"
#include "store/FilePath.h"

#include <QDir>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

bool isPrivateFolder(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0777) == 0700;
}

} // namespace

std::optional<QString> userTempDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return FilePath::fromBytes(runtime);
    // Qt answers an empty path when the temporary folder it is given does not exist: never fall back to "/".
    const QString temp = QDir::tempPath();
    if (!temp.startsWith(u'/'))
        return std::nullopt;
    const QByteArray own =
        FilePath::toBytes(FilePath::join(temp, u"nuvaki-tray-")) + QByteArray::number(qulonglong(::getuid()));
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!isPrivateFolder(own))
        return std::nullopt;
    return FilePath::fromBytes(own);
}

std::optional<QString> makePrivateTempDir(const QString& prefix)
{
    const auto temp = userTempDir();
    if (!temp || !FilePath::isPlainName(prefix))
        return std::nullopt;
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
    if (::mkdir(FilePath::toBytes(path).constData(), 0700) != 0 || !isPrivateFolder(FilePath::toBytes(path)))
        return std::nullopt;
    return path;
}

std::optional<QString> writePreviewText(const QString& text)
{
    const std::optional<QString> folder = userTempDir();
    if (!folder)
        return std::nullopt;
    const QString path = *folder + QStringLiteral("/nuvaki-tray-preview.txt");
    // A failed write leaves the file as it was: the preview shows that, or nothing.
    PosixFiles().writeAtomic(path, text.toUtf8());
    return path;
}

} // namespace Platform
