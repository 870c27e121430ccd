// Test table of every stored setting at the edges of its rule: the last value the rule takes and the
// first one it refuses, with the refusal every door gives, and the backup built from the last valid
// values. Shared by the tests of each door.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

struct setting_edge {
    const char* section;
    const char* key;
    std::string last_valid;
    std::string first_invalid;
    const char* refusal;
};

// Ports are 1 to 65535 (RTP's eight pairs and their encrypted ones, 1000 higher, all below 65536);
// expiry times a minute at least (a session timer 90 s, RFC 4028); numbers are digits; flags are
// Yes or No; formats, modes and countries are those the phone keeps; texts are cut at their keys'
// lengths (a party's name 128 bytes, its number 256).
inline const std::vector<setting_edge>& setting_edges()
{
    static const std::vector<setting_edge> rows = {
        {"HW_CONFIG", "LCD_VERSION", "2147483647", "2147483648",
            "LCD_VERSION is not a number from -2147483648 to 2147483647"},
        {"HW_CONFIG", "LCD_CONTRAST", "20", "21", "LCD_CONTRAST is not a number from 1 to 20"},
        {"HW_CONFIG", "LCD_CONTRAST", "1", "0", "LCD_CONTRAST is not a number from 1 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "20", "21", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "SPEAKER_VOLUME", "20", "21", "SPEAKER_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "HANDSET_VOLUME", "20", "21", "HANDSET_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "PAGING_VOLUME", "20", "21", "PAGING_VOLUME is not a number from 0 to 20"},
        {"VLAN_CONFIG", "MODE", "on", "On", "MODE is not one of on, off"},
        {"VLAN_CONFIG", "VLAN_ID_B", "4095", "4096", "VLAN_ID_B is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "VLAN_ID_B", "-1", "-2", "VLAN_ID_B is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "VLAN_ID_B", "2", "0", "VLAN_ID_B is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "CIRCUITS_B", std::string(15, 'U') + "T", std::string(16, 'U') + "T",
            "CIRCUITS_B is longer than 16 characters"},
        {"VLAN_CONFIG", "COS_SETTING", "7", "8", "COS_SETTING is not a number from 0 to 7"},
        {"NET_CONFIG", "USE_DHCP", "No", "N", "USE_DHCP is neither Yes nor No"},
        {"NET_CONFIG", "IP_ADDR", "255.255.255.255", "256.255.255.255", "IP_ADDR is not an IPv4 address"},
        {"NET_CONFIG", "SUBNET_MASK", "255.255.255.255", "255.255.254.255", "SUBNET_MASK is not a subnet mask"},
        {"NET_CONFIG", "DEFAULT_GATEWAY", "255.255.255.255", "256.255.255.255",
            "DEFAULT_GATEWAY is not an IPv4 address"},
        {"NET_CONFIG", "HOST_NAME", std::string(63, 'h'), std::string(64, 'h'),
            "HOST_NAME is longer than 63 characters"},
        {"NET_CONFIG", "DOMAIN", std::string(63, 'a') + "." + std::string(62, 'b') + ".c",
            std::string(63, 'a') + "." + std::string(63, 'b') + ".c", "DOMAIN is longer than 128 characters"},
        {"NET_CONFIG", "PRIMARY_DNS", "255.255.255.255", "256.255.255.255", "PRIMARY_DNS is not an IPv4 address"},
        {"NET_CONFIG", "SECONDARY_DNS", "255.255.255.255", "256.255.255.255", "SECONDARY_DNS is not an IPv4 address"},
        {"NET_CONFIG", "SNTP_SERVER_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_",
            "SNTP_SERVER_ADDR is longer than 128 characters"},
        {"NET_CONFIG", "TFTP_SERVER_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_",
            "TFTP_SERVER_ADDR is longer than 128 characters"},
        {"NET_CONFIG", "TFTP_ADDR_FIXED", "Yes", "N", "TFTP_ADDR_FIXED is neither Yes nor No"},
        {"NET_CONFIG", "TFTP_CFG_DIR", std::string(128, 'x'), std::string(129, 'x'),
            "TFTP_CFG_DIR is longer than 128 characters"},
        {"NET_CONFIG", "DSCP_SETTING", "63", "64", "DSCP_SETTING is not a number from 0 to 63"},
        {"NET_CONFIG", "PREV_IP", "255.255.255.255", "256.255.255.255", "PREV_IP is not an IPv4 address"},
        {"NET_CONFIG", "STUN_SERVER", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_", "STUN_SERVER is longer than 128 characters"},
        {"NET_CONFIG", "STUN_SERVER_PORT", "65535", "65536", "STUN_SERVER_PORT is not a number from 1 to 65535"},
        {"NET_CONFIG", "STUN_SERVER_PORT", "1", "0", "STUN_SERVER_PORT is not a number from 1 to 65535"},
        {"NET_CONFIG", "SYSLOG_SRV_IP", "255.255.255.255", "256.255.255.255", "SYSLOG_SRV_IP is not an IPv4 address"},
        {"NET_CONFIG", "SYSLOG_SRV_PORT", "65535", "65536", "SYSLOG_SRV_PORT is not a number from 0 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "65535", "65536", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "1", "0", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "5062", "", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "5062", "12abc", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "RTP_START_PORT", "64528", "64529", "RTP_START_PORT is not a number from 1 to 64528"},
        {"SIP_CONFIG", "RTP_START_PORT", "1", "0", "RTP_START_PORT is not a number from 1 to 64528"},
        {"SIP_CONFIG", "DEVICE_ID", std::string(64, 'x'), std::string(65, 'x'),
            "DEVICE_ID is longer than 64 characters"},
        {"SIP_CONFIG", "DISPLAY_NAME", std::string(64, 'x'), std::string(65, 'x'),
            "DISPLAY_NAME is longer than 64 characters"},
        {"SIP_CONFIG", "REGISTER_W_PROXY", "No", "N", "REGISTER_W_PROXY is neither Yes nor No"},
        {"SIP_CONFIG", "PROXY_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_", "PROXY_ADDR is longer than 128 characters"},
        {"SIP_CONFIG", "PROXY_ADDR", "_sip._udp.pbx_1.example.com", "pbx..example.com",
            "PROXY_ADDR is neither a host name nor an IPv4 address"},
        {"SIP_CONFIG", "PROXY_PORT", "65535", "65536", "PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PROXY_PORT", "1", "0", "PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "REGISTRAR_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_", "REGISTRAR_ADDR is longer than 128 characters"},
        {"SIP_CONFIG", "REGISTRAR_PORT", "65535", "65536", "REGISTRAR_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "REGISTRAR_PORT", "1", "0", "REGISTRAR_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "65535", "65536",
            "REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "60", "59", "REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "BACKUP_REG_EXPIRES", "65535", "65536", "BACKUP_REG_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "BACKUP_REG_EXPIRES", "60", "59", "BACKUP_REG_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "SUBSCRIPTION_EXPIRES", "65535", "65536",
            "SUBSCRIPTION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "SUBSCRIPTION_EXPIRES", "60", "59", "SUBSCRIPTION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "SESSION_EXPIRES", "65535", "65536", "SESSION_EXPIRES is not a number from 90 to 65535"},
        {"SIP_CONFIG", "SESSION_EXPIRES", "90", "89", "SESSION_EXPIRES is not a number from 90 to 65535"},
        {"SIP_CONFIG", "CALL_PARK_EXTENSION", std::string(64, 'x'), std::string(65, 'x'),
            "CALL_PARK_EXTENSION is longer than 64 characters"},
        {"SIP_CONFIG", "PAGE_EXTENSION", std::string(64, 'x'), std::string(65, 'x'),
            "PAGE_EXTENSION is longer than 64 characters"},
        {"SIP_CONFIG", "FWD_CONDITION", "3", "4", "FWD_CONDITION is not a number from 0 to 3"},
        {"SIP_CONFIG", "FWD_ADDRESS", std::string(64, 'x'), std::string(65, 'x'),
            "FWD_ADDRESS is longer than 64 characters"},
        {"SIP_CONFIG", "MUTE_STATUS", "Yes", "N", "MUTE_STATUS is neither Yes nor No"},
        {"SIP_CONFIG", "DND_STATUS", "Yes", "N", "DND_STATUS is neither Yes nor No"},
        {"SIP_CONFIG", "DISABLE_DND", "Yes", "N", "DISABLE_DND is neither Yes nor No"},
        {"SIP_CONFIG", "ENCRYPTION", "3", "4", "ENCRYPTION is not a number from 0 to 3"},
        {"SIP_CONFIG", "PAGE_SERVER_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_",
            "PAGE_SERVER_ADDR is longer than 128 characters"},
        {"SIP_CONFIG", "PAGE_MODE", "2147483647", "2147483648",
            "PAGE_MODE is not a number from -2147483648 to 2147483647"},
        {"SIP_CONFIG", "BACKUP_PROXY_ADDR", std::string(63, 'a') + "." + std::string(61, 'b') + ".c_",
            std::string(63, 'a') + "." + std::string(62, 'b') + ".c_",
            "BACKUP_PROXY_ADDR is longer than 128 characters"},
        {"SIP_CONFIG", "BACKUP_PROXY_PORT", "65535", "65536", "BACKUP_PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "BACKUP_PROXY_PORT", "1", "0", "BACKUP_PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "REGISTER_W_BACKUP_PROXY", "Yes", "N", "REGISTER_W_BACKUP_PROXY is neither Yes nor No"},
        {"SIP_CONFIG", "SIP_INVITE_RETRANS", "6", "7", "SIP_INVITE_RETRANS is not a number from 1 to 6"},
        {"SIP_CONFIG", "SIP_INVITE_RETRANS", "1", "0", "SIP_INVITE_RETRANS is not a number from 1 to 6"},
        {"SIP_CONFIG", "SIP_NON_INVITE_RETRANS", "10", "11", "SIP_NON_INVITE_RETRANS is not a number from 1 to 10"},
        {"SIP_CONFIG", "AUTH_PASSWORD", std::string(64, 'x'), std::string(65, 'x'),
            "AUTH_PASSWORD is longer than 64 characters"},
        {"SIP_CONFIG", "VALIDATE_SIP_MSG", "No", "N", "VALIDATE_SIP_MSG is neither Yes nor No"},
        {"SIP_CONFIG", "ADD_RPORT", "Yes", "N", "ADD_RPORT is neither Yes nor No"},
        {"SIP_CONFIG", "SYM_RTP_POLICY", "2147483647", "2147483648",
            "SYM_RTP_POLICY is not a number from -2147483648 to 2147483647"},
        {"SIP_CONFIG", "USE_DNS_SRV", "Yes", "N", "USE_DNS_SRV is neither Yes nor No"},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "127", "128", "DTMF_PAYLOAD is not a number from 96 to 127"},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "96", "95", "DTMF_PAYLOAD is not a number from 96 to 127"},
        {"SIP_CONFIG", "REDIAL_BTN_NORMAL", "No", "N", "REDIAL_BTN_NORMAL is neither Yes nor No"},
        {"SIP_CONFIG", "REDIAL_SPECIAL_EXT", std::string(64, 'x'), std::string(65, 'x'),
            "REDIAL_SPECIAL_EXT is longer than 64 characters"},
        {"SIP_CONFIG", "VOICE_MAIL_URI", std::string(256, '8'), std::string(257, '8'),
            "VOICE_MAIL_URI is longer than 256 characters"},
        {"AUDIO_INFO", "EXT_RING_TONE", "4", "5", "EXT_RING_TONE is not a number from 0 to 4"},
        {"AUDIO_INFO", "EXT_CUST_RING", std::string(64, 'x'), std::string(65, 'x'),
            "EXT_CUST_RING is longer than 64 characters"},
        {"AUDIO_INFO", "INT_RING_TONE", "4", "5", "INT_RING_TONE is not a number from 0 to 4"},
        {"AUDIO_INFO", "INT_CUST_RING", std::string(64, 'x'), std::string(65, 'x'),
            "INT_CUST_RING is longer than 64 characters"},
        {"AUDIO_INFO", "RING_TONE2", "5", "6", "RING_TONE2 is not a number from 0 to 5"},
        {"AUDIO_INFO", "CUST_RING2", std::string(64, 'x'), std::string(65, 'x'),
            "CUST_RING2 is longer than 64 characters"},
        {"AUDIO_INFO", "MAX_JITTER", "2147483647", "2147483648", "MAX_JITTER is not a number from 4 to 2147483647"},
        {"AUDIO_INFO", "MAX_JITTER", "4", "3", "MAX_JITTER is not a number from 4 to 2147483647"},
        {"AUDIO_INFO", "JB_MODE", "2147483647", "2147483648", "JB_MODE is not a number from -2147483648 to 2147483647"},
        {"AUDIO_INFO", "KEY_CLICK", "3", "4", "KEY_CLICK is not a number from 0 to 3"},
        {"AUDIO_INFO", "HOLD_TONE", "3", "4", "HOLD_TONE is not a number from 0 to 3"},
        {"AUDIO_INFO", "INT_CALL_ANSWER", "2", "3", "INT_CALL_ANSWER is not a number from 0 to 2"},
        {"AUDIO_INFO", "EXT_CALL_ANSWER", "2", "3", "EXT_CALL_ANSWER is not a number from 0 to 2"},
        {"AUDIO_INFO", "VIREO_CALL_ANSWER", "2", "3", "VIREO_CALL_ANSWER is not a number from 0 to 2"},
        {"AUDIO_INFO", "INT_CALL_DISCONNECT", "2", "3", "INT_CALL_DISCONNECT is not a number from 0 to 2"},
        {"AUDIO_INFO", "STARTUP_TONE", "3", "4", "STARTUP_TONE is not a number from 0 to 3"},
        {"AUDIO_INFO", "CODEC", "3", "4", "CODEC is not a number from 0 to 3"},
        {"AUDIO_INFO", "CODEC", "0", "-1", "CODEC is not a number from 0 to 3"},
        {"AUDIO_INFO", "LOCAL_PREFERRED", "Yes", "N", "LOCAL_PREFERRED is neither Yes nor No"},
        {"AUDIO_INFO", "DISTINCTIVE_RING", "No", "N", "DISTINCTIVE_RING is neither Yes nor No"},
        {"AUDIO_INFO", "SOUND_URL", std::string(128, 'x'), std::string(129, 'x'),
            "SOUND_URL is longer than 128 characters"},
        {"AUDIO_INFO", "STUTTER_TONE", "Yes", "N", "STUTTER_TONE is neither Yes nor No"},
        {"GENERAL_INFO", "GREETING_MESSAGE", std::string(20, 'x'), std::string(21, 'x'),
            "GREETING_MESSAGE is longer than 20 characters"},
        {"GENERAL_INFO", "PASSWORD", std::string(32, '7'), std::string(33, '7'),
            "PASSWORD is longer than 32 characters"},
        {"GENERAL_INFO", "TIME_FMT", "%l:%M%f", "24", "TIME_FMT is not one of %H:%M, %l:%M%f"},
        {"GENERAL_INFO", "DATE_FMT", "%y-%m-%d", "DD/MM",
            "DATE_FMT is not one of %m/%-d/%Y, %m-%-d-%Y, %d/%m/%Y, %d-%m-%Y, %Y/%m/%d, %Y-%m-%d, %m/%-d/%y, "
            "%m-%-d-%y, %y/%m/%d, %y-%m-%d"},
        {"GENERAL_INFO", "DATE_TIME_ORDER", "2147483647", "2147483648",
            "DATE_TIME_ORDER is not a number from -2147483648 to 2147483647"},
        {"GENERAL_INFO", "TIMEZONE", "1440", "1441", "TIMEZONE is not a number from -1440 to 1440"},
        {"GENERAL_INFO", "TIMEZONE", "-1440", "-1441", "TIMEZONE is not a number from -1440 to 1440"},
        {"GENERAL_INFO", "COUNTRY", "Germany", "Atlantis", "COUNTRY is not a country of the phone"},
        {"GENERAL_INFO", "LANGUAGE", std::string(32, 'x'), std::string(33, 'x'),
            "LANGUAGE is longer than 32 characters"},
        {"GENERAL_INFO", "CLEAR_SETTINGS", "2147483647", "2147483648",
            "CLEAR_SETTINGS is not a number from -2147483648 to 2147483647"},
        {"GENERAL_INFO", "DISPLAY_EVENTS", "10", "11", "DISPLAY_EVENTS is not a number from 2 to 10"},
        {"GENERAL_INFO", "DISPLAY_EVENTS", "2", "1", "DISPLAY_EVENTS is not a number from 2 to 10"},
        {"GENERAL_INFO", "DIGITS_TIMEOUT", "30", "31", "DIGITS_TIMEOUT is not a number from 1 to 30"},
        {"GENERAL_INFO", "DIGITS_TIMEOUT", "1", "0", "DIGITS_TIMEOUT is not a number from 1 to 30"},
        {"GENERAL_INFO", "DEBUG_SOCKETS", "Yes", "N", "DEBUG_SOCKETS is neither Yes nor No"},
        {"GENERAL_INFO", "UTM", "Yes", "N", "UTM is neither Yes nor No"},
        {"GENERAL_INFO", "DEBUG_AUDIO", "Yes", "N", "DEBUG_AUDIO is neither Yes nor No"},
        {"GENERAL_INFO", "SEL_LOCATION", std::string(64, 'x'), std::string(65, 'x'),
            "SEL_LOCATION is longer than 64 characters"},
        {"ADDRESS_BOOK", "NAME99", std::string(128, 'x'), std::string(129, 'x'),
            "NAME99 is longer than 128 characters"},
        {"ADDRESS_BOOK", "NUMBER99", std::string(256, 'x'), std::string(257, 'x'),
            "NUMBER99 is longer than 256 characters"},
        {"LOCATIONS", "DEFAULT", std::string(64, 'x'), std::string(65, 'x'), "DEFAULT is longer than 64 characters"},
        {"LOCATIONS", "L1", std::string(64, 'x'), std::string(65, 'x'), "L1 is longer than 64 characters"},
        {"LOCATIONS", "T1", std::string(64, 'x'), std::string(65, 'x'), "T1 is longer than 64 characters"},
        {"MISC_CONFIG", "PING_ADDRESS", std::string(128, 'x'), std::string(129, 'x'),
            "PING_ADDRESS is longer than 128 characters"},
        {"MISC_CONFIG", "PLL_FREQ", "2147483647", "2147483648",
            "PLL_FREQ is not a number from -2147483648 to 2147483647"},
        {"MISC_CONFIG", "POWER_CYCLE", "Yes", "N", "POWER_CYCLE is neither Yes nor No"},
        {"MISC_CONFIG", "SIM_ETH_FAIL", "Yes", "N", "SIM_ETH_FAIL is neither Yes nor No"},
        {"MISC_CONFIG", "SIM_DHCP_FAIL", "Yes", "N", "SIM_DHCP_FAIL is neither Yes nor No"},
        {"MISC_CONFIG", "SIM_NETW_FAIL", "Yes", "N", "SIM_NETW_FAIL is neither Yes nor No"},
        {"MISC_CONFIG", "SIM_REG_FAIL", "Yes", "N", "SIM_REG_FAIL is neither Yes nor No"},
        {"DIALED_NUMBERS", "COUNT", "2147483647", "2147483648", "COUNT is not a number from 0 to 2147483647"},
        {"DIALED_NUMBERS", "COUNT", "0", "-1", "COUNT is not a number from 0 to 2147483647"},
        {"DIALED_NUMBERS", "NUMBER32", std::string(256, 'x'), std::string(257, 'x'),
            "NUMBER32 is longer than 256 characters"},
        {"DIALED_NUMBERS", "NAME32", std::string(128, 'x'), std::string(129, 'x'),
            "NAME32 is longer than 128 characters"},
        {"DIALED_NUMBERS", "CTYPE32", "2147483647", "2147483648",
            "CTYPE32 is not a number from -2147483648 to 2147483647"},
        {"DIALED_NUMBERS", "CALL_TIME32", "9223372036854775807", "9223372036854775808",
            "CALL_TIME32 is not a number from -9223372036854775808 to 9223372036854775807"},
        {"RECVED_NUMBERS", "COUNT", "2147483647", "2147483648", "COUNT is not a number from 0 to 2147483647"},
        {"RECVED_NUMBERS", "COUNT", "0", "-1", "COUNT is not a number from 0 to 2147483647"},
        {"RECVED_NUMBERS", "NUMBER32", std::string(256, 'x'), std::string(257, 'x'),
            "NUMBER32 is longer than 256 characters"},
        {"RECVED_NUMBERS", "NAME32", std::string(128, 'x'), std::string(129, 'x'),
            "NAME32 is longer than 128 characters"},
        {"RECVED_NUMBERS", "CTYPE32", "2147483647", "2147483648",
            "CTYPE32 is not a number from -2147483648 to 2147483647"},
        {"RECVED_NUMBERS", "CALL_TIME32", "9223372036854775807", "9223372036854775808",
            "CALL_TIME32 is not a number from -9223372036854775808 to 9223372036854775807"},
    };
    return rows;
}

// The sections a backup of the main store holds.
inline const char* const restore_sections[] = {
    "HW_CONFIG", "VLAN_CONFIG", "NET_CONFIG", "SIP_CONFIG", "AUDIO_INFO", "GENERAL_INFO", "ADDRESS_BOOK"};

inline bool restorable(const setting_edge& e)
{
    for (const char* s : restore_sections) {
        if (std::string(s) == e.section)
            return true;
    }
    return false;
}

// Every setting of the main store changed from its default: what the restore door takes is what the
// next backup holds, byte for byte, and a provisioning file with those values stores them exactly.
inline std::map<std::string, std::string> changed_main_store()
{
    std::map<std::string, std::string> values;
    for (const setting_edge& e : setting_edges()) {
        const std::string key = std::string(e.section) + "/" + e.key;
        if (restorable(e) && std::string(e.key) != "VOICE_MAIL_URI" && !values.count(key))
            values[key] = e.last_valid;
    }
    // The second-call tone must be the custom one for its file to stay.
    values["AUDIO_INFO/RING_TONE2"] = "4";
    return values;
}

// The values as a configuration text, section by section.
inline std::string text_of(const std::map<std::string, std::string>& values)
{
    std::map<std::string, std::string> text;
    for (const auto& [key, value] : values) {
        const std::string section = key.substr(0, key.find('/'));
        text[section] += key.substr(key.find('/') + 1) + "=" + value + "\n";
    }
    std::string store;
    for (const char* s : restore_sections)
        store += "\n[" + std::string(s) + "]\n" + text[s];
    return store;
}

inline void expect_holds(const std::string& written, const std::map<std::string, std::string>& values, const char* door)
{
    for (const auto& [key, value] : values) {
        const std::string section = "\n[" + key.substr(0, key.find('/')) + "]\n";
        const size_t at = written.find(section);
        const size_t end = written.find("\n[", at + 1);
        const std::string body = written.substr(at, end == std::string::npos ? std::string::npos : end - at);
        EXPECT_NE(body.find("\n" + key.substr(key.find('/') + 1) + "=" + value + "\n"), std::string::npos)
            << door << ": " << key << "=" << value.substr(0, 40);
    }
}
