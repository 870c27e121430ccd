// Hardware, VLAN and network sections of the main configuration store.
#pragma once

#include <tuple>

#include <cstdint>

#include "config/config_section.h"
#include "hxl/kx_string.h"

// Display variant, contrast and the four volume steps.
class hw_config : public _config_section {
public:
    hw_config();
    hw_config& operator=(const hw_config& other);
    bool operator==(const hw_config& other) const;
    bool reboot_needed(const hw_config& before) const;

    int lcd_version;
    int lcd_contrast;
    int ring_volume;
    int speaker_volume;
    int handset_volume;
    int paging_volume;

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(
            s.lcd_version, s.lcd_contrast, s.ring_volume, s.speaker_volume, s.handset_volume, s.paging_volume);
    }
};

// 802.1Q set-up of the phone's switch: mode, eight VLAN slots lettered A to H, 802.1p priority.
class vlan_config : public _config_section {
public:
    enum { SLOTS = 8 };

    vlan_config();
    vlan_config& operator=(const vlan_config& other);
    bool operator==(const vlan_config& other) const;
    bool reboot_needed(const vlan_config&) const { return false; }
    // Mode off, slot A VLAN 1 "UUUUU", the others unused "EEEEE", priority 5.
    void set_defaults();

    int mode;
    int vlan_id[SLOTS];  // -1 marks an unused slot
    KX::String circuits[SLOTS];  // one membership letter (U, T, E) per switch port
    int cos_setting;
};

// Addressing, name servers, time, provisioning, STUN and syslog servers, DSCP.
class net_config : public _config_section {
public:
    net_config();
    net_config& operator=(const net_config& other);
    bool operator==(const net_config& other) const;
    bool reboot_needed(const net_config& before) const;

    bool use_DHCP() const { return use_DHCP_; }
    // Storing false also fixes the TFTP address: without DHCP nobody else names the server.
    void set_use_DHCP(bool use);
    bool tftp_addr_fixed() const { return tftp_addr_fixed_; }
    // Clearing is refused while DHCP is off; clearing empties the fixed server address.
    void set_tftp_addr_fixed(bool fixed);
    KX::String sntp_server() const { return sntp_server_addr; }

    // Bits of dhcp_mask: the fields the current DHCP lease supplied.
    enum : uint32_t {
        DHCP_IP_ADDR = 0x1,
        DHCP_SUBNET_MASK = 0x2,
        DHCP_DEFAULT_GATEWAY = 0x4,
        DHCP_PRIMARY_DNS = 0x8,
        DHCP_SECONDARY_DNS = 0x10,
        DHCP_HOST_NAME = 0x80,
        DHCP_DOMAIN = 0x100,
        DHCP_TFTP_SERVER = 0x200,
        DHCP_SNTP_SERVER = 0x400
    };

private:
    bool use_DHCP_;
    bool tftp_addr_fixed_;

public:
    KX::String ip_addr;
    KX::String subnet_mask;
    KX::String default_gateway;
    KX::String primary_dns;
    KX::String secondary_dns;
    KX::String host_name;
    KX::String domain;
    KX::String sntp_server_addr;
    KX::String tftp_server_addr;
    KX::String dhcp_tftp_server;  // run time only
    int dscp_setting;
    KX::String stun_server;
    uint16_t stun_server_port;
    int stun_sip_mode;  // run time only
    int stun_rtp_mode;  // run time only
    KX::String syslog_srv_ip;
    int syslog_srv_port;
    KX::String common_cfg_file;  // fixed at construction
    KX::String tftp_cfg_dir;
    KX::String prev_ip;
    uint32_t dhcp_mask;  // run time only

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(s.use_DHCP_, s.ip_addr, s.subnet_mask, s.default_gateway, s.primary_dns, s.secondary_dns,
            s.host_name, s.domain, s.sntp_server_addr, s.tftp_addr_fixed_, s.tftp_server_addr, s.dscp_setting,
            s.stun_server, s.stun_server_port, s.stun_sip_mode, s.stun_rtp_mode, s.tftp_cfg_dir, s.prev_ip, s.dhcp_mask,
            s.syslog_srv_ip, s.syslog_srv_port);
    }
};
