/*
 * Passes Qt's action set through the intake's operations and back, then applies the result to a
 * drop event.
 */
#include "shelf/DropAnswer.h"

#include "intake/DragOps.h"
#include "intake/Intake.h"

#include <QDropEvent>

namespace DropAnswer {

Qt::DropAction action(Qt::DropActions possible)
{
    return DragOps::actionFor(Intake::operation(DragOps::fromQt(possible)));
}

bool answer(QDropEvent& event)
{
    const Qt::DropAction taken = action(event.possibleActions());
    if (taken == Qt::IgnoreAction) {
        event.ignore();
        return false;
    }
    // Set before accept(), which keeps it; acceptProposedAction() would restore the source's
    // proposal.
    event.setDropAction(taken);
    event.accept();
    return true;
}

} // namespace DropAnswer
