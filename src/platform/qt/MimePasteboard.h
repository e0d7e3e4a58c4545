#pragma once

#include "intake/Pasteboard.h"

#include <QPointer>

#include <functional>

class QMimeData;

// A pasteboard over Qt's QMimeData: the content of a drop (read) or of a drag out (written).
class MimePasteboard final : public Pasteboard {
public:
    // Makes the receivers for the promised file a drop offers; installed by whoever holds the drop's context.
    using PromiseFactory = std::function<QList<std::shared_ptr<PromiseReceiver>>(const QMimeData&)>;

    explicit MimePasteboard(const QMimeData* source, PromiseFactory promises = {});
    explicit MimePasteboard(QMimeData* target);

    // The promise of a drop for which no receiving exchange is installed: it ends at once, without a file.
    static std::shared_ptr<PromiseReceiver> declinedPromise();

    QStringList types() const override;
    std::optional<QByteArray> data(const QString& type) const override;
    QList<std::shared_ptr<PromiseReceiver>> promiseReceivers() const override;
    int changeCount() const override { return m_changeCount; }
    void clear() override;
    void setData(const QString& type, const QByteArray& bytes) override;

private:
    QPointer<const QMimeData> m_source;
    QPointer<QMimeData> m_target;
    PromiseFactory m_promises;
    int m_changeCount = 0;
};
