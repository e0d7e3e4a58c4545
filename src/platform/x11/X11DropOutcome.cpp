/*
 * Hears on Qt's xcb connection how a drop ended and passes the verdict to the callback waiting for
 * it. await adds an entry per drag to m_waiting; nativeEventFilter reads the verdict and queues
 * the settling of the oldest entry, while a drag destroyed first settles an entry with true. Both
 * ways end in settle, which removes the entry before it calls back.
 */
#include "platform/x11/X11DropOutcome.h"

#include "platform/x11/Xcb.h"

#include <QCoreApplication>
#include <QDrag>

std::shared_ptr<X11DropOutcome> X11DropOutcome::install()
{
    xcb_connection_t* c = Xcb::qtConnection();
    if (!c)
        return nullptr;
    const xcb_atom_t finished = Xcb::atom(c, "XdndFinished");
    if (finished == XCB_ATOM_NONE)
        return nullptr;
    std::shared_ptr<X11DropOutcome> outcome(new X11DropOutcome(finished));
    QCoreApplication::instance()->installNativeEventFilter(outcome.get());
    return outcome;
}

X11DropOutcome::X11DropOutcome(xcb_atom_t finished)
    : m_finishedAtom(finished)
{
}

X11DropOutcome::~X11DropOutcome()
{
    // The application object may be destroyed before this one; then there is no filter left to
    // remove.
    if (auto* app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    for (const Waiting& waiting : std::as_const(m_waiting))
        disconnect(waiting.gone);
}

void X11DropOutcome::await(QDrag* drag, std::function<void(bool taken)> done)
{
    // Qt lets the drag go when the target has finished: a drag already gone leaves the reported result standing.
    if (!drag) {
        done(true);
        return;
    }
    Waiting waiting{drag, std::move(done), {}};
    waiting.gone = connect(drag, &QObject::destroyed, this, [this, drag] {
        for (qsizetype i = 0; i < m_waiting.size(); ++i) {
            // QObject clears its QPointers before it emits destroyed, so the entry is found by its
            // null pointer.
            if (m_waiting[i].drag.isNull() || m_waiting[i].drag == drag) {
                settle(i, true);
                return;
            }
        }
    });
    m_waiting.append(std::move(waiting));
}

void X11DropOutcome::settle(qsizetype index, bool taken)
{
    // Taken out of the list first, so that done may call await again without upsetting the
    // indexes.
    Waiting waiting = m_waiting.takeAt(index);
    disconnect(waiting.gone);
    waiting.done(taken);
}

bool X11DropOutcome::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || m_waiting.isEmpty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->format != 32 || client->type != m_finishedAtom)
        return false;
    // Settled once Qt has handled the message as well, outside its event handling.
    const bool taken = (client->data.data32[1] & 1) != 0;
    QMetaObject::invokeMethod(
        this,
        [this, taken] {
            // The drag may have gone between the message and this queued call, and emptied the
            // list.
            if (!m_waiting.isEmpty())
                settle(0, taken);
        },
        Qt::QueuedConnection);
    return false;
}
