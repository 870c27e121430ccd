// The application's roles while none is installed: a phone without its subsystems, which does
// nothing and answers each question with its neutral value.
#pragma once

#include "app/app_ports.h"

namespace app {

// The subsystems below the application absent: no user window, no calls, link up, no network changes,
// no services, no audio. Events handed over are released.
class IdlePhonePorts : public PhonePorts {
public:
    bool UserWindowActive() override { return false; }
    void PostToUi(KXEvent* event) override;
    void AddUiListener(KX::EventListener*, bool) override { }
    void RemoveUiListener(KX::EventListener*) override { }

    bool SessionsIdle() override { return true; }
    bool HasSessions() override { return false; }
    void ReleaseAllCalls() override { }
    void SipStart() override { }
    void SipBringUp() override { }
    void AddPrimaryRegistrationTimer(unsigned) override { }
    void AddBackupRegistrationTimer(unsigned) override { }
    int PrimaryRegistrationStatus() override { return -1; }
    int BackupRegistrationStatus() override { return -1; }
    void UnregisterAll() override { }

    void SwitchStart(void (*)(bool)) override { }
    bool LinkUp() override { return true; }
    void SwitchUpdateConfig() override { }
    void SetLcdContrast(int) override { }
    int FirstKey() override { return 0; }

    bool MayConfigureNetwork() override { return false; }
    void DhcpStart(DHCP_Config*, void (*)(int), const char*) override { }
    bool DhcpGetConfig(DHCP_Config&) override { return false; }
    bool NetRemoveSettings(const char*) override { return false; }
    bool NetInit(uint32_t, uint32_t, uint32_t, const char*) override { return false; }
    bool SetupDns(const char*, const char*, uint32_t, uint32_t) override { return false; }
    uint32_t IfAddress(const char*) override { return 0xFFFFFFFFu; }

    int TftpLookup() override { return 5; }
    void TimeStart(const char*) override { }
    void TimeStop() override { }
    void MarkNetworkUp() override { }
    bool StunHasServer() override { return false; }
    int StunLookup() override { return 2; }
    std::unique_ptr<Download> HttpStart(const char*, int) override { return nullptr; }

    void AudioInitialize() override { }
    void UpdateVolumeMode() override { }
    void AudioApplyVolumes() override { }
    void AudioShutdown() override { }
    bool AudioCheckFormat(const char*, long) override { return false; }
    bool AudioSetRing(int, const char*, long) override { return false; }
    bool AudioSetSecondCallTone(const char*, long) override { return false; }
    void AudioPlay(const unsigned char*, size_t) override { }
};

// The subsystems above the application absent: no web server, no unit-test link, no terminals.
class IdleProgramPorts : public ProgramPorts {
public:
    int WebRun() override { return -1; }
    void WebStop() override { }

    void ParseUtOptions() override { }
    bool StartUtmLink() override { return false; }
    void UtmDisconnect() override { }
    bool UtmActive() override { return false; }
    void UtmLog(unsigned, const char*) override { }
    KX::String UtmTftpOption() override { return KX::String(); }

    KX::Terminal* MakeUiTerminal(bool) override { return nullptr; }
    void StartDebugTerminal(bool, int) override { }
    void StopDebugTerminal() override { }
    bool RemoteTerminalSocket(bool, int) override { return false; }
    Shell* DebugShell() override { return nullptr; }
    void StartScreens() override { }
};

}  // namespace app
