/*
 * Opens files and addresses through Qt's desktop opener and shows files in the file manager over
 * D-Bus. Paths become percent-encoded addresses first, both for the opener and for the ShowItems
 * call. Failures to open are logged and not reported to the caller, while reveal() falls back to
 * opening a folder, either at once without a bus or later from the reply handler.
 */
#include "platform/freedesktop/DesktopServices.h"

#include "intake/UriList.h"
#include "platform/PlatformLog.h"
#include "store/FilePath.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace {

// A file's address from its bytes: names need not be UTF-8.
QUrl fileUrl(const QString& path)
{
    // The address is already percent-encoded, so it is parsed as such; building it from the path's
    // text would encode the name as UTF-8.
    return QUrl::fromEncoded(UriList::fileUri(path));
}

} // namespace

const QString DesktopServices::kService = QStringLiteral("org.freedesktop.FileManager1");
const QString DesktopServices::kPath = QStringLiteral("/org/freedesktop/FileManager1");

DesktopServices::DesktopServices()
    : DesktopServices(QDBusConnection::sessionBus())
{
}

DesktopServices::DesktopServices(const QDBusConnection& bus)
    : m_bus(bus)
{
}

void DesktopServices::openFile(const QString& path)
{
    if (!QDesktopServices::openUrl(fileUrl(path)))
        qCWarning(lcPlatform).noquote().nospace() << "cannot open " << path << ": no application opened it";
}

void DesktopServices::openAddress(const QString& address)
{
    if (!QDesktopServices::openUrl(QUrl(address)))
        qCWarning(lcPlatform).noquote().nospace() << "cannot open " << address << ": no application opened it";
}

void DesktopServices::reveal(const QStringList& paths)
{
    // paths.first() below needs at least one element.
    if (paths.isEmpty())
        return;
    // Only the fallback uses this: for /a/x and /b/y it opens /a alone.
    const QString folder = FilePath::parent(paths.first());
    if (!m_bus.isConnected()) {
        QDesktopServices::openUrl(fileUrl(folder));
        return;
    }
    QStringList uris;
    for (const QString& path : paths)
        uris.append(QString::fromLatin1(UriList::fileUri(path)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // The handler holds its own copy of folder and no this, so it still works if this object is
    // destroyed before the reply. The watcher has no parent and deletes itself here.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        watcher->deleteLater();
        if (const QDBusPendingReply<> reply(*watcher); reply.isError()) {
            // Routine on desktops whose file manager has no such service: the folder opens instead.
            qCInfo(lcPlatform) << "no file manager answers ShowItems:" << reply.error().name() << "- opening" << folder;
            QDesktopServices::openUrl(fileUrl(folder));
        }
    });
}

void DesktopServices::beep()
{
    QApplication::beep();
}
