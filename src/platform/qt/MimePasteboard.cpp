#include "platform/qt/MimePasteboard.h"

#include "intake/Intake.h"
#include "intake/PromiseReceiver.h"
#include "intake/UriList.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace {

// The promise of a drop for which no receiving exchange is installed: it ends at once, without a file.
class DeclinedPromise final : public PromiseReceiver {
public:
    void receive(const QString&, std::function<void()> arrived) override
    {
        if (arrived)
            arrived();
    }
};

} // namespace

std::shared_ptr<PromiseReceiver> MimePasteboard::declinedPromise()
{
    return std::make_shared<DeclinedPromise>();
}

MimePasteboard::MimePasteboard(const QMimeData* source, PromiseFactory promises)
    : m_source(source)
    , m_promises(std::move(promises))
{
}

MimePasteboard::MimePasteboard(QMimeData* target)
    : m_source(target)
    , m_target(target)
{
}

QStringList MimePasteboard::types() const
{
    return m_source ? m_source->formats() : QStringList();
}

std::optional<QByteArray> MimePasteboard::data(const QString& type) const
{
    if (!m_source || !m_source->hasFormat(type))
        return std::nullopt;
    return m_source->data(type);
}

QList<std::shared_ptr<PromiseReceiver>> MimePasteboard::promiseReceivers() const
{
    if (!m_source)
        return {};
    // X11 peers promise one file per drag, whichever of the promise types they offer.
    const QStringList offered = m_source->formats();
    const QStringList promiseTypes = Intake::promiseTypes();
    const bool promised =
        std::any_of(offered.begin(), offered.end(), [&](const QString& type) { return promiseTypes.contains(type); });
    if (!promised)
        return {};
    if (m_promises)
        return m_promises(*m_source);
    return {declinedPromise()};
}

void MimePasteboard::clear()
{
    ++m_changeCount;
    if (m_target)
        m_target->clear();
}

void MimePasteboard::setData(const QString& type, const QByteArray& bytes)
{
    if (!m_target)
        return;
    // Qt's X11 drag source answers a peer's requests for addresses (text/uri-list, text/x-moz-url) from the URL list
    // it was given, not from bytes: as bytes, a Qt peer finds no address in them.
    if (type == QLatin1String("text/uri-list")) {
        QList<QUrl> urls;
        for (const QByteArray& uri : UriList::entries(bytes))
            urls.append(QUrl::fromEncoded(uri));
        m_target->setUrls(urls);
        return;
    }
    m_target->setData(type, bytes);
}
