/*
 * Mirrors chosen desktop settings in a hash, so that a lookup never touches the bus. The
 * constructor subscribes to changes and then sends one asynchronous read for each key. Replies and
 * change signals both end in set(), which stores the value and announces it. Failed replies count
 * as answers too, so one unknown key does not hold back answered().
 */
#include "platform/freedesktop/SettingsPortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

// Peels until a plain value is left: a boolean in a variant in a variant comes out as a boolean,
// whose type callers can compare directly.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

const QString SettingsPortal::kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString SettingsPortal::kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SettingsPortal::kInterface = QStringLiteral("org.freedesktop.portal.Settings");

SettingsPortal::SettingsPortal(QList<Key> keys, QObject* parent)
    : SettingsPortal(QDBusConnection::sessionBus(), kService, std::move(keys), parent)
{
}

SettingsPortal::SettingsPortal(const QDBusConnection& bus, const QString& service, QList<Key> keys, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_service(service)
    , m_keys(std::move(keys))
{
    // Nothing is counted as unanswered here, so ready() is true at once and answered() is never
    // emitted.
    if (!m_bus.isConnected())
        return;
    // QtDBus finds the slot by its parameter types' registered names: without this, the connection fails (quietly)
    // unless something else happened to register the type first.
    qRegisterMetaType<QDBusVariant>();
    // Subscribed before the reads are sent, so that a change made after a read was answered is not
    // missed.
    m_bus.connect(m_service, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    for (const Key& key : std::as_const(m_keys)) {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, kPath, kInterface, QStringLiteral("Read"));
        call << key.group << key.key;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        ++m_unanswered;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, key] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusVariant> reply = *watcher;
            // A change heard meanwhile is newer than this answer.
            if (!reply.isError() && !m_values.contains(id(key.group, key.key)))
                set(key.group, key.key, reply.value().variant());
            if (--m_unanswered == 0)
                emit answered();
        });
    }
}

std::optional<QVariant> SettingsPortal::value(const QString& group, const QString& key) const
{
    const auto found = m_values.constFind(id(group, key));
    if (found == m_values.constEnd())
        return std::nullopt;
    return *found;
}

void SettingsPortal::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal is not limited to our keys, so changes of others are dropped here.
    for (const Key& watched : std::as_const(m_keys)) {
        if (watched.group == group && watched.key == key) {
            set(group, key, value.variant());
            return;
        }
    }
}

void SettingsPortal::set(const QString& group, const QString& key, const QVariant& value)
{
    // Stored before the signal goes out: a listener that calls value() from changed() gets the new
    // value.
    m_values.insert(id(group, key), unwrapped(value));
    emit changed(group, key);
}

// The line break keeps pairs apart: without it, group "a" with key "bc" and group "ab" with key
// "c" would share the entry "abc".
QString SettingsPortal::id(const QString& group, const QString& key)
{
    return group + u'\n' + key;
}
