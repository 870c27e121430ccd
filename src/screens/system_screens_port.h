// What the menus, system and progress windows need of the board, call control, the resolver, the
// configuration manager and the application; start-up installs the phone's own.
#pragma once

#include "config/party_record.h"
#include "hxl/kx_string.h"
#include "runtime/event.h"

namespace KX {

class Window;

// Each answer of the default is neutral: no board model, no VLAN, network time present, no key held,
// nothing blocked or restarted, no self-test, search or manufacturing window.
class SystemScreensPort {
public:
    virtual ~SystemScreensPort() = default;

    // Board: the model index, VLAN support, and the keypad's first key (held from power-on; 0 none).
    virtual int model() { return 0; }
    virtual bool supportsVlan() { return false; }
    virtual int firstKey() { return 0; }
    // The time service's NTP status (0 undefined, 1 not specified, 2 bad address, 3 no sync, 4 OK,
    // 5 error), and whether network time is missing (status 1, 2 or 3).
    virtual int ntpStatus() { return 4; }
    bool isNtpTimeMissing()
    {
        int s = ntpStatus();
        return s >= 1 && s <= 3;
    }
    // Call control: refuse and accept incoming calls again; hand an event to its queue (taken over).
    virtual void blockCalls() { }
    virtual void unblockCalls() { }
    virtual void postToCallControl(KXEvent* event) { event->release(); }
    // The resolver: aborts the lookup of a client id (false when it knows none).
    virtual bool abortResolve(int /*requestId*/) { return false; }
    // The application: restart the phone without waiting for idle.
    virtual void reboot() { }
    // The configuration manager: hold back the automatic saves, and write what was held back (false
    // when it could not be stored).
    virtual void menuEnter();
    virtual bool menuExit();
    // Self tests and the manufacturing test (diagnostics and user settings).
    virtual bool isSelfTestWindow(Window* /*window*/) { return false; }
    virtual Window* newManuTest(Window* /*parent*/, bool /*flag*/) { return nullptr; }
    // The address-book search of the phone book: a new search window with the opener and title (not
    // pushed), and the index of the entry chosen in it (-1 none).
    virtual Window* newAddressSearch(Window* /*opener*/, const String& /*title*/) { return nullptr; }
    virtual int searchChoice(Window* /*search*/) { return -1; }
};

void SetSystemScreensPort(SystemScreensPort* port);
SystemScreensPort* GetSystemScreensPort();

}  // namespace KX
