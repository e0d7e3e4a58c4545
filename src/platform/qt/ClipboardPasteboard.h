#pragma once

#include "intake/Pasteboard.h"

#include <QObject>

class QMimeData;

// The desktop's clipboard as a pasteboard. Writing publishes the whole content at each change, since the clipboard
// takes one QMimeData at a time.
class ClipboardPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    explicit ClipboardPasteboard(QObject* parent = nullptr);

    QStringList types() const override;
    std::optional<QByteArray> data(const QString& type) const override;
    QList<std::shared_ptr<PromiseReceiver>> promiseReceivers() const override;
    int changeCount() const override { return m_changeCount; }
    void clear() override;
    void setData(const QString& type, const QByteArray& bytes) override;

private:
    const QMimeData* current() const;

    QList<QPair<QString, QByteArray>> m_written;
    int m_changeCount = 0;
    // Set while this object itself changes the clipboard (the change is announced synchronously).
    bool m_publishing = false;
};
