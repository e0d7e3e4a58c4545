/*
 * Formats tray items for "--list", as tab-separated lines or as JSON, and reads the saved list for
 * when no running tray gives one. Both formats look at the disk as they are made, so an item whose
 * files are all gone is still listed, only without paths. Reading the saved list and formatting it
 * are separate steps, joined by the caller.
 */
#include "app/Listing.h"

#include "store/FilePath.h"
#include "store/ItemJson.h"
#include "store/Kind.h"
#include "store/Store.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Listing {

namespace {

// The paths of the item that are on disk now, as they are.
QStringList presentPaths(const TrayItem& item)
{
    // A symbolic link counts as present even when its target is gone, as lstat does not follow it.
    QStringList present;
    for (const QString& path : item.paths) {
        struct stat status;
        if (::lstat(FilePath::toBytes(path).constData(), &status) == 0)
            present.append(path);
    }
    return present;
}

// Works on bytes, which cannot split a character: in UTF-8 these three values never occur inside a
// longer sequence. Escaping the backslash too keeps the result reversible: a line break becomes
// \n, while a backslash followed by the letter n becomes \\n.
QByteArray escaped(QStringView field)
{
    const QByteArray bytes = FilePath::toBytes(field);
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (c == '\t')
            out.append("\\t");
        else if (c == '\n')
            out.append("\\n");
        else if (c == '\\')
            out.append("\\\\");
        else
            out.append(c);
    }
    return out;
}

} // namespace

QByteArray text(const QList<TrayItem>& items)
{
    QByteArray out;
    for (const TrayItem& item : items) {
        out.append(kindString(item.kind).toUtf8());
        // A text or address item has exactly one field, empty when the item holds no text, so its
        // line still has a tab after the kind. The other kinds have as many fields as paths
        // present, possibly none.
        const QStringList fields = item.kind == Kind::text || item.kind == Kind::url
                                       ? QStringList{item.text.value_or(QString())}
                                       : presentPaths(item);
        for (const QString& field : fields)
            out.append('\t').append(escaped(field));
        out.append('\n');
    }
    return out;
}

namespace {

// The stored time (seconds since 2001-01-01 UTC) as scripts read times: ISO 8601 in UTC, to the millisecond.
QString addedText(double added)
{
    const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // Rounded to whole milliseconds: 1.5 becomes 1500 and prints as 2001-01-01T00:00:01.500Z.
    return epoch.addMSecs(qint64(std::llround(added * 1000))).toString(Qt::ISODateWithMs);
}

} // namespace

// An empty list still gives an array, where the text form gives no output at all.
QByteArray json(const QList<TrayItem>& items)
{
    QJsonArray array;
    for (const TrayItem& item : items) {
        QJsonObject object{{QStringLiteral("kind"), kindString(item.kind)},
                           {QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("added"), addedText(item.added)}};
        if (item.kind == Kind::text)
            object.insert(QStringLiteral("text"), item.text.value_or(QString()));
        else if (item.kind == Kind::url)
            object.insert(QStringLiteral("url"), item.text.value_or(QString()));
        else
            object.insert(QStringLiteral("paths"), QJsonArray::fromStringList(presentPaths(item)));
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

std::optional<QList<TrayItem>> fromStore(const QString& storeDir, QString* problem)
{
    const QByteArray path = FilePath::toBytes(FilePath::join(storeDir, QStringLiteral("items.json")));
    // Puts the path before the reason and returns the empty result, so each failing step can
    // return it directly. The problem pointer must not be null.
    const auto fail = [&](const QString& why) -> std::optional<QList<TrayItem>> {
        *problem = FilePath::fromBytes(path) + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    // Read alone: the lock stays free for a tray that starts meanwhile, and a damaged list is left as it is.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // With O_NOFOLLOW the open fails when items.json is itself a symbolic link, and that is told
    // as a problem.
    if (fd < 0) {
        // No file yet means an empty list, not a failure.
        if (errno == ENOENT)
            return QList<TrayItem>();
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QByteArray bytes;
    char buffer[65536];
    ssize_t n = 0;
    // After the loop n tells how it ended: zero at the end of the file, negative on a read error,
    // positive when the next chunk would have passed the size limit. A list of exactly
    // kMaxListBytes is accepted.
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > Store::kMaxListBytes)
            break;
        bytes.append(buffer, n);
    }
    // Kept because close may change errno; it has a meaning only when n is negative.
    const int error = errno;
    ::close(fd);
    if (n < 0)
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    if (n > 0)
        return fail(QCoreApplication::translate("main", "the list is larger than %1 bytes").arg(Store::kMaxListBytes));
    auto items = ItemJson::decode(bytes);
    if (!items)
        return fail(QCoreApplication::translate("main", "the list is damaged"));
    return items;
}

} // namespace Listing
