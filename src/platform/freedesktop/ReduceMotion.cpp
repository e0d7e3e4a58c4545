#include "platform/freedesktop/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QStandardPaths>

#include <chrono>

namespace {

constexpr int kPortalTimeoutMs = 200;
// reduceMotion() is asked at every slide, and the portal's answer is a D-Bus round trip that can take up to
// kPortalTimeoutMs while the portal starts; a change on the desktop counts within this time instead.
constexpr std::chrono::seconds kCacheLifetime{3};

} // namespace

bool reduceMotion()
{
    using Clock = std::chrono::steady_clock;
    static std::optional<Clock::time_point> readAt;
    static bool cached = false;
    const Clock::time_point now = Clock::now();
    if (!readAt || now - *readAt >= kCacheLifetime) {
        cached = ReduceMotion::readNow();
        readAt = now;
    }
    return cached;
}

namespace ReduceMotion {

bool readNow()
{
    if (qgetenv("NUVAKI_REDUCE_MOTION") == "1")
        return true;
    const QString kdeglobals =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/kdeglobals");
    QFile kde(kdeglobals);
    if (kde.open(QIODevice::ReadOnly) && kdeAnimationsOff(kde.readAll()))
        return true;
    return gnomeAnimationsEnabled(QDBusConnection::sessionBus(), kPortalTimeoutMs) == false;
}

bool kdeAnimationsOff(QByteArrayView kdeglobals)
{
    bool inKdeGroup = false;
    std::optional<double> factor;
    while (!kdeglobals.isEmpty()) {
        const qsizetype end = kdeglobals.indexOf('\n');
        const QByteArrayView line = (end < 0 ? kdeglobals : kdeglobals.first(end)).trimmed();
        kdeglobals = end < 0 ? QByteArrayView() : kdeglobals.sliced(end + 1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // A group header, possibly with a flag such as [KDE][$i]; [KDE][Sub] is another group.
            inKdeGroup = line == "[KDE]" || line.startsWith("[KDE][$");
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inKdeGroup || equals < 0)
            continue;
        QByteArrayView key = line.first(equals).trimmed();
        // A key may carry flags or a locale: AnimationDurationFactor[$i].
        if (const qsizetype bracket = key.indexOf('['); bracket >= 0)
            key = key.first(bracket);
        if (key != "AnimationDurationFactor")
            continue;
        bool ok = false;
        const double value = line.sliced(equals + 1).trimmed().toDouble(&ok);
        factor = ok ? std::optional<double>(value) : std::nullopt;
    }
    return factor == 0.0;
}

std::optional<bool> gnomeAnimationsEnabled(const QDBusConnection& bus, int timeoutMs)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Read answers a variant holding the value in another variant; unwrap however deep it is.
    QVariant value = reply.arguments().constFirst();
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    if (value.metaType() != QMetaType::fromType<bool>())
        return std::nullopt;
    return value.toBool();
}

} // namespace ReduceMotion
