// The pages' text fields and their setting rules: one length for a setting, whichever door it takes.
#include "web/web_fields.h"

#include <cstring>

#include "config/setting_rules.h"

namespace {

const WebField kFields[] = {
    // Address book (the phonebook pages and the voice mail number of the names page).
    {"name", "ADDRESS_BOOK", "NAME00", 0},
    {"addr", "ADDRESS_BOOK", "NUMBER00", 0},
    {"voice_mail", "ADDRESS_BOOK", "NUMBER00", 0},
    // Names page.
    {"device_id", "SIP_CONFIG", "DEVICE_ID", 0},
    {"domain", "NET_CONFIG", "DOMAIN", 0},
    {"redial_ext", "SIP_CONFIG", "REDIAL_SPECIAL_EXT", 0},
    // SIP page.
    {"proxy_addr", "SIP_CONFIG", "PROXY_ADDR", 0},
    {"proxy_port", "SIP_CONFIG", "PROXY_PORT", 0},
    {"auth_password", "SIP_CONFIG", "AUTH_PASSWORD", 0},
    {"registration_expires", "SIP_CONFIG", "REGISTRATION_EXPIRES", 0},
    {"subscription_expires", "SIP_CONFIG", "SUBSCRIPTION_EXPIRES", 0},
    {"backup_proxy_addr", "SIP_CONFIG", "BACKUP_PROXY_ADDR", 0},
    {"backup_proxy_port", "SIP_CONFIG", "BACKUP_PROXY_PORT", 0},
    {"backup_reg_expires", "SIP_CONFIG", "BACKUP_REG_EXPIRES", 0},
    {"registrar_addr", "SIP_CONFIG", "REGISTRAR_ADDR", 0},
    {"registrar_port", "SIP_CONFIG", "REGISTRAR_PORT", 0},
    {"phone_sip_port", "SIP_CONFIG", "PHONE_SIP_PORT", 0},
    {"rtp_start_port", "SIP_CONFIG", "RTP_START_PORT", 0},
    {"sip_invite_retrans", "SIP_CONFIG", "SIP_INVITE_RETRANS", 0},
    {"sip_non_invite_retrans", "SIP_CONFIG", "SIP_NON_INVITE_RETRANS", 0},
    // Network page (the syslog server also on the system log page).
    {"ip_addr", "NET_CONFIG", "IP_ADDR", 0},
    {"subnet_mask", "NET_CONFIG", "SUBNET_MASK", 0},
    {"default_gateway", "NET_CONFIG", "DEFAULT_GATEWAY", 0},
    {"primary_dns", "NET_CONFIG", "PRIMARY_DNS", 0},
    {"secondary_dns", "NET_CONFIG", "SECONDARY_DNS", 0},
    {"sntp_server_addr", "NET_CONFIG", "SNTP_SERVER_ADDR", 0},
    {"tftp_server_addr", "NET_CONFIG", "TFTP_SERVER_ADDR", 0},
    {"DSCP_setting", "NET_CONFIG", "DSCP_SETTING", 0},
    {"stun_srv_ip", "NET_CONFIG", "STUN_SERVER", 0},
    {"stun_srv_port", "NET_CONFIG", "STUN_SERVER_PORT", 0},
    {"syslog_addr", "NET_CONFIG", "SYSLOG_SRV_IP", 0},
    {"syslog_port", "NET_CONFIG", "SYSLOG_SRV_PORT", 0},
    // VLAN page: the id of each row.
    {"id0", "VLAN_CONFIG", "VLAN_ID_A", 0},
    {"id1", "VLAN_CONFIG", "VLAN_ID_B", 0},
    {"id2", "VLAN_CONFIG", "VLAN_ID_C", 0},
    {"id3", "VLAN_CONFIG", "VLAN_ID_D", 0},
    {"id4", "VLAN_CONFIG", "VLAN_ID_E", 0},
    {"id5", "VLAN_CONFIG", "VLAN_ID_F", 0},
    {"id6", "VLAN_CONFIG", "VLAN_ID_G", 0},
    {"id7", "VLAN_CONFIG", "VLAN_ID_H", 0},
    // Audio, general and regional pages.
    {"sound_url", "AUDIO_INFO", "SOUND_URL", 0},
    {"greeting_message", "GENERAL_INFO", "GREETING_MESSAGE", 0},
    {"time_fmt", "GENERAL_INFO", "TIME_FMT", 0},
    {"date_fmt", "GENERAL_INFO", "DATE_FMT", 0},
    {"country", "GENERAL_INFO", "COUNTRY", 0},
    {"language", "GENERAL_INFO", "LANGUAGE", 0},
    // The administrator password: typed twice to change it, once to log in.
    {"password1", "GENERAL_INFO", "PASSWORD", 0},
    {"password2", "GENERAL_INFO", "PASSWORD", 0},
    {"password", "GENERAL_INFO", "PASSWORD", 0},
    // Fields of no setting: the clock set by hand, the debug-group commands, the page to go to next.
    {"user_time", nullptr, nullptr, 20},
    {"user_date", nullptr, nullptr, 20},
    {"term_cmd", nullptr, nullptr, 50},
    {"debug_group", nullptr, nullptr, 50},
    {"nextAction", nullptr, nullptr, 64},
};

}  // namespace

const WebField* webFields(size_t* count)
{
    *count = sizeof kFields / sizeof kFields[0];
    return kFields;
}

unsigned webFieldLength(const char* name)
{
    for (const WebField& field : kFields) {
        if (std::strcmp(field.name, name) != 0)
            continue;
        return field.section ? setting_max_length(field.section, field.key) : field.length;
    }
    return 0;
}
