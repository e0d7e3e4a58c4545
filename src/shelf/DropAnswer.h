#pragma once

#include <Qt>

class QDropEvent;

// The tray's one answer to a drag from outside, for every view a drag reaches: the intake's choice among what the
// source allows, as a Qt drop action.
namespace DropAnswer {

// A copy when the source allows one, else a link; none (IgnoreAction) when it allows only a move, since the original
// is never deleted.
Qt::DropAction action(Qt::DropActions possible);
// Accepts the event with that action, or refuses it when there is none; true when accepted.
bool answer(QDropEvent& event);

} // namespace DropAnswer
