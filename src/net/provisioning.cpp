// Provisioning lookup: server choice, the two files, the rules a file must keep, CLEAR_SETTINGS and
// the restart flags after the merge. Logs through the configuration manager.
#include "net/provisioning.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "config/config_ports.h"
#include "config/provisioning_merge.h"
#include "config/section_guards.h"
#include "config/setting_rules.h"
#include "hxl/hxl_exception.h"
#include "net/net_setup.h"
#include "net/tftp_client.h"

namespace {

KXConfigManager* manager() { return KXConfigManager::instance(); }

}  // namespace

int read_tftp_config(TFTPClient& client, const char* file_name, int level, const Provisioning_Hooks& hooks)
{
    char* buffer = nullptr;
    // A provisioning file is a configuration text: nothing larger can be one.
    client.set_size_limit(KXConfigManager::TEXT_BUFFER_SIZE - 1);
    const int length = client.get(file_name, &buffer, true);
    if (length < 0) {
        manager()->Err("TFTP: error <%s> reading from %s", client.error_text(), file_name);
        std::free(buffer);
        return client.error_code() == 1 ? PROVISION_NOT_FOUND : PROVISION_FAILED;
    }
    manager()->Info("TFTP: %d bytes read from %s", length, file_name);
    buffer[length] = 0;  // the client's buffer always has room past the data
    // Any server of the LAN can answer: a file is merged only when every line of it is one a
    // setting's rule takes, so nothing of a bad file is half applied. Its VLAN ids meet the stored
    // ones of the slots it leaves alone.
    int vlan_ids[vlan_config::SLOTS];
    {
        vlan_config_RA guard;
        std::copy(std::begin(manager()->vlan_config().vlan_id), std::end(manager()->vlan_config().vlan_id), vlan_ids);
    }
    const KX::String problem =
        config_text_problem(buffer, static_cast<size_t>(length), config_door::provisioning, vlan_ids);
    if (!problem.empty()) {
        manager()->Err("TFTP: %s refused, %s; the settings are kept", file_name, problem.c_str());
        std::free(buffer);
        return PROVISION_FAILED;
    }
    if (hooks.merge) {
        hooks.merge(buffer, static_cast<unsigned>(length), level);
    } else {
        provisioning_merge_options options;
        options.level = level;
        merge_provisioning_text(buffer, static_cast<unsigned>(length), options);
    }
    std::free(buffer);
    return PROVISION_MERGED;
}

int tftp_lookup_config(const Provisioning_Hooks& hooks)
{
    KXConfigManager* m = manager();
    int level;
    KX::String last_server, server, common_file;
    {
        general_info_RA gg;
        level = m->general_info().clear_settings;
        net_config_RA ng;
        const net_config& net = m->net_config();
        last_server = net.tftp_server_addr;
        server = net.tftp_addr_fixed() ? net.tftp_server_addr : net.dhcp_tftp_server;
        common_file = net.common_cfg_file;
    }
    m->Info("TFTP lookup: %s", server.c_str());
    TFTPClient* client = nullptr;
    try {
        client = new TFTPClient(server.c_str(), nullptr, nullptr, 0, hooks.server_port);
    } catch (const HXL_Exception& e) {
        m->Err("TFTP error: %s", e.what());
        return PROVISION_NO_CLIENT;
    }
    m->LockSave(0);

    ::hw_config hw_snapshot;
    ::general_info general_snapshot;
    ::net_config net_snapshot;
    {
        hw_config_RA hg;
        hw_snapshot = m->hw_config();
        general_info_RA gg;
        general_snapshot = m->general_info();
        net_config_RA ng;
        net_snapshot = m->net_config();
    }

    int result = read_tftp_config(*client, common_file.c_str(), level, hooks);
    if (result != PROVISION_MERGED && result != PROVISION_NOT_FOUND) {
        delete client;
        m->UnlockSave(0);
        return result;
    }
    KX::String phone_file;
    {
        net_config_RA ng;
        phone_file = m->net_config().tftp_cfg_dir;
    }
    phone_file += "/";
    phone_file += m->GetMacAddress();
    phone_file += ".cfg";
    result = read_tftp_config(*client, phone_file.c_str(), level, hooks);

    if (level == 1) {
        general_info_WA gg;
        m->general_info().clear_settings = 0;
    }
    {
        // A restart flag that the common file raised and the phone file made pointless is dropped.
        hw_config_WA hg;
        if (m->hw_config() == hw_snapshot)
            m->hw_config().clear_reboot();
        general_info_WA gg;
        const general_info& gen = m->general_info();
        if (gen.debug_sockets == general_snapshot.debug_sockets && gen.debug_audio == general_snapshot.debug_audio)
            m->general_info().clear_reboot();
        net_config_WA ng;
        if (m->net_config() == net_snapshot)
            m->net_config().clear_reboot();
    }
    KX::String now_server;
    {
        net_config_RA ng;
        now_server = m->net_config().tftp_server_addr;
    }
    if (now_server != last_server) {
        if (hooks.tftp_server_changed)
            hooks.tftp_server_changed(true);
        else
            config_ports::set_tftp_server_changed(true);
    }
    m->UnlockSave(0);
    delete client;
    return result;
}
