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
