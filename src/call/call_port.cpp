// The installed call-control port and its default.
#include "call/call_port.h"

#include <atomic>

namespace KX {

namespace {
CallControlPort default_port;
std::atomic<CallControlPort*> installed{nullptr};
}  // namespace

CallControlPort* GetCallControlPort()
{
    CallControlPort* p = installed.load();
    return p ? p : &default_port;
}

void SetCallControlPort(CallControlPort* port)
{
    installed.store(port);
}

}  // namespace KX
