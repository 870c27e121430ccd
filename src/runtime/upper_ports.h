// Narrow interfaces through which runtime code reaches subsystems built above it; each owner
// registers its implementation when it starts.
#pragma once

#include <cstdint>

#include "hxl/kx_string.h"

class KXEvent;
class KXbaseSession;

namespace KX {

// What runtime code needs of the UI manager; the UI framework registers it.
class UIPort {
public:
    // The current key translator's handset flag (its isOffHook).
    virtual bool HandsetOffHook() = 0;
    // Queues the event for the UI thread (at the front when front is set); takes it over.
    virtual void Post(KXEvent* event, bool front) = 0;

protected:
    ~UIPort() = default;
};

void SetUIPort(UIPort* port);
UIPort* GetUIPort();
// Posts through the registered UI port; without one the event is released.
void PostToUI(KXEvent* event, bool front);

// Reads the line number of a call session (its GetLine); call control registers it.
using SessionLineReader = int8_t (*)(KXbaseSession* session);
void SetSessionLineReader(SessionLineReader reader);
SessionLineReader GetSessionLineReader();

// What runtime code needs of the active SIP registration; the session manager registers it.
class RegistrationPort {
public:
    // 0 SIP_REGISTRATION_OK, 1 timeout, 2 error, 4 incorrect interval, 5 rejected.
    virtual int GetRegistrationStatus() = 0;
    // The registrar's address text as the phone uses it.
    virtual String GetRegistrationServer() = 0;

protected:
    ~RegistrationPort() = default;
};

void SetRegistrationPort(RegistrationPort* port);
RegistrationPort* GetRegistrationPort();

}  // namespace KX
