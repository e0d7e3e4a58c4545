/*
 * Sends each notice as an asynchronous D-Bus call and falls back to a beep when it cannot be
 * delivered. A disconnected bus is noticed at once and beeps before tell() returns; an error reply
 * is handled later, when the event loop delivers it.
 */
#include "platform/freedesktop/DesktopNotices.h"

#include "platform/PlatformLog.h"
#include "shelf/Desktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {

// The server's default time before a notification goes.
constexpr int kDefaultExpiry = -1;

} // namespace

// Serves as the interface name of the call as well.
const QString DesktopNotices::kService = QStringLiteral("org.freedesktop.Notifications");
const QString DesktopNotices::kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString DesktopNotices::kAppName = QStringLiteral("NuvakiTray");
const QString DesktopNotices::kIcon = QStringLiteral("nuvaki-tray");

DesktopNotices::DesktopNotices(const QDBusConnection& bus, std::shared_ptr<Desktop> desktop)
    : m_bus(bus)
    , m_desktop(std::move(desktop))
{
}

void DesktopNotices::tell(const QString& summary, const QString& reason)
{
    if (!m_bus.isConnected()) {
        qCWarning(lcPlatform).noquote().nospace()
            << "cannot notify \"" << summary << "\": no session bus - beeping instead";
        beep();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kIcon}};
    // The order and types must match Notify's signature: 0u is the unsigned id of a notification
    // to replace, here none, and the empty list means no action buttons.
    call << kAppName << 0u << kIcon << summary << reason << QStringList() << hints << kDefaultExpiry;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // The reply may come after this object is gone, so the handler captures no this, and the weak
    // pointer keeps a waiting call from prolonging the desktop's life.
    std::weak_ptr<Desktop> desktop = m_desktop;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, desktop, summary] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply(*watcher);
        if (!reply.isError())
            return;
        qCWarning(lcPlatform).noquote().nospace()
            << "cannot notify \"" << summary << "\": no notification service answers (" << reply.error().name() << ": "
            << reply.error().message() << ") - beeping instead";
        if (const auto alive = desktop.lock())
            alive->beep();
    });
}

void DesktopNotices::beep()
{
    if (m_desktop)
        m_desktop->beep();
}
