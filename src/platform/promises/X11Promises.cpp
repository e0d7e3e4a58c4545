/*
 * Builds the function that picks one receiver for a drop from the formats it offers, in a fixed
 * order of preference. That function shares ownership of the context and the clock, so both live
 * as long as it does.
 */
#include "platform/promises/X11Promises.h"

#include "platform/promises/MozFilePromise.h"
#include "platform/promises/X11DirectSave.h"
#include "platform/promises/X11DropContext.h"

#include <QMimeData>

namespace X11Promises {

MimePasteboard::PromiseFactory factory(std::shared_ptr<X11DropContext> context, std::shared_ptr<Clock> clock,
                                       PromiseFolder::Bounds bounds)
{
    if (!context)
        return {};
    return [context = std::move(context), clock = std::move(clock), bounds](const QMimeData& data) {
        QList<std::shared_ptr<PromiseReceiver>> receivers;
        // Read at each call, as the context holds a drop only while it is being delivered.
        const auto drop = context->drop();
        if (data.hasFormat(QStringLiteral("XdndDirectSave0")) && drop) {
            receivers.append(std::make_shared<X11DirectSave>(
                *drop, data.hasFormat(QStringLiteral("application/octet-stream")), clock, bounds));
        } else if (data.hasFormat(QStringLiteral("application/x-moz-file-promise-url"))) {
            // Also reached when XdndDirectSave0 is offered but no drop is known.
            receivers.append(std::make_shared<MozFilePromise>(data, clock, bounds));
        } else {
            receivers.append(MimePasteboard::declinedPromise());
        }
        return receivers;
    };
}

} // namespace X11Promises
