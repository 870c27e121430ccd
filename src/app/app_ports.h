// The services the application object and the run function reach through replaceable roles: those of
// the subsystems below this folder (UI, sessions, board, network, services, audio), those of the
// subsystems above it (web server, unit-test link, terminals), and those tests stand in for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "hxl/kx_string.h"

class KXEvent;
struct DHCP_Config;

class Shell;
namespace KX {
class EventListener;
class Terminal;
}

namespace app {

// A running HTTP download; destroying it ends and frees it.
class Download {
public:
    virtual ~Download() = default;
    // 1 running, 0 done (data taken over, free with free()), else the error.
    virtual int Poll(char** data, long* size) = 0;
    virtual void Cancel() = 0;
};

// Each role below is one job; its binding implements every method, and a method left without one
// fails to build. While no binding is installed, a role answers the neutral value given beside each
// method (idle_ports.h).

// The UI manager: the user window, its queue and its listeners.
class UiPort {
public:
    virtual ~UiPort() = default;
    // Whether a user window is active (false).
    virtual bool UserWindowActive() = 0;
    // Queues an event for the UI thread and takes it over (released).
    virtual void PostToUi(KXEvent* event) = 0;
    // Listens to window changes, or else to language changes.
    virtual void AddUiListener(KX::EventListener* listener, bool window_changes) = 0;
    virtual void RemoveUiListener(KX::EventListener* listener) = 0;
};

// The session manager: call activity, the SIP layer's start and the registrations.
class SessionPort {
public:
    virtual ~SessionPort() = default;
    // No call activity (true); sessions exist (false).
    virtual bool SessionsIdle() = 0;
    virtual bool HasSessions() = 0;
    virtual void ReleaseAllCalls() = 0;
    // Installs the bindings of call control and starts the media sockets and the session manager.
    virtual void SipStart() = 0;
    virtual void SipBringUp() = 0;
    virtual void AddPrimaryRegistrationTimer(unsigned ms) = 0;
    virtual void AddBackupRegistrationTimer(unsigned ms) = 0;
    // A registration record's status: 0 registered (-1, unknown).
    virtual int PrimaryRegistrationStatus() = 0;
    virtual int BackupRegistrationStatus() = 0;
    virtual void UnregisterAll() = 0;
};

// The board: the Ethernet switch, the LCD and the keypad.
class BoardPort {
public:
    virtual ~BoardPort() = default;
    // Starts the switch, which reports link changes to the callback.
    virtual void SwitchStart(void (*link_changed)(bool up)) = 0;
    // The link state (true).
    virtual bool LinkUp() = 0;
    // Programs the switch's VLAN settings.
    virtual void SwitchUpdateConfig() = 0;
    virtual void SetLcdContrast(int contrast) = 0;
    // The keypad's first key since start (0, none).
    virtual int FirstKey() = 0;
};

// The network interface: DHCP client, addresses, resolver.
class NetworkPort {
public:
    virtual ~NetworkPort() = default;
    // Whether interface changes are allowed here, a network namespace other than the host's (false).
    virtual bool MayConfigureNetwork() = 0;
    // Starts the DHCP client on the lease record; it reports its status to the callback.
    virtual void DhcpStart(DHCP_Config* record, void (*status)(int), const char* iface) = 0;
    // Copies the current lease (false, none).
    virtual bool DhcpGetConfig(DHCP_Config& out) = 0;
    // The interface set-up; each answers whether it succeeded (false).
    virtual bool NetRemoveSettings(const char* iface) = 0;
    virtual bool NetInit(uint32_t address, uint32_t mask, uint32_t gateway, const char* iface) = 0;
    virtual bool SetupDns(const char* host, const char* domain, uint32_t dns1, uint32_t dns2) = 0;
    // The interface's IPv4 address, first octet high (0xFFFFFFFF).
    virtual uint32_t IfAddress(const char* iface) = 0;
};

// The network services: provisioning, time, STUN and HTTP downloads.
class ServicePort {
public:
    virtual ~ServicePort() = default;
    // One provisioning lookup: 0 done, 3 no file for the phone, else failed (5).
    virtual int TftpLookup() = 0;
    virtual void TimeStart(const char* server) = 0;
    virtual void TimeStop() = 0;
    virtual void MarkNetworkUp() = 0;
    // A STUN server configured (false); one lookup: 0 up, 1 unusable NAT, other failed (2).
    virtual bool StunHasServer() = 0;
    virtual int StunLookup() = 0;
    // The process stops: a lookup under way ends at once, later ones fail at once.
    virtual void StunCancel() { }
    // An HTTP download of at most max_size bytes (null, it cannot start).
    virtual std::unique_ptr<Download> HttpStart(const char* url, int max_size) = 0;
};

// The audio manager: start, volumes, tones and the start-up ring.
class AudioPort {
public:
    virtual ~AudioPort() = default;
    virtual void AudioInitialize() = 0;
    virtual void UpdateVolumeMode() = 0;
    virtual void AudioApplyVolumes() = 0;
    virtual void AudioShutdown() = 0;
    // Whether the data is a playable WAV image (false); tone installation, true when installed (false).
    virtual bool AudioCheckFormat(const char* data, long size) = 0;
    virtual bool AudioSetRing(int kind, const char* data, long size) = 0;
    virtual bool AudioSetSecondCallTone(const char* data, long size) = 0;
    // Plays 8 kHz one-byte-per-sample audio through the ring buffer (nothing played).
    virtual void AudioPlay(const unsigned char* samples, size_t count) = 0;
};

// The web server's loop, run on the thread "WebS".
class WebServerPort {
public:
    virtual ~WebServerPort() = default;
    // Serves until stopped; -1 when it cannot start (-1).
    virtual int WebRun() = 0;
    virtual void WebStop() = 0;
};

// The unit-test link.
class UtLinkPort {
public:
    virtual ~UtLinkPort() = default;
    virtual void ParseUtOptions() = 0;
    // Starts the link; true asks for a restart (false).
    virtual bool StartUtmLink() = 0;
    virtual void UtmDisconnect() = 0;
    // The phone is stopping: the link's connect loop ends its pause now (nothing without a link).
    virtual void UtmStop() { }
    // Whether the link is up (false).
    virtual bool UtmActive() = 0;
    virtual void UtmLog(unsigned code, const char* text) = 0;
    // The provisioning server the link names (empty).
    virtual KX::String UtmTftpOption() = 0;
};

// The terminals and the phone screens the UI starts with.
class TerminalPort {
public:
    virtual ~TerminalPort() = default;
    // The UI terminal: the console, or with embedded set the bridge to LCD and keypad (null, none).
    virtual KX::Terminal* MakeUiTerminal(bool embedded) = 0;
    // The debug terminal, serving its remote socket on port when serve is set.
    virtual void StartDebugTerminal(bool serve, int port) = 0;
    virtual void StopDebugTerminal() = 0;
    // Opens or closes the debug terminal's remote socket; whether that succeeded (false).
    virtual bool RemoteTerminalSocket(bool on, int port) = 0;
    // The debug terminal's shell (null, none).
    virtual Shell* DebugShell() = 0;
    // Sets up the idle and system windows' start before the UI thread starts.
    virtual void StartScreens() = 0;
};

// The roles served by the subsystems below this folder, as one object (install_default_ports binds
// each role on its own; tests fake them together).
class PhonePorts : public UiPort,
                   public SessionPort,
                   public BoardPort,
                   public NetworkPort,
                   public ServicePort,
                   public AudioPort { };

// The roles served by the subsystems above the application object, as one object.
class ProgramPorts : public WebServerPort, public UtLinkPort, public TerminalPort { };

// Installs one role; null restores the neutral one. The installed object outlives its installation.
void SetUiPort(UiPort* port);
void SetSessionPort(SessionPort* port);
void SetBoardPort(BoardPort* port);
void SetNetworkPort(NetworkPort* port);
void SetServicePort(ServicePort* port);
void SetAudioPort(AudioPort* port);
void SetWebServerPort(WebServerPort* port);
void SetUtLinkPort(UtLinkPort* port);
void SetTerminalPort(TerminalPort* port);
// Installs every role of one object (null restores the neutral ones).
void SetPhonePorts(PhonePorts* ports);
void SetProgramPorts(ProgramPorts* ports);
// Restores the neutral roles: nothing reaches a subsystem that is about to go.
void ResetPorts();

// Each installed role (the neutral one while none is).
UiPort& Ui();
SessionPort& Sessions();
BoardPort& Board();
NetworkPort& Network();
ServicePort& Services();
AudioPort& Audio();
WebServerPort& WebServer();
UtLinkPort& UtLink();
TerminalPort& Terminals();

// Installs the roles served by the subsystems below the application.
void install_default_ports();

}  // namespace app
