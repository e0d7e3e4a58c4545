#include "shell/HotKey.h"

namespace {

std::function<void()>& processAction()
{
    static std::function<void()> action;
    return action;
}

} // namespace

HotKey::HotKey(std::function<void()> action)
{
    processAction() = std::move(action);
}

void HotKey::pressed()
{
    // A copy, so that an action which makes a new hot key does not destroy itself while it runs.
    const std::function<void()> action = processAction();
    if (action)
        action();
}
