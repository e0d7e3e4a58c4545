/*
 * Turns stored JSON values into typed settings and back, keeping no copy, so a changed value shows
 * at the next call. An absent or unusable value reads as a default, except a present side that is
 * neither left nor right, which is reported as other.
 */
#include "shelf/ShelfSettings.h"

#include "shelf/Settings.h"
#include "shelf/ShelfLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeySequence>

namespace {

const QString kSide = QStringLiteral("side");
const QString kRemoveAfterDrag = QStringLiteral("removeAfterDrag");
const QString kAutoTuck = QStringLiteral("autoTuck");
const QString kHotKey = QStringLiteral("hotKey");

// Only a stored JSON false turns the setting off: an absent key, null, 0 or the string "false"
// reads as true.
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
    // A side of other names no value to write, so setting it leaves the stored one as it is.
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

QKeyCombination ShelfSettings::hotKey() const
{
    const QJsonValue stored = m_stored->value(kHotKey);
    if (stored.isUndefined())
        return kDefaultHotKey;
    const QKeySequence sequence = QKeySequence::fromString(stored.toString(), QKeySequence::PortableText);
    // The sequence is indexed only when it holds exactly one combination: "Ctrl+K, Ctrl+C" counts
    // two, becomes Key_unknown and ends in the default with a warning, as does a value that is not
    // a string.
    const Qt::Key key = sequence.count() == 1 ? sequence[0].key() : Qt::Key_unknown;
    const bool modifierAlone =
        key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt || key == Qt::Key_Meta;
    if (stored.isString() && sequence.count() == 1 && key != Qt::Key_unknown && key != 0 && !modifierAlone)
        return sequence[0];
    // The value as it stands in the file, a string or not.
    const QByteArray shown = QJsonDocument(QJsonArray{stored}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    qCWarning(lcShelf).noquote() << "the hot key" << shown << "in the settings is not one key with its modifiers;"
                                 << "keeping" << QKeySequence(kDefaultHotKey).toString(QKeySequence::PortableText);
    return kDefaultHotKey;
}

void ShelfSettings::setAutoTuck(bool on)
{
    m_stored->setValue(kAutoTuck, on);
}
