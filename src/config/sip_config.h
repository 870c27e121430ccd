// SIP section: ports, identity, proxies, features, retransmissions and the SDP template.
#pragma once

#include <tuple>

#include <cstdint>
#include <vector>

#include "config/config_section.h"
#include "hxl/kx_string.h"

// True for an RTP payload type 96 .. 127 (the low 16 bits count).
inline bool is_dynamic_payload_type(unsigned payload_type)
{
    const unsigned v = payload_type & 0xFFFF;
    return v >= 96 && v <= 127;
}

// Everything the SIP layer needs, including the template of the phone's session descriptions.
class sip_config : public _config_section {
public:
    sip_config();
    sip_config& operator=(const sip_config& other);
    bool operator==(const sip_config& other) const;
    bool reboot_needed(const sip_config& before) const;

    uint16_t dtmf_payload() const { return dtmf_payload_; }
    // Stores a dynamic payload type only; the SDP template keeps the old one until set_codec.
    bool set_dtmf_payload(uint16_t payload);
    // Rebuilds the SDP formats and attribute lines for the preferred codec 0 .. 3; any other
    // index is first set to 0 in the caller's variable.
    void set_codec(int& codec);

    uint16_t phone_sip_port;
    uint16_t rtp_start_port;
    KX::String device_id;
    KX::String display_name;
    bool use_dns_srv;
    KX::String proxy_addr;
    KX::String srv_proxy_addr;  // run time: proxy chosen from the DNS SRV list
    uint16_t proxy_port;
    uint16_t srv_proxy_port;  // run time
    bool register_w_proxy;
    KX::String registrar_addr;
    uint16_t registrar_port;
    uint16_t registration_expires;
    uint16_t backup_reg_expires;
    uint16_t session_expires;
    uint16_t subscription_expires;
    KX::String call_park_extension;
    KX::String page_extension;
    int fwd_condition;
    KX::String fwd_address;
    bool mute_status;
    bool dnd_status;
    bool disable_dnd;
    int encryption;
    KX::String page_server_addr;
    int page_mode;
    KX::String backup_proxy_addr;
    uint16_t backup_proxy_port;
    bool register_w_backup_proxy;
    int sip_invite_retrans;
    int sip_non_invite_retrans;
    KX::String auth_password;
    bool validate_sip_msg;
    bool redial_btn_normal;
    KX::String redial_special_ext;
    bool add_rport;
    int sym_rtp_policy;

    // SDP template (run time, never written).
    KX::String sdp_version;
    KX::String sdp_net_type;
    KX::String sdp_addr_type;
    KX::String sdp_session_name;
    KX::String sdp_media;
    int sdp_second_port;
    int sdp_port_count;
    KX::String sdp_proto;
    KX::String sdp_secure_proto;
    KX::String sdp_direction;
    KX::String sdp_formats;
    std::vector<KX::String> sdp_attributes;
    KX::String sdp_media_texts[3];

    int fwd_timeout;  // run time, milliseconds
    bool backup_proxy_active;  // run time

private:
    uint16_t dtmf_payload_;

private:
    // The fields that assignment copies and equality compares, in copy order.
    template <class Self> static auto fields(Self& s)
    {
        return std::tie(s.phone_sip_port, s.rtp_start_port, s.device_id, s.display_name, s.register_w_proxy,
            s.proxy_addr, s.srv_proxy_addr, s.proxy_port, s.srv_proxy_port, s.registrar_addr, s.registrar_port,
            s.registration_expires, s.backup_reg_expires, s.session_expires, s.subscription_expires,
            s.call_park_extension, s.page_extension, s.fwd_condition, s.fwd_address, s.mute_status, s.dnd_status,
            s.disable_dnd, s.use_dns_srv, s.encryption, s.page_server_addr, s.page_mode, s.backup_proxy_addr,
            s.backup_proxy_port, s.register_w_backup_proxy, s.sip_invite_retrans, s.sip_non_invite_retrans,
            s.auth_password, s.validate_sip_msg, s.add_rport, s.sym_rtp_policy, s.redial_btn_normal,
            s.redial_special_ext);
    }
};
