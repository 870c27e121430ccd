// Tests of the doors through which a setting enters (a restored backup, a provisioning file, the
// debug shell, the stored-text reader): every setting at the last value its rule takes and the first
// it refuses gets the same verdict at each, and a backup restored and backed up again is the same text.
#include <strings.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "config/config_test_env.h"
#include "config/kx_config_manager.h"
#include "config/parameter_access.h"
#include "config/provisioning_merge.h"
#include "config/setting_edge_cases.h"
#include "config/setting_rules.h"

namespace {

class SettingDoorsTest : public ConfigNeighboursTest {
protected:
    void SetUp() override
    {
        ConfigNeighboursTest::SetUp();
        start_manager(storage_);
    }
    MemoryStorage storage_;
};

// The debug shell's name of a section ("test_config" reaches the number-lists store's settings).
std::string shell_section(const char* section)
{
    static const std::map<std::string, std::string> names = {{"NET_CONFIG", "net_config"}, {"SIP_CONFIG", "sip_config"},
        {"GENERAL_INFO", "general_info"}, {"MISC_CONFIG", "test_config"}, {"HW_CONFIG", "hw_config"},
        {"AUDIO_INFO", "audio_info"}};
    const auto it = names.find(section);
    return it == names.end() ? std::string() : it->second;
}

std::string line(const setting_edge& e, const std::string& value)
{
    return "[" + std::string(e.section) + "]\n" + e.key + "=" + value + "\n";
}

TEST_F(SettingDoorsTest, EveryRuleHasItsEdgesInTheTable)
{
    size_t count = 0;
    const setting_rule* rules = all_setting_rules(&count);
    std::set<const setting_rule*> covered;
    for (const setting_edge& e : setting_edges())
        covered.insert(find_setting_rule(e.section, e.key));
    for (size_t i = 0; i < count; ++i) {
        const std::string section = rules[i].section;
        if (section == "KX7_CONFIG" || section == "KX7_CONFIG2")
            continue;
        EXPECT_TRUE(covered.count(&rules[i])) << section << " " << rules[i].key;
    }
}

TEST_F(SettingDoorsTest, EveryDoorGivesTheSameVerdict)
{
    int shell_rows = 0;
    for (const setting_edge& e : setting_edges()) {
        const std::string what = std::string(e.section) + " " + e.key + " ";
        // The rule itself.
        EXPECT_STREQ(setting_refusal(e.section, e.key, e.last_valid.c_str()).c_str(), "") << what << e.last_valid;
        EXPECT_STREQ(setting_refusal(e.section, e.key, e.first_invalid.c_str()).c_str(), e.refusal)
            << what << e.first_invalid;
        // A restored backup holds only the main store's sections; a provisioning file any section.
        const std::string valid = line(e, e.last_valid), invalid = line(e, e.first_invalid);
        const std::string refused = std::string("line 2: ") + e.refusal;
        const bool provisioning_only = std::string(e.section) == "LOCATIONS" || std::string(e.key) == "VOICE_MAIL_URI";
        if (restorable(e) && !provisioning_only) {
            EXPECT_STREQ(config_text_problem(valid.data(), valid.size(), config_door::restore).c_str(), "") << what;
            EXPECT_STREQ(
                config_text_problem(invalid.data(), invalid.size(), config_door::restore).c_str(), refused.c_str())
                << what;
        }
        EXPECT_STREQ(config_text_problem(valid.data(), valid.size(), config_door::provisioning).c_str(), "") << what;
        // The one difference: a provisioning file's 0 for a time of the display leaves it unchanged.
        const bool skipped = std::string(e.key).find("_TIMEOUT") != std::string::npos && e.first_invalid == "0";
        EXPECT_STREQ(config_text_problem(invalid.data(), invalid.size(), config_door::provisioning).c_str(),
            skipped ? "" : refused.c_str())
            << what;
        // The debug shell, for the keys it can set.
        const std::string section = shell_section(e.section);
        KX::String why;
        if (section.empty() || !set_parameter(section.c_str(), e.key, e.last_valid.c_str(), &why)) {
            EXPECT_STREQ(why.c_str(), "") << what << "refused by the shell";
            continue;
        }
        ++shell_rows;
        EXPECT_FALSE(set_parameter(section.c_str(), e.key, e.first_invalid.c_str(), &why)) << what;
        EXPECT_STREQ(why.c_str(), e.refusal) << what;
    }
    EXPECT_GT(shell_rows, 50);
}

// No two VLAN slots in use share an id once a text is read: a restored backup starts from the default
// slots (A is VLAN 1), a provisioning file from the stored ones; the text's own key that repeats an id
// is named, in the order of the text.
TEST_F(SettingDoorsTest, AConfigurationTextLeavesNoVlanIdInTwoSlots)
{
    const int stored[8] = {10, 20, -1, -1, -1, -1, -1, -1};
    const int storedTwice[8] = {10, 10, -1, -1, -1, -1, -1, -1};  // as an earlier version may have
    const struct {
        const char* text;
        const int* kept;  // null: a restore
        const char* problem;
    } rows[] = {
        {"[VLAN_CONFIG]\nVLAN_ID_B=1\n", nullptr, "line 2: VLAN_ID_B repeats the id of VLAN_ID_A"},
        {"[VLAN_CONFIG]\nVLAN_ID_B=1\nVLAN_ID_A=5\n", nullptr, ""},
        {"[VLAN_CONFIG]\nVLAN_ID_A=-1\nVLAN_ID_H=1\n", nullptr, ""},
        {"[VLAN_CONFIG]\nVLAN_ID_B=-1\nVLAN_ID_C=-1\n", nullptr, ""},  // slots not in use
        {"[VLAN_CONFIG]\nVLAN_ID_H=7\nVLAN_ID_C=7\n", nullptr, "line 3: VLAN_ID_C repeats the id of VLAN_ID_H"},
        {"[vlan_config]\nvlan_id_h=4095\nvlan_id_g=4095\n", nullptr, "line 3: VLAN_ID_G repeats the id of VLAN_ID_H"},
        // The reader takes a key's first line: a later one is no id of the slot.
        {"[VLAN_CONFIG]\nVLAN_ID_B=5\nVLAN_ID_B=1\n", nullptr, ""},
        {"[VLAN_CONFIG]\nVLAN_ID_C=20\n", stored, "line 2: VLAN_ID_C repeats the id of VLAN_ID_B"},
        {"[VLAN_CONFIG]\nVLAN_ID_C=1\n", stored, ""},  // the default slots are not the stored ones
        {"[VLAN_CONFIG]\nVLAN_ID_A=20\nVLAN_ID_B=10\n", stored, ""},  // a swap
        {"[VLAN_CONFIG]\nVLAN_ID_A=20\n", stored, "line 2: VLAN_ID_A repeats the id of VLAN_ID_B"},
        {"[VLAN_CONFIG]\nVLAN_ID_C=30\n", storedTwice, ""},  // not the file's fault
        {"[VLAN_CONFIG]\nVLAN_ID_C=10\n", storedTwice, "line 2: VLAN_ID_C repeats the id of VLAN_ID_A"},
    };
    for (const auto& r : rows) {
        const config_door door = r.kept ? config_door::provisioning : config_door::restore;
        EXPECT_STREQ(config_text_problem(r.text, std::strlen(r.text), door, r.kept).c_str(), r.problem) << r.text;
    }
    // The debug shell sets no VLAN id at all.
    EXPECT_FALSE(set_parameter("vlan_config", "vlan_id_b", "1"));
}

// A value may hold any byte from 0x80 to 0xFF (0xFF is the letter y with diaeresis of ISO 8859-1,
// which the pages store): it ends neither the text nor its check. A later line its rule refuses
// refuses a restored backup and a provisioning file whole, naming the line; the store's own load
// reads the value byte for byte and the bad line as missing, and names it.
TEST_F(SettingDoorsTest, ABytePast0x7FInAValueEndsNeitherTheTextNorItsCheck)
{
    const struct {
        const char* section;
        std::string line;
        const char* refusal;
        int number;  // of the bad line
    } bad[] = {
        {"SIP_CONFIG", "DISPLAY_NAME=" + std::string(65, 'n'), "DISPLAY_NAME is longer than 64 characters", 4},
        {"SIP_CONFIG", "DISPLAY_NAME=" + std::string(200, 'n'), "DISPLAY_NAME is longer than 64 characters", 4},
        {"SIP_CONFIG", "PROXY_PORT=0", "PROXY_PORT is not a number from 1 to 65535", 4},
        {"SIP_CONFIG", "REGISTRATION_EXPIRES=59", "REGISTRATION_EXPIRES is not a number from 60 to 65535", 4},
        {"SIP_CONFIG", "PROXY_ADDR=pbx..example.com", "PROXY_ADDR is neither a host name nor an IPv4 address", 4},
        {"ADDRESS_BOOK", "NUMBER01=" + std::string(3000, '5'), "NUMBER01 is longer than 256 characters", 5},
    };
    const std::string serial = KXConfigManager::instance()->GetMacAddress().c_str();
    for (const char byte : {'\x80', '\xFE', '\xFF'}) {
        for (const auto& b : bad) {
            const std::string device_id = std::string("2001") + byte;
            std::string text = "\n[SIP_CONFIG]\nDEVICE_ID=" + device_id + "\n";
            if (std::string(b.section) != "SIP_CONFIG")
                text += "[" + std::string(b.section) + "]\n";
            text += b.line + "\n[HW_CONFIG]\nRING_VOLUME=3\n";
            const std::string what = std::to_string(static_cast<unsigned char>(byte)) + " " + b.refusal;
            const std::string refused = "line " + std::to_string(b.number) + ": " + b.refusal;
            EXPECT_STREQ(config_text_problem(text.data(), text.size(), config_door::restore).c_str(), refused.c_str())
                << what;
            EXPECT_STREQ(
                config_text_problem(text.data(), text.size(), config_door::provisioning).c_str(), refused.c_str())
                << what;

            storage_.saved[0] = text + "\n[KX7_CONFIG]\nSERIAL_NO=" + serial + "\n";
            KXConfigManager* m = start_manager(storage_);
            const std::string log = output();
            EXPECT_EQ(m->sip_config().device_id.c_str(), device_id) << what;
            EXPECT_EQ(m->hw_config().ring_volume, 3) << what;
            EXPECT_NE(
                log.find("[" + std::string(b.section) + "] " + b.refusal + ": read as missing"), std::string::npos)
                << what << "\n"
                << log;
        }
    }
    // Without the byte, and with it when nothing else is wrong: the verdicts are the same.
    const std::string plain = "\n[SIP_CONFIG]\nDEVICE_ID=2001\nDISPLAY_NAME=" + std::string(200, 'n') + "\n";
    EXPECT_STREQ(config_text_problem(plain.data(), plain.size(), config_door::restore).c_str(),
        "line 4: DISPLAY_NAME is longer than 64 characters");
    const std::string good = "\n[SIP_CONFIG]\nDEVICE_ID=\x80\xFE\xFF\nDISPLAY_NAME=\xFF\n";
    EXPECT_STREQ(config_text_problem(good.data(), good.size(), config_door::restore).c_str(), "");
    EXPECT_STREQ(config_text_problem(good.data(), good.size(), config_door::provisioning).c_str(), "");
}

TEST_F(SettingDoorsTest, BackupRestoreBackupIsByteForByte)
{
    const std::map<std::string, std::string> values = changed_main_store();
    const std::string serial = KXConfigManager::instance()->GetMacAddress().c_str();
    const std::string backup = text_of(values) + "\n[KX7_CONFIG]\nSERIAL_NO=" + serial + "\n";
    ASSERT_STREQ(config_text_problem(backup.data(), backup.size(), config_door::restore).c_str(), "");

    storage_.saved[0] = backup;
    KXConfigManager* m = start_manager(storage_);
    EXPECT_EQ(output().find("read as missing"), std::string::npos);
    ASSERT_TRUE(m->write_config_text(0));
    const std::string first = storage_.saved[0];
    expect_holds(first, values, "restore");

    m = start_manager(storage_);
    ASSERT_TRUE(m->write_config_text(0));
    EXPECT_EQ(storage_.saved[0], first);
}

TEST_F(SettingDoorsTest, AProvisioningFileAtItsLastValidValuesIsStoredExactly)
{
    // What the file may never set (the phone's own states, the address book) is left out.
    std::map<std::string, std::string> values = changed_main_store();
    for (const char* never : {"NET_CONFIG/PREV_IP", "SIP_CONFIG/MUTE_STATUS", "SIP_CONFIG/DND_STATUS",
             "SIP_CONFIG/REDIAL_BTN_NORMAL", "SIP_CONFIG/REDIAL_SPECIAL_EXT", "GENERAL_INFO/SEL_LOCATION",
             "ADDRESS_BOOK/NAME99", "ADDRESS_BOOK/NUMBER99"})
        values.erase(never);
    const std::string file = text_of(values);
    ASSERT_STREQ(config_text_problem(file.data(), file.size(), config_door::provisioning).c_str(), "");
    provisioning_merge_options options;
    options.level = 2;
    merge_provisioning_text(file.data(), static_cast<unsigned>(file.size()), options);
    ASSERT_TRUE(KXConfigManager::instance()->write_config_text(0));
    expect_holds(storage_.saved[0], values, "provisioning");
}

}  // namespace
