// SIP section: assignment, change and restart tests, DTMF payload and the SDP template.
#include "config/sip_config.h"

#include "runtime/sip_event.h"

sip_config::sip_config()
    : _config_section(0)
    , phone_sip_port(5060)
    , rtp_start_port(33000)
    , use_dns_srv(false)
    , proxy_port(5060)
    , srv_proxy_port(0)
    , register_w_proxy(true)
    , registrar_port(5060)
    , registration_expires(3600)
    , backup_reg_expires(3600)
    , session_expires(1800)
    , subscription_expires(3600)
    , fwd_condition(0)
    , mute_status(false)
    , dnd_status(false)
    , disable_dnd(false)
    , encryption(1)
    , page_mode(0)
    , backup_proxy_port(5060)
    , register_w_backup_proxy(false)
    , sip_invite_retrans(6)
    , sip_non_invite_retrans(10)
    , validate_sip_msg(true)
    , redial_btn_normal(true)
    , add_rport(false)
    , sym_rtp_policy(0)
    , sdp_version("0")
    , sdp_net_type("IN")
    , sdp_addr_type("IP4")
    , sdp_session_name("korvan media")
    , sdp_media("audio")
    , sdp_second_port(1962)
    , sdp_port_count(1)
    , sdp_proto(SdpMediaProto(false))
    , sdp_secure_proto(SdpMediaProto(true))
    , sdp_direction("sendrecv")
    , fwd_timeout(10000)
    , backup_proxy_active(false)
    , dtmf_payload_(101)
{
    int codec = 0;
    set_codec(codec);
}

bool sip_config::set_dtmf_payload(uint16_t payload)
{
    if (!is_dynamic_payload_type(payload))
        return false;
    dtmf_payload_ = payload;
    return true;
}

void sip_config::set_codec(int& codec)
{
    static const int payload_of_codec[] = {0, 8, 18, 18};
    static const int offered[] = {0, 8, 18};
    if (codec < 0 || codec > 3)
        codec = 0;
    const int preferred = payload_of_codec[codec];

    KX::String formats = KX::String::format("%d", preferred);
    for (int pt : offered) {
        if (pt != preferred)
            formats += KX::String::format(" %d", pt);
    }
    formats += KX::String::format(" %d", static_cast<int>(dtmf_payload_));
    sdp_formats = formats;

    sdp_attributes.clear();
    sdp_attributes.push_back(KX::String("a=rtpmap:0 PCMU/8000"));
    sdp_attributes.push_back(KX::String("a=rtpmap:8 PCMA/8000"));
    sdp_attributes.push_back(KX::String("a=rtpmap:18 G729/8000"));
    sdp_attributes.push_back(KX::String::format("a=rtpmap:%d telephone-event/8000", static_cast<int>(dtmf_payload_)));
    sdp_attributes.push_back(KX::String::format("a=fmtp:%d 0-15", static_cast<int>(dtmf_payload_)));
}

sip_config& sip_config::operator=(const sip_config& o)
{
    fields(*this) = fields(o);
    set_dtmf_payload(o.dtmf_payload_);
    return *this;
}

bool sip_config::operator==(const sip_config& o) const
{
    return fields(*this) == fields(o) && dtmf_payload_ == o.dtmf_payload_;
}

bool sip_config::reboot_needed(const sip_config& b) const
{
    return phone_sip_port != b.phone_sip_port || rtp_start_port != b.rtp_start_port || device_id != b.device_id ||
        display_name != b.display_name || register_w_proxy != b.register_w_proxy || proxy_addr != b.proxy_addr ||
        proxy_port != b.proxy_port || use_dns_srv != b.use_dns_srv || registrar_addr != b.registrar_addr ||
        registrar_port != b.registrar_port || register_w_backup_proxy != b.register_w_backup_proxy ||
        backup_proxy_addr != b.backup_proxy_addr || backup_proxy_port != b.backup_proxy_port ||
        sip_invite_retrans != b.sip_invite_retrans || sip_non_invite_retrans != b.sip_non_invite_retrans ||
        dtmf_payload_ != b.dtmf_payload_;
}
