#pragma once

#include "support/DBusPeer.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariant>

// The settings part of the desktop portal, answering Read the way the portal does: the value inside a variant
// inside the reply's variant (or once wrapped, as some portals do).
class FakePortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    static QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

    // What Read answers for one key; keys without a value are "not found". Set before the call.
    void setValue(const QString& group, const QString& key, const QVariant& value);
    bool wrapTwice = true;

public slots:
    QDBusVariant Read(const QString& group, const QString& key);

private:
    QHash<QString, QVariant> m_values;
};

using PortalPeer = ServedPeer<FakePortal>;
