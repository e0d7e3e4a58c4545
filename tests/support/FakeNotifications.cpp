/*
 * Answers with the number of calls so far, so ids run 1, 2, 3; replacesId is recorded but does not
 * affect the id.
 */
#include "support/FakeNotifications.h"

uint FakeNotifications::Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                               const QString& body, const QStringList& actions, const QVariantMap& hints,
                               int expireTimeout)
{
    notices.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    return uint(notices.size());
}
