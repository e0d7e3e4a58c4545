#include "platform/freedesktop/AppearanceWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

constexpr int kPortalTimeoutMs = 200;
constexpr int kColorSchemeDark = 1;
constexpr int kColorSchemeLight = 2;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

std::optional<Palette::Appearance> readColorScheme(const QDBusConnection& bus)
{
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
    call << kAppearanceGroup << kColorSchemeKey;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kPortalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return AppearanceWatcher::fromColorScheme(reply.arguments().constFirst());
}

} // namespace

AppearanceWatcher::AppearanceWatcher(QObject* parent)
    : AppearanceWatcher(QDBusConnection::sessionBus(), parent)
{
}

AppearanceWatcher::AppearanceWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
{
    if (bus.isConnected()) {
        QDBusConnection(bus).connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                                     this, SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        m_portal = readColorScheme(bus);
    }
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
    m_appearance = m_portal ? *m_portal : (qGuiApp ? fromPalette(QGuiApplication::palette()) : m_appearance);
    Palette::setDesktopAppearance(m_appearance);
}

std::optional<Palette::Appearance> AppearanceWatcher::fromColorScheme(const QVariant& value)
{
    QVariant inner = value;
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    // The portal sends an unsigned 32-bit number; accept any integer type but nothing that merely converts to one.
    bool isInteger = false;
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        isInteger = true;
        break;
    default:
        break;
    }
    if (!isInteger)
        return std::nullopt;
    const qlonglong scheme = inner.toLongLong();
    if (scheme == kColorSchemeDark)
        return Palette::Appearance::dark;
    if (scheme == kColorSchemeLight)
        return Palette::Appearance::light;
    return std::nullopt;
}

Palette::Appearance AppearanceWatcher::fromPalette(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Palette::Appearance::dark : Palette::Appearance::light;
}

bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void AppearanceWatcher::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    if (group != kAppearanceGroup || key != kColorSchemeKey)
        return;
    m_portal = fromColorScheme(value.variant());
    update();
}

void AppearanceWatcher::update()
{
    const Palette::Appearance now = m_portal ? *m_portal : fromPalette(QGuiApplication::palette());
    if (now == m_appearance)
        return;
    m_appearance = now;
    Palette::setDesktopAppearance(now);
    emit changed();
}
