#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

// A message bus daemon of the test's own, so that named services, their owners and other senders behave as on
// the session bus without touching it.
class PrivateBus final {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !m_address.isEmpty(); }
    // For other processes' DBUS_SESSION_BUS_ADDRESS.
    QString address() const { return m_address; }
    // A new connection to the bus under a name of this process's choosing, with a unique name of its own there.
    QDBusConnection connect(const QString& name);

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};
