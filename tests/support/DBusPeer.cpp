/*
 * Runs a QDBusServer on a second thread and connects to it from the constructing thread, which
 * waits twice: first for the server's address, then for the object to be registered. Destruction
 * goes the other way: the client end closes, the server and the object are deleted on the thread
 * they live on, and only then does that thread stop.
 */
#include "support/DBusPeer.h"

#include <QAtomicInt>
#include <QDBusServer>

namespace {
QAtomicInt peers;
} // namespace

DBusPeer::DBusPeer(QObject* object, const QString& path)
    : m_name(QStringLiteral("test-peer-%1").arg(peers.fetchAndAddRelaxed(1)))
{
    m_thread.start();
    m_home.moveToThread(&m_thread);
    object->moveToThread(&m_thread);
    QSemaphore listening;
    QMetaObject::invokeMethod(
        &m_home,
        [this, object, path, &listening] {
            auto* server = new QDBusServer(&m_home);
            // Set here and not in the constructor's thread, because Qt wants parent and child on
            // the same thread; from now on m_home's children include the object, so the destructor
            // deletes it too.
            object->setParent(&m_home);
            QObject::connect(server, &QDBusServer::newConnection, &m_home,
                             [this, object, path](const QDBusConnection& peer) {
                                 QDBusConnection(peer).registerObject(
                                     path, object, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
                                 // The constructor waits for this, so that once connected() is
                                 // true a call finds the object at its path.
                                 m_ready.release();
                             });
            m_address = server->address();
            listening.release();
        },
        Qt::QueuedConnection);
    listening.acquire();
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(m_address, m_name));
    m_connected = m_bus->isConnected() && m_ready.tryAcquire(1, 10000);
}

DBusPeer::~DBusPeer()
{
    m_bus.reset();
    QDBusConnection::disconnectFromPeer(m_name);
    QMetaObject::invokeMethod(
        &m_home, [this] { qDeleteAll(m_home.children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}
