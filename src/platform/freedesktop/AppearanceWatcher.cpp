/*
 * Combines two sources of light or dark, the portal setting and the application palette, into one
 * current appearance. A portal signal refreshes m_portal, a palette change arrives through the
 * event filter, and both end in update(), where a portal value outranks the palette. update() acts
 * only on a real change, so the constructor hands the first value to Palette itself, without
 * emitting changed().
 */
#include "platform/freedesktop/AppearanceWatcher.h"

#include "platform/freedesktop/SettingsPortal.h"

#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

constexpr int kColorSchemeDark = 1;
constexpr int kColorSchemeLight = 2;

} // namespace

const QString AppearanceWatcher::kGroup = QStringLiteral("org.freedesktop.appearance");
const QString AppearanceWatcher::kKey = QStringLiteral("color-scheme");

AppearanceWatcher::AppearanceWatcher(std::shared_ptr<SettingsPortal> portal, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(portal))
{
    if (m_settings) {
        connect(m_settings.get(), &SettingsPortal::changed, this, [this](const QString& group, const QString& key) {
            // The portal object sends one signal for whatever setting changed, so others are
            // dropped here.
            if (group != kGroup || key != kKey)
                return;
            // A value that is gone becomes an invalid QVariant, which yields none and hands the
            // decision back to the palette.
            m_portal = fromColorScheme(m_settings->value(group, key).value_or(QVariant()));
            update();
        });
        if (const auto known = m_settings->value(kGroup, kKey))
            m_portal = fromColorScheme(*known);
    }
    if (qGuiApp)
        qGuiApp->installEventFilter(this);
    // Without an application object there is no palette to ask, and the member's default, light,
    // stays.
    m_appearance = m_portal ? *m_portal : (qGuiApp ? fromPalette(QGuiApplication::palette()) : m_appearance);
    Palette::setDesktopAppearance(m_appearance);
}

AppearanceWatcher::~AppearanceWatcher() = default;

std::optional<Palette::Appearance> AppearanceWatcher::fromColorScheme(const QVariant& value)
{
    QVariant inner = value;
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    // The portal sends an unsigned 32-bit number; accept any integer type but nothing that merely converts to one.
    bool isInteger = false;
    // Checking the type first matters because toLongLong() would also turn the string "1" or a
    // true boolean into 1.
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
    // Lightness runs from 0 to 1: a grey of 32 out of 255 gives about 0.13, so dark; exactly 0.5
    // counts as light.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Palette::Appearance::dark : Palette::Appearance::light;
}

bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void AppearanceWatcher::update()
{
    const Palette::Appearance now = m_portal ? *m_portal : fromPalette(QGuiApplication::palette());
    if (now == m_appearance)
        return;
    // Both the member and Palette hold the new value before the signal goes out, so a slot that
    // reads either sees it.
    m_appearance = now;
    Palette::setDesktopAppearance(now);
    emit changed();
}
