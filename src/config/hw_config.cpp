// Hardware, VLAN and network sections: assignment, change and restart tests, setters.
#include "config/hw_config.h"

#include "config/config_ports.h"

hw_config::hw_config()
    : _config_section(0)
    , lcd_version(1)
    , lcd_contrast(11)
    , ring_volume(10)
    , speaker_volume(10)
    , handset_volume(10)
    , paging_volume(10)
{
}

hw_config& hw_config::operator=(const hw_config& o)
{
    fields(*this) = fields(o);
    return *this;
}

bool hw_config::operator==(const hw_config& o) const { return fields(*this) == fields(o); }

bool hw_config::reboot_needed(const hw_config& before) const { return lcd_version != before.lcd_version; }

vlan_config::vlan_config()
    : _config_section(0)
    , mode(0)
    , cos_setting(5)
{
    for (int i = 0; i < SLOTS; ++i)
        vlan_id[i] = i == 0 ? 1 : -1;
}

void vlan_config::set_defaults()
{
    mode = 0;
    for (int i = 0; i < SLOTS; ++i) {
        vlan_id[i] = i == 0 ? 1 : -1;
        circuits[i] = i == 0 ? "UUUUU" : "EEEEE";
    }
    cos_setting = 5;
}

vlan_config& vlan_config::operator=(const vlan_config& o)
{
    mode = o.mode;
    for (int i = 0; i < SLOTS; ++i) {
        vlan_id[i] = o.vlan_id[i];
        circuits[i] = o.circuits[i];
    }
    cos_setting = o.cos_setting;
    return *this;
}

bool vlan_config::operator==(const vlan_config& o) const
{
    if (mode != o.mode || cos_setting != o.cos_setting)
        return false;
    for (int i = 0; i < SLOTS; ++i) {
        if (vlan_id[i] != o.vlan_id[i] || circuits[i] != o.circuits[i])
            return false;
    }
    return true;
}

net_config::net_config()
    : _config_section(0)
    , use_DHCP_(true)
    , tftp_addr_fixed_(false)
    , dscp_setting(0)
    , stun_server_port(3478)
    , stun_sip_mode(0)
    , stun_rtp_mode(0)
    , syslog_srv_port(0)
    , dhcp_mask(0)
{
    common_cfg_file = config_ports::board_name();
    common_cfg_file += "_common.cfg";
}

void net_config::set_use_DHCP(bool use)
{
    use_DHCP_ = use;
    if (!use)
        set_tftp_addr_fixed(true);
}

void net_config::set_tftp_addr_fixed(bool fixed)
{
    if (fixed) {
        tftp_addr_fixed_ = true;
        return;
    }
    if (!use_DHCP_)
        return;
    tftp_addr_fixed_ = false;
    tftp_server_addr.clear();
}

net_config& net_config::operator=(const net_config& o)
{
    fields(*this) = fields(o);
    return *this;
}

bool net_config::operator==(const net_config& o) const { return fields(*this) == fields(o); }

bool net_config::reboot_needed(const net_config& b) const
{
    return use_DHCP_ != b.use_DHCP_ || ip_addr != b.ip_addr || subnet_mask != b.subnet_mask ||
        default_gateway != b.default_gateway || primary_dns != b.primary_dns || secondary_dns != b.secondary_dns ||
        host_name != b.host_name || domain != b.domain || sntp_server_addr != b.sntp_server_addr ||
        tftp_addr_fixed_ != b.tftp_addr_fixed_ || tftp_server_addr != b.tftp_server_addr ||
        stun_server.empty() != b.stun_server.empty() || stun_sip_mode != b.stun_sip_mode ||
        stun_rtp_mode != b.stun_rtp_mode || dscp_setting != b.dscp_setting || syslog_srv_ip != b.syslog_srv_ip ||
        syslog_srv_port != b.syslog_srv_port;
}
