#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>
#include <QVariant>

#include <memory>

// The settings part of the desktop portal, answering Read the way the portal does: the value inside a variant
// inside the reply's variant (or once wrapped, as some portals do).
class FakePortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // What Read answers for one key; keys without a value are "not found". Set before the call.
    void setValue(const QString& group, const QString& key, const QVariant& value);
    bool wrapTwice = true;

public slots:
    QDBusVariant Read(const QString& group, const QString& key);

private:
    QHash<QString, QVariant> m_values;
};

// A peer-to-peer D-Bus server with the fake portal, served from a thread of its own, because the code under test
// blocks the main thread while it waits for the answer.
class PortalPeer final {
public:
    PortalPeer();
    ~PortalPeer();
    PortalPeer(const PortalPeer&) = delete;
    PortalPeer& operator=(const PortalPeer&) = delete;

    bool connected() const { return m_connected; }
    const QDBusConnection& bus() const { return *m_bus; }
    FakePortal& portal() { return *m_portal; }

private:
    QThread m_thread;
    QObject m_home;
    FakePortal* m_portal = nullptr;
    QString m_address;
    QSemaphore m_ready;
    std::unique_ptr<QDBusConnection> m_bus;
    bool m_connected = false;
};
