// The installed call-control port, and the idle one that stands in while none is installed.
#include "call/call_port.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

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

void SystemMonotonic(timeval* tv)
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    *tv = timeval {ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

void UnitTestReportf(int code, const char* format, ...)
{
    CallPhonePort* phone = CallPhone();
    if (!phone->UnitTestListening())
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length >= 0 && static_cast<size_t>(length) >= sizeof text) {
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(longer.data(), longer.size(), format, again);
        va_end(again);
        phone->UnitTestReport(code, longer.c_str());
        return;
    }
    va_end(again);
    if (length >= 0)
        phone->UnitTestReport(code, text);
}

}  // namespace KX
