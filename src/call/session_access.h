// Shortcuts of the line session's sources to the installed call-control port and the hook controller.
#pragma once

#include "call/call_port.h"
#include "call/media_hook_controller.h"

namespace call_access {
inline KX::CallControlPort* port() { return KX::GetCallControlPort(); }
inline KXMediaHookController* hc() { return KXMediaHookController::instance(); }
}  // namespace call_access
