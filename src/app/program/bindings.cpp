// The program's bindings of the terminals, the debug shell, its commands' ports and the web sources.
#include "app/program/bindings.h"

#include <cstdlib>
#include <mutex>

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "app/run_function.h"
#include "board/ip_switch.h"
#include "board/keyboard.h"
#include "board/lcd_driver.h"
#include "board/led.h"
#include "board/text_display.h"
#include "diag/shell.h"
#include "diag/terminal.h"
#include "diag/tterm_commands.h"
#include "hxl/hxl_object_manager.h"
#include "runtime/events.h"
#include "sip/session_manager.h"
#include "ui/kx7_terminal.h"
#include "ui/rterminal.h"
#include "ui/std_terminal.h"
#include "web/web_board.h"
#include "web/web_sources.h"

namespace program {

namespace {

KX::RTerminal* remote_terminal()
{
    return HXL_Singleton<KX::RTerminal>::instance();
}

// The debug terminal on the remote terminal's pseudo-terminal; the login listener reaches its shell
// from the remote terminal's work thread.
std::mutex debug_mutex;
TTerminal* debug_terminal = nullptr;

void on_remote_login(bool in)
{
    std::lock_guard<std::mutex> lock(debug_mutex);
    if (debug_terminal)
        debug_terminal->shell()->set_authenticated(in);
}

void start_debug_terminal(bool serve, int port)
{
    KX::RTerminal* rt = remote_terminal();
    rt->SetLoginListener(on_remote_login);
    // The server opens once the shell has its commands: a client may log in at once.
    if (rt->Init(port, 0, false) != 0) {
        HXL_Singleton<KX::GlobalLog>::instance()->Err("the remote terminal cannot start");
        return;
    }
    auto* term = new TTerminal(rt->GetInput(), rt->GetOutput());
    term->shell()->add_commands(tterm_commands);
    term->shell()->add_commands(KX::rterminal_commands);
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
    remote_terminal()->SetLoginListener(nullptr);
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

void install_tterm_ports()
{
    static AppPort app_port;
    TTerm_Ports ports;
    ports.push_key = [](unsigned char code) {
        auto* kbd = dynamic_cast<TKBD*>(KX::GetKeyboard());
        return kbd && kbd->Push(code);
    };
    ports.leds = HXL_Singleton<TLed>::instance();
    ports.display = lcd_display;
    ports.lcd = KX::DisplayDriver::instance();
    ports.app = &app_port;
    ports.call = tterm_ports().call;  // bound with the call control
    ports.audio = tterm_ports().audio;
    ports.ring_tones = tterm_ports().ring_tones;
    tterm_set_ports(ports);
}

// The phone's facts the web pages read beyond the defaults.
class PhoneWebSources : public WebSources {
public:
    KX::String tftpServer() override { return phone()->GetTftpServer(); }
    KX::String tftpStatus() override { return KX::String(phone()->GetTftpStatus()); }
    bool runTerminalCommand(const char* command) override
    {
        auto* shell = static_cast<Shell*>(active_shell());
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

}  // namespace

void install_terminal_ports()
{
    app::Ports& p = app::ports();
    p.make_ui_terminal = [](bool embedded) -> KX::Terminal* {
        // The debug commands reach the display made by the run function, which exists by now.
        install_tterm_ports();
        if (embedded)
            return new KX::KX7Terminal("kx7");
        return new KX::StdTerminal("xterm");
    };
    p.start_debug_terminal = start_debug_terminal;
    p.stop_debug_terminal = stop_debug_terminal;
    p.remote_terminal_socket = [](bool on, int port) {
        return remote_terminal()->EnableSocketConnection(on, port, 0);
    };
    p.debug_shell = []() -> void* {
        std::lock_guard<std::mutex> lock(debug_mutex);
        return debug_terminal ? debug_terminal->shell() : nullptr;
    };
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

}  // namespace program
