#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QObject>
#include <QPointer>

#include <xcb/xcb.h>

#include <functional>
#include <memory>

class QDrag;

// Whether the target of a drag out of this process took the drop, as its XdndFinished tells (data.l[1] bit 0 set
// when it was accepted). Qt ends QDrag::exec once it has sent XdndDrop, with the action the target last answered in
// XdndStatus; a target that then asks its user what to do, or fails, says so only in XdndFinished. A native event
// filter that only looks: every event reaches Qt unchanged.
class X11DropOutcome final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Installs the filter on the application on Qt's xcb platform; null elsewhere.
    static std::shared_ptr<X11DropOutcome> install();
    ~X11DropOutcome() override;
    X11DropOutcome(const X11DropOutcome&) = delete;
    X11DropOutcome& operator=(const X11DropOutcome&) = delete;

    // Calls done once, with whether the target took the drop that drag has just made: at the next XdndFinished that
    // reaches this process (drops waiting in the order they were made), or with true when the drag goes without one
    // (a target that does not send it, or Qt giving the drop up), so that a drop is never counted refused on a guess.
    void await(QDrag* drag, std::function<void(bool taken)> done);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Waiting {
        QPointer<QDrag> drag;
        std::function<void(bool)> done;
        QMetaObject::Connection gone;
    };

    explicit X11DropOutcome(xcb_atom_t finished);
    void settle(qsizetype index, bool taken);

    xcb_atom_t m_finishedAtom;
    QList<Waiting> m_waiting;
};
