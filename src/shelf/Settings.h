#pragma once

#include <QJsonValue>
#include <QString>

// The user's settings: a key's stored JSON value (undefined when absent), read afresh at every call.
class Settings {
public:
    virtual ~Settings() = default;
    virtual QJsonValue value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QJsonValue& value) = 0;
};
