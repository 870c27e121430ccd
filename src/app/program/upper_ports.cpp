// The program's roles of the subsystems above the application object: the web server, the unit-test link
// and the terminals, screens, settings and diagnostics, given before the phone's run and taken back after.
#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "app/app_ports.h"
#include "app/kx7phone.h"
#include "app/program/bindings.h"
#include "diag/utm_link.h"
#include "hxl/hxl_object_manager.h"
#include "hxl/hxl_os.h"
#include "runtime/timer.h"
#include "web/user_mode.h"
#include "web/webs_start.h"

namespace program {

namespace {

// The web server's loop, which gives the web pages their bindings before it serves.
class WebServerBinding final : public app::WebServerPort {
public:
    int WebRun() override
    {
        install_web_bindings();
        return runWebServer(htonl(HXL_Singleton<KX7phone>::instance()->GetLocalAddress()));
    }
    void WebStop() override { stopWebServer(); }
};

// The unit-test link; at shutdown the link is closed and its threads and endpoints ended.
class UtLinkBinding final : public app::UtLinkPort {
public:
    void ParseUtOptions() override { parseUtOptions(); }
    bool StartUtmLink() override { return startUtmLink(); }
    void UtmDisconnect() override { utm_shutdown(); }
    void UtmStop() override { utm_stop(); }
    bool UtmActive() override { return utm_link_active(); }
    void UtmLog(unsigned code, const char* text) override { UTLog(code, "%s", text); }
    KX::String UtmTftpOption() override { return KX::String(utm_tftp_option()); }
};

}  // namespace

void install_upper_ports()
{
    // Read-only pages and templates lie beside the program.
    static const std::string web_dir = std::string(HXL_OS::dir_name(HXL_OS::exe_path().c_str()).c_str()) + "kx7web";
    WebServerSettings settings = webServerSettings();
    settings.webDirName = web_dir.c_str();
    if (const char* port = std::getenv("KX7_WEB_PORT"))
        settings.port = std::atoi(port);
    setWebServerSettings(settings);
    // The web login's logout timer runs on the program's timer service, which the shutdown stops.
    setWebTimer(HXL_Singleton<KX::Timer>::instance());
    static WebServerBinding web_server;
    static UtLinkBinding ut_link;
    app::SetWebServerPort(&web_server);
    app::SetUtLinkPort(&ut_link);
    install_terminal_ports();
    install_audio_hardware_port();
    install_screen_ports();
    install_settings_bindings();
    install_diag_bindings();
}

void remove_upper_ports()
{
    remove_web_bindings();
    setWebTimer(nullptr);
}

}  // namespace program
