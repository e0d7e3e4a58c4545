#include "FakePortal.h"

#include <QDBusServer>

namespace {
const QString kPeerName = QStringLiteral("fake-portal");
} // namespace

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

PortalPeer::PortalPeer()
{
    m_thread.start();
    m_home.moveToThread(&m_thread);
    QSemaphore listening;
    QMetaObject::invokeMethod(
        &m_home,
        [this, &listening] {
            auto* server = new QDBusServer(&m_home);
            m_portal = new FakePortal;
            m_portal->setParent(&m_home);
            QObject::connect(server, &QDBusServer::newConnection, &m_home, [this](const QDBusConnection& peer) {
                QDBusConnection(peer).registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                                     QDBusConnection::ExportAllSlots);
                m_ready.release();
            });
            m_address = server->address();
            listening.release();
        },
        Qt::QueuedConnection);
    listening.acquire();
    m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToPeer(m_address, kPeerName));
    m_connected = m_bus->isConnected() && m_ready.tryAcquire(1, 10000);
}

PortalPeer::~PortalPeer()
{
    m_bus.reset();
    QDBusConnection::disconnectFromPeer(kPeerName);
    QMetaObject::invokeMethod(
        &m_home, [this] { qDeleteAll(m_home.children()); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}
