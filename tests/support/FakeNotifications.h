/*
 * Stands in for the notification service on D-Bus: the class info gives the interface name, path()
 * the place where ServedPeer registers it, and the exported slot takes the calls.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification service: records each Notify call and answers it with a new id.
class FakeNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notice {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    static QString path() { return QStringLiteral("/org/freedesktop/Notifications"); }

    // Behind a DBusPeer, Notify fills this on the server's thread, so read it only once the call
    // has been answered.
    QList<Notice> notices;

public slots:
    // The parameter types make up the D-Bus signature susssasa{sv}i; with another type here,
    // clients' calls would no longer match.
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
};
