#pragma once

#include "intake/Pasteboard.h"

#include <QPair>

// A private pasteboard held in memory: what the self test and the tests write and the intake then reads.
class MemoryPasteboard final : public Pasteboard {
public:
    explicit MemoryPasteboard(QString name = {});

    const QString& name() const { return m_name; }

    QStringList types() const override;
    std::optional<QByteArray> data(const QString& type) const override;
    QList<std::shared_ptr<PromiseReceiver>> promiseReceivers() const override;
    int changeCount() const override { return m_changeCount; }
    void clear() override;
    void setData(const QString& type, const QByteArray& bytes) override;

    // Promised files offered beside the types.
    void addPromise(std::shared_ptr<PromiseReceiver> receiver);

private:
    QString m_name;
    QList<QPair<QString, QByteArray>> m_entries;
    QList<std::shared_ptr<PromiseReceiver>> m_promises;
    int m_changeCount = 0;
};
