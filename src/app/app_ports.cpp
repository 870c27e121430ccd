// The installed application roles, and the neutral ones that stand in while none is installed.
#include "app/app_ports.h"

#include <atomic>

#include "app/idle_ports.h"
#include "runtime/event.h"

namespace app {

// Routes calls from the application to whichever subsystem object is installed for a role. Each
// role has one atomic pointer: the setters store into it, and the accessors hand out the object
// behind it or, when it is null, a static idle object that gives neutral answers. Callers
// therefore always get a usable reference and need no null check. The slots own nothing and never
// delete what they held.
void IdlePhonePorts::PostToUi(KXEvent* event)
{
    if (event)
        event->release();
}

namespace {

IdlePhonePorts idle_phone;
IdleProgramPorts idle_program;

std::atomic<UiPort*> ui {nullptr};
std::atomic<SessionPort*> sessions {nullptr};
std::atomic<BoardPort*> board {nullptr};
std::atomic<NetworkPort*> network {nullptr};
std::atomic<ServicePort*> services {nullptr};
std::atomic<AudioPort*> audio {nullptr};
std::atomic<WebServerPort*> web_server {nullptr};
std::atomic<UtLinkPort*> ut_link {nullptr};
std::atomic<TerminalPort*> terminals {nullptr};

// The installed role, or the neutral one.
template <class Role> Role& installed_or(const std::atomic<Role*>& slot, Role& idle)
{
    // Loaded once into a local, so the test and the dereference see the same pointer even if
    // another thread clears the slot in between.
    Role* role = slot.load();
    return role ? *role : idle;
}

}  // namespace

void SetUiPort(UiPort* port) { ui.store(port); }
void SetSessionPort(SessionPort* port) { sessions.store(port); }
void SetBoardPort(BoardPort* port) { board.store(port); }
void SetNetworkPort(NetworkPort* port) { network.store(port); }
void SetServicePort(ServicePort* port) { services.store(port); }
void SetAudioPort(AudioPort* port) { audio.store(port); }
void SetWebServerPort(WebServerPort* port) { web_server.store(port); }
void SetUtLinkPort(UtLinkPort* port) { ut_link.store(port); }
void SetTerminalPort(TerminalPort* port) { terminals.store(port); }

void SetPhonePorts(PhonePorts* ports)
{
    // Each call converts the object to a different base, and a null pointer stays null in every
    // conversion. The slots change one after another, so another thread can briefly see some roles
    // old and some new.
    SetUiPort(ports);
    SetSessionPort(ports);
    SetBoardPort(ports);
    SetNetworkPort(ports);
    SetServicePort(ports);
    SetAudioPort(ports);
}

void SetProgramPorts(ProgramPorts* ports)
{
    SetWebServerPort(ports);
    SetUtLinkPort(ports);
    SetTerminalPort(ports);
}

void ResetPorts()
{
    SetPhonePorts(nullptr);
    SetProgramPorts(nullptr);
}

// The cast is needed because the template deduces Role from both arguments; slot and idle object
// must name the same type.
UiPort& Ui() { return installed_or(ui, static_cast<UiPort&>(idle_phone)); }
SessionPort& Sessions() { return installed_or(sessions, static_cast<SessionPort&>(idle_phone)); }
BoardPort& Board() { return installed_or(board, static_cast<BoardPort&>(idle_phone)); }
NetworkPort& Network() { return installed_or(network, static_cast<NetworkPort&>(idle_phone)); }
ServicePort& Services() { return installed_or(services, static_cast<ServicePort&>(idle_phone)); }
AudioPort& Audio() { return installed_or(audio, static_cast<AudioPort&>(idle_phone)); }
WebServerPort& WebServer() { return installed_or(web_server, static_cast<WebServerPort&>(idle_program)); }
UtLinkPort& UtLink() { return installed_or(ut_link, static_cast<UtLinkPort&>(idle_program)); }
TerminalPort& Terminals() { return installed_or(terminals, static_cast<TerminalPort&>(idle_program)); }

}  // namespace app
