/*
 * Offers the system clipboard as a pasteboard. Reads go to the clipboard's current content, while
 * writes gather in m_written, because the clipboard takes its content only as a whole.
 * m_publishing marks our own changes, so that the change handler counts them but keeps what was
 * gathered.
 */
#include "platform/qt/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

ClipboardPasteboard::ClipboardPasteboard(QObject* parent)
    : QObject(parent)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, [this] {
            ++m_changeCount;
            // Another program's content replaces ours: what we wrote before no longer stands beside it.
            if (!m_publishing)
                m_written.clear();
        });
}

// The clipboard owns the result and may replace it at the next change, so use it at once and do
// not keep it.
const QMimeData* ClipboardPasteboard::current() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
}

QStringList ClipboardPasteboard::types() const
{
    const QMimeData* data = current();
    return data ? data->formats() : QStringList();
}

std::optional<QByteArray> ClipboardPasteboard::data(const QString& type) const
{
    const QMimeData* data = current();
    // No value means the type is not offered; an empty array means it is offered without bytes.
    if (!data || !data->hasFormat(type))
        return std::nullopt;
    return data->data(type);
}

QList<std::shared_ptr<PromiseReceiver>> ClipboardPasteboard::promiseReceivers() const
{
    // Promised files exist only for drags.
    return {};
}

void ClipboardPasteboard::clear()
{
    // Done by hand, since the handler leaves m_written alone while m_publishing is set.
    m_written.clear();
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        m_publishing = true;
        clipboard->clear(QClipboard::Clipboard);
        m_publishing = false;
    }
}

void ClipboardPasteboard::setData(const QString& type, const QByteArray& bytes)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    bool replaced = false;
    for (auto& entry : m_written) {
        if (entry.first == type) {
            entry.second = bytes;
            replaced = true;
        }
    }
    if (!replaced)
        m_written.append({type, bytes});
    // Built anew each time, as the clipboard takes ownership: text set first and HTML second are
    // published together by the second call.
    auto* content = new QMimeData;
    for (const auto& [writtenType, writtenBytes] : std::as_const(m_written))
        content->setData(writtenType, writtenBytes);
    m_publishing = true;
    clipboard->setMimeData(content, QClipboard::Clipboard);
    m_publishing = false;
}
