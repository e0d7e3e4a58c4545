/*
 * Translates drag masks bit by bit, because the two numberings clash: Qt's link, 0x4, would read
 * as the core's generic. Generic does not survive a round trip: toQt makes it a copy, and fromQt
 * then gives kCopy.
 */
#include "intake/DragOps.h"

#include "intake/Intake.h"

namespace DragOps {

int fromQt(Qt::DropActions actions)
{
    int mask = 0;
    if (actions & Qt::CopyAction)
        mask |= Intake::kCopy;
    if (actions & Qt::LinkAction)
        mask |= Intake::kLink;
    if (actions & Qt::MoveAction)
        mask |= Intake::kMove;
    return mask;
}

Qt::DropActions toQt(int mask)
{
    Qt::DropActions actions;
    if (mask & (Intake::kCopy | Intake::kGeneric))
        actions |= Qt::CopyAction;
    if (mask & Intake::kLink)
        actions |= Qt::LinkAction;
    if (mask & Intake::kMove)
        actions |= Qt::MoveAction;
    return actions;
}

// With several bits set, copy or generic wins, then link, then move; 0 gives IgnoreAction.
Qt::DropAction actionFor(int operation)
{
    if (operation & (Intake::kCopy | Intake::kGeneric))
        return Qt::CopyAction;
    if (operation & Intake::kLink)
        return Qt::LinkAction;
    if (operation & Intake::kMove)
        return Qt::MoveAction;
    return Qt::IgnoreAction;
}

} // namespace DragOps
