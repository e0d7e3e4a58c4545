#pragma once

#include "intake/PromiseReceiver.h"
#include "platform/promises/PromiseFolder.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class Clock;
class QMimeData;
class QObject;

// One file promised by the application/x-moz-file-promise types (what a browser drags for a picture or a link's
// target): the address that -url names is fetched into the folder under the reduced -dest-filename (else the
// address's own file name), within the bounds (PromiseFolder::Bounds). A file: address of this machine is copied, read
// and never moved, on a worker thread. An http or https address is downloaded with Qt Network on the main thread's
// event loop through a small read buffer, written as it comes; a redirect is followed only to the same host, and an
// address whose host is a name is refused when the name resolves to a loopback, private or link-local address (the
// address is then fetched from the address checked). Either is written beside its final name and renamed
// (PromiseFolder::Writer). Any other address, or any failure, leaves no file; arrived is called once, on the main
// thread, from the event loop.
class MozFilePromise final : public PromiseReceiver {
public:
    // Looks up a host name and calls done, on the main thread, with its addresses (none when it cannot be found).
    using Resolver =
        std::function<void(const QString& host, QObject* guard, std::function<void(QList<QHostAddress>)> done)>;

    // data: the drop's content, read when receive() is called (inside the drop event, while it is valid); resolver:
    // the system's, unless given.
    MozFilePromise(const QMimeData& data, std::shared_ptr<Clock> clock, PromiseFolder::Bounds bounds = {},
                   Resolver resolver = {});

    void receive(const QString& folder, std::function<void()> arrived) override;

    // True for the addresses that only a dropped address naming them itself may reach: loopback, private, link-local,
    // unspecified and multicast ones.
    static bool isInternal(const QHostAddress& address);

private:
    QPointer<const QMimeData> m_data;
    std::shared_ptr<Clock> m_clock;
    PromiseFolder::Bounds m_bounds;
    Resolver m_resolver;
};
