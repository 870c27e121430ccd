// Debug commands of the stored configuration: print, get and set parameters, hold the save, write
// the stores, clear the user's stored features and lists, encryption mode and debug sockets.
#include <cstdlib>

#include "config/parameter_access.h"
#include "config/section_guards.h"
#include "diag/tterm_commands.h"
#include "diag/utm_link.h"

namespace {

// Button codes the session manager is told about when "clear_sets" turns a feature off.
const int BN_FWD = 45;
const int BN_DND = 34;

}  // namespace

// Passwords in the text are shown as "********" by the configuration manager.
int tterm_cfg(int, char*[], KX::Command_Output& out)
{
    const KX::String text = KXConfigManager::instance()->ReadStoredConfig();
    out.printf("%s\n", text.c_str());
    return 0;
}

int tterm_get_cfg(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 3) {
        tterm_usage(out);
        return 0;
    }
    if (utm_link_active())
        UTLog(44, "CFG=%s", get_parameter(argv[1], argv[2]).c_str());
    return 0;
}

int tterm_set_cfg(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc != 4) {
        tterm_usage(out);
        return 0;
    }
    KX::String refusal;
    if (!set_parameter(argv[1], argv[2], argv[3], &refusal))
        out.printf("CFG:[%s] %s -- %s\n", argv[1], argv[2], refusal.empty() ? "Unknown key" : refusal.c_str());
    return 0;
}

int tterm_begin_set(int, char*[], KX::Command_Output&)
{
    begin_set();
    return 0;
}

int tterm_end_set(int, char*[], KX::Command_Output&)
{
    end_set();
    return 0;
}

int tterm_flash_write(int argc, char* argv[], KX::Command_Output& out)
{
    const int n = argc == 2 ? std::atoi(argv[1]) : 0;
    if (n == 0) {
        tterm_usage(out);
        return 0;
    }
    out.printf("Saving configuration %d times.\n", n);
    for (int i = 0; i < n; ++i) {
        KXConfigManager::instance()->WriteAllStores();
        out.printf(".");
    }
    out.printf("\nDone saving configuration.");
    return 0;
}

int tterm_clear_sets(int, char*[], KX::Command_Output& out)
{
    TTerm_App_Port* app = tterm_ports().app;
    {
        sip_config_WA guard;
        sip_config& sip = KXConfigManager::instance()->sip_config();
        if (sip.fwd_condition != 0) {
            out.printf("Turning off FWD\n");
            sip.fwd_condition = 0;
            sip.fwd_address = "";
            if (app)
                app->post_button_event(BN_FWD, -1);
        }
        if (sip.dnd_status) {
            out.printf("Turning off DND\n");
            sip.dnd_status = false;
            if (app)
                app->post_button_event(BN_DND, -1);
        }
        if (!sip.redial_btn_normal) {
            out.printf("Turning off Redial special state\n");
            sip.redial_btn_normal = true;
            sip.redial_special_ext = "";
        }
    }
    out.printf("Clearing address book... ");
    {
        address_book_WA guard;
        ::address_book& book = KXConfigManager::instance()->address_book();
        for (int i = 1; i < ::address_book::MAX_ENTRIES; ++i) {
            out.printf("%2d\b\b", i);
            book.clear_entry(i);
        }
    }
    out.printf("done\n");
    out.printf("Clearing call logs: dialed... ");
    {
        dialed_numbers_WA guard;
        KXConfigManager::instance()->dialed_numbers().calls.clear();
    }
    out.printf("received... ");
    {
        recved_numbers_WA guard;
        KXConfigManager::instance()->recved_numbers().calls.clear();
    }
    out.printf("done.\n");
    return 0;
}

int tterm_emode(int argc, char* argv[], KX::Command_Output& out)
{
    if (argc < 2) {
        tterm_usage(out);
        return 0;
    }
    sip_config_WA guard;
    KXConfigManager::instance()->sip_config().encryption = std::atoi(argv[1]);
    return 0;
}

int tterm_ds(int argc, char* argv[], KX::Command_Output& out)
{
    int shown = 0;
    {
        general_info_RA guard;
        shown = KXConfigManager::instance()->general_info().debug_sockets ? 1 : 0;
    }
    if (argc == 2) {
        shown = std::atoi(argv[1]);
        general_info_WA guard;
        KXConfigManager::instance()->general_info().debug_sockets = shown != 0;
    }
    out.printf("debug sockets: %d\n", shown);
    return 0;
}
