#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class QDBusVariant;

// The desktop portal's settings (org.freedesktop.portal.Settings), never waited on: each key asked for is read once
// asynchronously and then followed through the portal's SettingChanged signal. Main thread only.
class SettingsPortal final : public QObject {
    Q_OBJECT

public:
    struct Key {
        QString group;
        QString key;
    };

    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

    // On the session bus, the portal's own service.
    explicit SettingsPortal(QList<Key> keys, QObject* parent = nullptr);
    // An empty service name means bus is a direct connection to the portal itself. A bus that is not connected
    // never has a value.
    SettingsPortal(const QDBusConnection& bus, const QString& service, QList<Key> keys, QObject* parent = nullptr);

    // The key's value as last heard, D-Bus variants unwrapped however deeply nested; nothing before the portal
    // answered, or when it does not know the key.
    std::optional<QVariant> value(const QString& group, const QString& key) const;

    // Every first read has been answered (or failed).
    bool ready() const { return m_unanswered == 0; }

signals:
    // A key's value arrived or changed.
    void changed(const QString& group, const QString& key);
    // The last first read was answered.
    void answered();

private slots:
    void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void set(const QString& group, const QString& key, const QVariant& value);
    static QString id(const QString& group, const QString& key);

    QDBusConnection m_bus;
    QString m_service;
    QHash<QString, QVariant> m_values;
    QList<Key> m_keys;
    int m_unanswered = 0;
};
