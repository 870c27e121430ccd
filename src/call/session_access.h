// Shortcut of the line session's sources to the hook controller.
#pragma once

#include "call/call_port.h"
#include "call/media_hook_controller.h"

namespace call_access {
inline KXMediaHookController* hc() { return KXMediaHookController::instance(); }
}  // namespace call_access
