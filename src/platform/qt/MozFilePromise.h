#pragma once

#include "intake/PromiseReceiver.h"

#include <QPointer>

#include <memory>

class Clock;
class QMimeData;

// One file promised by the application/x-moz-file-promise types (what a browser drags for a picture or a link's
// target): the address that -url names is fetched into the folder under the reduced -dest-filename (else the
// address's own file name). A file: address of this machine is copied, read and never moved, on a worker thread; an
// http or https address is downloaded with Qt Network on the main thread's event loop, at most kMaxDownloadBytes
// within kDownloadTimeout, with no byte for kStallTimeout ending it too. Either is written beside its final name and
// renamed (PromiseFolder::Writer). Any other address, or any failure, leaves no file; arrived is called once, on the
// main thread, from the event loop.
class MozFilePromise final : public PromiseReceiver {
public:
    static constexpr qint64 kMaxDownloadBytes = qint64(2) << 30;
    static constexpr double kDownloadTimeout = 600;
    static constexpr double kStallTimeout = 30;

    // data: the drop's content, read when receive() is called (inside the drop event, while it is valid).
    MozFilePromise(const QMimeData& data, std::shared_ptr<Clock> clock);

    void receive(const QString& folder, std::function<void()> arrived) override;

private:
    QPointer<const QMimeData> m_data;
    std::shared_ptr<Clock> m_clock;
};
