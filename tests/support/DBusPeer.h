#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <memory>

// A peer-to-peer D-Bus server exporting one object at one path, served from a thread of its own, so that the code
// under test may block its own thread while it waits for an answer.
class DBusPeer {
public:
    // Takes object, which must have no parent; it lives on the server's thread until the peer goes.
    DBusPeer(QObject* object, const QString& path);
    ~DBusPeer();
    DBusPeer(const DBusPeer&) = delete;
    DBusPeer& operator=(const DBusPeer&) = delete;

    bool connected() const { return m_connected; }
    // The client's end of the connection.
    const QDBusConnection& bus() const { return *m_bus; }

private:
    QThread m_thread;
    QObject m_home;
    QString m_address;
    QString m_name;
    QSemaphore m_ready;
    std::unique_ptr<QDBusConnection> m_bus;
    bool m_connected = false;
};

// A fake service served on a peer-to-peer connection of its own, at the path the service names (Service::path()).
template <class Service>
class ServedPeer final {
public:
    ServedPeer()
        : m_service(new Service)
        , m_peer(m_service, Service::path())
    {
    }

    bool connected() const { return m_peer.connected(); }
    const QDBusConnection& bus() const { return m_peer.bus(); }
    Service& service() { return *m_service; }

private:
    Service* m_service;
    DBusPeer m_peer;
};
