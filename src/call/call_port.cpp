// The installed call-control port, and the idle one that stands in while none is installed.
#include "call/call_port.h"

#include <atomic>

#include "call/idle_call_port.h"

namespace KX {

namespace {

IdleCallPort idle_port;
std::atomic<CallControlPort*> installed {nullptr};

}  // namespace

CallControlPort* GetCallControlPort()
{
    CallControlPort* p = installed.load();
    return p ? p : &idle_port;
}

void SetCallControlPort(CallControlPort* port) { installed.store(port); }

CallAudioPort* CallAudio() { return GetCallControlPort(); }
CallRtpPort* CallRtp() { return GetCallControlPort(); }
CallSipPort* CallSip() { return GetCallControlPort(); }
CallMessagePort* CallMessages() { return GetCallControlPort(); }
CallDispatchPort* CallDispatch() { return GetCallControlPort(); }
CallLogPort* CallLog() { return GetCallControlPort(); }
CallSettingsPort* CallSettings() { return GetCallControlPort(); }
CallPhonePort* CallPhone() { return GetCallControlPort(); }

}  // namespace KX
