/*
 * Looks values up under group and key joined by a newline. For a key without a valid value the
 * error is the whole answer: QtDBus then ignores what Read returns.
 */
#include "support/FakePortal.h"

void FakePortal::setValue(const QString& group, const QString& key, const QVariant& value)
{
    m_values.insert(group + u'\n' + key, value);
}

QDBusVariant FakePortal::Read(const QString& group, const QString& key)
{
    const QVariant answer = m_values.value(group + u'\n' + key);
    if (!answer.isValid()) {
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such key"));
        return {};
    }
    return wrapTwice ? QDBusVariant(QVariant::fromValue(QDBusVariant(answer))) : QDBusVariant(answer);
}
