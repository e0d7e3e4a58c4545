/*
 * Keeps types and bytes as a flat list searched front to back, with promise receivers in a second
 * list. Only clear() moves the change count, so writes that follow it belong to the same
 * generation.
 */
#include "intake/MemoryPasteboard.h"

MemoryPasteboard::MemoryPasteboard(QString name)
    : m_name(std::move(name))
{
}

QStringList MemoryPasteboard::types() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const auto& entry : m_entries)
        out.append(entry.first);
    return out;
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& type) const
{
    for (const auto& entry : m_entries) {
        if (entry.first == type)
            return entry.second;
    }
    return std::nullopt;
}

QList<std::shared_ptr<PromiseReceiver>> MemoryPasteboard::promiseReceivers() const
{
    return m_promises;
}

void MemoryPasteboard::clear()
{
    m_entries.clear();
    m_promises.clear();
    ++m_changeCount;
}

void MemoryPasteboard::setData(const QString& type, const QByteArray& bytes)
{
    // An entry that is replaced keeps its place, so types() still reports the order in which types
    // were first set.
    for (auto& entry : m_entries) {
        if (entry.first == type) {
            entry.second = bytes;
            return;
        }
    }
    m_entries.append({type, bytes});
}

void MemoryPasteboard::addPromise(std::shared_ptr<PromiseReceiver> receiver)
{
    m_promises.append(std::move(receiver));
}
