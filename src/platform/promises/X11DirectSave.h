#pragma once

#include "intake/PromiseReceiver.h"
#include "platform/promises/PromiseFolder.h"
#include "platform/promises/X11DropContext.h"

#include <QByteArray>

#include <memory>

class Clock;

// One file promised by X Direct Save, received as the drop target, on a connection of its own:
//  1. the name the source proposes in its window's XdndDirectSave0 property (type text/plain, ISO-8859-1 unless a
//     charset says otherwise) is reduced to a plain name not yet taken in the folder; of a long one only its start
//     and its end are read, as much as a name of the folder can keep of them;
//  2. file://HOST/folder/name goes into that property, and the XdndSelection is converted to XdndDirectSave0 with the
//     drop's time stamp;
//  3. the one-byte answer: S, the source saved the file, which counts only as a regular file of the folder
//     (PromiseFolder::keepDelivered); F, fall back: the XdndSelection is converted to application/octet-stream and
//     the tray writes the file itself (PromiseFolder::Writer); E, or anything else, an error. Every answer, a refused
//     conversion, a fallback beyond the bounds' size or silent for their stall time, and the bounds' time from the
//     start end the exchange, and arrived is then called once, on the main thread, from the event loop.
//
// Why not through Qt (6.4, measured under Xvfb with a Qt source): mimeData()->data("XdndDirectSave0") in the drop
// event does convert with the XdndDrop's time stamp, but it blocks the main thread for the whole exchange (2006 ms
// for a source that takes 2 s to save, no timer firing meanwhile), and after 5 s it gives up with an empty answer
// although the source goes on to save the file. Qt sends XdndFinished as the drop event returns, and from then on a
// Qt source refuses every conversion for that drop. So receive(), which runs inside the drop event, waits up to
// kAnswerWait for the answer (long enough for F and E answers and quick saves), so that the fallback's conversion
// still reaches the source before XdndFinished; a slower save is waited for from the event loop.
class X11DirectSave final : public PromiseReceiver {
public:
    static constexpr double kAnswerWait = 1.0;

    // drop: the drop being delivered; fallback: whether the source offers application/octet-stream.
    X11DirectSave(X11DropContext::Drop drop, bool fallback, std::shared_ptr<Clock> clock,
                  PromiseFolder::Bounds bounds = {});

    void receive(const QString& folder, std::function<void()> arrived) override;

    // The name that an XdndDirectSave0 property of the given type holds: ISO-8859-1, or the charset that the type's
    // parameter names (UTF-8 for UTF8_STRING).
    static QString proposedName(const QByteArray& type, const QByteArray& bytes);

private:
    X11DropContext::Drop m_drop;
    bool m_fallback;
    std::shared_ptr<Clock> m_clock;
    PromiseFolder::Bounds m_bounds;
};
