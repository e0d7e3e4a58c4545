/*
 * Turns a proposed name into one a folder can take, and writes a file there that shows its final
 * name only once its bytes are complete. A name is first reduced to a bare file name, then
 * numbered until one is free. The writer fills a hidden temporary file and commits it by a rename
 * that replaces nothing; a writer dropped before that removes its temporary file. Folder entries
 * are reached through an open descriptor of the folder, so they stay in the same folder even if
 * its path changes meanwhile.
 */
#include "platform/promises/PromiseFolder.h"

#include "base/FdIo.h"
#include "intake/UriList.h"
#include "platform/PlatformLog.h"
#include "platform/files/PosixIo.h"
#include "store/FilePath.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

// The longest start of the text that fits maxBytes, never splitting a surrogate pair, found in one pass that stops
// at the limit (a hostile name may be long); a cut that leaves white space at the end takes it off too, so that a
// shortened name is still trimmed.
QString shortened(QString text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        // A surrogate pair is measured as one step of four bytes: with maxBytes 6, "abc" followed
        // by a pair stops at 3, since 3 + 4 exceeds 6.
        const qsizetype units =
            text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
        const qsizetype size = utf8Size(QStringView(text).sliced(end, units));
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        end += units;
    }
    if (end == text.size())
        return text;
    text.truncate(end);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

// The extension with its dot, when the name has a short one after something else.
qsizetype extensionStart(const QString& name)
{
    // Only the last dot counts, so "a.tar.gz" gives ".gz"; ".profile" and "name." have no
    // extension. Returning the full length then makes the extension an empty slice and the stem
    // the whole name.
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

int openFolder(const QString& folder)
{
    // O_NOFOLLOW refuses a folder whose last path component is a symbolic link.
    return PosixIo::openRetrying(FilePath::toBytes(folder).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Gives the temporary file its name without replacing anything there: RENAME_NOREPLACE, or a hard link where the
// file system cannot do that.
int renameNoReplace(int folder, const char* from, const char* to)
{
    // Returns 0 or the errno value. Both ways report a taken name as EEXIST, which commit() relies
    // on to try the next number.
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(folder, from, folder, to, 0) != 0)
        return errno;
    ::unlinkat(folder, from, 0);
    return 0;
}

} // namespace

QString fallbackName()
{
    return QCoreApplication::translate("PromiseFolder", "File");
}

QString reducedName(const QString& proposed, const QString& fallback)
{
    // The order matters: the name is cut at a NUL, then reduced to what follows the last slash, so
    // "../a/b.txt" becomes "b.txt". The length limit comes last, in candidate(), because a
    // replacement character takes three bytes in UTF-8.
    QString name = proposed;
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
    // Leading dots go too, so the result is never hidden, and "." or ".." ends up empty and takes
    // the fallback. The fallback is reduced by the same rules, with an empty one behind it, so the
    // recursion ends after one step.
    name = trimmedFront(name, true).trimmed();
    if (name.isEmpty())
        return fallback.isEmpty() ? fallbackName() : reducedName(fallback, {});
    return candidate(name, 1);
}

QString candidate(const QString& name, int n)
{
    const qsizetype dot = extensionStart(name);
    const QString extension = name.sliced(dot);
    // The extension and number are kept whole and the stem gives way: "photo.jpg" with n = 2
    // becomes "photo 2.jpg", and a long stem loses its end instead.
    const qsizetype room = kMaxNameBytes - utf8Size(extension);
    if (n <= 1)
        return shortened(name.first(dot), room) + extension;
    const QString suffix = QStringLiteral(" %1").arg(n);
    QString stem = shortened(name.first(dot), room - utf8Size(suffix));
    // A name at the limit that already ends in the suffix would come back as itself: one character less makes the
    // numbered candidate shorter than the first, so never equal to it.
    if (stem + suffix + extension == shortened(name.first(dot), room) + extension)
        stem = shortened(stem, utf8Size(stem) - 1);
    return stem + suffix + extension;
}

std::optional<QString> freeName(const QString& folder, const QString& name)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return std::nullopt;
    std::optional<QString> found;
    for (int n = 1; n <= kMaxCandidates && !found; ++n) {
        const QString next = candidate(name, n);
        struct stat st;
        // A symbolic link counts as taken even when its target is missing. Only ENOENT shows that
        // a name is free; another error ends the search with nothing.
        if (::fstatat(fd, FilePath::toBytes(next).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (errno != ENOENT)
            break;
        found = next;
    }
    ::close(fd);
    return found;
}

bool keepDelivered(const QString& folder, const QString& name)
{
    const int fd = openFolder(folder);
    if (fd < 0)
        return false;
    const QByteArray entry = FilePath::toBytes(name);
    struct stat st;
    bool kept = false;
    if (::fstatat(fd, entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link count above one means that the same file also has another name, so it is treated
        // like a link, folder or special file: not kept.
        kept = S_ISREG(st.st_mode) && st.st_nlink == 1;
        if (!kept && !PosixIo::removeAt(fd, entry.constData()))
            qCWarning(lcPlatform) << "removing what was delivered in place of a file:" << FilePath::join(folder, name)
                                  << std::strerror(errno);
    }
    ::close(fd);
    return kept;
}

QByteArray fileUrl(const QString& path)
{
    const QByteArray host = QUrl::toPercentEncoding(QSysInfo::machineHostName());
    return "file://" + host + UriList::fileUri(path).sliced(7);
}

std::unique_ptr<Writer> Writer::create(const QString& folder, qint64 maxBytes)
{
    const int dir = openFolder(folder);
    if (dir < 0)
        return nullptr;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        // O_EXCL turns a name collision into EEXIST, which draws another random name. On success
        // the writer owns both descriptors.
        const QByteArray name =
            ".promise-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
        const int fd =
            PosixIo::openAtRetrying(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            return std::unique_ptr<Writer>(new Writer(dir, fd, name, maxBytes));
        if (errno != EEXIST)
            break;
    }
    ::close(dir);
    return nullptr;
}

Writer::Writer(int folder, int fd, QByteArray temporary, qint64 maxBytes)
    : m_folder(folder)
    , m_fd(fd)
    , m_temporary(std::move(temporary))
    , m_maxBytes(maxBytes)
{
}

Writer::~Writer()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // The folder's descriptor is closed last, as removing the temporary file still needs it.
    if (!m_committed)
        ::unlinkat(m_folder, m_temporary.constData(), 0);
    ::close(m_folder);
}

bool Writer::write(QByteArrayView bytes)
{
    // A block that would pass the limit is refused whole: with 90 of 100 bytes written, 10 more
    // fit and 11 do not. Subtracting avoids the overflow that adding the sizes could cause.
    if (bytes.size() > m_maxBytes - m_size) {
        m_full = true;
        return false;
    }
    if (m_fd < 0 || !FdIo::writeAll(m_fd, bytes))
        return false;
    m_size += bytes.size();
    return true;
}

std::optional<QString> Writer::commit(const QString& name)
{
    if (m_fd < 0 || m_committed)
        return std::nullopt;
    // Closing comes first, so that a write error reported only at close keeps the file from
    // getting its name. Clearing m_fd keeps the destructor from closing it again and makes later
    // writes and commits fail.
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
