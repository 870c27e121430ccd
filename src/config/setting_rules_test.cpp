// Tests of the settings' rules: single values at both ends of their ranges, lengths, addresses, the
// password policy, whole texts through the restore and provisioning doors, the stored-text reader,
// and the largest configuration against the store's size.
#include "config/setting_rules.h"

#include <string>
#include <vector>

#include "config/cfg_mgr_debug_group.h"
#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/section_guards.h"

namespace {

// Fixture that starts a configuration manager on an in-memory store. Tests of pure rules call the
// rule functions directly; tests of the reader go through load, then compare the manager's
// sections and the captured log with what the rules say about the stored text.
class SettingRulesTest : public ConfigNeighboursTest {
protected:
    // Restarts the manager on the given store text and returns the new instance. Each call
    // destroys the manager of the call before, so a pointer from an earlier load must not be used
    // afterwards; fetch anything needed from it first.
    KXConfigManager* load(const std::string& store0)
    {
        // The old instance has to go before the new one starts, because the manager is a singleton
        // and its settings would otherwise outlive the store they were read from.
        HXL_Singleton<KXConfigManager>::destroy_instance();
        // Both stores are set before start_manager, which reads them. Clearing the second one
        // keeps text from an earlier load in the same test out of the new manager's settings.
        storage_.saved[0] = store0;
        storage_.saved[1].clear();
        return start_manager(storage_);
    }
    // The store behind the manager: load fills saved[0] as its input, and write_config_text(0)
    // puts its output in the same place, where the tests look for it.
    MemoryStorage storage_;
};

// Builds a text of an exact length, for values at a limit and one past it: text_of(64) just fits
// DEVICE_ID and text_of(65) is refused. The letter can be chosen where the rule limits the
// characters, as with '7' for a password.
std::string text_of(size_t n, char c = 'x') { return std::string(n, c); }

// One value and the exact complaint expected for it. The value is a std::string so that a row can
// compute it, but it is handed over through c_str(), so a NUL byte in a row would end it there.
struct ValueCase {
    const char* section;
    const char* key;
    std::string value;
    // Compared as a whole, so a change in the wording of a rule's complaint, or in the range it
    // prints, shows up here as a failure.
    const char* refusal;  // empty: accepted
};

// Runs single values through setting_refusal without loading a store, so a failure here points at
// the rule table or its checks and not at the reader.
TEST_F(SettingRulesTest, ValuesAgainstTheirRules)
{
    const ValueCase cases[] = {
        // Ranges: both ends, the last valid value and one past it.
        {"HW_CONFIG", "RING_VOLUME", "0", ""},
        {"HW_CONFIG", "RING_VOLUME", "20", ""},
        {"HW_CONFIG", "RING_VOLUME", "21", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "-1", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "LCD_CONTRAST", "0", "LCD_CONTRAST is not a number from 1 to 20"},
        {"HW_CONFIG", "LCD_CONTRAST", "1", ""},
        {"HW_CONFIG", "LCD_CONTRAST", "20", ""},
        // Ports: 0 is no port; RTP's eight pairs and their encrypted ones (1000 higher) end below 65536.
        {"SIP_CONFIG", "PROXY_PORT", "0", "PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PROXY_PORT", "1", ""},
        {"SIP_CONFIG", "PROXY_PORT", "65535", ""},
        {"SIP_CONFIG", "PROXY_PORT", "65536", "PROXY_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "0", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "65535", ""},
        {"SIP_CONFIG", "RTP_START_PORT", "0", "RTP_START_PORT is not a number from 1 to 64528"},
        {"SIP_CONFIG", "RTP_START_PORT", "1", ""},
        {"SIP_CONFIG", "RTP_START_PORT", std::to_string(65535 - 1000 - 7), ""},
        {"SIP_CONFIG", "RTP_START_PORT", std::to_string(65535 - 1000 - 6),
            "RTP_START_PORT is not a number from 1 to 64528"},
        {"SIP_CONFIG", "RTP_START_PORT", "65535", "RTP_START_PORT is not a number from 1 to 64528"},
        // Expiry times: a minute at least (a registrar's usual minimum), 90 s for a session (RFC 4028).
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "-1", "REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "0", "REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "59", "REGISTRATION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES", "60", ""},
        {"SIP_CONFIG", "BACKUP_REG_EXPIRES", "59", "BACKUP_REG_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "BACKUP_REG_EXPIRES", "60", ""},
        {"SIP_CONFIG", "SUBSCRIPTION_EXPIRES", "59", "SUBSCRIPTION_EXPIRES is not a number from 60 to 65535"},
        {"SIP_CONFIG", "SUBSCRIPTION_EXPIRES", "60", ""},
        {"SIP_CONFIG", "SESSION_EXPIRES", "89", "SESSION_EXPIRES is not a number from 90 to 65535"},
        {"SIP_CONFIG", "SESSION_EXPIRES", "90", ""},
        {"SIP_CONFIG", "SESSION_EXPIRES", "65535", ""},
        {"SIP_CONFIG", "SESSION_EXPIRES", "65536", "SESSION_EXPIRES is not a number from 90 to 65535"},
        {"NET_CONFIG", "STUN_SERVER_PORT", "0", "STUN_SERVER_PORT is not a number from 1 to 65535"},
        {"NET_CONFIG", "STUN_SERVER_PORT", "99999", "STUN_SERVER_PORT is not a number from 1 to 65535"},
        {"NET_CONFIG", "SYSLOG_SRV_PORT", "-1", "SYSLOG_SRV_PORT is not a number from 0 to 65535"},
        {"NET_CONFIG", "DSCP_SETTING", "-5", "DSCP_SETTING is not a number from 0 to 63"},
        {"NET_CONFIG", "DSCP_SETTING", "63", ""},
        {"NET_CONFIG", "DSCP_SETTING", "64", "DSCP_SETTING is not a number from 0 to 63"},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "95", "DTMF_PAYLOAD is not a number from 96 to 127"},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "96", ""},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "127", ""},
        {"SIP_CONFIG", "DTMF_PAYLOAD", "128", "DTMF_PAYLOAD is not a number from 96 to 127"},
        {"VLAN_CONFIG", "VLAN_ID_H", "4095", ""},
        {"VLAN_CONFIG", "VLAN_ID_A", "4096", "VLAN_ID_A is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "VLAN_ID_B", "-1", ""},
        {"VLAN_CONFIG", "VLAN_ID_C", "1", ""},
        {"VLAN_CONFIG", "VLAN_ID_A", "0", "VLAN_ID_A is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "VLAN_ID_D", "-2", "VLAN_ID_D is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "VLAN_ID_E", "", "VLAN_ID_E is neither -1 nor a number from 1 to 4095"},
        {"VLAN_CONFIG", "COS_SETTING", "8", "COS_SETTING is not a number from 0 to 7"},
        {"SIP_CONFIG", "SIP_INVITE_RETRANS", "6", ""},
        {"SIP_CONFIG", "SIP_INVITE_RETRANS", "7", "SIP_INVITE_RETRANS is not a number from 1 to 6"},
        {"AUDIO_INFO", "RING_TONE2", "5", ""},
        {"AUDIO_INFO", "EXT_RING_TONE", "5", "EXT_RING_TONE is not a number from 0 to 4"},
        {"AUDIO_INFO", "MAX_JITTER", "2147483647", ""},
        {"AUDIO_INFO", "MAX_JITTER", "2147483648", "MAX_JITTER is not a number from 4 to 2147483647"},
        {"AUDIO_INFO", "JB_MODE", "99999999999999999999999", "JB_MODE is not a number from -2147483648 to 2147483647"},
        // A number is all digits (a leading minus allowed), and an empty one is none.
        {"HW_CONFIG", "RING_VOLUME", "12abc", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "12 ", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "+12", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "-", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "abc", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "", "RING_VOLUME is not a number from 0 to 20"},
        {"HW_CONFIG", "RING_VOLUME", "012", ""},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"SIP_CONFIG", "PHONE_SIP_PORT", "12abc", "PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"HW_CONFIG", "LCD_CONTRAST", "", "LCD_CONTRAST is not a number from 1 to 20"},
        // Lengths: the last one that fits and one more.
        {"SIP_CONFIG", "DEVICE_ID", text_of(64), ""},
        {"SIP_CONFIG", "DEVICE_ID", text_of(65), "DEVICE_ID is longer than 64 characters"},
        {"SIP_CONFIG", "DEVICE_ID", text_of(5000), "DEVICE_ID is longer than 64 characters"},
        {"GENERAL_INFO", "GREETING_MESSAGE", text_of(20), ""},
        {"GENERAL_INFO", "GREETING_MESSAGE", text_of(21), "GREETING_MESSAGE is longer than 20 characters"},
        {"SIP_CONFIG", "DISPLAY_NAME", "a\tb", "DISPLAY_NAME holds a control character"},
        {"SIP_CONFIG", "DISPLAY_NAME",
            "a\x1f"
            "b",
            "DISPLAY_NAME holds a control character"},
        {"SIP_CONFIG", "DISPLAY_NAME",
            "a\x7f"
            "b",
            "DISPLAY_NAME holds a control character"},
        {"SIP_CONFIG", "DISPLAY_NAME",
            "a~\x80"
            "b",
            ""},
        // Addresses.
        {"NET_CONFIG", "IP_ADDR", "192.168.1.10", ""},
        {"NET_CONFIG", "IP_ADDR", "", ""},
        {"NET_CONFIG", "IP_ADDR", "999.1.2.3", "IP_ADDR is not an IPv4 address"},
        {"NET_CONFIG", "DEFAULT_GATEWAY", "garbage", "DEFAULT_GATEWAY is not an IPv4 address"},
        {"NET_CONFIG", "PRIMARY_DNS", "10.0.0", "PRIMARY_DNS is not an IPv4 address"},
        {"NET_CONFIG", "SUBNET_MASK", "255.255.255.0", ""},
        {"NET_CONFIG", "SUBNET_MASK", "255.255.255.255", ""},
        {"NET_CONFIG", "SUBNET_MASK", "0.0.0.0", "SUBNET_MASK is not a subnet mask"},
        {"NET_CONFIG", "SUBNET_MASK", "255.0.255.0", "SUBNET_MASK is not a subnet mask"},
        {"SIP_CONFIG", "PROXY_ADDR", "pbx.example.com", ""},
        {"SIP_CONFIG", "PROXY_ADDR", "10.1.2.3", ""},
        {"SIP_CONFIG", "PROXY_ADDR", "10.1.2.300", "PROXY_ADDR is not an IPv4 address"},
        {"SIP_CONFIG", "PROXY_ADDR", "pbx example", "PROXY_ADDR is neither a host name nor an IPv4 address"},
        {"NET_CONFIG", "SYSLOG_SRV_IP", "log.example.com", "SYSLOG_SRV_IP is not an IPv4 address"},
        {"NET_CONFIG", "STUN_SERVER", "stun-", "STUN_SERVER is neither a host name nor an IPv4 address"},
        // Names as real networks give them: SRV-style labels and underscores.
        {"SIP_CONFIG", "PROXY_ADDR", "_sip._udp.example.com", ""},
        {"SIP_CONFIG", "PROXY_ADDR", "pbx_1.example.com", ""},
        {"SIP_CONFIG", "PROXY_ADDR", "a..b", "PROXY_ADDR is neither a host name nor an IPv4 address"},
        {"SIP_CONFIG", "PROXY_ADDR", text_of(63, 'a') + "." + text_of(63, 'b'), ""},
        {"SIP_CONFIG", "PROXY_ADDR", text_of(64, 'a') + ".b", "PROXY_ADDR is neither a host name nor an IPv4 address"},
        {"NET_CONFIG", "HOST_NAME", "phone_1", "HOST_NAME is not a valid name"},
        {"NET_CONFIG", "HOST_NAME", "phone-1", ""},
        {"NET_CONFIG", "HOST_NAME", "-phone", "HOST_NAME is not a valid name"},
        {"NET_CONFIG", "DOMAIN", "a;rm", "DOMAIN is not a valid name"},
        // The administrator password.
        {"GENERAL_INFO", "PASSWORD", "", "PASSWORD must be at least 4 digits long"},
        {"GENERAL_INFO", "PASSWORD", "123", "PASSWORD must be at least 4 digits long"},
        {"GENERAL_INFO", "PASSWORD", "1234", ""},
        {"GENERAL_INFO", "PASSWORD", "ab<c>\"", "PASSWORD must consist of digits only"},
        {"GENERAL_INFO", "PASSWORD", text_of(32, '7'), ""},
        {"GENERAL_INFO", "PASSWORD", text_of(33, '7'), "PASSWORD is longer than 32 characters"},
        {"GENERAL_INFO", "PASSWORD", text_of(5000, '7'), "PASSWORD is longer than 32 characters"},
        // Memberships: one letter per port and one more (two ports here).
        {"VLAN_CONFIG", "CIRCUITS_A", "UTE", ""},
        {"VLAN_CONFIG", "CIRCUITS_C", "ut", "CIRCUITS_C must hold at least 3 letters"},
        {"VLAN_CONFIG", "CIRCUITS_D", "UTX", "CIRCUITS_D may hold the letters U, T and E only"},
        {"GENERAL_INFO", "TIMEZONE", "-480", ""},
        {"GENERAL_INFO", "TIMEZONE", "1440", ""},
        {"GENERAL_INFO", "TIMEZONE", "1441", "TIMEZONE is not a number from -1440 to 1440"},
        {"GENERAL_INFO", "TIMEZONE", "60x", "TIMEZONE is not a number from -1440 to 1440"},
        // Unknown sections and keys; any key of the DSP section; names in any letter case.
        {"A", "K", "v", "[A] is not a configuration section"},
        {"NET_CONFIG", "K", "v", "K is not a key of [NET_CONFIG]"},
        {"ADDRESS_BOOK", "NAME100", "v", "NAME100 is not a key of [ADDRESS_BOOK]"},
        {"ADDRESS_BOOK", "NAME99", "v", ""},
        {"VLAN_CONFIG", "VLAN_ID_I", "5", "VLAN_ID_I is not a key of [VLAN_CONFIG]"},
        {"DSP", "0.gain", "3", ""},
        {"net_config", "ip_addr", "1.2.3.4", ""},
        {"net_config", "ip_addr", "1.2.3.", "ip_addr is not an IPv4 address"},
        // Flags: the two words the reader tells apart, in any letter case.
        {"NET_CONFIG", "USE_DHCP", "Yes", ""},
        {"NET_CONFIG", "USE_DHCP", "no", ""},
        {"SIP_CONFIG", "MUTE_STATUS", "YES", ""},
        {"NET_CONFIG", "USE_DHCP", "1", "USE_DHCP is neither Yes nor No"},
        {"SIP_CONFIG", "MUTE_STATUS", "Yes ", "MUTE_STATUS is neither Yes nor No"},
        {"SIP_CONFIG", "MUTE_STATUS", "", "MUTE_STATUS must not be empty"},
        // Choices: the texts the readers keep, as the phone writes them.
        {"VLAN_CONFIG", "MODE", "on", ""},
        {"VLAN_CONFIG", "MODE", "off", ""},
        {"VLAN_CONFIG", "MODE", "1", "MODE is not one of on, off"},
        {"VLAN_CONFIG", "MODE", "ON", "MODE is not one of on, off"},
        {"GENERAL_INFO", "TIME_FMT", "%H:%M", ""},
        {"GENERAL_INFO", "TIME_FMT", "%l:%M%f", ""},
        {"GENERAL_INFO", "TIME_FMT", "24", "TIME_FMT is not one of %H:%M, %l:%M%f"},
        {"GENERAL_INFO", "DATE_FMT", "%y-%m-%d", ""},
        {"GENERAL_INFO", "DATE_FMT", "%m/%-d/%Y", ""},
        {"GENERAL_INFO", "DATE_FMT", "DD/MM",
            "DATE_FMT is not one of %m/%-d/%Y, %m-%-d-%Y, %d/%m/%Y, %d-%m-%Y, "
            "%Y/%m/%d, %Y-%m-%d, %m/%-d/%y, %m-%-d-%y, %y/%m/%d, %y-%m-%d"},
    };
    // Lookup ignores letter case but the complaint repeats the key as the caller spelled it:
    // net_config and ip_addr with "1.2.3." give "ip_addr is not an IPv4 address", in lower case.
    for (const ValueCase& c : cases) {
        const KX::String refusal = setting_refusal(c.section, c.key, c.value.c_str());
        // EXPECT lets the remaining rows run after a mismatch. The message cuts the value to 40
        // characters, as some rows hold 5000.
        EXPECT_STREQ(refusal.c_str(), c.refusal) << c.section << " " << c.key << "=" << c.value.substr(0, 40);
    }
}

// Covers the form that takes a long instead of text. It must agree with the text rules, so the
// same range and the same wording are expected as for a typed value.
TEST_F(SettingRulesTest, NumbersFromTheFormsAndKeypad)
{
    KX::String why;
    EXPECT_TRUE(setting_number_ok("NET_CONFIG", "STUN_SERVER_PORT", 65535, &why));
    // Looked at before the refused call below writes into the same string; the order keeps the
    // check about the accepted value.
    EXPECT_TRUE(why.empty());
    // 65536 is one past the last port, and still a plain long at this point: the range check has
    // to happen before a caller narrows the number to a port type.
    EXPECT_FALSE(setting_number_ok("NET_CONFIG", "STUN_SERVER_PORT", 65536, &why));
    EXPECT_STREQ(why.c_str(), "STUN_SERVER_PORT is not a number from 1 to 65535");
    // A key without a rule is refused and not waved through. The call also leaves out the
    // complaint string, which defaults to null, so the function must cope with having nowhere to
    // write it.
    EXPECT_FALSE(setting_number_ok("NET_CONFIG", "NO_SUCH_KEY", 1));
}

// One whole text with the result expected at each door. Where the two columns differ, the row
// shows something one door accepts and the other does not.
struct TextCase {
    const char* text;
    const char* restore;  // empty: accepted
    const char* provisioning;  // empty: accepted
};

// Feeds complete texts to config_text_problem through both doors. Apart from the rules of single
// values, this pins down how lines are split, counted and skipped, and that the first problem in
// the text is the one reported.
TEST_F(SettingRulesTest, WholeTextsThroughTheirDoors)
{
    const TextCase cases[] = {
        {"[A]\nK=v\n", "line 1: [A] is not a configuration section", "line 1: [A] is not a configuration section"},
        {"\n[NET_CONFIG]\nIP_ADDR=999.1.2.3\n", "line 3: IP_ADDR is not an IPv4 address",
            "line 3: IP_ADDR is not an IPv4 address"},
        {"[NET_CONFIG]\nUSE_DHCP=No\nIP_ADDR=999.1.1.1\nSUBNET_MASK=0.0.0.0\nDEFAULT_GATEWAY=garbage\n",
            "line 3: IP_ADDR is not an IPv4 address", "line 3: IP_ADDR is not an IPv4 address"},
        {"[GENERAL_INFO]\nPASSWORD=\n", "line 2: PASSWORD must be at least 4 digits long",
            "line 2: PASSWORD must be at least 4 digits long"},
        {"[NET_CONFIG]\nFOO=1\n", "line 2: FOO is not a key of [NET_CONFIG]",
            "line 2: FOO is not a key of [NET_CONFIG]"},
        {"K=v\n[NET_CONFIG]\n", "line 1: a key outside every section", "line 1: a key outside every section"},
        {"[NET_CONFIG\nIP_ADDR=1.2.3.4\n", "line 1: a section header needs a name and ']'",
            "line 1: a section header needs a name and ']'"},
        {"[HW_CONFIG]\r\nRING_VOLUME=5\r\nRING_VOLUME=21\r\n", "line 3: RING_VOLUME is not a number from 0 to 20",
            "line 3: RING_VOLUME is not a number from 0 to 20"},
        {"[hw_config]\n  RING_VOLUME \t=  7\n", "", ""},
        {"[SIP_CONFIG]\nPROXY_PORT=65536\n", "line 2: PROXY_PORT is not a number from 1 to 65535",
            "line 2: PROXY_PORT is not a number from 1 to 65535"},
        {"[SIP_CONFIG]\nPHONE_SIP_PORT=\n", "line 2: PHONE_SIP_PORT is not a number from 1 to 65535",
            "line 2: PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"[SIP_CONFIG]\nPHONE_SIP_PORT=12abc\n", "line 2: PHONE_SIP_PORT is not a number from 1 to 65535",
            "line 2: PHONE_SIP_PORT is not a number from 1 to 65535"},
        {"[VLAN_CONFIG]\nMODE=1\n", "line 2: MODE is not one of on, off", "line 2: MODE is not one of on, off"},
        {"[AUDIO_INFO]\nRING_TONE2=5\n[GENERAL_INFO]\nTIME_FMT=24\n", "line 4: TIME_FMT is not one of %H:%M, %l:%M%f",
            "line 4: TIME_FMT is not one of %H:%M, %l:%M%f"},
        {"[SIP_CONFIG]\nMUTE_STATUS=on\n", "line 2: MUTE_STATUS is neither Yes nor No",
            "line 2: MUTE_STATUS is neither Yes nor No"},
        {"[SIP_CONFIG]\nPROXY_ADDR=_sip._udp.example.com\n", "", ""},
        // A file's 0 leaves the display and digit times as they are.
        {"[GENERAL_INFO]\nDISPLAY_EVENTS=0\nDIGITS_TIMEOUT=-1\n", "line 2: DISPLAY_EVENTS is not a number from 2 to 10",
            ""},
        {"[GENERAL_INFO]\nDIGITS_TIMEOUT=31\n", "line 2: DIGITS_TIMEOUT is not a number from 1 to 30",
            "line 2: DIGITS_TIMEOUT is not a number from 1 to 30"},
        // A value cut by a DEL byte, as by any other control character.
        {"[SIP_CONFIG]\nDISPLAY_NAME=a\x7f\n", "line 2: DISPLAY_NAME holds a control character",
            "line 2: DISPLAY_NAME holds a control character"},
        // Lines the reader ignores (no key and equals sign, whatever their bytes); the byte 0xFF is
        // a character like any other, so the lines after it are read.
        {"# written by hand\n[DSP]\n0.gain = 3   \n", "", ""},
        {"[HW_CONFIG]\nRING_VOLUME=5\n\xFF[BAD]\n", "", ""},
        {"[HW_CONFIG]\nRING_VOLUME=5\xFF\n[BAD]\n", "line 2: RING_VOLUME is not a number from 0 to 20",
            "line 2: RING_VOLUME is not a number from 0 to 20"},
        {"[HW_CONFIG]\nRING_VOLUME=5\n\xFF\n[BAD]\n", "line 4: [BAD] is not a configuration section",
            "line 4: [BAD] is not a configuration section"},
        // The text's last byte is read, 0xFF as well, with no line end after it.
        {"[HW_CONFIG]\nRING_VOLUME=5\xFF", "line 2: RING_VOLUME is not a number from 0 to 20",
            "line 2: RING_VOLUME is not a number from 0 to 20"},
        {"[HW_CONFIG]\nRING_VOLUME=5\0[BAD]\n", "line 2: not configuration text", "line 2: not configuration text"},
        // What only provisioning brings, and the sections that provisioning skips.
        {"[LOCATIONS]\nDEFAULT=Home\nL1=Home\nT1=-480\n", "line 1: [LOCATIONS] is not a configuration section", ""},
        {"[SIP_CONFIG]\nVOICE_MAIL_URI=*86\n", "line 2: VOICE_MAIL_URI is not a key of [SIP_CONFIG]", ""},
        {"[MISC_CONFIG]\nSIM_REG_FAIL=No\n", "line 1: [MISC_CONFIG] is not a configuration section", ""},
        {"\n[ADDRESS_BOOK]\nNAME00=Voice mail\nNUMBER00=*86\n\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n", "", ""},
        {"", "", ""},
    };
    // The one text with a NUL byte is cut there in the table: it is given whole here.
    const std::string with_nul("[HW_CONFIG]\nRING_VOLUME=5\0[BAD]\n", 32);
    for (const TextCase& c : cases) {
        // Construction from a C string stops at the first NUL, so the row with "\0[BAD]" arrives
        // here as its first 25 bytes, without a line end.
        std::string text(c.text);
        // Recognises that shortened row and swaps in the full text. The count given to with_nul is
        // 12 bytes for the header line, 13 for RING_VOLUME=5, 1 for the NUL and 6 for "[BAD]" with
        // its newline, 32 in total; without a count the constructor would stop at the NUL as well.
        // A new row with exactly the shortened text would be swapped too, so write such a row
        // differently.
        if (text == "[HW_CONFIG]\nRING_VOLUME=5")
            text = with_nul;
        // The length is passed explicitly because the bytes after a NUL must reach the check.
        // kept_vlan_ids stays null at both doors, so slots that a text does not mention count with
        // their defaults. The returned temporary lives until the comparison is done, which makes
        // its c_str() usable here.
        EXPECT_STREQ(config_text_problem(text.data(), text.size(), config_door::restore).c_str(), c.restore) << text;
        EXPECT_STREQ(config_text_problem(text.data(), text.size(), config_door::provisioning).c_str(), c.provisioning)
            << text;
    }
}

// Stores refused values next to good ones in the same sections and checks that the refused ones
// turn into defaults while their neighbours are read normally. A bad value costs its own key, not
// the section.
TEST_F(SettingRulesTest, TheReaderTakesARefusedValueAsMissing)
{
    // Some values sit exactly on a limit and must survive: SPEAKER_VOLUME=20 beside
    // RING_VOLUME=21, and REGISTRAR_PORT=65535 beside PROXY_PORT=65536. SERIAL_NO is needed for
    // the DEVICE_ID check further down.
    const std::string store = "\n[HW_CONFIG]\nRING_VOLUME=21\nSPEAKER_VOLUME=20\n"
                              "[NET_CONFIG]\nIP_ADDR=999.1.2.3\nSTUN_SERVER_PORT=99999\nDSCP_SETTING=-5\n"
                              "[SIP_CONFIG]\nPROXY_PORT=65536\nREGISTRAR_PORT=65535\nREGISTRATION_EXPIRES=-1\n"
                              "DEVICE_ID=" +
        text_of(65) +
        "\n[GENERAL_INFO]\nPASSWORD=\n"
        "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n";
    KXConfigManager* m = load(store);
    const std::string log = output();
    // 21 is one over the limit of 20. The result is the default 10, not 20: the reader discards
    // the value and does not clamp it to the range.
    EXPECT_EQ(m->hw_config().ring_volume, 10);
    EXPECT_EQ(m->hw_config().speaker_volume, 20);
    EXPECT_STREQ(m->net_config().ip_addr.c_str(), "");
    EXPECT_EQ(m->net_config().stun_server_port, 3478);
    // The default 0 coincides with the low end of the range, so this line alone cannot tell a
    // discarded -5 from a clamped one; the other settings of this test can.
    EXPECT_EQ(m->net_config().dscp_setting, 0);
    EXPECT_EQ(m->sip_config().proxy_port, 5060);
    EXPECT_EQ(m->sip_config().registrar_port, 65535);
    EXPECT_EQ(m->sip_config().registration_expires, 3600);
    // A missing DEVICE_ID falls back to the serial number, so the 65 characters refused for being
    // one too long give way to the SERIAL_NO from the end of the store.
    EXPECT_STREQ(m->sip_config().device_id.c_str(), "000E3A12ABCD");
    // An empty stored password breaks the policy and is replaced by the default, so the phone does
    // not end up with an empty one.
    EXPECT_STREQ(m->general_info().password.c_str(), "573920");
    // The log line names section, key, rule and outcome but not the refused value, in keeping with
    // setting_refusal, whose text leaves the value out.
    EXPECT_NE(log.find("[SIP_CONFIG] PROXY_PORT is not a number from 1 to 65535: read as missing"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[GENERAL_INFO] PASSWORD must be at least 4 digits long"), std::string::npos) << log;
}

// A store an earlier version wrote: what the phone still reads as it did is kept and named in the
// log; what never worked (port 0, an empty number) is read as missing, also named.
TEST_F(SettingRulesTest, TheReaderKeepsEarlierValuesThatStillWork)
{
    // Each value here breaks its rule or comes close to it, and the expected outcome depends on
    // whether it can still be made sense of. "12abc" starts with a usable 12 and is kept, while
    // REGISTRATION_EXPIRES=1 is a proper number below 60 and is dropped.
    KXConfigManager* m = load("\n[HW_CONFIG]\nRING_VOLUME=12abc\n[VLAN_CONFIG]\nMODE=1\nVLAN_ID_A=0\nVLAN_ID_B=-2\n"
                              "[SIP_CONFIG]\nPROXY_ADDR=_sip._udp.pbx_1.example.com\nPHONE_SIP_PORT=0\n"
                              "RTP_START_PORT=\nREGISTRATION_EXPIRES=1\nPROXY_PORT=5070 \nMUTE_STATUS=yes\n"
                              "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n");
    const std::string log = output();
    // The leading digits are used and the rest is ignored, giving 12, which lies within 0 to 20.
    // The value is still refused by its rule, hence the log entry about attention.
    EXPECT_EQ(m->hw_config().ring_volume, 12);
    EXPECT_NE(log.find("[HW_CONFIG] RING_VOLUME is not a number from 0 to 20: kept as stored, needs attention"),
        std::string::npos)
        << log;
    // A VLAN id 0 was one in use (its switch entry was written); below -1 none ever was.
    EXPECT_EQ(m->vlan_config().vlan_id[0], 0);
    EXPECT_NE(log.find("[VLAN_CONFIG] VLAN_ID_A is neither -1 nor a number from 1 to 4095: kept as stored"),
        std::string::npos)
        << log;
    // -1 marks a slot that is not in use, so dropping -2 leaves slot B unused. Slot A keeps its 0
    // above although both values break the same rule.
    EXPECT_EQ(m->vlan_config().vlan_id[1], -1);
    EXPECT_NE(log.find("[VLAN_CONFIG] VLAN_ID_B is neither -1 nor a number from 1 to 4095: read as missing"),
        std::string::npos)
        << log;
    // MODE accepts "on" and "off" as written, but the reader also maps the older text "1" to the
    // same value as "on", which is why it is kept and logged.
    EXPECT_EQ(m->vlan_config().mode, 1);
    EXPECT_NE(log.find("[VLAN_CONFIG] MODE is not one of on, off: kept as stored, needs attention"), std::string::npos)
        << log;
    EXPECT_STREQ(m->sip_config().proxy_addr.c_str(), "_sip._udp.pbx_1.example.com");
    // The blank stored after 5070 does not cost the setting its value, although a blank inside the
    // value handed to the rule would be refused, as "12 " is for RING_VOLUME.
    EXPECT_EQ(m->sip_config().proxy_port, 5070);
    EXPECT_TRUE(m->sip_config().mute_status);
    EXPECT_EQ(m->sip_config().phone_sip_port, 5060);
    // An empty number has no leading digits to fall back on, so it takes the default, unlike
    // "12abc" above.
    EXPECT_EQ(m->sip_config().rtp_start_port, 33000);
    EXPECT_EQ(m->sip_config().registration_expires, 3600);
    EXPECT_NE(
        log.find("[SIP_CONFIG] PHONE_SIP_PORT is not a number from 1 to 65535: read as missing"), std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[SIP_CONFIG] RTP_START_PORT is not a number from 1 to 64528: read as missing"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[SIP_CONFIG] REGISTRATION_EXPIRES is not a number from 60 to 65535: read as missing"),
        std::string::npos)
        << log;
}

// Every stored value the rules refuse that the reader keeps is named as needing attention, those
// that break a rule across values (two VLAN slots in use with one id) as well as single ones; a value
// read as missing, or a membership too short that resets the VLAN section, is no value kept.
TEST_F(SettingRulesTest, EveryRefusedValueTheReaderKeepsIsNamedAsNeedingAttention)
{
    // Ends each row's store. The newline at its start sets it apart from the row's last line,
    // which already has its own line end.
    const std::string trailer = "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n";
    // Kept apart from the rows so that they list complaints alone. It is joined to each one before
    // the search, so a complaint logged with "read as missing" does not count as a match.
    const std::string kept = ": kept as stored, needs attention";
    // In the first row the ids are 5, 7, 5, 7, 5 for slots A to E. E clashes with both A and C but
    // is reported against A, the first holder, and A itself is not reported. For CIRCUITS_B the
    // length decides what happens: "UXU" has the 3 letters needed for two ports and is kept
    // despite the X, while "UU" is too short and resets the section, leaving nothing to call kept.
    // In the DSP rows 256 characters fit and 257 do not, and a trailing blank after 256 is removed
    // before the length is measured.
    const struct {
        std::string store;
        std::vector<std::string> logged;  // each with ": kept as stored, needs attention"
        std::vector<std::string> not_logged;  // any ending
    } rows[] = {
        // Slots in use that share an id: each later one is named with the first that has it.
        {"[VLAN_CONFIG]\nVLAN_ID_A=5\nVLAN_ID_B=7\nVLAN_ID_C=5\nVLAN_ID_D=7\nVLAN_ID_E=5\n",
            {"[VLAN_CONFIG] VLAN_ID_C repeats the id of VLAN_ID_A",
                "[VLAN_CONFIG] VLAN_ID_D repeats the id of VLAN_ID_B",
                "[VLAN_CONFIG] VLAN_ID_E repeats the id of VLAN_ID_A"},
            {"VLAN_ID_A repeats", "VLAN_ID_B repeats", "VLAN_ID_E repeats the id of VLAN_ID_C"}},
        {"[VLAN_CONFIG]\nVLAN_ID_G=4095\nVLAN_ID_H=4095\n", {"[VLAN_CONFIG] VLAN_ID_H repeats the id of VLAN_ID_G"},
            {"VLAN_ID_G repeats"}},
        // Two ids 0 (in use, as an earlier version stored them): each refused alone, and the pair.
        {"[VLAN_CONFIG]\nVLAN_ID_A=0\nVLAN_ID_B=0\n",
            {"[VLAN_CONFIG] VLAN_ID_A is neither -1 nor a number from 1 to 4095",
                "[VLAN_CONFIG] VLAN_ID_B is neither -1 nor a number from 1 to 4095",
                "[VLAN_CONFIG] VLAN_ID_B repeats the id of VLAN_ID_A"},
            {}},
        // Slots not in use share -1, and distinct ids are no fault.
        {"[VLAN_CONFIG]\nVLAN_ID_A=1\nVLAN_ID_B=-1\nVLAN_ID_C=-1\nVLAN_ID_D=2\n", {}, {"repeats", "needs attention"}},
        // A membership long enough for the ports is kept, whatever else it breaks.
        {"[VLAN_CONFIG]\nVLAN_ID_B=2\nCIRCUITS_B=UUXUU\n",
            {"[VLAN_CONFIG] CIRCUITS_B may hold the letters U, T and E only"}, {}},
        {"[VLAN_CONFIG]\nVLAN_ID_B=2\nCIRCUITS_B=" + text_of(17, 'T') + "\n",
            {"[VLAN_CONFIG] CIRCUITS_B is longer than 16 characters"}, {}},
        {"[VLAN_CONFIG]\nVLAN_ID_B=2\nCIRCUITS_B=UXU\n",
            {"[VLAN_CONFIG] CIRCUITS_B may hold the letters U, T and E only"}, {}},
        {"[VLAN_CONFIG]\nVLAN_ID_B=2\nCIRCUITS_B=UU\n", {}, {"needs attention"}},
        // A stored password outside the policy stays the phone's; an empty one is none.
        {"[GENERAL_INFO]\nPASSWORD=12ab\n", {"[GENERAL_INFO] PASSWORD must consist of digits only"}, {}},
        {"[GENERAL_INFO]\nPASSWORD=123\n", {"[GENERAL_INFO] PASSWORD must be at least 4 digits long"}, {}},
        {"[GENERAL_INFO]\nPASSWORD=\n", {}, {"needs attention"}},
        // The DSP section keeps every value it reads.
        {"[DSP]\n0.gain=" + text_of(257, '1') + "\n1.gain=2\t3\n2.gain=" + text_of(256, '1') + "\n",
            {"[DSP] 0.gain is longer than 256 characters", "[DSP] 1.gain holds a control character"}, {"2.gain"}},
        // Blanks after a DSP value are no part of it.
        {"[DSP]\n3.gain=4 \t\n4.gain=" + text_of(256, '1') + " \n", {}, {"3.gain", "4.gain"}},
    };
    for (const auto& r : rows) {
        // The returned manager is not needed, as this test judges the log alone.
        load("\n" + r.store + trailer);
        // The log must hold this row's lines only: the fourth row expects no "repeats" at all,
        // though the first three rows log that word. Reading it right after each load keeps the
        // rows apart.
        const std::string log = output();
        for (const std::string& line : r.logged)
            EXPECT_NE(log.find(line + kept), std::string::npos) << r.store << "\n" << log;
        // Searched without an ending, so a text listed here is caught whether the reader kept the
        // value or read it as missing. A short entry such as "2.gain" therefore forbids any
        // mention of that key.
        for (const std::string& text : r.not_logged)
            EXPECT_EQ(log.find(text), std::string::npos) << r.store << "\n" << log;
    }
}

// Two slots an earlier version stored with one id load as stored, and are written back so.
TEST_F(SettingRulesTest, SlotsSharingAnIdLoadAsStored)
{
    KXConfigManager* m = load("\n[VLAN_CONFIG]\nMODE=on\nVLAN_ID_A=10\nCIRCUITS_A=UUU\nVLAN_ID_B=10\nCIRCUITS_B=TTE\n"
                              "[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n");
    {
        // The guard covers the reads in this block and is released at its closing brace, before
        // write_config_text runs below.
        vlan_config_RA guard;
        EXPECT_EQ(m->vlan_config().mode, 1);
        EXPECT_EQ(m->vlan_config().vlan_id[0], 10);
        EXPECT_EQ(m->vlan_config().vlan_id[1], 10);
        // Slot B keeps its own membership TTE and does not take over UUU from slot A, so the two
        // slots stay separate entries in spite of the common id.
        EXPECT_STREQ(m->vlan_config().circuits[1].c_str(), "TTE");
    }
    ASSERT_TRUE(m->write_config_text(0));
    // The newline is part of the searched text so that the whole value is compared; without it an
    // id such as 100 would match as well.
    EXPECT_NE(storage_.saved[0].find("VLAN_ID_A=10\n"), std::string::npos) << storage_.saved[0];
    EXPECT_NE(storage_.saved[0].find("VLAN_ID_B=10\n"), std::string::npos) << storage_.saved[0];
}

// The longest value each rule takes.
std::string longest(const setting_rule& r)
{
    // There is no default branch, so compilers that warn about unhandled enumerators can point
    // here when a kind is added. Plain text breaks out to the return at the end.
    switch (r.kind) {
    case setting_kind::number:
    case setting_kind::vlan_id:
        return std::to_string(r.max);
    case setting_kind::flag:
        return "Yes";
    case setting_kind::ipv4:
    // Serves both kinds: it has the 15 characters a dotted quad can have at most, and as a mask it
    // consists of contiguous ones.
    case setting_kind::netmask:
        return "255.255.255.255";
    case setting_kind::host:
    case setting_kind::host_name: {
        std::string name;
        // A label may have at most 63 characters, so a long name needs dots. Each pass adds 62
        // letters and a dot, and stops while 1 to 63 characters remain for the last label. With a
        // max_length of 128 two passes give 126 characters and two more letters complete it; a
        // full-length name thus never ends in a dot or holds an empty label.
        while (name.size() + 64 <= r.max_length)
            name += text_of(62, 'h') + ".";
        name += text_of(r.max_length - name.size(), 'z');
        return name;
    }
    case setting_kind::password:
        return text_of(r.max_length, '9');
    case setting_kind::circuits:
        return text_of(r.max_length, 'U');
    case setting_kind::offset:
        // The lower end is the longer text because of its minus sign: -1440 has five characters
        // and 1440 has four.
        return std::to_string(r.min);
    case setting_kind::country:
        // A choice by key from the phone's country table, so a made-up text of greater length
        // would be refused at the door.
        return "SaudiArabia";
    case setting_kind::choice: {
        std::string most;
        // Walks the list up to its null end and keeps the longest text, the first one on a tie.
        // For TIME_FMT that is "%l:%M%f" with 7 characters over "%H:%M" with 5.
        for (const char* const* c = r.choices; *c; ++c)
            most = std::strlen(*c) > most.size() ? *c : most;
        return most;
    }
    case setting_kind::text:
        break;
    }
    return text_of(r.max_length);
}

// Every key of a pattern: letters A to H, indexes 00 to 99.
std::vector<std::string> keys_of(const char* pattern)
{
    std::string p(pattern);
    std::vector<std::string> keys;
    const size_t at = p.find('@');
    const size_t hash = p.find("##");
    // Whatever follows the '@' is dropped, so the letter has to be the last character of the key,
    // as in VLAN_ID_A. The same holds for the two digits below.
    if (at != std::string::npos) {
        for (char c = 'A'; c <= 'H'; ++c)
            keys.push_back(p.substr(0, at) + c);
    } else if (hash != std::string::npos) {
        // Numbers under 10 get a leading zero to fill both places: NAME## gives NAME00, NAME01 and
        // so on to NAME99.
        for (int i = 0; i < 100; ++i)
            keys.push_back(p.substr(0, hash) + (i < 10 ? "0" : "") + std::to_string(i));
    } else {
        keys.push_back(p);
    }
    return keys;
}

// Builds a store in which the settings have their longest values, then checks that the manager
// reads it, that the text it writes stays below the buffer size, and that this text can be read
// again. Raising a max_length or adding a key can make it fail, which means the buffer has to be
// considered too.
TEST_F(SettingRulesTest, TheLargestConfigurationFitsItsStore)
{
    // Spelled exactly as in the rule table, because the comparison below is sensitive to case; a
    // section spelled otherwise would add only its header. DSP cannot be walked this way, since
    // its keys are free.
    static const char* const store0[] = {
        "HW_CONFIG", "VLAN_CONFIG", "NET_CONFIG", "SIP_CONFIG", "AUDIO_INFO", "GENERAL_INFO", "ADDRESS_BOOK"};
    size_t count = 0;
    const setting_rule* rules = all_setting_rules(&count);
    std::string body;
    for (const char* section : store0) {
        body += "\n[" + std::string(section) + "]\n";
        // The whole table is walked once per section, so the text comes out grouped by section
        // whatever the order of the rules.
        for (size_t i = 0; i < count; ++i) {
            // Keys that only provisioning brings are left out because the restore door refuses
            // them, as it does VOICE_MAIL_URI.
            if (std::string(rules[i].section) != section || rules[i].provisioning_only)
                continue;
            // Counts the keys of one pattern. It starts again for the next rule, so ids are
            // distinct as long as the slots share a single pattern.
            int slot = 0;
            for (const std::string& key : keys_of(rules[i].key)) {
                // The slots' ids are as long as ids get, and distinct: no two slots share one.
                const bool id = rules[i].kind == setting_kind::vlan_id;
                // With a maximum of 4095 the eight slots get 4095 down to 4088, four digits each.
                // The counter moves on for ids only, as the other branch does not evaluate it.
                body += key + "=" + (id ? std::to_string(rules[i].max - slot++) : longest(rules[i])) + "\n";
            }
        }
    }
    const std::string text = body + "\n[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n";
    // Stops the test if any generated value is refused. Such a value could be read as missing and
    // replaced by a shorter default, and the size check below would then measure less than the
    // largest text.
    ASSERT_STREQ(config_text_problem(text.data(), text.size(), config_door::restore).c_str(), "");
    KXConfigManager* m = load(text);
    EXPECT_EQ(m->sip_config().device_id.length(), 64u);
    // Entry 99 belongs to NAME99, the last key of its pattern, and 128 equals PARTY_NAME_LENGTH,
    // so neither the last entry nor the end of its name was lost in reading.
    EXPECT_EQ(m->address_book().entries[99].name_.length(), 128u);
    m->write_config_text(0);
    // A reference into the store, not a copy. The second load below therefore assigns the string
    // to itself, which std::string allows, and reads back exactly what was written.
    const std::string& written = storage_.saved[0];
    ASSERT_FALSE(written.empty());
    // Strictly less, so at least one byte of the buffer remains beyond the text.
    EXPECT_LT(written.size(), size_t(KXConfigManager::TEXT_BUFFER_SIZE));
    EXPECT_NE(written.find("[KX7_CONFIG]\nSERIAL_NO=000E3A12ABCD\n"), std::string::npos);
    // Read back, the largest text is accepted whole.
    KXConfigManager* again = load(written);
    // Checked again after the round trip, so writing has not shortened the last name either.
    EXPECT_EQ(again->address_book().entries[99].name_.length(), 128u);
    EXPECT_EQ(output().find("Main config corrupted"), std::string::npos);
}

}  // namespace
