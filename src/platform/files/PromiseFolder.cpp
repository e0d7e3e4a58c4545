/*
 * Turns proposed file names into plain ones and finds or claims a place for them in one folder.
 * freeName only looks for an unused candidate, while Writer fills a temporary file and then tries
 * the same sequence of candidates with a rename that cannot overwrite. Neither reduces a name
 * itself, so the caller does that first with reducedName. A Writer goes from create through its
 * writes to one commit, and its destructor deletes whatever was not committed.
 */
#include "platform/files/PromiseFolder.h"

#include "intake/UriList.h"
#include "platform/files/PosixIo.h"
#include "store/FilePath.h"

#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PromiseFolder {

namespace {

constexpr int kMaxCandidates = 9999;
constexpr int kMaxExtensionBytes = 32;
constexpr int kTemporaryAttempts = 16;

qsizetype utf8Size(QStringView text)
{
    return FilePath::toBytes(text).size();
}

// Drops characters from the end until the text fits, never splitting a surrogate pair; a cut that leaves white space
// at the end takes it off too, so that a shortened name is still trimmed.
QString shortened(QString text, qsizetype maxBytes)
{
    // Only a name that was really cut loses its trailing white space. As an example of the cut,
    // "ファイル" takes 12 bytes, so a limit of 10 leaves three characters in 9 bytes.
    bool cut = false;
    while (!text.isEmpty() && utf8Size(text) > maxBytes) {
        const qsizetype size =
            text.size() >= 2 && text.back().isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate() ? 2 : 1;
        text.chop(size);
        cut = true;
    }
    while (cut && !text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The extension with its dot, when the name has a short one after something else.
qsizetype extensionStart(const QString& name)
{
    // A leading dot or a final one starts no extension, and only the last dot counts: "a.tar.gz"
    // yields ".gz".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1 || utf8Size(QStringView(name).sliced(dot)) > kMaxExtensionBytes)
        return name.size();
    return dot;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString trimmedFront(QString text, bool dots)
{
    qsizetype start = 0;
    while (start < text.size() && (text.at(start).isSpace() || (dots && text.at(start) == u'.')))
        ++start;
    return text.sliced(start);
}

// O_NOFOLLOW guards the last part of the path only; links in the parts before it are still
// followed.
int openFolder(const QString& folder)
{
    return PosixIo::openRetrying(FilePath::toBytes(folder).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Gives the temporary file its name without replacing anything there: RENAME_NOREPLACE, or a hard link where the
// file system cannot do that.
int renameNoReplace(int folder, const char* from, const char* to)
{
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    // These two errors mean that the flag or the call is not supported. Others, EEXIST above all,
    // go back to the caller, which then tries its next candidate.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // linkat also fails with EEXIST when the name is taken, so both ways report a clash alike.
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

} // namespace

QString fallbackName()
{
    return QStringLiteral("ファイル");
}

QString reducedName(const QString& proposed, const QString& fallback)
{
    QString name = proposed;
    // The NUL cut comes before the search for "/", so a slash behind the terminator cannot choose
    // the name.
    if (const qsizetype nul = name.indexOf(QChar(0)); nul >= 0)
        name.truncate(nul);
    name = name.sliced(name.lastIndexOf(u'/') + 1);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (isControl(c.unicode())) {
            name[i] = u' ';
        } else if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            name[i] = QChar::ReplacementCharacter;
        }
    }
    // This also disposes of "." and "..", which become empty and lead to the fallback.
    name = trimmedFront(name, true).trimmed();
    // The inner call gets an empty fallback, so the recursion ends after one step.
    if (name.isEmpty())
        return fallback.isEmpty() ? fallbackName() : reducedName(fallback, {});
    return candidate(name, 1);
}

QString candidate(const QString& name, int n)
{
    const qsizetype dot = extensionStart(name);
    const QString extension = name.sliced(dot);
    const QString suffix = n > 1 ? QStringLiteral(" %1").arg(n) : QString();
    // The suffix and extension are paid for first. With n = 2 and ".txt", the stem may take 255 -
    // 2 - 4 = 249 bytes; even " 9999" with a 32-byte extension leaves it 218.
    const QString stem = shortened(name.first(dot), kMaxNameBytes - utf8Size(suffix) - utf8Size(extension));
    return stem + suffix + extension;
}

// The answer holds only for the moment of the check, as nothing reserves the name.
std::optional<QString> freeName(const QString& folder, const QString& name)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return std::nullopt;
    std::optional<QString> found;
    for (int n = 1; n <= kMaxCandidates && !found; ++n) {
        const QString next = candidate(name, n);
        struct stat st;
        if (::fstatat(fd, FilePath::toBytes(next).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            break;
        found = next;
    }
    ::close(fd);
    return found;
}

QByteArray fileUrl(const QString& path)
{
    const QByteArray host = QUrl::toPercentEncoding(QSysInfo::machineHostName());
    return "file://" + host + UriList::fileUri(path).sliced(7);
}

std::unique_ptr<Writer> Writer::create(const QString& folder)
{
    const int dir = openFolder(folder);
    if (dir < 0)
        return nullptr;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        const QByteArray name =
            ".promise-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        const int fd =
            PosixIo::openAtRetrying(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // The Writer takes over both descriptors, so dir is closed here only when no file could be
        // made.
        if (fd >= 0)
            return std::unique_ptr<Writer>(new Writer(dir, fd, name));
        if (errno != EEXIST)
            break;
    }
    ::close(dir);
    return nullptr;
}

Writer::Writer(int folder, int fd, QByteArray temporary)
    : m_folder(folder)
    , m_fd(fd)
    , m_temporary(std::move(temporary))
{
}

Writer::~Writer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The unlink needs the folder's descriptor, which is therefore closed last.
    if (!m_committed)
        ::unlinkat(m_folder, m_temporary.constData(), 0);
    ::close(m_folder);
}

bool Writer::write(QByteArrayView bytes)
{
    if (m_fd < 0 || !PosixIo::writeAll(m_fd, bytes))
        return false;
    m_size += bytes.size();
    return true;
}

std::optional<QString> Writer::commit(const QString& name)
{
    if (m_fd < 0 || m_committed)
        return std::nullopt;
    // Closing may report a write error that was held back until now, so the file gets its name
    // only after a clean close. With m_fd at -1, later writes and commits are refused.
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!closed)
        return std::nullopt;
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString next = candidate(name, n);
        const int error = renameNoReplace(m_folder, m_temporary.constData(), FilePath::toBytes(next).constData());
        if (error == 0) {
            m_committed = true;
            return next;
        }
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace PromiseFolder
