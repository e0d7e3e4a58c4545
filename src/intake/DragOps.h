#pragma once

#include <Qt>

// The one conversion between the core's drag operation masks (copy 1, link 2, generic 4, move 16) and Qt's drop
// actions (copy 0x1, move 0x2, link 0x4).
namespace DragOps {

int fromQt(Qt::DropActions actions);
// Generic has no Qt counterpart: the destination decides, which for a Qt peer is a copy.
Qt::DropActions toQt(int mask);
// One operation (as Intake::operation answers) as the single action a Qt drop event accepts.
Qt::DropAction actionFor(int operation);

} // namespace DragOps
