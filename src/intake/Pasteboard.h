#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class PromiseReceiver;

// A pasteboard: MIME types with their bytes, in the order the source offers them, plus the promised files it
// carries. The intake reads drops, drags and the clipboard through it; reading never changes it.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual QStringList types() const = 0;
    bool hasType(const QString& type) const { return types().contains(type); }
    // The bytes for one type, or nothing when the type is not offered.
    virtual std::optional<QByteArray> data(const QString& type) const = 0;
    // One receiver per promised file whose file does not exist yet.
    virtual QList<std::shared_ptr<PromiseReceiver>> promiseReceivers() const = 0;
    // Changes whenever new content is put on the pasteboard.
    virtual int changeCount() const = 0;

    // Empties the pasteboard (a new content generation).
    virtual void clear() = 0;
    // Adds or replaces the bytes of one type.
    virtual void setData(const QString& type, const QByteArray& bytes) = 0;
};
