// The program's bindings of the terminals, the debug shell, its commands' ports and the web sources.
#include "app/program/bindings.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "app/app_ports.h"
#include "app/call_binding.h"
#include "app/kx7phone.h"
#include "app/run_function.h"
#include "audio/audio_manager.h"
#include "audio/codec_descriptor.h"
#include "board/hardware.h"
#include "board/taudio.h"
#include "board/ip_switch.h"
#include "board/keyboard.h"
#include "board/lcd_driver.h"
#include "board/led.h"
#include "board/text_display.h"
#include "diag/alog.h"
#include "diag/audio_diag_port.h"
#include "rtp/rtp_diag.h"
#include "rtp/rtp_media_ports.h"
#include "diag/utm_link.h"
#include "diag/audio_tests.h"
#include "diag/board_diag_port.h"
#include "diag/manu_window.h"
#include "diag/ping.h"
#include "diag/shell.h"
#include "diag/terminal.h"
#include "diag/tterm_call_binding.h"
#include "diag/tterm_commands.h"
#include "hxl/hxl_object_manager.h"
#include "net/http_client.h"
#include "board/hardware_info.h"
#include "net/time_service.h"
#include "runtime/events.h"
#include "screens/address_book.h"
#include "screens/bkl_manager.h"
#include "screens/led_manager.h"
#include "screens/main_menu.h"
#include "screens/call_screens.h"
#include "screens/system_screens_port.h"
#include "sip/dn_resolver.h"
#include "settings/settings_commands.h"
#include "settings/settings_ports.h"
#include "settings/selftest_frame.h"
#include "sip/session_manager.h"
#include "admin/admin_commands.h"
#include "ui/ui_manager_impl.h"
#include "ui/kx7_terminal.h"
#include "ui/rterminal.h"
#include "ui/std_terminal.h"
#include "web/web_board.h"
#include "web/web_sources.h"

namespace program {

namespace {

KX::RTerminal* remote_terminal() { return HXL_Singleton<KX::RTerminal>::instance(); }

// The debug terminal on the remote terminal's pseudo-terminal.
std::mutex debug_mutex;
TTerminal* debug_terminal = nullptr;

}  // namespace

TTerminal* make_debug_terminal(FILE* in, FILE* out)
{
    auto* term = new TTerminal(in, out, {tterm_commands, KX::rterminal_commands});
    // Its input is the console or a remote client that typed the password.
    term->shell()->set_runs_commands(true);
    return term;
}

namespace {

void start_debug_terminal(bool serve, int port)
{
    KX::RTerminal* rt = remote_terminal();
    // The server opens once the shell has its commands: a client may log in at once.
    if (rt->Init(port, 0, false) != 0) {
        HXL_Singleton<KX::GlobalLog>::instance()->Err("the remote terminal cannot start");
        return;
    }
    TTerminal* term = make_debug_terminal(rt->GetInput(), rt->GetOutput());
    {
        std::lock_guard<std::mutex> lock(debug_mutex);
        debug_terminal = term;
    }
    if (serve)
        rt->EnableSocketConnection(true, port, 0);
}

void stop_debug_terminal()
{
    TTerminal* term;
    {
        std::lock_guard<std::mutex> lock(debug_mutex);
        term = debug_terminal;
        debug_terminal = nullptr;
    }
    delete term;
    remote_terminal()->Shutdown();
}

// The application's side of the debug commands that quit, restart and drive the start-up.
class AppPort : public TTerm_App_Port {
public:
    bool run(const char* name, int, char*[], KX::Command_Output&) override
    {
        if (std::string(name) != "sysreboot")
            return false;
        HXL_Singleton<KX7phone>::instance()->SystemReboot();
        return true;
    }
    KX::String last_terminal_lines(int n) override { return remote_terminal()->tail(n < 0 ? 0 : size_t(n)); }
    void quit() override { quit_handler(0); }
    void reboot() override { reboot_app(); }
    void post_button_event(int button, int state) override
    {
        KXSessionManager::instance()->PostEvent(new ButtonEvent(button, state), false);
    }
    void dhcp_status(int status) override { KX7phone::DHCP_StatusCB(status); }
};

AudioManager* audio() { return AudioManager::instance(); }

TAbstractHardware* hardware() { return TAbstractHardware::instance(); }

// The audio and DSP commands over the audio manager, the hardware's codecs, the codec table and the
// audio packet pump.
class AudioPort : public TTerm_Audio_Port {
public:
    void alog_clear() override { ALog::instance().Clear(); }
    void alog_enable(bool on) override { ALog::instance().SetEnabled(on); }
    void calibrate_aec() override { audio()->Calibrate(); }
    void connect(int source_kind, int source, int destination_kind, int destination) override
    {
        audio()->Connect(source_kind, source, destination_kind, destination);
    }
    KX::String describe_connections() override { return audio()->PrintConnections(); }
    void set_aec(int device, bool on) override
    {
        if (device == 0)
            audio()->SetAecHandset(on);
        else if (device == 1)
            audio()->SetAecHeadset(on);
        else if (device == 2)
            audio()->SetAecSpeaker(on);
    }
    bool headset_on() override { return hardware()->IsHeadsetOn(); }
    int selected_codec() override { return hardware()->GetCodec(); }
    void codec_select(int codec) override { hardware()->CodecSelect(codec); }
    void codec_volume(int codec, int volume) override { hardware()->CodecVolume(codec, volume); }
    void set_threshold(int codec, int threshold) override
    {
        if (codec >= 0 && codec < kCodecCount)
            codec_descriptors[codec].SetThreshold(threshold);
    }
    int threshold(int codec) override
    {
        return codec >= 0 && codec < kCodecCount ? codec_descriptors[codec].GetThreshold() : 0;
    }
    void set_marker(int id, int packets) override { TAudio::instance()->SendMark(id, packets); }
    void send_test_tone(int id, int packets) override { TAudio::instance()->SendTestTone(id, packets); }
};

// "http_tone"'s ring-tone check and installation by the audio manager.
class RingTones : public HttpRingToneSink {
public:
    bool CheckFormat(const unsigned char* data, int size) override { return audio()->CheckFormat(data, size); }
    bool SetRingType(int ring, int type, const unsigned char* data, int size) override
    {
        return audio()->SetRingType(ring, type, data, size);
    }
};

// The audio manager's hardware operations over the board's hardware object.
class HardwareAudio : public AudioHardwarePort {
public:
    void CodecSelect(int codec) override { hardware()->CodecSelect(codec); }
    void CodecVolume(int codec, int volume) override { hardware()->CodecVolume(codec, volume); }
    int GetCodec() override { return hardware()->GetCodec(); }
    void SetMicOn(bool on) override { hardware()->SetMicOn(on); }
};

void install_tterm_ports()
{
    static AppPort app_port;
    static AudioPort audio_port;
    static RingTones ring_tones;
    TTerm_Ports ports;
    ports.push_key = [](unsigned char code) {
        auto* kbd = dynamic_cast<TKBD*>(KX::GetKeyboard());
        return kbd && kbd->Push(code);
    };
    ports.leds = HXL_Singleton<TLed>::instance();
    ports.display = lcd_display;
    ports.lcd = KX::DisplayDriver::instance();
    ports.app = &app_port;
    static TTermCallBinding call_port;
    ports.call = &call_port;
    // Call control's state dumps go to the debug terminal that asked for them.
    KX::set_terminal_printer([](const char* text) {
        if (TTerminal* terminal = TTerminal::active_or_null())
            terminal->puts(text);
    });
    ports.audio = &audio_port;
    ports.ring_tones = &ring_tones;
    tterm_set_ports(ports);
}

// The phone's facts the web pages read beyond the defaults.
class PhoneWebSources : public WebSources {
public:
    KX::String tftpServer() override { return phone()->GetTftpServer(); }
    KX::String tftpStatus() override { return KX::String(phone()->GetTftpStatus()); }
    bool runTerminalCommand(const char* command) override
    {
        Shell* shell = active_shell();
        if (!shell)
            return false;
        shell->execute(command);
        return true;
    }
    void postSystemEvent(int reason) override { phone()->PostSystemEvent(reason, false); }
    bool downloadCustomTone(int type, const KX::String& url, const KX::String& file) override
    {
        KX::String u = url;
        return phone()->DownloadCustomTone(type, u, file.c_str());
    }

private:
    static KX7phone* phone() { return HXL_Singleton<KX7phone>::instance(); }
};

PhoneWebSources web_sources;

// The system screens over the board, the time service, the session manager, the resolver and the
// phone object.
class PhoneSystemScreens : public KX::SystemScreensPort {
public:
    int model() override
    {
        const HardwareInfo* info = hardware_info();
        return info ? info->model() : 0;
    }
    bool supportsVlan() override
    {
        const HardwareInfo* info = hardware_info();
        return info && info->supports_vlan();
    }
    int firstKey() override { return app::Board().FirstKey(); }
    int ntpStatus() override { return KX::TimeService::instance()->GetNtpStatus(); }
    void blockCalls() override { KXSessionManager::instance()->BlockCalls(); }
    void unblockCalls() override { KXSessionManager::instance()->UnblockCalls(); }
    void postToCallControl(KXEvent* event) override { KXSessionManager::instance()->PostEvent(event, false); }
    bool abortResolve(int request_id) override
    {
        return HXL_Singleton<TDnResolver>::instance()->AbortRequest(request_id, false);
    }
    void reboot() override { HXL_Singleton<KX7phone>::instance()->Reboot(false); }
    KX::Window* newManuTest(KX::Window* parent, bool autoStart) override { return new ManuTest(parent, autoStart); }
    // The self tests of the user settings: the main menu's time-out leaves them running.
    bool isSelfTestWindow(KX::Window* window) override { return dynamic_cast<KX::SelfTest*>(window) != nullptr; }
    // The phone book's search, with which the delete confirmation finds its entry.
    KX::Window* newAddressSearch(KX::Window* opener, const KX::String& title) override
    {
        return new KX::SearchAddressBook(opener, title);
    }
    int searchChoice(KX::Window* search) override
    {
        auto* form = dynamic_cast<KX::SearchAddressBook*>(search);
        return form != nullptr ? form->selectedIndex() : -1;
    }

private:
    // The board's identity; null (model 0, no VLAN) when its cpuinfo cannot be read.
    static const HardwareInfo* hardware_info()
    {
        try {
            return HXL_Singleton<HardwareInfo>::instance();
        } catch (const std::exception&) {
            return nullptr;
        }
    }
};

}  // namespace

void install_audio_hardware_port()
{
    static HardwareAudio port;
    install_audio_hardware(&port);
}

void install_screen_managers()
{
    KX::LEDManager::instance();
    KX::BKL_Manager::instance();
}

namespace {

// The terminals over the remote terminal and the console, and the phone screens' start.
class TerminalBinding final : public app::TerminalPort {
public:
    KX::Terminal* MakeUiTerminal(bool embedded) override
    {
        // The debug commands reach the display made by the run function, which exists by now.
        install_tterm_ports();
        // The UI manager starts next and posts the boot event, which the LED manager must see.
        install_screen_managers();
        if (embedded)
            return new KX::KX7Terminal("kx7");
        // The keys' sequences are those of the terminal the console runs in (tmux, screen, xterm); the
        // board pipe's keypad keys reach the console run as well.
        std::string warning;
        const char* type = KX::StdTerminal::TypeFromEnvironment(std::getenv("TERM"), &warning);
        return new KX::StdTerminal(type, KX::GetKeyboard(), warning);
    }
    void StartDebugTerminal(bool serve, int port) override { start_debug_terminal(serve, port); }
    void StopDebugTerminal() override { stop_debug_terminal(); }
    bool RemoteTerminalSocket(bool on, int port) override
    {
        return remote_terminal()->EnableSocketConnection(on, port, 0);
    }
    Shell* DebugShell() override
    {
        std::lock_guard<std::mutex> lock(debug_mutex);
        return debug_terminal ? debug_terminal->shell() : nullptr;
    }
    // The UI manager's boot event opens the system window over the idle window, which it uncovers at
    // "System ready"; nothing else shows a screen first.
    void StartScreens() override
    {
        static PhoneSystemScreens system_screens;
        static KX::ScreensHandlerPort handler;
        KX::SetSystemScreensPort(&system_screens);
        KX::registerScreenMenuCommands();
        registerDiagCommands();
        // A phone port installed before (one deriving the call-control side) is kept.
        if (KX::GetDefaultHandlerPort() == nullptr)
            KX::SetDefaultHandlerPort(&handler);
    }
};

}  // namespace

void install_terminal_ports()
{
    static TerminalBinding terminals;
    app::SetTerminalPort(&terminals);
    // The main menu's administrator entries open their screens through the menu command table.
    KX::registerAdminCommands();
}

void install_web_bindings()
{
    webInstallHardwareBoard(HXL_Singleton<TIpSwitch>::instance());
    webInstallSources(&web_sources);
}

void remove_web_bindings()
{
    webInstallSources(nullptr);
    webInstallHardwareBoard(nullptr);
}

namespace {

// The information screens' LEDs are the LED manager's: their listeners are told through adapters.
class ManagedLeds : public KX::InfoLedPort {
public:
    KX::String getLed(int led) override { return KX::LEDManager::instance()->getLed(led); }
    void setLed(int led, const char* pattern, bool notify) override
    {
        KX::LEDManager::instance()->setLed(led, pattern, notify);
    }
    void addListener(Listener* listener) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& adapter = adapters_[listener];
        if (!adapter)
            adapter = std::make_unique<Adapter>(listener);
        KX::LEDManager::instance()->addListener(adapter.get());
    }
    void removeListener(Listener* listener) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = adapters_.find(listener);
        if (it == adapters_.end())
            return;
        KX::LEDManager::instance()->removeListener(it->second.get());
        adapters_.erase(it);
    }

private:
    class Adapter final : public KX::LEDManager::Listener {
    public:
        explicit Adapter(KX::InfoLedPort::Listener* target)
            : target_(target)
        {
        }
        void notify_led_color(int led, const char* pattern) override { target_->notify_led_color(led, pattern); }

    private:
        KX::InfoLedPort::Listener* target_;
    };
    std::mutex mutex_;
    std::map<Listener*, std::unique_ptr<Adapter>> adapters_;
};

// The settings screens' port over the phone object, the session manager and the ping routine.
class SettingsBindings : public KX::SettingsPort {
public:
    KX::String tftpServer() override { return HXL_Singleton<KX7phone>::instance()->GetTftpServer(); }
    KX::String tftpStatus() override { return HXL_Singleton<KX7phone>::instance()->GetTftpStatus(); }
    bool quitRequested() override { return HXL_Singleton<KX7phone>::instance()->IsStopping(); }
    void reboot() override { HXL_Singleton<KX7phone>::instance()->Reboot(false); }
    void resetToDefaults() override { HXL_Singleton<KX7phone>::instance()->ResetToDefaults(); }
    bool setLocation(const char* name) override
    {
        return HXL_Singleton<KX7phone>::instance()->SetLocation(name, nullptr);
    }
    // Only with a subscription in place: the UI thread does not wait for one.
    void updatePhoneStatus() override { KXSessionManager::instance()->UpdatePhoneStatus(false); }
    void postHookEvent(HookEvent* event) override { KXSessionManager::instance()->PostEvent(event, false); }
    void ping_run(KX::SelfTestUI* ui, const char* host) override { ::ping_run(ui, host); }
    void audio_test(KX::SelfTestUI* ui) override { ::audio_test_run(ui); }
    void audio_return_test(KX::SelfTestUI* ui) override { ::audio_return_test_run(ui); }
    KX::InfoLedPort* leds() override { return &leds_; }

private:
    ManagedLeds leds_;
};

}  // namespace

void install_settings_bindings()
{
    static SettingsBindings settings;
    KX::SetSettingsPort(&settings);
    KX::registerSettingsCommands();
}

void install_diag_bindings()
{
    static DiagBoardPort board_port;
    board_ports::install(&board_port);
    if (const char* address = std::getenv("KX7_ALOG_ADDRESS"))
        ALogImpl::set_listen_address(address);
    // The packet pump takes the audio log at its start, once the configuration has been read.
    static DiagAudioPort* audio_port = new DiagAudioPort;
    TAudio::install(audio_port);
    set_rtp_audio_log([](const uint8_t* data, size_t length) { audio_port->LogRtp(data, int(length)); });
    // The RTP streams' reports to the unit-test manager.
    rtp_ports::install_sequence_gap_report([](uint32_t received, uint32_t expected) {
        if (utm_link_active())
            UTLog(77, "%u,%u", received, expected);
    });
    rtp_ports::install_unit_test_report([](unsigned code, const char* text) {
        if (utm_link_active())
            UTLog(code, "%s", text);
    });
}

}  // namespace program
