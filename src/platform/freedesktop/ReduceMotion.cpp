/*
 * Decides from three sources, stopping at the first that asks for reduced motion: the environment
 * variable, KDE's settings file, then the portal. The file's verdict is kept with the time of its
 * reading and reused until it is too old. The portal is asked only for the value it already holds.
 * The parsing works on bytes alone and touches no state of the object.
 */
#include "platform/freedesktop/ReduceMotion.h"

#include "base/Clock.h"

#include <QFile>
#include <QStandardPaths>

const SettingsPortal::Key ReduceMotion::kGnomeAnimations{QStringLiteral("org.gnome.desktop.interface"),
                                                         QStringLiteral("enable-animations")};

ReduceMotion::ReduceMotion(std::shared_ptr<Clock> clock, std::shared_ptr<const SettingsPortal> portal)
    : m_clock(std::move(clock))
    , m_portal(std::move(portal))
{
}

bool ReduceMotion::active()
{
    if (qgetenv("NUVAKI_REDUCE_MOTION") == "1")
        return true;
    const double now = m_clock->now();
    // With a lifetime of 3, a reading made at 10.0 still serves a call at 12.9, and a call at 13.0
    // reads again. A missing file counts as a reading too.
    if (!m_fileReadAt || now - *m_fileReadAt >= kFileLifetime) {
        QFile kde(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/kdeglobals"));
        m_kdeOff = kde.open(QIODevice::ReadOnly) && kdeAnimationsOff(kde.read(1 << 20));
        m_fileReadAt = now;
    }
    if (m_kdeOff)
        return true;
    if (!m_portal)
        return false;
    const auto enabled = m_portal->value(kGnomeAnimations.group, kGnomeAnimations.key);
    // Only a real boolean false counts: no answer yet, or a value of another type, leaves motion
    // on.
    return enabled && enabled->metaType() == QMetaType::fromType<bool>() && !enabled->toBool();
}

bool ReduceMotion::kdeAnimationsOff(QByteArrayView kdeglobals)
{
    bool inKdeGroup = false;
    std::optional<double> factor;
    while (!kdeglobals.isEmpty()) {
        const qsizetype end = kdeglobals.indexOf('\n');
        const QByteArrayView line = (end < 0 ? kdeglobals : kdeglobals.first(end)).trimmed();
        // Cut off before the line is judged, so that each continue below still moves on.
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
        // The last assignment in the group wins, even an unreadable one: 0 followed by "abc"
        // leaves no factor, and an empty optional never equals 0.0.
        factor = ok ? std::optional<double>(value) : std::nullopt;
    }
    return factor == 0.0;
}
