#pragma once

#include "platform/promises/PromiseFolder.h"
#include "platform/qt/MimePasteboard.h"

#include <memory>

class Clock;
class X11DropContext;

// The promised files of a drop on X11: what MimePasteboard's promise factory makes.
namespace X11Promises {

// One receiver per drop that promises a file, as X11 peers promise one file per drag: X Direct Save when the drop
// offers XdndDirectSave0 and the context knows the drop, else the Mozilla promise types when the drop offers an
// address, else a promise that ends at once without a file. Without a context (off Qt's xcb platform) the factory is
// empty, so MimePasteboard declines every promise. Each receiver keeps within bounds.
MimePasteboard::PromiseFactory factory(std::shared_ptr<X11DropContext> context, std::shared_ptr<Clock> clock,
                                       PromiseFolder::Bounds bounds = {});

} // namespace X11Promises
