#include "shelf/ShelfSettings.h"

#include "shelf/Settings.h"

#include <QJsonValue>

namespace {

const QString kSide = QStringLiteral("side");
const QString kRemoveAfterDrag = QStringLiteral("removeAfterDrag");
const QString kAutoTuck = QStringLiteral("autoTuck");

bool onUnlessFalse(const Settings& settings, const QString& key)
{
    const QJsonValue v = settings.value(key);
    return v.isBool() ? v.toBool() : true;
}

} // namespace

ShelfSettings::ShelfSettings(std::shared_ptr<Settings> stored)
    : m_stored(std::move(stored))
{
}

ShelfSettings::Side ShelfSettings::side() const
{
    const QJsonValue side = m_stored->value(kSide);
    if (side.isUndefined() || side.toString() == QLatin1String("right"))
        return Side::right;
    return side.toString() == QLatin1String("left") ? Side::left : Side::other;
}

void ShelfSettings::setSide(Side side)
{
    if (side != Side::other)
        m_stored->setValue(kSide, side == Side::right ? QStringLiteral("right") : QStringLiteral("left"));
}

bool ShelfSettings::removeAfterDrag() const
{
    return onUnlessFalse(*m_stored, kRemoveAfterDrag);
}

void ShelfSettings::setRemoveAfterDrag(bool on)
{
    m_stored->setValue(kRemoveAfterDrag, on);
}

bool ShelfSettings::autoTuck() const
{
    return onUnlessFalse(*m_stored, kAutoTuck);
}

void ShelfSettings::setAutoTuck(bool on)
{
    m_stored->setValue(kAutoTuck, on);
}
